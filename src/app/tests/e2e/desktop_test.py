#!/usr/bin/python3
"""The program on a desktop with a window manager (openbox) and real input
(xdotool), under the Xvfb server the caller started:

1. Minimised and restored 20 times, and sent to another virtual desktop and
   back 20 times: the control connection answers every request while the
   window is away (before it is brought back) and after, and after the last
   restore the screen itself (grabbed by ffmpeg from the X server) shows the
   Edit window as the program drew it.
2. With every frame stalled to 200 ms (the test build `quorvane-slow-frames`), quick real input
   all takes effect: a double-click on a strip's name opens its rename dialog,
   20 quick Backspaces in the name field delete 20 characters, and a quick
   press-move-release on a fader moves it.
3. Left alone, the program rests: under 2 % of one core over 10 s.

Usage: desktop_test.py <quorvane> [folder to keep the screenshots in]"""
import os
import subprocess
import sys
import tempfile
import time

from quorvane_client import PATIENCE, Picture, check, keep_folder, picture, settle, start, verdict
import mix_window_test as mix  # the Mix window's geometry read from its pixels

import numpy



def run(*args, check_status=True):
    return subprocess.run(list(args), check=check_status, capture_output=True, text=True).stdout.strip()


def launch(quorvane, home, lead=()):
    """`lead`: arguments before the program's own (the slow build's delay)."""
    proc, c = start(quorvane, home, [*lead, "--no-audio", "--demo"], no_prefs=True)
    # A frozen program fails the test instead of hanging it.
    c.sock.settimeout(PATIENCE)
    return proc, c


def window_id(pid):
    """The program's top-level window, once the window manager shows it."""
    until = time.monotonic() + PATIENCE
    while time.monotonic() < until:
        ids = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check_status=False).split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    raise RuntimeError("the program's window never showed")


def client_origin(wid):
    """The top-left corner of the window's drawing area on the screen."""
    info = run("xwininfo", "-id", wid)
    x = int(info.split("Absolute upper-left X:")[1].split()[0])
    y = int(info.split("Absolute upper-left Y:")[1].split()[0])
    return x, y


def timed_inspect(c):
    """Whether ui.inspect answers, and how long it took (shown, not judged:
    a loaded machine is slow; a program that does not answer while its
    window is away never answers here, and the socket gives up)."""
    start = time.monotonic()
    try:
        reply = c.call("ui.inspect")
    except OSError as e:
        return False, time.monotonic() - start, str(e)
    return reply.get("ok") is True, time.monotonic() - start, ""


def answers_while(c, what, times, away, back):
    """Runs away() and back() `times` times; the control connection must answer
    while away, before the window is brought back, and after coming back."""
    failed, slowest = [], 0.0
    for i in range(times):
        away()
        time.sleep(0.15)
        for where in ("away", "back"):
            ok, took, why = timed_inspect(c)
            slowest = max(slowest, took)
            if not ok:
                failed.append(f"{where} {i}: {why or 'not ok'} after {took:.2f}s")
                return check(False, f"{what}: a control request unanswered {failed}")
            if where == "away":
                back()
                time.sleep(0.15)
    check(not failed, f"{what} {times} times: every control request answered (slowest {slowest:.2f} s)")


def grab_screen(path):
    """The X server's screen as it is, not as the program last drew it."""
    display = os.environ["DISPLAY"]
    run("ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size", "1920x1080", "-i", display,
        "-frames:v", "1", path)
    pic = Picture(path)
    return numpy.frombuffer(pic.raw, dtype=numpy.uint8).reshape(pic.height, pic.width, 3)


def window_shell(c, proc, keep):
    check(c.command("window.edit").get("ok") is True, "window.edit")
    wid = window_id(proc.pid)
    settle(c, 10)
    answers_while(c, "minimise and restore", 20, lambda: run("xdotool", "windowminimize", wid),
                  lambda: run("wmctrl", "-i", "-a", hex(int(wid))))
    desktops = int(run("xdotool", "get_num_desktops"))
    check(desktops >= 2, f"the window manager has several desktops ({desktops})")
    answers_while(c, "switching to another desktop and back", 20, lambda: run("wmctrl", "-s", "1"),
                  lambda: run("wmctrl", "-s", "0"))
    run("wmctrl", "-i", "-a", hex(int(wid)))
    settle(c, 10)
    drawn = picture(c, keep, "after-restore-drawn.png")
    screen = grab_screen(os.path.join(keep, "after-restore-screen.png"))
    x, y = client_origin(wid)
    h, w = drawn.shape[:2]
    shown = screen[y:y + h, x:x + w]
    # The status line's frame time changes from frame to frame: left out.
    same = numpy.all(shown[:-40] == drawn[:shown.shape[0] - 40, :shown.shape[1]], axis=2).mean() \
        if shown.shape[0] > 40 else 0.0
    check(same > 0.98, f"the screen after the restore shows the window as drawn ({same:.3f} of its pixels)")
    colours = len(numpy.unique(shown.reshape(-1, 3), axis=0))
    check(colours > 20, f"and it is the Edit window, not a black or empty one ({colours} colours)")
    inspect = c.call("ui.inspect")["result"]
    check(inspect["ui"]["window"] == "Edit", "the Edit window is the main window")


