#!/usr/bin/python3
"""An operation window chosen again from the menu bar with real input, the
demo session under openbox. MIDI Operations is open on Change Velocity with
one of Keys' MIDI clips selected, and Tempo Operations opened after it lies
over it at the same spot. Each try xdotool clicks Event > MIDI Operations >
Change Velocity... (or the window's own item, every other try) and types
"-20" 5 ms after the click, then Return. The same again with MIDI
Operations closed before each try, so the click opens it, and with it open
on Flatten Performance (Change Velocity... only), so the click turns it:

- the window comes to the front (its Apply button shows again);
- no key reaches the shortcuts: the clips stay where they were ("-" nudges)
  and no memory location is added (Return adds one);
- the field took the value: Apply lowers every note of the clip by 20, which
  is then undone for the next try.

Usage: ops_window_again_test.py <quorvane> [folder to keep the screenshots in] [tries]
       [phases: covered,closed,other]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import os
import subprocess
import sys
import time

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests", "support"))
from quorvane_client import (check, ok, picture, run_program, runs, session_file, settle, visible_window,  # noqa: E402
                             wait_until, window_box)

BUTTON = (58, 58, 60)  # the dark palette's button fill
MENU_H = 24            # the in-window menu bar
TRIES = int(sys.argv[3]) if len(sys.argv) > 3 else 10
PHASES = sys.argv[4].split(",") if len(sys.argv) > 4 else ["covered", "closed"]


def run(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True).stdout.strip()


def window_origin(pid):
    window = visible_window(pid)
    run("wmctrl", "-i", "-a", hex(int(window)))
    info = run("xwininfo", "-id", window)
    return (int(info.split("Absolute upper-left X:")[1].split()[0]),
            int(info.split("Absolute upper-left Y:")[1].split()[0]))


def ink(shot, box):
    """Where the pixels inside `box` (left, top, right, bottom) differ from the
    box's commonest colour: the text and lines drawn on its fill."""
    left, top, right, bottom = box
    area = shot[top:bottom + 1, left:right + 1].reshape(-1, 3)
    colours, counts = numpy.unique(area, axis=0, return_counts=True)
    fill = colours[counts.argmax()]
    return numpy.any(shot[top:bottom + 1, left:right + 1] != fill, axis=2)


def words(mask_1d, gap):
    """Runs of true values, joined across gaps narrower than `gap`."""
    out = []
    for a, b in runs(mask_1d):
        if out and a - out[-1][1] <= gap:
            out[-1] = (out[-1][0], b)
        else:
            out.append((a, b))
    return out


