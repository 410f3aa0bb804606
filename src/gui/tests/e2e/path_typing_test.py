#!/usr/bin/python3
"""Paths typed with real keys into the path dialogs of a running quorvane (a
new session, HOME a fresh temporary folder) under openbox: xdotool presses the
dialog's shortcut and types a path straight after it, with no pause, then
Return.

- Ctrl+Shift+S, a path typed with 5 ms between keys: the session is saved
  there, and nothing is written at the proposed path in HOME.
- Ctrl+Shift+S again, typed with no delay at all: saved at the new path.
- After a new session, Ctrl+O and the first path: that session is opened.

Usage: path_typing_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests", "support"))
from quorvane_client import check, ok, run_program, screenshot, visible_window, wait_until  # noqa: E402


def xdo(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout.strip()


def type_into_dialog(c, keep, window, shortcut, path, delay, shot):
    """The shortcut, the path typed at once, a screenshot, Return; the dialog
    must then be closed."""
    xdo("windowactivate", "--sync", window)
    xdo("key", shortcut)
    xdo("type", "--delay", str(delay), path)
    state = c.wait_for(lambda s: s["dialog"] == "path")
    check(state["dialog"] == "path", f"{shortcut} opens the path dialog ({state['dialog']})")
    time.sleep(0.5)
    screenshot(c, keep, shot)
    xdo("key", "Return")
    state = c.wait_for(lambda s: s["dialog"] is None)
    check(state["dialog"] is None, f"Return closes the dialog (status {state.get('status')!r})")


def body(c, keep, home, proc):
    c.wait_for(lambda s: s["dialog"] is None)
    window = visible_window(proc.pid)
    name = ok(c.command("session.inspect"), "session.inspect")["name"]
    proposed = os.path.join(home, name, name + ".swexel")

    first = os.path.join(home, "Typed Song.swexel")
    type_into_dialog(c, keep, window, "ctrl+shift+s", first, 5, "save-as-typed.png")
    check(os.path.exists(first), f"the session is saved at the typed path {first}")
    check(not os.path.exists(proposed), f"nothing is written at the proposed path {proposed}")

    second = os.path.join(home, "fast", "Quick.swexel")
    type_into_dialog(c, keep, window, "ctrl+shift+s", second, 0, "save-as-typed-fast.png")
    check(os.path.exists(second), f"typed with no delay, the session is saved at {second}")

    ok(c.command("session.new", name="Elsewhere"), "session.new")
    type_into_dialog(c, keep, window, "ctrl+o", first, 0, "open-typed.png")
    # The file is read beside the window: the session changes once it is.
    names = []
    wait_until(lambda: names.append(ok(c.command("session.inspect"), "session.inspect")["name"])
               or names[-1] == "Typed Song")
    check(names[-1] == "Typed Song", f"Open Session opens the typed path ({names[-1]!r})")


def main():
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        check(wm.poll() is None, "openbox runs")
        return run_program(["--no-audio"], body, prefix="quorvane-path-typing-")
    finally:
        wm.terminate()
        wm.wait()


if __name__ == "__main__":
    sys.exit(main())
