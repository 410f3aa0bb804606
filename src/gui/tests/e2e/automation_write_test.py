#!/usr/bin/python3
"""A Touch pass written with the Mix window's fader in a running quorvane
(--no-audio, its own transport) under Xvfb, driven through its control
connection, the fader held with the real pointer (xdotool). A 440 Hz tone
made by sox is imported onto a track at -12 dB in Touch; the mix is bounced
before the pass; then, while the transport plays, the fader is taken, moved
down in steps and let go, and the transport stopped. The bounce after the
pass must have the same level as before outside the span the points were
written over (measured with sox), a lower one where they are lower, and one
undo must give the lane back as it was.

The pass is timed by the transport, not by the frames: the fader is taken
once the transport is past a second, each step waits until the program
took the move and the transport went on, and the stop waits until the
release was written. A fast machine and a loaded one write the same pass.

Usage: automation_write_test.py <quorvane> [folder to keep the files in]"""
import math
import os
import subprocess
import sys

from quorvane_client import check, ok, picture, run_program, settle, visible_window, wait_until
from mix_window_test import cap_centre, strips

RATE = 48000
# Long enough that the pass, however slowly its steps are taken in, ends
# inside the tone with a stretch after it to compare.
TONE = 30
# The fader moves down in STEPS motions of STEP pixels, each held for at
# least HOLD of transport.
STEPS, STEP, HOLD = 6, 10, 0.15
# Points below this are the fader's lower level, 2 dB under the -12 dB the
# track plays at.
LOWER = -14.0


def rms_db(path, start, length):
    """The RMS level of a stretch of a file in dBFS, as sox measures it."""
    out = subprocess.run(["sox", path, "-n", "trim", f"{start}", f"{length}", "stat"], capture_output=True,
                         text=True, check=True).stderr
    for line in out.splitlines():
        if line.startswith("RMS     amplitude"):
            return 20.0 * math.log10(max(float(line.split(":")[1]), 1e-12))
    raise RuntimeError(out)


def volume_points(c, track):
    lanes = ok(c.command("track.inspect", track=track), "track.inspect")["automation"]
    for lane in lanes:
        if lane["param"] == "volume":
            return lane["points"]
    return []


def live_track(c, track):
    """The track as "session.inspect" shows it. A method, not a command: a
    command between two frames of the pass would end its undo step."""
    tracks = ok(c.call("session.inspect", detail="full"), "session.inspect")["tracks"]
    return next(t for t in tracks if t["id"] == track)


def live_points(c, track):
    for lane in live_track(c, track)["automation"]:
        if lane["param"] == "volume":
            return lane["points"]
    return []


def position(c):
    return ok(c.call("ui.inspect"), "ui.inspect")["position"]


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True)


def window_origin(pid):
    """The screen position of the program's window."""
    info = subprocess.run(["xwininfo", "-id", visible_window(pid)], check=True, capture_output=True,
                          text=True).stdout
    return (int(info.split("Absolute upper-left X:")[1].split()[0]),
            int(info.split("Absolute upper-left Y:")[1].split()[0]))


