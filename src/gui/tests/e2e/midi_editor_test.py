#!/usr/bin/python3
"""The MIDI editor and the score view of a running quorvane (--demo) under
Xvfb, driven through its control connection. The MIDI editor panel is
opened below the main area with the Lead clip selected; the roll's edges are
read from the screenshot (the velocity lane's and the rows' own colours);
a click on empty roll space adds a note where the geometry says, a drag moves
it, a click selects it (drawn white) and Delete removes it, each checked
through "midi.notes". The score window shows its paper with staff lines 12
pixels apart. The screenshots stay in the given folder to be looked at.

Usage: midi_editor_test.py <quorvane> [folder to keep the screenshots in]"""
import sys

from quorvane_client import check, ok, run_program, screenshot, settle, wait_until

LANE = (28, 28, 30)
ROWS = {(40, 40, 42), (30, 30, 32)}
PAPER = (246, 243, 236)
INK = (20, 20, 24)
CLIP_TICKS = 8 * 3840  # the demo's Lead clip is 8 bars of 4/4
STEP = 960  # quarter-note grid


def notes(c, clip):
    return ok(c.command("midi.notes", clip=clip), "midi.notes")["notes"]


class Roll:
    """The roll's rectangle found in a screenshot of the panel, and the pitch
    and tick mapping the editor uses."""

    def __init__(self, pic, clip_notes):
        fw = pic.width
        # The velocity lane: the run of its colour along a row near the bottom.
        lane_y = None
        for y in range(pic.height - 1, pic.height // 3, -1):
            if pic.at(fw // 2, y) == LANE:
                lane_y = y
                break
        if lane_y is None:
            raise RuntimeError("no velocity lane in the window")
        x = fw // 2
        while pic.at(x - 1, lane_y) == LANE:
            x -= 1
        self.left = x
        x = fw // 2
        while pic.at(x + 1, lane_y) == LANE:
            x += 1
        self.right = x + 1
        # A column clear of velocity stems: the lane's top, and the first row
        # below the header.
        cx = self.left + 5
        while pic.at(cx, lane_y) != LANE or pic.at(cx, lane_y - 40) != LANE:
            cx += 1
        y = lane_y
        while pic.at(cx, y - 1) == LANE:
            y -= 1
        self.lane_top = y
        self.bottom = self.lane_top - 4
        y = self.bottom - 400
        while y < self.bottom and pic.at(cx, y) not in ROWS:
            y += 1
        self.top = y
        self.ppt = (self.right - self.left) / CLIP_TICKS
        rows = int((self.bottom - self.top) // 9)
        pitches = [n["pitch"] for n in clip_notes] or [48, 72]
        fit = (127 - rows // 2 - (min(pitches) + max(pitches)) // 2) * 9
        self.scroll = min(max(fit, 0), max(1152 - (self.bottom - self.top), 0))

    def y(self, pitch):
        """The middle of a pitch's row."""
        return self.top + 9 * (127 - pitch) - self.scroll + 4.5

    def x(self, tick):
        return self.left + tick * self.ppt


def staff_lines(pic, x, y0, y1):
    """Rows of ink in one column, runs merged to their first row."""
    rows = [y for y in range(y0, y1) if pic.at(x, y) == INK]
    out = []
    for y in rows:
        if not out or y != out[-1][1] + 1:
            out.append([y, y])
        else:
            out[-1][1] = y
    return [r[0] for r in out]


def main():
    def body(c, keep, home, proc):
        c.wait_for(lambda s: len(s["edit_layout"]["rows"]) > 0)
        tracks = ok(c.command("session.inspect"), "session.inspect")["tracks"]
        lead = next(t for t in tracks if t["name"] == "Lead")
        clip = lead["clips"][0]["id"]
        ok(c.command("edit.select", clips=[clip]), "edit.select")
        ok(c.command("view.grid", value="1/4"), "view.grid")
        state = ok(c.command("window.midi_editor"), "window.midi_editor")
        check(state == {"value": True}, f"window.midi_editor opens the panel ({state})")
        settle(c)
        before = notes(c, clip)
        pic = screenshot(c, keep, "midi-roll.png")
        roll = Roll(pic, before)
        check(abs((roll.right - roll.left) - (pic.width - 52)) <= 4,
              f"the roll spans the panel less the keys and margin ({roll.left}..{roll.right})")
        check(roll.bottom - roll.top > 200,
              f"the roll stands below the header ({roll.top}..{roll.bottom})")
        # A Lead note (pitch 76 from tick 0) is drawn in its track colour.
        first = pic.at(roll.x(700), roll.y(76))
        check(first not in ROWS and first != (255, 255, 255), f"the first Lead note is drawn ({first})")

        # 1. A click on empty space adds a quarter note where the pointer is.
        pitch, tick = 84, 2 * STEP + STEP // 2
        c.call("ui.click", x=roll.x(tick), y=roll.y(pitch))
        after = wait_until(lambda: (lambda n: n if len(n) == len(before) + 1 else None)(notes(c, clip)))
        added = [n for n in (after or []) if n not in before]
        check(len(added) == 1 and added[0]["pitch"] == pitch and added[0]["start"] == 2 * STEP and
              added[0]["length"] == STEP and added[0]["velocity"] == 100,
              f"a click adds pitch {pitch} at tick {2 * STEP} ({added})")

        # 2. A drag from inside the note two steps right and one row up moves it.
        x0, y0 = roll.x(2 * STEP) + 6, roll.y(pitch)
        ok(c.call("ui.drag", x=x0, y=y0, to_x=x0 + 2 * STEP * roll.ppt, to_y=y0 - 9, steps=10), "ui.drag")
        moved = wait_until(lambda: [n for n in notes(c, clip) if n["pitch"] == pitch + 1])
        check(len(moved or []) == 1 and moved[0]["start"] == 4 * STEP and
              not [n for n in notes(c, clip) if n["pitch"] == pitch],
              f"the drag moves the note to pitch {pitch + 1} at tick {4 * STEP} ({moved})")

        # 3. A click selects it: white in the picture.
        cx, cy = roll.x(4 * STEP) + 10, roll.y(pitch + 1)
        c.call("ui.click", x=cx, y=cy)
        # The click's events land one a frame: frames counted, not seconds.
        settle(c)
        pic = screenshot(c, keep, "midi-roll-selected.png")
        check(pic.at(cx, cy) == (255, 255, 255), f"the selected note is white ({pic.at(cx, cy)})")

        # 4. Delete over the roll removes it.
        c.call("ui.key", key="Delete")
        gone = wait_until(lambda: len(notes(c, clip)) == len(before))
        check(gone and notes(c, clip) == before, "Delete removes the selected note and nothing else")

        # 5. The first note's velocity stem taken by its head and dragged
        # down: one undo step, and it changes the velocity. Only
        # "ui.inspect" is asked meanwhile: a command between two frames of
        # the drag would end its undo step.
        steps0 = len(ok(c.command("engine.history"), "engine.history")["undo"])
        first_note = notes(c, clip)[0]
        base = roll.lane_top + 60
        sx = roll.x(first_note["start"]) + 1
        head = base - 58 * first_note["velocity"] / 127
        ok(c.call("ui.drag", x=sx, y=head, to_x=sx, to_y=head + 20, steps=10), "ui.drag on the velocity lane")
        settle(c, 30)
        raised = notes(c, clip)[0]["velocity"] < first_note["velocity"]
        history = ok(c.command("engine.history"), "engine.history")["undo"]
        check(raised and len(history) == steps0 + 1,
              f"the velocity drag is one undo step ({history[steps0:]}) lowering {first_note['velocity']} to "
              f"{notes(c, clip)[0]['velocity']}")
        screenshot(c, keep, "midi-velocity.png")
        ok(c.command("edit.undo"), "edit.undo")
        check(notes(c, clip)[0]["velocity"] == first_note["velocity"], "one undo gives the velocity back")

        # 6. The score view of the same clip, the panel closed first.
        ok(c.command("window.midi_editor"), "window.midi_editor")
        state = ok(c.command("window.score"), "window.score")
        check(state == {"value": True}, f"window.score opens the score view ({state})")
        settle(c)
        pic = screenshot(c, keep, "score-view.png")
        paper = None
        for y in range(0, pic.height, 4):
            for x in range(0, pic.width, 4):
                if pic.at(x, y) == PAPER:
                    paper = (x, y)
                    break
            if paper:
                break
        check(paper is not None, "the notation paper (246, 243, 236) is shown")
        if paper:
            lines = staff_lines(pic, paper[0] + 300, paper[1], min(paper[1] + 240, pic.height))
            gaps = [b - a for a, b in zip(lines, lines[1:])]
            check(len(lines) >= 10 and gaps.count(12) >= 8,
                  f"staff lines in (20, 20, 24) 12 pixels apart ({lines})")
    return run_program(["--no-audio", "--demo"], body, prefix="quorvane-midi-", no_prefs=True)


if __name__ == "__main__":
    sys.exit(main())
