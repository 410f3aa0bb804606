#!/usr/bin/python3
"""Drives the floating windows over the Mix window of a running quorvane
(--demo) through its control connection under Xvfb, with the document view
alone in the Mix workspace: Kick's EQ window opened by "ui.set" shows its
response plot with curve and grid pixels at its place, a band gain moves the
curve, deleting Kick closes the window; Snare's send A readout dragged 10 px
up raises the level by 1.5 dB in one undo step; the Big Counter shows green
digits on black.

Usage: plugin_windows_test.py <quorvane> [folder to keep the screenshots in]"""
import sys

from quorvane_client import answers, box, check, picture, run_program, settle

import numpy

PLOT = (14, 18, 22)
CURVE = (104, 220, 120)
GRID = (40, 50, 60)
SEND_FILL = (46, 66, 56)
PLATE = (208, 208, 208)
PLATE_SELECTED = (232, 232, 232)


def colour(pic, rgb):
    return numpy.all(pic == rgb, axis=2)


def plugin_window(c, keep, kick):
    answers(c.call("ui.set", plugin_windows=[[kick, 0]]), "ui.set plugin_windows")
    settle(c, 10)
    pic = picture(c, keep, "eq-window.png")
    height, width = pic.shape[:2]
    # The window's first place: 380 points left of the right edge, 120 down.
    region = numpy.zeros(pic.shape[:2], dtype=bool)
    region[120:height - 40, width - 380:width] = True
    plot = box(colour(pic, PLOT) & region)
    check(plot is not None, "the response plot's background is inside the window's place")
    if plot is None:
        return
    print(f"      plot at {plot}")
    check(plot[0] >= width - 380 and plot[1] >= 120, f"the plot lies right of x {width - 380} and below y 120")
    check(plot[2] - plot[0] + 1 >= 300 and 105 <= plot[3] - plot[1] + 1 <= 112,
          f"the plot is at least 300 wide and 110 high ({plot[2] - plot[0] + 1} x {plot[3] - plot[1] + 1})")
    inside = numpy.zeros(pic.shape[:2], dtype=bool)
    inside[plot[1]:plot[3] + 1, plot[0]:plot[2] + 1] = True
    curve = colour(pic, CURVE) & inside
    grid = colour(pic, GRID) & inside
    check(curve.sum() > 200, f"curve pixels on the plot ({int(curve.sum())})")
    check(grid.sum() > 300, f"grid pixels on the plot ({int(grid.sum())})")
    flat_top = int(numpy.nonzero(curve.any(axis=1))[0].min()) if curve.any() else None

    answers(c.command("mix.insert_param", track=kick, slot=0, param="mid_gain", value=12.0),
            "mix.insert_param mid_gain")
    settle(c, 6)
    pic = picture(c, keep, "eq-window-boosted.png")
    curve = colour(pic, CURVE) & inside
    top = int(numpy.nonzero(curve.any(axis=1))[0].min()) if curve.any() else None
    check(flat_top is not None and top is not None and flat_top - top >= 30,
          f"+12 dB in the mid band lifts the curve by about a third of the plot ({flat_top} -> {top})")

    answers(c.command("track.delete", tracks=[kick]), "track.delete Kick")
    state = c.wait_for(lambda s: s["ui"]["plugin_windows"] == [])
    check(state["ui"]["plugin_windows"] == [], f"deleting Kick closes its window ({state['ui']['plugin_windows']})")


def first_strip_left(pic):
    plate = colour(pic, PLATE) | colour(pic, PLATE_SELECTED)
    row = int(numpy.argmax(plate.sum(axis=1)))
    xs = numpy.nonzero(plate[row])[0]
    return int(xs.min()) - 6 if len(xs) else None


def send_drag(c, keep):
    settle(c, 6)
    pic = picture(c, keep, "mix-sends.png")
    left = first_strip_left(pic)
    check(left is not None, "the first strip (Snare, now Kick is gone) is found")
    if left is None:
        return
    column = numpy.zeros(pic.shape[:2], dtype=bool)
    column[:, left:left + 98] = True
    rows = box(colour(pic, SEND_FILL) & column)
    check(rows is not None, "Snare's assigned send row is drawn")
    if rows is None:
        return
    # Row A is the first assigned row from the top; its readout is the last
    # 42 points of the row.
    ys = numpy.nonzero((colour(pic, SEND_FILL) & column).any(axis=1))[0]
    top = int(ys.min())
    bottom = top
    while bottom + 1 in ys:
        bottom += 1
    x = rows[2] - 18
    y = (top + bottom) // 2
    print(f"      send A row {top}..{bottom}, readout at ({x}, {y})")
    before = c.command("track.inspect", track="Snare")["result"]["sends"][0]["level_db"]
    check(abs(before + 10.0) < 1e-3, f"Snare's send A starts at -10 dB ({before})")
    undo = len(answers(c.command("engine.history"), "engine.history")["undo"])
    answers(c.call("ui.drag", x=x, y=y, to_x=x, to_y=y - 10, steps=1), "ui.drag send A readout")
    settle(c, 40)
    after = c.command("track.inspect", track="Snare")["result"]["sends"][0]["level_db"]
    check(abs(after + 8.5) <= 0.05, f"10 px up raises send A to -8.5 dB ({after})")
    history = answers(c.command("engine.history"), "engine.history")["undo"]
    check(len(history) == undo + 1, f"the drag is one undo step ({history[undo:]})")


def big_counter(c, keep):
    answers(c.command("window.big_counter", value=True), "window.big_counter")
    settle(c, 10)
    pic = picture(c, keep, "big-counter.png")
    black = colour(pic, (0, 0, 0))
    area = box(black)
    check(area is not None, "the counter's black area is drawn")
    if area is None:
        return
    inside = numpy.zeros(pic.shape[:2], dtype=bool)
    inside[area[1]:area[3] + 1, area[0]:area[2] + 1] = True
    digits = colour(pic, CURVE) & inside
    check(digits.sum() > 50, f"green digits on it ({int(digits.sum())} pixels)")


def main():
    def body(c, keep, home, proc):
        answers(c.call("ui.set", show_tracks_list=False, show_memory_locations=False, show_undo_history=False,
                  mix_docking={"layout": {"root": {"Tabs": {"panels": ["canvas"], "active": 0}}, "floating": []},
                               "hidden": []}), "ui.set of a Mix workspace with the document view alone")
        answers(c.command("window.mix"), "window.mix")
        settle(c, 10)
        kick = answers(c.command("track.inspect", track="Kick"), "track.inspect Kick")["id"]
        plugin_window(c, keep, kick)
        send_drag(c, keep)
        big_counter(c, keep)
    return run_program(["--no-audio", "--demo"], body, prefix="quorvane-plugin-", no_prefs=True)


if __name__ == "__main__":
    sys.exit(main())
