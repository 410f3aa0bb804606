#!/usr/bin/python3
"""Drives a running quorvane through its control connection, as a client
program would: lists the commands, clicks a menu, types keys, takes a
screenshot and quits. Run under Xvfb: control_client_test.py <quorvane>.

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import base64
import os
import re
import subprocess
import sys
import tempfile

from quorvane_client import PATIENCE, Client, check, control_port, pixel, program_env, run_program, settle, verdict

SOURCE_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", ".."))


def engine_row_count():
    """The registry's row count, from the one place it is written (scripts/gen_command_index.py keeps it)."""
    with open(os.path.join(SOURCE_ROOT, "src", "engine", "cmd", "table.h"), encoding="utf-8") as f:
        return int(re.search(r"kRowCount = (\d+);", f.read()).group(1))


ENGINE_COMMANDS = engine_row_count()
GUI_COMMANDS = 64
MENU_BAR_DARK = (22, 22, 23)


def no_prefs_run(quorvane):
    """The port from the environment when --control has no port after it, and
    with QUORVANE_NO_PREFS nothing is read or written in the settings folder."""
    with tempfile.TemporaryDirectory(prefix="quorvane-e2e-") as home:
        config = os.path.join(home, "config")
        env = program_env(home, no_prefs=True, QUORVANE_CONTROL_PORT="0")
        proc = subprocess.Popen([quorvane, "--no-audio", "--control", "song.swexel"], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            port = control_port(proc)
            check(port is not None, "QUORVANE_CONTROL_PORT=0 listens on a free port")
            if port is None:
                return
            c = Client(port)
            name = c.call("session.inspect")["result"]["name"]
            check(name != "song", f"the value after --control is not opened (session {name!r})")
            # A name that tries to forge a log record of its own and to
            # command the terminal showing standard error.
            forged = "2026-01-01T00:00:00.000Z ERROR [main] quorvane: forged"
            missing = os.path.join(home, "missing\n" + forged + "\x1b[2J.wav")
            imported = c.command("file.import_audio", path=missing)
            check(not imported["ok"] and missing in imported.get("error", ""),
                  "the failed import answers the name as it is, in JSON")
            check(c.call("app.quit")["ok"], "app.quit answers")
            _, err = proc.communicate(timeout=PATIENCE)
            lines = [line for line in err.splitlines() if "missing" in line]
            check(len(lines) == 1 and "missing\\n" + forged + "\\x1b[2J.wav" in lines[0],
                  f"the failed import is logged as one line, its name escaped ({lines!r})")
            check(not any(line.startswith(forged) for line in err.splitlines()), "no forged log line")
            check("\x1b" not in err, "no ESC byte reaches standard error")
            check(proc.returncode == 0, f"quorvane exits with 0 (got {proc.returncode})")
            check("song.swexel" not in err, "nothing tried to open song.swexel")
            check(not os.path.exists(config), "QUORVANE_NO_PREFS writes no log file and no ui.json")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def run(c, keep, home, proc):
    config = os.path.join(home, "config")
    commands = c.call("engine.commands")
    count = len(commands.get("result", []))
    check(commands["ok"] and count == ENGINE_COMMANDS + GUI_COMMANDS,
          f"engine.commands lists {ENGINE_COMMANDS} + {GUI_COMMANDS} commands (got {count})")

    # The application menu is the first one of the in-window menu bar.
    c.call("ui.click", x=30, y=12)
    # The click lands a frame an event and the menu shows a frame later:
    # frames counted, not seconds.
    settle(c)
    c.call("ui.click", x=48, y=38)
    state = c.wait_for(lambda s: s["ui"].get("show_about") is True)
    check(state["ui"].get("show_about") is True, "the Quorvane menu's About Quorvane opens the about window")

    check(c.call("ui.key", key="Space")["ok"], "ui.key Space is accepted")
    state = c.wait_for(lambda s: s["playing"] is True)
    check(state["playing"] is True and state["audio_device"] is None,
          "Space starts the silent transport")

    check(c.call("ui.key", key="ESC")["ok"], "ui.key ESC is accepted")
    foo = c.call("ui.key", key="foo")
    check(not foo["ok"] and foo.get("error") == "unknown key `foo`", "ui.key foo fails")

    shot = c.call("ui.screenshot")
    check(shot["ok"], "ui.screenshot answers")
    if shot["ok"]:
        path = os.path.join(home, "shot.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["result"]["png_base64"]))
        rgb, width, height = pixel(path, shot["result"]["width"] - 10, 12)
        check((width, height) == (shot["result"]["width"], shot["result"]["height"]),
              f"ffmpeg decodes the screenshot at its size ({width}x{height})")
        check(rgb == MENU_BAR_DARK, f"the menu bar is {MENU_BAR_DARK} (got {rgb})")

    check(c.call("app.quit") == {"id": c.next_id, "ok": True, "result": {}}, "app.quit answers {}")
    status = proc.wait(timeout=PATIENCE)
    check(status == 0, f"quorvane exits with 0 (got {status})")
    check(os.path.isfile(os.path.join(config, "ui.json")), "ui.json is written")


def main():
    status = run_program(["--no-audio", "--demo"], run, prefix="quorvane-e2e-", shots=False)
    no_prefs_run(sys.argv[1])
    return max(status, verdict())


if __name__ == "__main__":
    sys.exit(main())
