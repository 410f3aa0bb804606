#!/usr/bin/python3
"""A Touch pass written with the Mix window's fader in a running quorvane
(--no-audio, its own transport) under Xvfb, driven through its control
connection. A 440 Hz tone made by sox is imported onto a track at -12 dB in
Touch; the mix is bounced before the pass; then, while the transport plays,
the fader is dragged down and released, and the transport stopped. The
bounce after the pass must have the same level as before outside the span
the points were written over (measured with sox), a different one inside,
and one undo must give the lane back as it was.

Usage: automation_write_test.py <quorvane> [folder to keep the files in]"""
import math
import os
import subprocess
import sys
import time

from quorvane_client import check, ok, picture, run_program, settle
from mix_window_test import cap_centre, strips

RATE = 48000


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


def main():
    def body(c, keep, home, proc):
        tone = os.path.join(home, "tone.wav")
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "24", tone, "synth", "8", "sine", "440",
                    "vol", "0.5"], check=True)
        ok(c.command("file.import_audio", path=tone, at=0), "file.import_audio")
        track = ok(c.command("session.inspect"), "session.inspect")["tracks"][0]["id"]
        ok(c.command("mix.volume", track=track, db=-12), "mix.volume")
        ok(c.command("mix.automation_mode", track=track, mode="touch"), "mix.automation_mode")
        before = os.path.join(keep, "before.wav")
        ok(c.command("file.bounce_mix", path=before, start=0, end=8 * RATE, dither=False), "bounce before")
        ok(c.command("window.mix"), "window.mix")
        settle(c, 10)
        pic = picture(c, keep, "mix-before-touch.png")
        found = strips(pic)
        check(len(found) >= 1, f"the track's strip is found ({len(found)})")
        cap = cap_centre(pic, found[0]) if found else None
        check(cap is not None, "its fader cap is found")
        x = found[0]["left"] + 4 + 27
        history0 = len(ok(c.command("engine.history"), "engine.history")["undo"])

        # While the transport plays: the fader taken at about 1.5 s, moved
        # down over about a second and let go; the transport stopped later.
        ok(c.command("transport.play", **{"from": 0}), "transport.play")
        time.sleep(1.5)
        ok(c.call("ui.drag", x=x, y=cap, to_x=x, to_y=cap + 60, steps=60), "ui.drag on the fader")
        settle(c, 70)
        time.sleep(1.0)
        ok(c.command("transport.stop"), "transport.stop")
        settle(c, 10)
        picture(c, keep, "mix-after-touch.png")

        points = volume_points(c, track)
        check(len(points) >= 5, f"the pass wrote volume points ({len(points)})")
        history = ok(c.command("engine.history"), "engine.history")["undo"]
        print(f"      {len(points)} points from {points[0] if points else None} to {points[-1] if points else None}")
        after = os.path.join(keep, "after.wav")
        ok(c.command("file.bounce_mix", path=after, start=0, end=8 * RATE, dither=False), "bounce after")
        if points:
            first = points[0]["at"] / RATE
            last = points[-1]["at"] / RATE
            check(abs(points[0]["value"] + 12.0) < 1e-4, f"the first point holds the -12 dB played before ({points[0]})")
            check(abs(points[-1]["value"] + 12.0) < 1e-4, f"the last point gives back -12 dB ({points[-1]})")
            for start, length in ((0.0, first - 0.05), (last + 0.05, 7.9 - last - 0.05)):
                if length <= 0.1:
                    continue
                a, b = rms_db(before, start, length), rms_db(after, start, length)
                check(abs(a - b) < 0.01, f"outside the pass {start:.2f}+{length:.2f} s: {a:.3f} dB before, {b:.3f} after")
            inner = (first + 0.3, max(last - first - 0.4, 0.05))
            a, b = rms_db(before, *inner), rms_db(after, *inner)
            check(b < a - 1.0, f"inside the pass the fader's lower level plays ({a:.2f} dB before, {b:.2f} after)")
        check(len(history) == history0 + 1, f"the pass with the fader's moves is one undo step ({history[history0:]})")
        ok(c.command("edit.undo"), "edit.undo")
        check(volume_points(c, track) == [], "one undo gives the lane back empty")
        volume = ok(c.command("track.inspect", track=track), "track.inspect")["volume_db"]
        check(abs(volume + 12.0) < 1e-4, f"and the fader back at -12 dB ({volume})")
    return run_program(["--no-audio"], body, prefix="quorvane-auto-", no_prefs=True)


if __name__ == "__main__":
    sys.exit(main())
