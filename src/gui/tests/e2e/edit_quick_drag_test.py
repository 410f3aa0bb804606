#!/usr/bin/python3
"""Quick drags on the Edit window's lanes with real pointer input: the demo
session under openbox, xdotool pressing, moving once and releasing at once
(`mousedown 1 mousemove --sync ... mouseup 1`), so the release arrives in the
frame right after the only motion.

- In the empty stretch of Kick's lane before its first clip (the smart tool's
  selector), a 100 px drag selects from the press to the release, on Kick only.
- On the lower half of Kick's first clip (the smart tool's grabber), a 60 px
  drag moves the clip by 60 px worth of samples.
Each is also made with five motions, which must give the same result.

Usage: edit_quick_drag_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests", "support"))
from quorvane_client import check, ok, run_program, screenshot, settle, visible_window  # noqa: E402


def run(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True).stdout.strip()


def window_origin(pid):
    """The screen position of the program's drawing area, once it is shown."""
    window = visible_window(pid)
    run("wmctrl", "-i", "-a", hex(int(window)))
    info = run("xwininfo", "-id", window)
    return (int(info.split("Absolute upper-left X:")[1].split()[0]),
            int(info.split("Absolute upper-left Y:")[1].split()[0]))


def drag(origin, start, dx, motions):
    """Press at `start` (window points), `motions` synced moves to dx, release."""
    ox, oy = origin
    x, y = start
    run("xdotool", "mousemove", "--sync", str(ox + x), str(oy + y))
    time.sleep(0.3)
    words = ["xdotool", "mousedown", "1"]
    for i in range(1, motions + 1):
        words += ["mousemove", "--sync", str(ox + x + dx * i // motions), str(oy + y)]
    run(*words, "mouseup", "1")


def kick(c):
    session = ok(c.command("session.inspect"), "session.inspect")
    return session, next(t for t in session["tracks"] if t["name"] == "Kick")


def body(c, keep, home, proc):
    state = c.wait_for(lambda s: len(s["edit_layout"]["rows"]) > 0)
    layout = state["edit_layout"]
    origin = window_origin(proc.pid)
    session, track = kick(c)
    zoom = session["zoom"]
    spp, scroll = zoom["samples_per_px"], zoom["scroll"]
    tl = layout["timeline"]
    row = next(rect for tid, rect in layout["rows"] if tid == track["id"])
    first = min(track["clips"], key=lambda cl: cl["start"])
    clip_x = tl[0] + (first["start"] - scroll) / spp

    def sample(x):
        return round((x - tl[0]) * spp) + scroll

    # The selector: a row's upper part, left of the first clip.
    press = (int(tl[0]) + 12, int(row[1]) + 20)
    check(press[0] + 100 < clip_x - 4, f"an empty stretch of 100 px before the first clip (clip at {clip_x:.0f})")
    for motions in (1, 5):
        ok(c.command("edit.select", tracks=[track["id"]], start=0, end=0), "edit.select")
        settle(c, 4)
        drag(origin, press, 100, motions)
        settle(c, 8)
        sel = ok(c.command("session.inspect"), "session.inspect")["selection"]
        want = (sample(press[0]), sample(press[0] + 100))
        got = (sel["start"], sel["end"])
        check(abs(got[0] - want[0]) <= spp and abs(got[1] - want[1]) <= spp and sel["tracks"] == [track["id"]],
              f"a quick drag with {motions} motion(s) selects press to release on Kick ({got}, want {want})")
        screenshot(c, keep, f"select-{motions}-motions.png")

    # The grabber: the first clip's lower half, clear of its edges.
    before = first["start"]
    grab = (int(clip_x) + 40, int(row[1]) + 70)
    for n, motions in enumerate((1, 5), start=1):
        drag(origin, grab, 60, motions)
        settle(c, 8)
        _, now = kick(c)
        moved = next(cl for cl in now["clips"] if cl["id"] == first["id"])["start"]
        want = before + round(60 * spp) * n
        check(abs(moved - want) <= 2 * spp,
              f"a quick drag with {motions} motion(s) moves the clip 60 px ({moved}, want {want})")
        grab = (grab[0] + 60, grab[1])
        screenshot(c, keep, f"move-{motions}-motions.png")


def main():
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        check(wm.poll() is None, "openbox runs")
        return run_program(["--no-audio", "--demo"], body, prefix="quorvane-quick-drag-")
    finally:
        wm.terminate()
        wm.wait()


if __name__ == "__main__":
    sys.exit(main())
