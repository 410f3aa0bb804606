#!/usr/bin/python3
"""The command palette's window rows with real input, the demo session under
openbox, one of Keys' MIDI clips selected. For "MIDI Operations Window" (the
window on Change Velocity) and "Time Operations Window" (on Insert Time), the
window closed and then open under Tempo Operations: the palette is opened,
the row's name typed with xdotool, and Return and "-20" sent in one xdotool
run 5 ms apart, then Return:

- the palette closes and the window is open, in front;
- no key reaches the shortcuts: the clips stay where they were ("-" nudges)
  and no memory location is added (Return adds one);
- MIDI Operations' field took the value: Apply lowers every note of the clip
  by 20 (undone after).

Then the status line: a Fades > Create... refused for a selection that holds
no clip boundary shows the refusal; the fade made over a clip's start then
replaces it.

Usage: palette_windows_test.py <quorvane> [folder to keep the screenshots in]"""
import os
import subprocess
import sys
import time

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests", "support"))
from quorvane_client import (check, ok, picture, run_program, runs, session_file, settle, visible_window,  # noqa: E402
                             window_box)

BUTTON = (58, 58, 60)  # the dark palette's button fill


def run(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True).stdout.strip()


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


def velocities(c, keep, clip_id, n):
    data = session_file(c, keep, f"velocities-{n}.swexel")
    for track in data["tracks"]:
        for playlist in track.get("playlists", []):
            for clip in playlist.get("clips", []):
                if clip.get("id") == clip_id:
                    return [note["velocity"] for note in clip["content"]["Midi"]["sequence"]["notes"]]
    return None


def body(c, keep, home, proc):
    window = visible_window(proc.pid)
    run("wmctrl", "-i", "-a", hex(int(window)))
    info = run("xwininfo", "-id", window)
    ox = int(info.split("Absolute upper-left X:")[1].split()[0])
    oy = int(info.split("Absolute upper-left Y:")[1].split()[0])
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

    def pick(row, flag, name):
        # The pointer away from the windows: a hovered button changes colour.
        run("xdotool", "mousemove", "--sync", str(ox + 1500), str(oy + 960))
        ok(c.command("window.search", value=True), "window.search")
        settle(c, 4)
        run("xdotool", "type", "--delay", "20", row)
        # The window takes a key per frame: the whole name in before the shot.
        settle(c, len(row) + 10)
        picture(c, keep, f"{name}-palette.png")
        # Return and the value in one xdotool run, 5 ms apart, then Return.
        run("xdotool", "key", "Return", "sleep", "0.005", "type", "--delay", "5", "--", "-20")
        settle(c, 6)
        shot = picture(c, keep, f"{name}-typed.png")
        run("xdotool", "key", "Return")
        settle(c, 6)
        state = ok(c.call("ui.inspect"), "ui.inspect")["ui"]
        check(not state["show_search"], f"{name}: the palette closes")
        check(state[flag], f"{name}: the window is open")
        now = ok(c.command("session.inspect"), "session.inspect")
        clips_now = [(t["id"], [(cl["id"], cl["start"]) for cl in t["clips"]]) for t in now["tracks"]]
        check(clips_now == clips_before, f"{name}: no \"-\" reached Nudge")
        added = len(now["markers"]) - markers_before
        check(added == 0, f"{name}: no memory location added ({added})")
        if clips_now != clips_before:
            ok(c.command("edit.undo"), "edit.undo")
        for _ in range(max(added, 0)):
            ok(c.command("edit.undo"), "edit.undo")
        return shot

    def close_all():
        for flag in ("window.tempo_ops", "window.time_ops", "window.midi_ops"):
            ok(c.command(flag, value=False), flag)
        settle(c, 4)

    # MIDI Operations on Change Velocity; where it opens, and its Apply button.
    close_all()
    before = picture(c, keep, "none-open.png")
    ok(c.call("ui.menu.invoke", path="Event > MIDI Operations > Change Velocity..."), "ui.menu.invoke")
    settle(c)
    midi_shot, midi_win = window_box(c, before, keep, "midi-ops.png")
    check(midi_win is not None, "MIDI Operations opens")
    apply_at = colour_rows(midi_shot, midi_win)[-1]

    for phase in ("closed", "covered"):
        close_all()
        if phase == "covered":
            ok(c.command("window.midi_ops", value=True), "window.midi_ops")
            settle(c, 4)
            ok(c.command("window.tempo_ops", value=True), "window.tempo_ops")
            settle(c, 6)
            hidden = colour_rows(picture(c, keep, "midi-covered.png"), midi_win)
            check(apply_at not in hidden, f"Tempo Operations covers MIDI Operations' Apply ({hidden})")
        shot = pick("MIDI Operations Window", "show_midi_ops", f"midi-{phase}")
        check(apply_at in colour_rows(shot, midi_win), f"midi-{phase}: MIDI Operations is in front")
        run("xdotool", "mousemove", "--sync", str(ox + apply_at[0]), str(oy + apply_at[1]))
        settle(c, 3)
        run("xdotool", "mousedown", "1", "sleep", "0.1", "mouseup", "1")
        settle(c, 6)
        picture(c, keep, f"midi-{phase}-applied.png")
        now = velocities(c, keep, clip["id"], phase)
        check(now == [max(1, v - 20) for v in base], f"midi-{phase}: the field took -20 (Apply lowers the notes by 20)")
        if now != base:
            ok(c.command("edit.undo"), "edit.undo")

    for phase in ("closed", "covered"):
        close_all()
        if phase == "covered":
            ok(c.command("window.time_ops", value=True), "window.time_ops")
            settle(c, 4)
            ok(c.command("window.tempo_ops", value=True), "window.tempo_ops")
            settle(c, 6)
            picture(c, keep, "time-covered.png")
        pick("Time Operations Window", "show_time_ops", f"time-{phase}")
    close_all()

    # A refused fade, then one that works.
    ok(c.command("edit.select", tracks=[keys["id"]], start=clip["start"] + 10, end=clip["start"] + 20), "edit.select")
    ok(c.call("ui.menu.invoke", path="Edit > Fades > Create..."), "ui.menu.invoke")
    settle(c, 6)
    picture(c, keep, "fades-dialog.png")
    run("xdotool", "key", "Return")
    settle(c, 6)
    status = ok(c.call("ui.inspect"), "ui.inspect")["status"]
    picture(c, keep, "fades-refused.png")
    check(status.startswith("bad parameters for `edit.fades_create`"), f"the refusal is shown ({status!r})")
    ok(c.command("edit.select", tracks=[keys["id"]], start=clip["start"], end=clip["start"] + 4800), "edit.select")
    ok(c.call("ui.menu.invoke", path="Edit > Fades > Create..."), "ui.menu.invoke")
    settle(c, 6)
    run("xdotool", "key", "Return")
    settle(c, 6)
    status = ok(c.call("ui.inspect"), "ui.inspect")["status"]
    picture(c, keep, "fades-worked.png")
    check(status == "", f"the fade that worked replaced the refusal ({status!r})")


def main():
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        check(wm.poll() is None, "openbox runs")
        return run_program(["--no-audio", "--demo"], body, prefix="quorvane-palette-windows-")
    finally:
        wm.terminate()
        wm.wait()


if __name__ == "__main__":
    sys.exit(main())
