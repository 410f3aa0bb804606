#!/usr/bin/python3
"""Drives the Mix window of a running quorvane (--demo) through its control
connection under Xvfb, with the document view alone in the Mix workspace.
Strips are found in the screenshot by their name-plate fill; then the strip
colours, edge lines and colour bars are read back, Kick's fader cap is dragged
up twice (the cap and the stored volume must agree through the fader law, each
drag one undo step), and a shift-click on Bass's name extends the selection.

Usage: mix_window_test.py <quorvane> [folder to keep the screenshots in]"""
import sys

from quorvane_client import answers, check, picture, run_program, settle

import numpy

BACKGROUND = (46, 46, 48)
SELECTED = (54, 58, 64)
EDGE = (14, 14, 14)
PLATE = (208, 208, 208)
PLATE_SELECTED = (232, 232, 232)
CAP_LINE = (230, 230, 230)
COLOURS = {"Kick": (200, 40, 30), "Snare": (30, 160, 90), "Hats": (40, 90, 210), "Bass": (220, 200, 20)}


def fader_position(db):
    """The fader's law, level in dB to travel position 0..1."""
    if db <= -144.0:
        return 0.0
    if db >= -24.0:
        return min((min(db, 12.0) + 24.0) / 36.0 * 0.75 + 0.25, 1.0)
    a = min(max((-24.0 - db) / 120.0, 0.0), 1.0)
    return max((1.0 - a ** (2.0 / 3.0)) * 0.25, 0.0)


def strips(pic):
    """(left, top, bottom) of each strip, from the name plates' fill: inside
    its one-point border (drawn across two pixel columns) the plate's fill
    starts 6 pixels right of the strip's left edge."""
    plate = numpy.all(pic == PLATE, axis=2) | numpy.all(pic == PLATE_SELECTED, axis=2)
    row = int(numpy.argmax(plate.sum(axis=1)))
    xs = numpy.nonzero(plate[row])[0]
    runs, start = [], None
    for i, x in enumerate(xs):
        if start is None:
            start = x
        if i + 1 == len(xs) or xs[i + 1] != x + 1:
            if x - start + 1 >= 40:
                runs.append((int(start), int(x)))
            start = None
    out = []
    for a, b in runs:
        left = a - 6
        edge = numpy.nonzero(numpy.all(pic[:, left + 98] == EDGE, axis=1))[0]
        top, bottom = (int(edge.min()), int(edge.max()) + 1) if len(edge) else (0, 0)
        out.append({"left": left, "top": top, "bottom": bottom, "plate": (a, b), "plate_row": row})
    return out


def cap_centre(pic, strip):
    """The y of the fader cap's bright centre line in the strip's fader column."""
    cx = strip["left"] + 4 + int(90 * 0.6 / 2)
    ys = numpy.nonzero(numpy.all(pic[:, cx] == CAP_LINE, axis=1))[0]
    ys = ys[(ys > strip["top"]) & (ys < strip["bottom"] - 60)]
    return float(ys.mean()) if len(ys) else None


def expected_cap(strip, db):
    """The cap centre the fader law gives: the default sections put the
    fader's top 424 points below the strip's top."""
    top = strip["top"] + 424
    bottom = top + max(strip["bottom"] - 64 - top, 120)
    travel = bottom - top - 14
    return bottom - 7 - travel * fader_position(db)


def settled_volume(c):
    """Kick's volume once the drag's events are all in. Only "ui.inspect" is
    asked meanwhile: a command between two frames of the drag would end its
    undo step."""
    settle(c, 40)
    return c.command("track.inspect", track="Kick")["result"]["volume_db"]


def undo_steps(c):
    return len(answers(c.command("engine.history"), "engine.history")["undo"])