def touch_pass(c, track, origin, x, cap):
    """Takes the fader at (x, cap) once the transport is past a second,
    moves it down step by step and lets go; answers the transport positions
    (before the press, once the release was written)."""
    sx, sy = origin[0] + int(x), origin[1] + int(round(cap))
    xdotool("mousemove", "--sync", str(sx), str(sy))
    ok(c.command("transport.play", **{"from": 0}), "transport.play")
    check(wait_until(lambda: position(c) >= RATE), "the transport plays past a second")
    pressed_at = position(c)
    xdotool("mousedown", "1")
    levels = [live_track(c, track)["volume_db"]]
    for i in range(1, STEPS + 1):
        xdotool("mousemove", "--sync", str(sx), str(sy + i * STEP))
        # The move taken (the fader's level went down), then the transport
        # on by HOLD: each step spans several points' spacing of transport.
        if not wait_until(lambda: live_track(c, track)["volume_db"] < levels[-1]):
            break
        levels.append(live_track(c, track)["volume_db"])
        since = position(c)
        wait_until(lambda: position(c) >= since + HOLD * RATE)
    xdotool("mouseup", "1")
    check(len(levels) == STEPS + 1, f"the fader follows each step down ({levels})")

    def released():
        points = live_points(c, track)
        return (len(points) >= 2 and points[-2]["value"] < LOWER and abs(points[-1]["value"] + 12.0) < 1e-4
                and position(c) > points[-1]["at"])
    check(wait_until(released), "letting go writes the level back")
    end = live_points(c, track)[-1]["at"]
    # Played on past the release: nothing more may be written there.
    wait_until(lambda: position(c) >= end + RATE // 2)
    released_at = position(c)
    ok(c.command("transport.stop"), "transport.stop")
    return pressed_at, released_at


def main():
    def body(c, keep, home, proc):
        tone = os.path.join(home, "tone.wav")
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "24", tone, "synth", str(TONE), "sine", "440",
                    "vol", "0.5"], check=True)
        ok(c.command("file.import_audio", path=tone, at=0), "file.import_audio")
        track = ok(c.command("session.inspect"), "session.inspect")["tracks"][0]["id"]
        ok(c.command("mix.volume", track=track, db=-12), "mix.volume")
        ok(c.command("mix.automation_mode", track=track, mode="touch"), "mix.automation_mode")
        before = os.path.join(keep, "before.wav")
        ok(c.command("file.bounce_mix", path=before, start=0, end=TONE * RATE, dither=False), "bounce before")
        ok(c.command("window.mix"), "window.mix")
        settle(c, 10)
        pic = picture(c, keep, "mix-before-touch.png")
        found = strips(pic)
        check(len(found) >= 1, f"the track's strip is found ({len(found)})")
        cap = cap_centre(pic, found[0]) if found else None
        check(cap is not None, "its fader cap is found")
        if cap is None:
            return
        x = found[0]["left"] + 4 + 27
        history0 = len(ok(c.command("engine.history"), "engine.history")["undo"])

        pressed_at, released_at = touch_pass(c, track, window_origin(proc.pid), x, cap)
        settle(c, 10)
        picture(c, keep, "mix-after-touch.png")

        points = volume_points(c, track)
        check(len(points) >= 5, f"the pass wrote volume points ({len(points)})")
        history = ok(c.command("engine.history"), "engine.history")["undo"]
        print(f"      {len(points)} points from {points[0] if points else None} to {points[-1] if points else None}")
        after = os.path.join(keep, "after.wav")
        ok(c.command("file.bounce_mix", path=after, start=0, end=TONE * RATE, dither=False), "bounce after")
        if points:
            first = points[0]["at"] / RATE
            last = points[-1]["at"] / RATE
            # The first point is the level before, one sample ahead of the
            # first frame that saw the fader taken.
            check(pressed_at <= points[0]["at"] + 1 and points[-1]["at"] <= released_at,
                  f"the points lie within the pass ({pressed_at} <= {points[0]['at']}, "
                  f"{points[-1]['at']} <= {released_at})")
            check(abs(points[0]["value"] + 12.0) < 1e-4, f"the first point holds the -12 dB played before ({points[0]})")
            check(abs(points[-1]["value"] + 12.0) < 1e-4, f"the last point gives back -12 dB ({points[-1]})")
            check(last + 0.2 < TONE, f"the pass ends inside the tone ({last:.2f} s)")
            for start, length in ((0.0, first - 0.05), (last + 0.05, min(TONE - 0.1, last + 3.0) - last - 0.05)):
                if length <= 0.01:
                    continue
                a, b = rms_db(before, start, length), rms_db(after, start, length)
                check(abs(a - b) < 0.01, f"outside the pass {start:.2f}+{length:.2f} s: {a:.3f} dB before, {b:.3f} after")
            # Where the written points are all below LOWER, the lane between
            # them is too: the bounce must be lower by more than a dB there.
            lower = [p["at"] / RATE for p in points if p["value"] < LOWER]
            check(len(lower) >= 2 and lower[-1] - lower[0] >= HOLD,
                  f"the pass holds the fader's lower level for a while ({lower[:1]} .. {lower[-1:]})")
            if len(lower) >= 2 and lower[-1] > lower[0]:
                inner = (lower[0], lower[-1] - lower[0])
                a, b = rms_db(before, *inner), rms_db(after, *inner)
                check(b < a - 1.0, f"inside the pass {inner[0]:.2f}+{inner[1]:.2f} s the fader's lower level plays "
                                   f"({a:.2f} dB before, {b:.2f} after)")
        check(len(history) == history0 + 1, f"the pass with the fader's moves is one undo step ({history[history0:]})")
        ok(c.command("edit.undo"), "edit.undo")
        check(volume_points(c, track) == [], "one undo gives the lane back empty")
        volume = ok(c.command("track.inspect", track=track), "track.inspect")["volume_db"]
        check(abs(volume + 12.0) < 1e-4, f"and the fader back at -12 dB ({volume})")
    return run_program(["--no-audio"], body, prefix="quorvane-auto-", no_prefs=True)


if __name__ == "__main__":
    sys.exit(main())
