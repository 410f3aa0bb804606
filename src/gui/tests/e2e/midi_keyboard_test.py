#!/usr/bin/python3
"""Drives two tool windows of a running quorvane (started with --no-audio)
through its control connection under Xvfb, HOME a fresh temporary folder.

A new MIDI track gets a clip at 0, which the track's selection at 0 makes
the keyboard's target; "window.midi_keyboard"
opens the on-screen keyboard, whose white keys are found in the screenshot by
their fill (235, 235, 235). A click on the C3 key (the eighth white key) adds
pitch 60 at tick 0, 480 long, and moves "position" to 12000 (120 bpm, 48 kHz);
a second click adds the next step at tick 480 and moves to 24000.

Then "window.playback_engine" opens the Playback Engine window; the program
has no player, so "audio_device" is null, until a click on the window's
lowest button ("Reconnect audio device") builds one.

Usage: midi_keyboard_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import sys

import numpy

from quorvane_client import box, check, lowest_band, ok, picture, run_program, runs, settle, window_box

WHITE_KEY = (235, 235, 235)


def midi_keyboard(c, keep):
    ok(c.command("track.new", kind="midi", name="Steps"), "track.new")
    session = ok(c.command("session.inspect"), "session.inspect")
    track = next(t for t in session["tracks"] if t["name"] == "Steps")
    made = ok(c.command("midi.new_clip", track=track["id"], start=0, length=96000), "midi.new_clip")
    session = ok(c.command("session.inspect"), "session.inspect")
    track = next(t for t in session["tracks"] if t["id"] == track["id"])
    check(len(track["clips"]) == 1 and track["clips"][0]["start"] == 0, f"one MIDI clip at 0 ({made})")
    clip = track["clips"][0]["id"]
    # The track selected with an empty selection at 0: the clip there is the
    # target, and each locate moves the insertion point (a clip selection
    # would span the clip, and a locate inside a selection keeps it).
    ok(c.command("edit.select", tracks=[track["id"]], start=0, end=0), "edit.select")
    settle(c)
    sel = ok(c.command("session.inspect"), "session.inspect")["selection"]
    check(sel["start"] == 0 and sel["end"] == 0, f"an empty selection at 0 ({sel})")
    before = picture(c, keep, "before-keyboard.png")
    r = ok(c.command("window.midi_keyboard"), "window.midi_keyboard")
    check(r == {"value": True}, f"window.midi_keyboard opens the window ({r})")
    settle(c)
    shot, win = window_box(c, before, keep, "midi-keyboard.png")
    check(win is not None, "the MIDI Keyboard window changes the picture")
    if win is None:
        return
    print(f"      MIDI Keyboard window {win}")
    inside = numpy.zeros(shot.shape[:2], dtype=bool)
    inside[win[1]:win[3] + 1, win[0]:win[2] + 1] = True
    white = numpy.all(shot == WHITE_KEY, axis=2) & inside
    keys = box(white)
    check(keys is not None, "white keys are drawn in (235, 235, 235)")
    if keys is None:
        return
    # Near the bottom of the keys no black key covers them: 28 separate runs.
    y = keys[3] - 4
    whites = [r for r in runs(white[y]) if r[1] - r[0] >= 4]
    print(f"      keys {keys}, {len(whites)} white keys on row {y}")
    check(len(whites) == 28, f"28 white keys ({len(whites)})")
    if len(whites) != 28:
        return
    c3 = whites[7]
    x = (c3[0] + c3[1]) // 2
    for step, (tick, position) in enumerate([(0, 12000), (480, 24000)]):
        ok(c.call("ui.click", x=x, y=y), "ui.click C3")
        state = c.wait_for(lambda s, p=position: s["position"] == p)
        got = ok(c.command("midi.notes", clip=clip), "midi.notes")["notes"]
        check(len(got) == step + 1, f"click {step + 1} adds one note ({len(got)} notes)")
        if len(got) == step + 1:
            n = got[-1]
            check(n["pitch"] == 60 and n["start"] == tick and n["length"] == 480,
                  f"click {step + 1}: pitch 60 at tick {tick}, length 480 ({n})")
        check(state["position"] == position, f"click {step + 1} moves the position to {position} ({state['position']})")
    picture(c, keep, "midi-keyboard-after.png")
    ok(c.command("window.midi_keyboard", value=False), "window.midi_keyboard")
    settle(c)


def playback_engine(c, keep):
    state = c.call("ui.inspect")["result"]
    check(state["audio_device"] is None, f"started with --no-audio there is no player ({state['audio_device']!r})")
    before = picture(c, keep, "before-playback-engine.png")
    r = ok(c.command("window.playback_engine"), "window.playback_engine")
    check(r == {"value": True}, f"window.playback_engine opens the window ({r})")
    settle(c)
    shot, win = window_box(c, before, keep, "playback-engine.png")
    check(win is not None, "the Playback Engine window changes the picture")
    if win is None:
        return
    print(f"      Playback Engine window {win}")
    # The lowest button: scanning up from just above the window's bottom edge
    # (its border and corner grip left out), the first band of rows that
    # differ from the window's fill there.
    bottom = win[3] - 10
    band = lowest_band(shot, win, bottom, shot[bottom, (win[0] + win[2]) // 2], 8)
    check(band is not None, "the window has a button at its bottom")
    if band is None:
        return
    x, y = band[2] + 8, (band[0] + band[1]) // 2
    print(f"      Reconnect button rows {band[0]}..{band[1]}, clicked at ({x}, {y})")
    ok(c.call("ui.click", x=x, y=y), "ui.click Reconnect")
    state = c.wait_for(lambda s: s["audio_device"] is not None)
    check(isinstance(state["audio_device"], str) and state["audio_device"] != "",
          f"Reconnect builds a player ({state['audio_device']!r})")
    settle(c)
    picture(c, keep, "playback-engine-after.png")


def run(c, keep):
    c.wait_for(lambda s: s["dialog"] is None)
    midi_keyboard(c, keep)
    playback_engine(c, keep)


def main():
    return run_program(["--no-audio"], lambda c, keep, home, proc: run(c, keep), prefix="quorvane-keyboard-")


if __name__ == "__main__":
    sys.exit(main())