def main():
    def body(c, keep, home, proc):
        for name, rgb in COLOURS.items():
            answers(c.command("track.color", track=name, color=list(rgb)), f"track.color {name}")
        answers(c.call("ui.set", show_tracks_list=False, show_memory_locations=False, show_undo_history=False,
                  mix_docking={"layout": {"root": {"Tabs": {"panels": ["canvas"], "active": 0}}, "floating": []},
                               "hidden": []}), "ui.set of a Mix workspace with the document view alone")
        answers(c.command("window.mix"), "window.mix")
        settle(c, 10)
        ids = {name: answers(c.command("track.inspect", track=name), f"track.inspect {name}")["id"]
               for name in ("Kick", "Snare", "Hats", "Bass")}
        check(c.call("session.inspect")["result"]["selection"]["tracks"] == [ids["Kick"]], "Kick is selected")

        pic = picture(c, keep, "mix-window.png")
        found = strips(pic)
        check(len(found) >= 9, f"one strip per shown track of the demo ({len(found)})")
        lefts = [s["left"] for s in found]
        check(all(b - a == 99 for a, b in zip(lefts, lefts[1:])), f"strips every 99 px ({lefts})")
        widths = {s["plate"][1] - s["plate"][0] + 1 for s in found}
        check(len(widths) == 1 and 84 <= min(widths) <= 88, f"name plates of one width inside the border ({widths})")
        kick, snare, hats, bass = found[0], found[1], found[2], found[3]
        mid = (kick["top"] + kick["bottom"]) // 2
        check(tuple(pic[kick["top"] + 2, kick["left"] + 2]) == SELECTED,
              f"Kick's strip in the selected colour ({tuple(pic[kick['top'] + 2, kick['left'] + 2])})")
        for s, name in ((snare, "Snare"), (hats, "Hats"), (bass, "Bass")):
            px = tuple(pic[s["top"] + 2, s["left"] + 2])
            check(px == BACKGROUND, f"{name}'s strip in the background colour ({px})")
        for i, s in enumerate(found):
            px = tuple(pic[mid, s["left"] + 98])
            check(px == EDGE, f"edge line of strip {i} at x {s['left'] + 98} ({px})")
        check(tuple(pic[kick["plate_row"], kick["plate"][0] + 2]) == PLATE_SELECTED, "Kick's plate selected")
        for s, name in ((kick, "Kick"), (snare, "Snare"), (hats, "Hats"), (bass, "Bass")):
            px = tuple(pic[s["bottom"] - 2, s["left"] + 50])
            check(px == COLOURS[name], f"{name}'s colour bar {COLOURS[name]} ({px})")

        # Kick's fader cap dragged 60 px up, twice: one undo step each, and
        # the cap where the stored volume puts it.
        steps0 = undo_steps(c)
        for n, shot in ((1, "mix-fader-drag.png"), (2, "mix-fader-drag-2.png")):
            cap = cap_centre(pic, kick)
            check(cap is not None, f"Kick's fader cap found before drag {n}")
            before = c.command("track.inspect", track="Kick")["result"]["volume_db"]
            x = kick["left"] + 4 + 27
            answers(c.call("ui.drag", x=x, y=cap, to_x=x, to_y=cap - 60, steps=10), f"ui.drag {n}")
            volume = settled_volume(c)
            check(volume > before, f"drag {n} raises Kick's volume ({before} -> {volume})")
            pic = picture(c, keep, shot)
            cap = cap_centre(pic, kick)
            want = expected_cap(kick, volume)
            check(cap is not None and abs(cap - want) <= 1.0,
                  f"the cap at y {cap} agrees with {volume:.2f} dB through the fader law ({want:.1f})")
            history = answers(c.command("engine.history"), "engine.history")["undo"]
            check(len(history) == steps0 + n,
                  f"drag {n} makes one undo step ({len(history) - steps0} in all: {history[steps0:]})")

        # Shift-click on Bass's name extends the selection over the strips between.
        plate_y = kick["plate_row"]
        answers(c.call("ui.click", x=bass["plate"][0] + 20, y=plate_y, shift=True), "shift-click on Bass's name")
        want = [ids["Kick"], ids["Snare"], ids["Hats"], ids["Bass"]]
        c.wait_for(lambda s: c.call("session.inspect")["result"]["selection"]["tracks"] == want)
        got = c.call("session.inspect")["result"]["selection"]["tracks"]
        check(got == want, f"selection is Kick, Snare, Hats, Bass ({got})")
        settle(c, 4)
        pic = picture(c, keep, "mix-selection.png")
        for s, name in ((snare, "Snare"), (hats, "Hats"), (bass, "Bass")):
            px = tuple(pic[s["top"] + 2, s["left"] + 2])
            check(px == SELECTED, f"{name}'s strip now in the selected colour ({px})")
    return run_program(["--no-audio", "--demo"], body, prefix="quorvane-mix-", no_prefs=True)


if __name__ == "__main__":
    sys.exit(main())
