#!/usr/bin/python3
"""Drives two event-operation windows of a running quorvane through its
control connection under Xvfb. Tempo Operations, with two tracks and a
two-bar selection: a click on "Apply" (the window's lowest button in the
screenshot) writes the 100 -> 120 bpm curve that "session.inspect" shows.
MIDI Real-Time Properties with a MIDI track selected: a drag of the first
slider's grab (found by the style's grab colour) stores the track's
"velocity" property, the next screenshot shows the grab where the drag
ended, and the undo history is unchanged.

Usage: event_operations_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import sys
import time

import numpy

from quorvane_client import PATIENCE, check, colour_in, ok, picture, run_program, runs, settle, wait_until, window_box

BUTTON = (58, 58, 60)  # the dark palette's button fill
GRAB = (64, 132, 196)  # the dark palette's slider grab


def main():
    return run_program(["--no-audio", "--demo"], lambda c, keep, home, proc: run(c, keep), prefix="quorvane-ops-",
                       no_prefs=True)


def run(c, keep):
    ok(c.command("ui.theme", mode="dark"), "ui.theme")
    session = c.call("session.inspect")["result"]
    audio = [t["id"] for t in session["tracks"] if str(t.get("kind", "")).lower() == "audio"][:2]
    check(len(audio) == 2, f"the demo session has two audio tracks ({audio})")
    bpm = session["tempo"][0]["bpm"]
    two_bars = int(round(8 * 60.0 / bpm * session["sample_rate"]))
    ok(c.command("edit.select", tracks=audio, start=0, end=two_bars), "edit.select")
    settle(c)
    # The insertion point's blink draws nowhere while the picture is compared.
    before = picture(c, keep, "before-tempo.png")

    r = ok(c.command("window.tempo_ops", value=True), "window.tempo_ops")
    check(r == {"value": True}, f"window.tempo_ops answers {{'value': true}} ({r})")
    settle(c)
    shot, win = window_box(c, before, keep, "tempo-ops.png")
    check(win is not None, "Tempo Operations changes the picture")
    if win is None:
        return
    print(f"      Tempo Operations window {win}")
    buttons = colour_in(shot, win, BUTTON)
    rows = runs(buttons.any(axis=1))
    check(len(rows) >= 1, f"button fills {BUTTON} inside the window ({rows})")
    if not rows:
        return
    top, bottom = rows[-1]
    xs = numpy.nonzero(buttons[top:bottom + 1, :].any(axis=0))[0]
    apply_at = ((int(xs.min()) + int(xs.max())) // 2, (top + bottom) // 2)
    print(f"      lowest button rows {top}..{bottom}, x {int(xs.min())}..{int(xs.max())}, clicked at {apply_at}")
    history_before = ok(c.command("engine.history"), "engine.history")
    c.call("ui.click", x=apply_at[0], y=apply_at[1])
    tempo_now = lambda: c.call("session.inspect")["result"]["tempo"]
    wait_until(lambda: tempo_now() != session["tempo"])
    tempo = tempo_now()
    bpms = [e["bpm"] for e in tempo]
    ticks = [e["tick"] for e in tempo]
    print(f"      tempo after Apply: {len(tempo)} events, {bpms[:3]} ... {bpms[-3:]} at ticks {ticks[0]} .. {ticks[-1]}")
    # The curve steps across the selection; at its end the tempo that was
    # there before comes back.
    curve = bpms[:-1]
    check(len(curve) > 2 and abs(curve[0] - 100.0) < 1e-9 and ticks[0] == 0, "the curve starts at 100 bpm at the start")
    check(all(a < b for a, b in zip(curve, curve[1:])) and 115.0 < curve[-1] <= 120.0,
          f"the linear curve rises towards 120 bpm (last step {curve[-1] if curve else None})")
    check(abs(bpms[-1] - bpm) < 1e-9 and ticks[-1] == 2 * 4 * 960,
          f"the session's {bpm} bpm returns at the end of the two bars (tick {ticks[-1]})")
    check(len(ok(c.command("engine.history"), "engine.history")["undo"]) == len(history_before["undo"]) + 1,
          "the curve is one undo step")
    settle(c)
    picture(c, keep, "tempo-ops-after-apply.png")
    ok(c.command("window.tempo_ops", value=False), "window.tempo_ops")

    # MIDI Real-Time Properties on a new MIDI track.
    created = ok(c.command("track.new", kind="midi", name="Keys"), "track.new")
    session = c.call("session.inspect")["result"]
    midi = [t["id"] for t in session["tracks"] if str(t.get("kind", "")).lower() == "midi"]
    check(len(midi) >= 1, f"a MIDI track exists ({created})")
    if not midi:
        return
    track = midi[-1]
    ok(c.command("edit.select", tracks=[track], start=0, end=0), "edit.select")
    settle(c)
    before = picture(c, keep, "before-rtp.png")
    ok(c.command("window.rtp", value=True), "window.rtp")
    settle(c)
    shot, win = window_box(c, before, keep, "rtp.png")
    check(win is not None, "MIDI Real-Time Properties changes the picture")
    if win is None:
        return
    print(f"      MIDI Real-Time Properties window {win}")
    grabs = colour_in(shot, win, GRAB)
    rows = runs(grabs.any(axis=1))
    check(len(rows) == 4, f"four slider grabs in {GRAB} ({rows})")
    if not rows:
        return
    top, bottom = rows[0]
    xs = numpy.nonzero(grabs[top:bottom + 1, :].any(axis=0))[0]
    grab = ((int(xs.min()) + int(xs.max())) / 2.0, (top + bottom) // 2)
    print(f"      first grab rows {top}..{bottom}, x {int(xs.min())}..{int(xs.max())}")
    history_before = ok(c.command("engine.history"), "engine.history")
    to = (int(grab[0]) + 40, grab[1])
    c.call("ui.drag", x=int(grab[0]), y=grab[1], to_x=to[0], to_y=to[1], steps=8)
    key = f"{track}.velocity"
    # The drag's events arrive one per frame: wait until the stored value
    # stops changing.
    deadline = time.monotonic() + PATIENCE
    stored, last = {}, None
    while time.monotonic() < deadline:
        settle(c, 3)
        stored = ok(c.command("event.midi_ops_window"), "event.midi_ops_window")["rtp"]
        if stored.get(key, 0) > 0 and stored == last:
            break
        last = stored
    print(f"      stored real-time properties {stored}")
    check(stored.get(key, 0) > 0, f"the drag stores a positive rtp.{key}")
    check(stored.get(f"{track}.duration") == 100.0 and stored.get(f"{track}.transpose") == 0.0
          and stored.get(f"{track}.delay") == 0.0, "the other three values are stored as 100, 0 and 0")
    check(ok(c.command("engine.history"), "engine.history") == history_before, "the drag leaves the undo history alone")

    after = picture(c, keep, "rtp-after-drag.png")
    moved = colour_in(after, win, GRAB)
    band = moved[top - 2:bottom + 3, :]
    xs = numpy.nonzero(band.any(axis=0))[0]
    check(len(xs) > 0, "the first grab is drawn after the drag")
    if len(xs):
        centre = (int(xs.min()) + int(xs.max())) / 2.0
        print(f"      first grab after the drag x {int(xs.min())}..{int(xs.max())}, drag ended at x {to[0]}")
        check(abs(centre - to[0]) <= 3, f"the grab sits where the drag ended ({centre} vs {to[0]})")


if __name__ == "__main__":
    sys.exit(main())
