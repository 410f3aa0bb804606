#!/usr/bin/python3
"""Drives the Transport window and the Mix window's side panels of a running
quorvane (the demo session, default Mix workspace) through its control
connection under Xvfb, HOME a fresh temporary folder.

The Transport window stands at (400, 500); its seven buttons are found by
their fill inside it. A click on the fourth ("play") makes "ui.inspect" say
playing and draws the button in the accent (64, 132, 196); the third
("stop") stops. In the tracks panel the rows are found by their visibility
dots (200, 200, 200): a click on Hats' dot hides the track and leaves the dot
hollow; a click on Kick's name and a Shift-click on Bass's select Kick,
Snare, Hats and Bass. After a few changes by command the undo history is
opened; its rows are counted up from the highlighted newest row, whose
height is the row pitch, and a click on the first row leaves one undo step.

Usage: side_panels_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import sys

import numpy

from quorvane_client import box, check, ok, picture, run_program, runs, settle

ACCENT = (64, 132, 196)
BUTTON_FILL = (58, 58, 60)
DOT = (200, 200, 200)
TRANSPORT_AT = (400, 500)


def main():
    def body(c, keep, home, proc):
        ok(c.command("window.mix"), "window.mix")
        transport(c, keep)
        tracks(c, keep)
        history(c, keep)
        overview(c, keep)
    return run_program(["--no-audio", "--demo"], body, prefix="quorvane-side-")


def transport_buttons(shot):
    """The boxes of the seven buttons: runs of the button fill along the row
    through the window's button strip."""
    x0, y0 = TRANSPORT_AT
    region = shot[y0:y0 + 80, x0:x0 + 400]
    fill = numpy.all(region == BUTTON_FILL, axis=2)
    rows = fill.sum(axis=1)
    if rows.max() == 0:
        return []
    y = int(rows.argmax())
    found = [(x0 + a, y0 + y, x0 + b) for a, b in runs(fill[y]) if b - a >= 8]
    # Buttons are 34 points wide; the icon splits a run, so merge runs closer
    # than the gap between buttons.
    merged = []
    for a, y_, b in found:
        if merged and a - merged[-1][2] < 6:
            merged[-1] = (merged[-1][0], y_, b)
        else:
            merged.append((a, y_, b))
    return merged


