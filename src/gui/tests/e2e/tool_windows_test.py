#!/usr/bin/python3
"""Drives two tool windows of a running quorvane through its control
connection under Xvfb, HOME a fresh temporary folder: with a clip and its
track selected, "window.color_palette" opens the Color Palette, whose fourth
swatch is found by its colour (104, 186, 98) inside the window's part of the
screenshot; a Shift-click there colours the clip, a plain click gives the
track palette index 3. Then "ui.set" {"renderbay": "normalize"} opens the
offline-processing window, and a click on its lowest button ("Render") with
nothing selected leaves the command's unavailability text on the status line.

Usage: tool_windows_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import sys

import numpy

from quorvane_client import box, check, lowest_band, ok, picture, run_program, session_file, settle, window_box

SWATCH_3 = (104, 186, 98)


def track_in(doc, track_id):
    return next((t for t in doc["tracks"] if t["id"] == track_id), {})


def clip_in(doc, clip_id):
    for t in doc["tracks"]:
        for p in t.get("playlists", []):
            for k in p.get("clips", []):
                if k.get("id") == clip_id:
                    return k
    return {}


def main():
    return run_program(["--no-audio", "--demo"], lambda c, keep, home, proc: run(c, keep), prefix="quorvane-aux-")


def color_palette(c, keep):
    session = ok(c.command("session.inspect"), "session.inspect")
    # A track whose colour is not the swatch's yet, with a clip.
    track = next(t for t in session["tracks"] if t["clips"] and list(t.get("color", [])) != list(SWATCH_3))
    clip = track["clips"][0]["id"]
    ok(c.command("edit.select", tracks=[track["id"]], clips=[clip], start=0, end=0), "edit.select")
    settle(c)
    before = picture(c, keep, "before-palette.png")
    r = ok(c.command("window.color_palette"), "window.color_palette")
    check(r == {"value": True}, f"window.color_palette opens the window ({r})")
    settle(c)
    shot, win = window_box(c, before, keep, "color-palette.png")
    check(win is not None, "the Color Palette window changes the picture")
    if win is None:
        return
    print(f"      Color Palette window {win}")
    inside = numpy.zeros(shot.shape[:2], dtype=bool)
    inside[win[1]:win[3] + 1, win[0]:win[2] + 1] = True
    swatch = box(numpy.all(shot == SWATCH_3, axis=2) & inside)
    check(swatch is not None, "swatch 3 is drawn in (104, 186, 98) inside the window")
    if swatch is None:
        return
    w, h = swatch[2] - swatch[0] + 1, swatch[3] - swatch[1] + 1
    print(f"      swatch 3 at {swatch}, {w} x {h} pixels")
    check(26 <= w <= 30 and 26 <= h <= 30, f"the swatch is 28 points square ({w} x {h})")
    x, y = (swatch[0] + swatch[2]) // 2, (swatch[1] + swatch[3]) // 2

    ok(c.call("ui.click", x=x, y=y, shift=True), "ui.click shift")
    settle(c)
    doc = session_file(c, keep, "after-shift-click.swexel")
    colour = clip_in(doc, clip).get("color")
    check(colour == list(SWATCH_3), f"Shift-click colours the selected clip [104, 186, 98] ({colour})")
    tcolour = track_in(doc, track["id"]).get("color")
    check(tcolour != list(SWATCH_3), f"Shift-click leaves the track's colour ({tcolour})")

    ok(c.call("ui.click", x=x, y=y), "ui.click")
    settle(c)
    doc = session_file(c, keep, "after-click.swexel")
    tcolour = track_in(doc, track["id"]).get("color")
    check(tcolour == list(SWATCH_3), f"a plain click gives the track palette index 3 ({tcolour})")
    ok(c.command("window.color_palette", value=False), "window.color_palette")


def renderbay(c, keep):
    ok(c.command("edit.select_none"), "edit.select_none")
    settle(c)
    # What the command answers without a selection, run directly.
    direct = c.command("renderbay.process", process="normalize", params={"target_db": -0.1})
    check(not direct["ok"], f"renderbay.process without a selection fails ({direct})")
    ok(c.call("ui.set", status=""), "ui.set status")
    settle(c)
    before = picture(c, keep, "before-renderbay.png")
    ok(c.call("ui.set", renderbay="normalize"), "ui.set renderbay")
    settle(c)
    shot, win = window_box(c, before, keep, "renderbay.png")
    check(win is not None, "the Renderbay window changes the picture")
    if win is None:
        return
    print(f"      Renderbay window {win}")
    # The lowest button: scanning up from the window's bottom edge, the first
    # band of rows that differ from the window's fill.
    band = lowest_band(shot, win, win[3] - 3, shot[win[3] - 3, win[0] + 3], 3)
    check(band is not None, "the window has a button at its bottom")
    if band is None:
        return
    x, y = band[2] + 8, (band[0] + band[1]) // 2
    print(f"      Render button rows {band[0]}..{band[1]}, clicked at ({x}, {y})")
    ok(c.call("ui.click", x=x, y=y), "ui.click Render")
    state = c.wait_for(lambda s: s["status"] != "")
    check(state["status"] == direct["error"],
          f"the status line shows the unavailability text ({state['status']!r}, direct {direct['error']!r})")
    check(state["ui"]["renderbay"] == "normalize", "the window stays open after Render")


def run(c, keep):
    c.wait_for(lambda s: s["dialog"] is None)
    color_palette(c, keep)
    renderbay(c, keep)


if __name__ == "__main__":
    sys.exit(main())