def menu_rows(before, after):
    """The rows of the menu that opened between two screenshots, top to
    bottom, as (x, y) centres: the changed box's lines of text."""
    changed = numpy.any(after != before, axis=2)
    changed[:MENU_H, :] = False
    changed[-40:, :] = False
    ys = numpy.nonzero(changed.any(axis=1))[0]
    xs = numpy.nonzero(changed.any(axis=0))[0]
    if len(ys) == 0:
        return None, []
    box = (int(xs.min()), int(ys.min()), int(xs.max()), int(ys.max()))
    lines = words(ink(after, (box[0] + 4, box[1] + 2, box[2] - 4, box[3] - 2)).any(axis=1), 2)
    x = (box[0] + box[2]) // 2
    return box, [(x, box[1] + 2 + (a + b) // 2) for a, b in lines]


class Pointer:
    def __init__(self, origin):
        self.ox, self.oy = origin

    def at(self, p):
        return [str(self.ox + p[0]), str(self.oy + p[1])]

    def move(self, p):
        run("xdotool", "mousemove", "--sync", *self.at(p))

    def click(self, p):
        self.move(p)
        time.sleep(0.05)
        run("xdotool", "click", "1")


def velocities(c, keep, clip_id, n):
    data = session_file(c, keep, f"velocities-{n}.swexel")
    for track in data["tracks"]:
        for playlist in track.get("playlists", []):
            for clip in playlist.get("clips", []):
                if clip.get("id") == clip_id:
                    return [note["velocity"] for note in clip["content"]["Midi"]["sequence"]["notes"]]
    return None


def body(c, keep, home, proc):
    origin = window_origin(proc.pid)
    pointer = Pointer(origin)
    ok(c.command("ui.theme", mode="dark"), "ui.theme")
    session = ok(c.command("session.inspect"), "session.inspect")
    keys = next(t for t in session["tracks"] if t["name"] == "Keys")
    clip = min(keys["clips"], key=lambda cl: cl["start"])
    ok(c.command("edit.select", tracks=[keys["id"]], start=clip["start"], end=clip["end"]), "edit.select")
    settle(c)
    clips_before = [(t["id"], [(cl["id"], cl["start"]) for cl in t["clips"]]) for t in session["tracks"]]
    markers_before = len(session["markers"])
    base = velocities(c, keep, clip["id"], "base")
    check(base is not None and len(base) > 0, f"Keys' first clip has notes ({base and len(base)})")

    # The menu's headers, left to right in the bar: the program's own menu,
    # then the catalogue's top menus in order.
    tops = []
    for entry in ok(c.call("ui.menu.list"), "ui.menu.list"):
        top = entry["path"].split(" > ")[0]
        if top not in tops:
            tops.append(top)
    bar = picture(c, keep, "bar.png")
    headers = words(ink(bar, (0, 2, bar.shape[1] - 1, MENU_H - 3)).any(axis=0), 6)
    event_at = headers[1 + tops.index("Event")]
    event = ((event_at[0] + event_at[1]) // 2, MENU_H // 2)
    print(f"      {len(headers)} header words; Event at x {event_at}")

    # Event, then MIDI Operations, found as rows of the menus they open.
    closed = picture(c, keep, "menu-closed.png")
    pointer.click(event)
    settle(c, 4)
    opened = picture(c, keep, "event-menu.png")
    event_box, rows = menu_rows(closed, opened)
    event_children = []
    for entry in ok(c.call("ui.menu.list"), "ui.menu.list"):
        parts = entry["path"].split(" > ")
        if parts[0] == "Event" and parts[1] not in event_children:
            event_children.append(parts[1])
    check(len(rows) == len(event_children), f"the Event menu shows {len(event_children)} rows ({len(rows)})")
    midi_row = rows[event_children.index("MIDI Operations")]
    pointer.move(midi_row)
    settle(c, 4)
    sub_open = picture(c, keep, "midi-submenu.png")
    sub_box, sub_rows = menu_rows(opened, sub_open)
    midi_children = [e["path"].split(" > ")[2] for e in ok(c.call("ui.menu.list"), "ui.menu.list")
                     if e["path"].startswith("Event > MIDI Operations > ")]
    check(len(sub_rows) == len(midi_children), f"the MIDI Operations menu shows {len(midi_children)} rows "
                                               f"({len(sub_rows)})")
    items = {"Change Velocity...": sub_rows[midi_children.index("Change Velocity...")],
             "MIDI Operations Window": sub_rows[midi_children.index("MIDI Operations Window")]}
    run("xdotool", "key", "Escape")
    settle(c, 4)

    # MIDI Operations on Change Velocity, then Tempo Operations over it.
    before = picture(c, keep, "before-ops.png")
    ok(c.call("ui.menu.invoke", path="Event > MIDI Operations > Change Velocity..."), "ui.menu.invoke")
    settle(c)
    midi_shot, midi_win = window_box(c, before, keep, "midi-ops.png")
    check(midi_win is not None, "MIDI Operations opens")
    buttons = colour_rows(midi_shot, midi_win)
    check(len(buttons) >= 1, f"MIDI Operations shows its Apply button ({buttons})")
    apply_at = buttons[-1]

    def cover():
        ok(c.command("window.tempo_ops", value=False), "window.tempo_ops")
        settle(c, 4)
        ok(c.command("window.tempo_ops", value=True), "window.tempo_ops")
        settle(c, 6)
        shot = picture(c, keep, "covered.png")
        return colour_rows(shot, midi_win)

    hidden = cover()
    check(apply_at not in hidden, f"Tempo Operations covers MIDI Operations' Apply ({hidden})")
    ok(c.command("window.tempo_ops", value=False), "window.tempo_ops")

    def tries(what, prepare, count, window_item=True):
        """`count` tries: `prepare`, then an item chosen with real clicks and
        "-20" typed 5 ms after the release, then Return."""
        lost, raised, nudged, marked, applied = 0, 0, 0, 0, 0
        for n in range(count):
            prepare()
            item = "MIDI Operations Window" if n % 2 and window_item else "Change Velocity..."
            pointer.click(event)
            settle(c, 3)
            pointer.move(midi_row)
            settle(c, 3)
            pointer.move(items[item])
            settle(c, 3)
            # The click and the typing in one xdotool run.
            run("xdotool", "click", "1", "sleep", "0.005", "type", "--delay", "5", "--", "-20")
            run("xdotool", "key", "Return")
            settle(c, 6)
            shot = picture(c, keep, f"{what}-{n}.png" if n < 2 else f"{what}.png")
            up = apply_at in colour_rows(shot, midi_win)
            raised += up
            state = ok(c.command("session.inspect"), "session.inspect")
            clips_now = [(t["id"], [(cl["id"], cl["start"]) for cl in t["clips"]]) for t in state["tracks"]]
            moved = clips_now != clips_before
            added = len(state["markers"]) - markers_before
            nudged += moved
            marked += added > 0
            ok_value = False
            if up:
                pointer.click(apply_at)
                settle(c, 4)
                now = velocities(c, keep, clip["id"], "try")
                ok_value = now == [max(1, v - 20) for v in base]
                if now != base:
                    ok(c.command("edit.undo"), "edit.undo")
            applied += ok_value
            if moved:
                ok(c.command("edit.undo"), "edit.undo")
            for _ in range(added):
                ok(c.command("edit.undo"), "edit.undo")
            if moved or added or not ok_value:
                lost += 1
                print(f"      {what} try {n} ({item}): raised {up}, nudged {moved}, markers +{added}, "
                      f"value taken {ok_value}")
            settle(c, 2)
        print(f"      {what}: {count} tries, {raised} raised, {applied} took -20, {nudged} nudged, "
              f"{marked} added a marker")
        check(raised == count, f"{what}: the window is in front every time ({raised} of {count})")
        check(nudged == 0, f"{what}: no \"-\" reaches Nudge ({nudged} of {count})")
        check(marked == 0, f"{what}: no Return adds a memory location ({marked} of {count})")
        check(applied == count, f"{what}: the field takes -20 every time ({applied} of {count}, {lost} lost keys)")

    def closed():
        ok(c.command("window.tempo_ops", value=False), "window.tempo_ops")
        ok(c.command("window.midi_ops", value=False), "window.midi_ops")
        settle(c, 4)

    def other_operation():
        ok(c.call("ui.menu.invoke", path="Event > MIDI Operations > Flatten Performance..."), "ui.menu.invoke")
        settle(c, 4)

    for what in PHASES:
        if what == "covered":
            tries(what, cover, TRIES)
        elif what == "closed":
            tries(what, closed, TRIES)
        else:
            # Open on another operation, which has no field: only Change
            # Velocity... turns it to one.
            tries(what, other_operation, TRIES, window_item=False)


def colour_rows(shot, win):
    """Centres of the button-coloured bands inside `win`, top to bottom."""
    left, top, right, bottom = win
    mask = numpy.all(shot[top:bottom + 1, left:right + 1] == BUTTON, axis=2)
    out = []
    for a, b in runs(mask.any(axis=1)):
        if b - a < 8:
            continue
        xs = numpy.nonzero(mask[a:b + 1, :].any(axis=0))[0]
        out.append((left + (int(xs.min()) + int(xs.max())) // 2, top + (a + b) // 2))
    return out


def main():
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        check(wm.poll() is None, "openbox runs")
        return run_program(["--no-audio", "--demo"], body, prefix="quorvane-ops-again-")
    finally:
        wm.terminate()
        wm.wait()


if __name__ == "__main__":
    sys.exit(main())
