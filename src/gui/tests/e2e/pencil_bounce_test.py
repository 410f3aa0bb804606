#!/usr/bin/python3
"""A pencil stroke on the demo's Pad volume lane, measured as a user would:
the mix is bounced before and after the stroke, and up to where the pointer
was pressed (less the limiter's look-ahead) the two bounces are the same,
sample for sample; over
the stroke, drawn downwards, the mix is quieter. The stroke's first point is
the press itself. Driven through the control connection under Xvfb
(--demo --no-audio); the bounces and a screenshot of the lane stay to be
looked at.

Usage: pencil_bounce_test.py <quorvane> [folder to keep the screenshots in]"""
import os
import subprocess
import sys

import numpy

from quorvane_client import check, ok, run_program, screenshot, session_file, settle, wait_until

PRESS_S = 20.0
RELEASE_S = 30.0


def samples(path):
    """The bounce's frames as float32, channels interleaved, and the channel count."""
    channels = int(subprocess.run(["soxi", "-c", path], check=True, capture_output=True, text=True).stdout)
    raw = subprocess.run(["sox", path, "-t", "f32", "-"], check=True, capture_output=True).stdout
    return numpy.frombuffer(raw, dtype=numpy.float32).reshape(-1, channels), channels


def bounce(c, folder, name):
    path = os.path.join(folder, name)
    ok(c.command("file.bounce_mix", path=path, bit_depth="32f", dither=False), "file.bounce_mix")
    return samples(path)[0]


def level_at(points, at, rest):
    """The lane's value at a sample: straight lines between points."""
    if not points:
        return rest
    if at <= points[0]["at"]:
        return points[0]["value"]
    for a, b in zip(points, points[1:]):
        if a["at"] <= at <= b["at"]:
            return a["value"] + (b["value"] - a["value"]) * (at - a["at"]) / max(b["at"] - a["at"], 1)
    return points[-1]["value"]


def rms(block):
    return float(numpy.sqrt(numpy.mean(numpy.square(block.astype(numpy.float64))))) if len(block) else 0.0


def main():
    def body(c, keep, home, proc):
        c.wait_for(lambda s: len(s["edit_layout"]["rows"]) > 0)
        pad = next(t for t in ok(c.command("session.inspect"), "session.inspect")["tracks"] if t["name"] == "Pad")
        ok(c.command("track.view", track=pad["id"], view="volume"), "track.view")
        ok(c.command("edit.tool", tool="pencil"), "edit.tool")
        ok(c.command("edit.mode", mode="slip"), "edit.mode")
        settle(c)
        doc = session_file(c, keep, "before.swexel")
        rate = doc["sample_rate"]
        zoom = doc["edit"]["zoom"]
        spp, scroll = max(zoom["samples_per_px"], 0.01), zoom["scroll"]
        track = next(t for t in doc["tracks"] if t["id"] == pad["id"])
        lanes = [l for l in track.get("automation", []) if l["param"] == "Volume"]
        points = lanes[0]["points"] if lanes else []
        before = bounce(c, keep, "before.wav")

        layout = c.call("ui.inspect")["result"]["edit_layout"]
        tl = layout["timeline"]
        row = next(rect for tid, rect in layout["rows"] if tid == pad["id"])
        top, bottom = row[1], row[3]

        def x_of(s):
            return tl[0] + (s - scroll) / spp

        def y_of(db):
            return bottom - 4 - (bottom - top - 8) * (db + 60.0) / 72.0

        x0 = round(x_of(PRESS_S * rate))
        press = max(round((x0 - tl[0]) * spp) + scroll, 0)
        check(tl[0] < x0 and x_of(RELEASE_S * rate) < tl[2], f"the stroke's span is in view ({tl})")
        # Pressed on the lane's line, drawn down by 40 points.
        y0 = round(y_of(level_at(points, press, track["mixer"]["volume_db"])))
        steps_before = len(ok(c.command("engine.history"), "engine.history")["undo"])
        ok(c.call("ui.drag", x=x0, y=y0, to_x=round(x_of(RELEASE_S * rate)), to_y=y0 + 40, steps=25), "ui.drag")
        # The drag's events land one a frame: on a slow machine a fixed number
        # of frames can end before the release, so wait for the stroke's step.
        wait_until(lambda: len(ok(c.command("engine.history"), "engine.history")["undo"]) != steps_before)
        settle(c, 10)
        screenshot(c, keep, "pencil-stroke.png")
        after_doc = session_file(c, keep, "after.swexel")
        lane = [l for l in next(t for t in after_doc["tracks"] if t["id"] == pad["id"])["automation"]
                if l["param"] == "Volume"][0]["points"]
        stroke = [p for p in lane if p not in points]
        check(any(p["at"] == press for p in lane), f"the stroke has a point at the press, sample {press} "
              f"({stroke[:3]})")
        after = bounce(c, keep, "after.wav")

        check(before.shape == after.shape, f"both bounces are as long ({before.shape}, {after.shape})")
        n = min(len(before), len(after))
        diff = numpy.abs(before[:n].astype(numpy.float64) - after[:n].astype(numpy.float64))
        # The Master's limiter looks ahead: what changes at the press reaches
        # the mix a few milliseconds before it.
        upto = press - rate // 20
        check(float(diff[:upto].max()) == 0.0,
              f"up to the press ({press / rate:.3f} s, less 50 ms of look-ahead) the bounces are the same "
              f"(largest difference {float(diff[:upto].max())})")
        span = slice(press + rate // 2, int(RELEASE_S * rate) - rate // 2)
        check(rms(after[span]) < rms(before[span]) * 0.99,
              f"over the stroke the mix is quieter (RMS {rms(before[span]):.5f} -> {rms(after[span]):.5f})")
    return run_program(["--no-audio", "--demo"], body, prefix="quorvane-pencil-", no_prefs=True)


if __name__ == "__main__":
    sys.exit(main())