def transport(c, keep):
    # Every section on before the window first shows, so it fits them all.
    for cmd in ("view.transport_expanded", "view.transport_output_meters"):
        ok(c.command(cmd), cmd)
    r = ok(c.command("window.transport", value=True), "window.transport")
    check(r == {"value": True}, f"window.transport opens the window ({r})")
    settle(c, 8)
    shot = picture(c, keep, "transport.png")
    buttons = transport_buttons(shot)
    print(f"      transport buttons {buttons}")
    check(len(buttons) == 7, f"seven transport buttons found by their fill ({len(buttons)})")
    if len(buttons) != 7:
        return
    widths = [b - a + 1 for a, _, b in buttons]
    pitch = [b[0] - a[0] for a, b in zip(buttons, buttons[1:])]
    check(all(28 <= w <= 34 for w in widths), f"each fill lies inside a 34-point button ({widths})")
    check(len(set(pitch)) == 1 and pitch[0] >= 34, f"the buttons stand at one pitch ({pitch})")
    play = buttons[3]
    stop = buttons[2]
    px, py = (play[0] + play[2]) // 2, play[1]
    ok(c.call("ui.click", x=px, y=py), "ui.click play")
    state = c.wait_for(lambda s: s.get("playing"))
    check(state.get("playing") is True, "a click on play: ui.inspect says playing")
    settle(c)
    shot = picture(c, keep, "transport-playing.png")
    lit = numpy.all(shot[py - 12:py + 12, play[0]:play[2] + 1] == ACCENT, axis=2).sum()
    check(lit > 200, f"the play button is drawn in the accent while playing ({lit} pixels)")
    stop_lit = numpy.all(shot[py - 12:py + 12, stop[0]:stop[2] + 1] == ACCENT, axis=2).sum()
    check(stop_lit == 0, f"the stop button is not lit ({stop_lit} pixels)")
    ok(c.call("ui.click", x=(stop[0] + stop[2]) // 2, y=stop[1]), "ui.click stop")
    state = c.wait_for(lambda s: not s.get("playing"))
    check(state.get("playing") is False, "a click on stop: ui.inspect says stopped")
    settle(c)
    shot = picture(c, keep, "transport-stopped.png")
    lit = numpy.all(shot[py - 12:py + 12, play[0]:play[2] + 1] == ACCENT, axis=2).sum()
    check(lit == 0, f"the play button is no longer lit ({lit} pixels)")


def dots(shot):
    """Centres of the visibility dots, top to bottom: small blobs of the dot
    colour in the panel's left strip."""
    strip = numpy.all(shot[:, :40] == DOT, axis=2)
    out = []
    for a, b in runs(strip.any(axis=1)):
        cols = numpy.nonzero(strip[a:b + 1].any(axis=0))[0]
        if b - a <= 8 and len(cols) and cols.max() - cols.min() <= 8:
            out.append(((int(cols.min()) + int(cols.max())) // 2, (a + b) // 2))
    return out


def track_state(c, track_id):
    return ok(c.command("track.inspect", track=track_id), "track.inspect")


def selected_names(c):
    s = ok(c.command("session.inspect"), "session.inspect")
    names = {t["id"]: t["name"] for t in s["tracks"]}
    sel = s["selection"].get("tracks", []) if isinstance(s.get("selection"), dict) else []
    return [names.get(t, t) for t in sel]


def tracks(c, keep):
    s = ok(c.command("session.inspect"), "session.inspect")
    names = [t["name"] for t in s["tracks"]]
    ids = {t["name"]: t["id"] for t in s["tracks"]}
    shot = picture(c, keep, "tracks.png")
    found = dots(shot)
    print(f"      dots {found}")
    check(len(found) == len(names), f"one visibility dot per track ({len(found)} for {len(names)})")
    if len(found) != len(names) or "Hats" not in ids or "Bass" not in ids:
        return
    row = dict(zip(names, found))
    pitch = found[1][1] - found[0][1]
    check(16 <= pitch <= 18, f"track rows are 17 points apart ({pitch})")
    hx, hy = row["Hats"]
    ok(c.call("ui.click", x=hx, y=hy), "ui.click Hats' dot")
    settle(c)
    hidden = track_state(c, ids["Hats"]).get("hidden")
    check(hidden is True, f"a click on Hats' dot hides it (hidden {hidden})")
    shot = picture(c, keep, "tracks-hats-hidden.png")
    centre = tuple(int(v) for v in shot[hy, hx])
    check(centre != DOT, f"Hats' dot is hollow now (centre {centre})")
    check(len(dots(shot)) == len(names) - 1, "the other dots stay filled")

    kx, ky = row["Kick"]
    ok(c.call("ui.click", x=kx + 30, y=ky), "ui.click Kick's name")
    settle(c)
    bx, by = row["Bass"]
    ok(c.call("ui.click", x=bx + 30, y=by, shift=True), "ui.click Bass's name with Shift")
    settle(c)
    sel = selected_names(c)
    check(sel == ["Kick", "Snare", "Hats", "Bass"], f"Shift-click selects Kick to Bass, Hats included ({sel})")
    picture(c, keep, "tracks-selected.png")


def history(c, keep):
    for name in ("Verse", "Chorus", "Bridge"):
        ok(c.command("markers.add", name=name), "markers.add")
    undo = ok(c.command("engine.history"), "engine.history")["undo"]
    n = len(undo)
    print(f"      undo steps {undo}")
    check(n >= 3, f"a few undo steps ({n})")
    before = picture(c, keep, "before-history.png")
    ok(c.command("window.undo_history", value=True), "window.undo_history")
    settle(c, 8)
    shot = picture(c, keep, "history.png")
    changed = numpy.any(shot != before, axis=2)
    changed[-40:, :] = False
    panel = box(changed)
    check(panel is not None, "the undo history appears")
    if panel is None:
        return
    x0, y0, x1, y1 = panel
    print(f"      history panel {panel}")
    region = shot[y0:y1 + 1, x0:x1 + 1]
    colours, counts = numpy.unique(region.reshape(-1, 3), axis=0, return_counts=True)
    body = tuple(int(v) for v in colours[counts.argmax()])
    # The highlighted row: the lowest band of rows with a long run of one
    # colour that is neither the body nor the title strip's.
    width = x1 - x0 + 1
    band = []
    for y in range(region.shape[0]):
        line = region[y]
        for colour in {tuple(int(v) for v in p) for p in line[::8]}:
            if colour == body:
                continue
            if numpy.all(line == colour, axis=1).sum() > 0.6 * width:
                band.append((y, colour))
                break
    # Rows of the band colour, grouped; the highlight is the last group that
    # is not the panel's title strip at the very top.
    by_colour = {}
    for y, colour in band:
        by_colour.setdefault(colour, []).append(y)
    best = None
    for colour, ys in by_colour.items():
        for a, b in runs([y in ys for y in range(region.shape[0])]):
            if a > 30 and (best is None or a > best[1]):
                best = (colour, a, b)
    check(best is not None, "the newest row is highlighted")
    if best is None:
        return
    colour, a, b = best
    height = b - a + 1
    print(f"      highlight {colour} rows {y0 + a}..{y0 + b}, row height {height}")
    check(14 <= height <= 24, f"a row is one text line high ({height})")
    first_y = y0 + (a + b) // 2 - (n - 1) * height
    ok(c.call("ui.click", x=x0 + 40, y=first_y), "ui.click first undo row")
    settle(c)
    undo = ok(c.command("engine.history"), "engine.history")["undo"]
    check(len(undo) == 1, f"a click on the first row leaves one undo step ({undo})")
    picture(c, keep, "history-first.png")


def overview(c, keep):
    """The memory locations beside the other panels, for the developer to
    look at."""
    ok(c.command("window.memory_locations", value=True), "window.memory_locations")
    settle(c, 8)
    picture(c, keep, "overview.png")


if __name__ == "__main__":
    sys.exit(main())