def key_burst(wid, keys, delay_ms):
    run("xdotool", "key", "--window", wid, "--delay", str(delay_ms), *keys)


def slow_frames(c, proc, keep):
    wid = window_id(proc.pid)
    run("wmctrl", "-i", "-a", hex(int(wid)))
    check(c.command("track.rename", track="Kick", name="abcdefghijklmnopqrstuvwxyz").get("ok") is True,
          "track.rename to a long name")
    check(c.call("ui.set", show_tracks_list=False, show_memory_locations=False, show_undo_history=False,
                 mix_docking={"layout": {"root": {"Tabs": {"panels": ["canvas"], "active": 0}}, "floating": []},
                              "hidden": []}).get("ok") is True, "a Mix workspace with the document view alone")
    check(c.command("window.mix").get("ok") is True, "window.mix")
    settle(c, 6)
    frame_ms = c.call("ui.inspect")["result"]["frame_ms"]
    check(frame_ms is not None and frame_ms >= 100, f"frames are slow ({frame_ms} ms smoothed)")
    pic = picture(c, keep, "slow-mix.png")
    strips = mix.strips(pic)
    check(len(strips) >= 1, f"the strips are found ({len(strips)})")
    if not strips:
        return
    kick = strips[0]
    ox, oy = client_origin(wid)

    # A double-click on the name plate: both clicks land within one slow frame.
    px, py = kick["plate"][0] + 20, kick["plate_row"]
    run("xdotool", "mousemove", str(ox + px), str(oy + py))
    time.sleep(0.5)
    run("xdotool", "click", "--repeat", "2", "--delay", "60", "1")
    state = c.wait_for(lambda s: s["dialog"] == "rename_track")
    check(state["dialog"] == "rename_track", f"a double-click opens the rename dialog ({state['dialog']})")

    # The name field takes the keyboard in the frame the dialog opens: keys
    # sent at once are not lost. End, then 20 Backspaces 15 ms apart (a dozen per frame), then Return.
    key_burst(wid, ["End"] + ["BackSpace"] * 20, 15)
    time.sleep(0.3)
    key_burst(wid, ["Return"], 15)
    c.wait_for(lambda s: s["dialog"] is None)
    name = c.command("track.inspect", track=c.command("session.inspect")["result"]["tracks"][0]["id"])
    got = name.get("result", {}).get("name")
    check(got == "abcdef", f"20 quick Backspaces delete 20 characters ({got!r})")

    # Press on the fader's cap, move 60 px up and release, all within one frame.
    settle(c, 4)
    pic = picture(c, keep, "slow-mix-before-drag.png")
    cap = mix.cap_centre(pic, kick)
    check(cap is not None, "the fader cap is found")
    if cap is None:
        return
    before = c.command("track.inspect", track="abcdef")["result"]["volume_db"]
    x = kick["left"] + 4 + 27
    run("xdotool", "mousemove", str(ox + x), str(oy + int(cap)))
    time.sleep(0.5)
    run("xdotool", "mousedown", "1", "mousemove", str(ox + x), str(oy + int(cap) - 60), "mouseup", "1")
    settle(c, 10)
    after = c.command("track.inspect", track="abcdef")["result"]["volume_db"]
    pic = picture(c, keep, "slow-mix-after-drag.png")
    moved = mix.cap_centre(pic, kick)
    check(after > before + 3.0, f"a quick drag raises the fader ({before:.2f} -> {after:.2f} dB)")
    check(moved is not None and abs((cap - moved) - 60) <= 2,
          f"the cap followed the pointer 60 px up ({cap} -> {moved})")


def idle_cpu(c, proc):
    c.command("window.edit")
    settle(c, 10)
    # The insertion line blinks for 10 s after it last moved: an animation.
    time.sleep(11)

    def cpu_seconds():
        with open(f"/proc/{proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime

    start, t0 = cpu_seconds(), time.monotonic()
    time.sleep(10)
    used, span = cpu_seconds() - start, time.monotonic() - t0
    share = used / span
    check(share < 0.02, f"idle: {used:.2f} CPU seconds in {span:.1f} s ({share * 100:.2f} % of one core)")
    ok, took, why = timed_inspect(c)
    check(ok, f"a resting program answers a control request ({took:.3f} s) {why}")


def main():
    quorvane = sys.argv[1]
    # The program's test build whose frames take at least the given time;
    # taken out of the arguments so a shots folder may follow it.
    slow = sys.argv.pop(2)
    keep = keep_folder("quorvane-desktop-")
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        check(wm.poll() is None, "openbox runs")
        for name, program, lead, body in (("shell", quorvane, (), lambda c, p: window_shell(c, p, keep)),
                                          ("idle", quorvane, (), lambda c, p: idle_cpu(c, p)),
                                          ("slow", slow, ("200",), lambda c, p: slow_frames(c, p, keep))):
            with tempfile.TemporaryDirectory(prefix=f"quorvane-{name}-") as home:
                proc, c = launch(program, home, lead)
                try:
                    body(c, proc)
                finally:
                    try:
                        c.call("app.quit")
                        proc.wait(timeout=PATIENCE)
                    except Exception as e:  # noqa: BLE001
                        check(False, f"{name}: the program quits ({e})")
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
    finally:
        wm.terminate()
        wm.wait()
    return verdict(keep)


if __name__ == "__main__":
    sys.exit(main())
