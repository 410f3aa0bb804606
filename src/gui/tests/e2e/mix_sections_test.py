#!/usr/bin/python3
"""Drives the Mix window of a running quorvane (the demo session) through its
control connection under Xvfb, HOME a fresh temporary folder. The Mix window
shows its document view alone with the INSTRUMENT section on, the pointer
away from the strips:

- Kick's insert slots A and B are filled (52, 62, 80); slot C is empty
  (28, 28, 29) with its dot; "mix.insert_bypass" on slot B turns it
  (70, 56, 30); Keys' instrument slot is filled (52, 62, 80).
- Two clicks on Kick's slot A leave one plug-in window entry [kick, 0].
- With "setup.main_format" "5.1" Kick shows the surround panner (14, 18, 22);
  dragging the puck from the top centre to the field's centre stores a
  surround position within 0.03 of (0, 0) in one more undo step.

Usage: mix_sections_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import sys

import numpy

from quorvane_client import check, ok, picture, run_program, runs, settle

FILLED = (52, 62, 80)
EMPTY = (28, 28, 29)
BYPASSED = (70, 56, 30)
DOT = (150, 150, 152)
FIELD = (14, 18, 22)


def colour_boxes(shot, colour, left, right):
    """The rows of each band of `colour` between columns left and right, as
    (top, bottom, first x, last x), from the top down; bands at least 10 rows."""
    part = numpy.all(shot[:, left:right] == colour, axis=2)
    bands = []
    for top, bottom in runs(part.any(axis=1)):
        if bottom - top + 1 < 10:
            continue
        xs = numpy.nonzero(part[top:bottom + 1].any(axis=0))[0]
        bands.append((top, bottom, left + int(xs.min()), left + int(xs.max())))
    return bands


PLATE = (208, 208, 208)
PLATE_SELECTED = (232, 232, 232)


def strip_lefts(shot):
    """The left edge of each strip, from the name plates' fill, which starts
    6 pixels right of it (inside the plate's one-point border)."""
    plate = numpy.all(shot == PLATE, axis=2) | numpy.all(shot == PLATE_SELECTED, axis=2)
    row = int(numpy.argmax(plate.sum(axis=1)))
    xs = numpy.nonzero(plate[row])[0]
    out, start = [], None
    for i, x in enumerate(xs):
        if start is None:
            start = x
        if i + 1 == len(xs) or xs[i + 1] != x + 1:
            if x - start + 1 >= 40:
                out.append(int(start) - 6)
            start = None
    return out


def strip_index(session, track_id):
    shown = [t["id"] for t in session["tracks"] if not t.get("hidden") and t.get("kind") != "Video"]
    return shown.index(track_id)


def undo_steps(c):
    return len(ok(c.command("engine.history"), "engine.history")["undo"])


def pixel_at(shot, x, y):
    return tuple(int(v) for v in shot[y, x])


def run(c, keep):
    c.wait_for(lambda s: s["dialog"] is None)
    ok(c.call("ui.set", show_tracks_list=False, show_memory_locations=False, show_undo_history=False,
              mix_views=["instruments", "inserts_ae", "sends_ae", "io", "color"],
              mix_docking={"layout": {"root": {"Tabs": {"panels": ["canvas"], "active": 0}}, "floating": []},
                           "hidden": []}), "ui.set of a Mix workspace with the document view alone")
    ok(c.command("window.mix"), "window.mix")
    ok(c.call("ui.move", x=5, y=1075), "ui.move away")
    settle(c, 10)
    session = ok(c.command("session.inspect"), "session.inspect")
    kick = ok(c.command("track.inspect", track="Kick"), "track.inspect Kick")["id"]
    keys = ok(c.command("track.inspect", track="Keys"), "track.inspect Keys")["id"]
    shot = picture(c, keep, "mix.png")
    lefts = strip_lefts(shot)
    check(len(lefts) > max(strip_index(session, kick), strip_index(session, keys)), f"strips found ({lefts})")
    if len(lefts) <= max(strip_index(session, kick), strip_index(session, keys)):
        return
    kick_left = lefts[strip_index(session, kick)]
    keys_left = lefts[strip_index(session, keys)]
    print(f"      Kick's strip at x {kick_left}, Keys' at {keys_left}")

    bands = colour_boxes(shot, FILLED, kick_left, kick_left + 98)
    check(len(bands) >= 2, f"Kick shows filled slots A and B ({bands})")
    if len(bands) < 2:
        return
    a, b = bands[0], bands[1]
    check(b[0] - a[0] == 17, f"slot B sits 17 points below slot A ({a[0]}, {b[0]})")
    slot_c_y = (a[0] + a[1]) // 2 + 34
    slot_c = pixel_at(shot, (a[2] + a[3]) // 2, slot_c_y)
    check(slot_c == EMPTY, f"slot C is empty (28, 28, 29) ({slot_c})")
    row = shot[slot_c_y, a[2]:a[2] + 12]
    dot = [pixel_at(shot, a[2] + i, slot_c_y) for i in range(len(row)) if tuple(int(v) for v in row[i]) != EMPTY]
    check(bool(dot), f"slot C has its dot near its left edge ({dot})")
    keys_bands = colour_boxes(shot, FILLED, keys_left, keys_left + 98)
    check(bool(keys_bands) and keys_bands[0][0] < a[0],
          f"Keys' instrument slot is filled, above the insert banks ({keys_bands[:1]})")

    ok(c.command("mix.insert_bypass", track=kick, slot=1), "mix.insert_bypass")
    settle(c)
    shot = picture(c, keep, "mix-bypassed.png")
    # Left of the label, inside the border.
    bypassed = pixel_at(shot, b[2] + 3, (b[0] + b[1]) // 2)
    check(bypassed == BYPASSED, f"bypassed slot B turns (70, 56, 30) ({bypassed})")

    ax, ay = (a[2] + a[3]) // 2, (a[0] + a[1]) // 2
    for _ in range(2):
        ok(c.call("ui.click", x=ax, y=ay), "ui.click slot A")
        settle(c)
    state = c.wait_for(lambda s: s["ui"].get("plugin_windows"))
    windows = state["ui"].get("plugin_windows")
    check(windows in ([[kick, 0]], [{"track": kick, "slot": 0}]),
          f"two clicks on slot A give one plug-in window entry ({windows})")
    c.call("ui.set", plugin_windows=[])
    ok(c.call("ui.move", x=5, y=1075), "ui.move away")

    ok(c.command("setup.main_format", format="5.1"), "setup.main_format")
    settle(c, 10)
    shot = picture(c, keep, "mix-5.1.png")
    fields = colour_boxes(shot, FIELD, kick_left, kick_left + 98)
    check(bool(fields), "Kick shows the surround panner (14, 18, 22)")
    if not fields:
        return
    top, bottom, left, right = fields[0]
    print(f"      panner field rows {top}..{bottom}, columns {left}..{right}")
    cx = (left + right + 1) / 2
    cy = top + (right - left + 1) / 2
    radius = (right - left + 1) / 2 - 6
    steps0 = undo_steps(c)
    ok(c.call("ui.drag", x=cx, y=cy - radius, to_x=cx, to_y=cy, steps=10), "ui.drag of the puck")
    settle(c, 40)
    inspected = ok(c.command("track.inspect", track=kick), "track.inspect")
    pan = inspected.get("surround") or {}
    x, y = pan.get("x"), pan.get("y")
    check(x is not None and abs(x) <= 0.03 and y is not None and abs(y) <= 0.03,
          f"the drag leaves the puck at the centre ({x}, {y}: {inspected.get('surround')})")
    check(undo_steps(c) == steps0 + 1, f"the drag is one undo step ({undo_steps(c) - steps0})")
    picture(c, keep, "mix-puck-centre.png")


def main():
    return run_program(["--no-audio", "--demo"], lambda c, keep, home, proc: run(c, keep), prefix="quorvane-mix-")


if __name__ == "__main__":
    sys.exit(main())
