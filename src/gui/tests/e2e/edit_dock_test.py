#!/usr/bin/python3
"""The Edit window's docking area of a running quorvane under Xvfb, driven
through its control connection, HOME a fresh temporary folder.

A new session shows the default Edit workspace: Tracks and Groups on the
left, the timeline as the document view, Clips on the right (the layout from
"ui.inspect", the panels' tab strips and the timeline's edges from the
screenshot). "Window > Clip List" hides and shows the list. A file row of
the clip list dragged onto an empty lane places the file there as one undo
step. The MIDI editor is floated with "ui.dock" and docked back below the
timeline by dragging its tab. Memory Locations and Undo History show their
rows and cascade with Window > Arrange. Switching to the Mix window and back
keeps each window's own layout, and the saved ui.json brings the Edit layout
back after a restart.

Usage: edit_dock_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import json
import os
import subprocess
import sys

import numpy

from quorvane_client import PATIENCE, check, ok, picture, run_program, runs, settle, start, stop, tabs_of

STRIP = (44, 44, 45)        # the docking area's tab strips (dark palette)
BODY = (37, 37, 38)         # behind every panel body
FILE_SWATCH = (150, 150, 150)
HIGHLIGHT = (52, 70, 96)    # the selected row of the side panels
MENU_H = 24                 # the in-window menu bar
TOOLBAR_H = 78
TAB_H = 26


def floating_of(layout):
    return {p: w["rect"] for w in layout["floating"] for p in w["panels"]}


def inspect(c):
    return ok(c.call("ui.inspect"), "ui.inspect")


def canvas_of(state, edit):
    """The document view's rectangle worked back from the timeline: the
    header column on the left, the rulers above, the scroll bars."""
    tl = state["edit_layout"]["timeline"]
    rulers = 6 + sum(56 if r == "tempo_editor" else 17 for r in edit["rulers"])
    return tl[0] - 236, tl[1] - rulers, tl[2] + 12, tl[3] + 14


def session_edit(c, home):
    path = os.path.join(home, "probe.swexel")
    ok(c.command("session.save_as", path=path, replace=True), "session.save_as")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def default_workspace(c, keep):
    state = c.wait_for(lambda s: s["edit_layout"]["timeline"][2] > 0)
    ui = state["ui"]
    W, H = state["window_size"]
    ws = ui["docking"]
    print(f"      Edit workspace {json.dumps(ws)}")
    check(tabs_of(ws["layout"]["root"]) == [["tracks"], ["canvas"], ["clips"]],
          f"Tracks, the document view and Clips side by side ({tabs_of(ws['layout']['root'])})")
    check(ws["layout"]["floating"] == [], "no panel floats while Memory and History are off")
    check(sorted(p for p, _ in ws["hidden"]) == ["history", "memory", "midi"],
          f"MIDI, Memory and History are kept hidden with their places ({[p for p, _ in ws['hidden']]})")
    check(ui["show_tracks_list"] and ui["show_clip_list"] and not ui["show_midi_editor"],
          "the flags say what is shown")
    shot = picture(c, keep, "edit-default.png")
    tl = state["edit_layout"]["timeline"]
    top = MENU_H + TOOLBAR_H
    check(tl[0] == 168 + 4 + 236, f"the timeline starts after Tracks (168), the divider and the header ({tl})")
    check(tl[2] == W - 230 - 4 - 12, f"the timeline ends before the divider and Clips (230) ({tl}, {W})")
    check(tl[3] == H - 44 - 14, f"the timeline's bottom is today's ({tl})")
    check(tuple(int(v) for v in shot[top + 13, 150]) == STRIP, "the Tracks panel's tab strip on the left")
    check(tuple(int(v) for v in shot[top + 13, int(W) - 20]) == STRIP, "the Clips panel's tab strip on the right")
    check(tuple(int(v) for v in shot[top + 13, int(tl[0]) + 100]) != STRIP, "the document view has no tab strip")
    return W, H


def clip_list_toggle(c, keep, W):
    for shown in (False, True):
        ok(c.call("ui.menu.invoke", path="Window > Clip List"), "Window > Clip List")
        state = c.wait_for(lambda s: s["ui"]["show_clip_list"] == shown and
                           ("clips" in sum(tabs_of(s["ui"]["docking"]["layout"]["root"]), [])) == shown)
        groups = tabs_of(state["ui"]["docking"]["layout"]["root"])
        check(state["ui"]["show_clip_list"] == shown and (["clips"] in groups) == shown,
              f"Window > Clip List: the flag (its check mark) and the layout agree, shown {shown} ({groups})")
        settle(c, 4)
        state = inspect(c)
        tl = state["edit_layout"]["timeline"]
        want = W - 12 - (234 if shown else 0)
        check(tl[2] == want, f"the timeline ends at {want} with the list {'docked' if shown else 'hidden'} ({tl})")
        picture(c, keep, "clip-list-shown.png" if shown else "clip-list-hidden.png")
    if groups[-1] != ["clips"]:
        check(False, "the clip list came back on the right")


def find_swatch(shot, left):
    """The centre of the first file row's colour square in the clip list
    (a 9 x 9 square of the file colour right of `left`)."""
    region = shot[:, left:]
    mask = numpy.all(region == FILE_SWATCH, axis=2)
    for y0, y1 in runs(mask.any(axis=1)):
        if 6 <= y1 - y0 <= 10:
            xs = numpy.nonzero(mask[y0:y1 + 1].any(axis=0))[0]
            for x0, x1 in runs([x in set(xs.tolist()) for x in range(region.shape[1])]):
                if 6 <= x1 - x0 <= 10:
                    return left + (x0 + x1) // 2, (y0 + y1) // 2
    return None


def clip_drop(c, keep, home, W):
    sine = os.path.join(home, "sine.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-b", "16", "-c", "1", sine, "synth", "1", "sine", "440"],
                   check=True)
    ok(c.command("file.import_audio", path=sine, at=0), "file.import_audio")
    ok(c.command("track.new", kind="audio", name="Drop"), "track.new")
    state = c.wait_for(lambda s: len(s["edit_layout"]["rows"]) == 2)
    rows = state["edit_layout"]["rows"]
    check(len(rows) == 2, f"two rows ({rows})")
    if len(rows) != 2:
        return
    doc = session_edit(c, home)
    tracks = {t["id"]: t for t in doc["tracks"]}
    target_id, target_rect = rows[1]
    check(tracks[target_id]["name"] == "Drop", "the second row is the new, empty track")
    settle(c, 4)
    shot = picture(c, keep, "clip-list-file.png")
    swatch = find_swatch(shot, int(W) - 230)
    check(swatch is not None, "the file row's colour square in the clip list")
    if swatch is None:
        return
    tl = state["edit_layout"]["timeline"]
    to = (int(tl[0]) + 300, int(target_rect[1]) + 40)
    before = ok(c.command("engine.history"), "engine.history")["undo"]
    ok(c.call("ui.drag", x=swatch[0] + 40, y=swatch[1], to_x=to[0], to_y=to[1], steps=12), "ui.drag")
    # Synthetic input lands one event a frame; each poll asks for a frame.
    c.wait_for(lambda s: len(ok(c.command("engine.history"), "engine.history")["undo"]) > len(before))
    settle(c, 4)
    doc = session_edit(c, home)
    target = next(t for t in doc["tracks"] if t["id"] == target_id)
    clips = target["playlists"][target["active_playlist"]]["clips"]
    zoom = doc["edit"]["zoom"]
    at = zoom["scroll"] + round((to[0] - tl[0]) * zoom["samples_per_px"])
    check(len(clips) == 1, f"the drop places one clip on the lane under the pointer ({len(clips)})")
    if clips:
        check(abs(clips[0]["start"] - at) <= 1, f"at the drop position ({clips[0]['start']} for {at})")
        check(clips[0]["length"] == 48000, f"the whole file ({clips[0]['length']})")
    after = ok(c.command("engine.history"), "engine.history")["undo"]
    check(len(after) == len(before) + 1, f"one undo step ({before} -> {after})")
    picture(c, keep, "clip-dropped.png")
    ok(c.command("edit.undo"), "edit.undo")
    doc = session_edit(c, home)
    target = next(t for t in doc["tracks"] if t["id"] == target_id)
    check(target["playlists"][target["active_playlist"]]["clips"] == [], "one undo takes the placed clip away")


def midi_float_and_dock(c, keep, home):
    # A MIDI clip with a rising line of notes, selected, for the editor to show.
    track_id = ok(c.command("track.new", kind="midi", name="Keys"), "track.new midi")["tracks"][0]
    clip = ok(c.command("midi.new_clip", track=track_id, start=0, length=4 * 24000), "midi.new_clip")["clip"]
    for i in range(8):
        ok(c.command("midi.note_add", clip=clip, pitch=60 + 2 * i, start_ticks=480 * i, length_ticks=480), "note_add")
    ok(c.command("edit.select", clips=[clip]), "edit.select")
    ok(c.command("window.midi_editor", value=True), "window.midi_editor")
    state = c.wait_for(lambda s: ["midi"] in tabs_of(s["ui"]["docking"]["layout"]["root"]))
    check(tabs_of(state["ui"]["docking"]["layout"]["root"])[-1] == ["midi"], "the MIDI editor docks below")
    settle(c, 4)
    picture(c, keep, "midi-docked-default.png")
    rect = [300.0, 260.0, 760.0, 440.0]
    reply = ok(c.command("ui.dock", operation="float", panel="midi", rect=rect), "ui.dock float midi")
    check(floating_of(reply["docking"]["layout"]).get("midi") == rect, f"the MIDI editor floats at {rect}")
    settle(c, 6)
    shot = picture(c, keep, "midi-floated.png")
    x, y = int(rect[0]), int(rect[1])
    check(tuple(int(v) for v in shot[y + 13, x + 300]) == STRIP, "the floating window's tab strip")
    body = shot[y + TAB_H + 4:y + int(rect[3]) - 4, x + 4:x + int(rect[2]) - 4]
    colours = len(numpy.unique(body.reshape(-1, 3), axis=0))
    check(colours > 8, f"the MIDI editor draws inside the window ({colours} colours)")
    state = inspect(c)
    check(state["ui"]["show_midi_editor"], "the flag stays on while it floats")
    notes = ok(c.command("midi.notes", clip=clip), "midi.notes")["notes"]
    check(len(notes) == 8, f"the floated editor's clip holds its eight notes ({len(notes)})")

    # Its tab dragged onto the document view's bottom edge.
    edit = session_edit(c, home)["edit"]
    canvas = canvas_of(state, edit)
    tab = (x + 12 + 30, y + 13)
    to = ((canvas[0] + canvas[2]) // 2, canvas[3] - 12)
    ok(c.call("ui.drag", x=tab[0], y=tab[1], to_x=to[0], to_y=to[1], steps=24), "ui.drag the MIDI tab")
    state = c.wait_for(lambda s: "midi" not in floating_of(s["ui"]["docking"]["layout"]))
    layout = state["ui"]["docking"]["layout"]
    groups = tabs_of(layout["root"])
    check("midi" not in floating_of(layout) and ["midi"] in groups,
          f"the tab drag docks the MIDI editor again ({groups}, floating {layout['floating']})")
    check(state["status"] == "", f"no status message ({state['status']!r})")
    settle(c, 4)
    picture(c, keep, "midi-docked-by-drag.png")


def memory_and_history(c, keep, W):
    for name in ("Verse", "Chorus"):
        ok(c.command("markers.add", name=name), "markers.add")
    undo = ok(c.command("engine.history"), "engine.history")["undo"]
    for cmd in ("window.memory_locations", "window.undo_history"):
        ok(c.command(cmd, value=True), cmd)
    state = c.wait_for(lambda s: {"memory", "history"} <= set(floating_of(s["ui"]["docking"]["layout"])))
    fl = floating_of(state["ui"]["docking"]["layout"])
    check({"memory", "history"} <= set(fl), f"both panels float where the workspace keeps them ({fl})")
    settle(c, 6)
    shot = picture(c, keep, "memory-history.png")
    if "history" in fl:
        x, y, w, h = (int(v) for v in fl["history"])
        region = shot[y + TAB_H:y + h, x:x + w]
        # The newest row: a band of the commonest colour that is neither the
        # body nor the strip, across much of the panel even through its text.
        vals, counts = numpy.unique(region.reshape(-1, 3), axis=0, return_counts=True)
        order = [tuple(int(a) for a in vals[i]) for i in numpy.argsort(-counts)]
        mark = next(v for v in order if v not in (BODY, STRIP))
        lit = numpy.all(region == numpy.array(mark, dtype=numpy.uint8), axis=2).sum(axis=1) > 0.3 * w
        bands = runs(lit)
        check(len(bands) == 1 and 14 <= bands[0][1] - bands[0][0] + 1 <= 24,
              f"the newest undo step's row is highlighted ({bands})")
        if len(bands) == 1:
            a, b = bands[0]
            # Above it, one line of text per older step; below it, nothing.
            ink = numpy.any(numpy.any(region[:, 4:w // 2] != numpy.array(BODY, dtype=numpy.uint8), axis=2), axis=1)
            above = runs(ink[:a])
            below = bool(ink[b + 1:b + 40].any())
            check(len(above) == len(undo) - 1 and not below,
                  f"{len(undo)} rows, one per undo step, the newest last ({above} above, ink below {below})")
    if "memory" in fl:
        x, y, w, h = (int(v) for v in fl["memory"])
        region = shot[y + TAB_H:y + h, x:x + w]
        # Each location's name is a text field; its frame is one colour that
        # is neither the body nor the strip, running a long way across.
        rows = {}
        for yy in range(region.shape[0]):
            line = region[yy]
            vals, counts = numpy.unique(line.reshape(-1, 3), axis=0, return_counts=True)
            for v, n in zip(vals, counts):
                colour = tuple(int(a) for a in v)
                if colour not in (BODY, STRIP) and 60 <= n <= 0.6 * w:
                    rows.setdefault(colour, []).append(yy)
        found = max((len(runs([yy in set(ys) for yy in range(region.shape[0])])) for ys in rows.values()),
                    default=0)
        check(found >= 2, f"the two memory locations' rows are drawn ({found} bands)")

    # Window > Arrange cascades the floating windows the Edit window shows.
    ok(c.command("window.arrange_cascade"), "window.arrange_cascade")
    state = inspect(c)
    fl = state["ui"]["docking"]["layout"]["floating"]
    got = [(w["panels"], w["rect"]) for w in fl]
    check(got == [(["memory"], [32.0, 80.0, 480.0, 280.0]), (["history"], [60.0, 108.0, 260.0, 300.0])],
          f"cascaded from (32, 80), 28 points apart, sizes kept ({got})")
    settle(c, 4)
    picture(c, keep, "memory-history-cascaded.png")


def windows_keep_layouts(c, keep):
    before = inspect(c)["ui"]
    edit_ws, mix_ws = before["docking"], before["mix_docking"]
    ok(c.command("window.mix"), "window.mix")
    # A move, not a close: the panel flags are shared by both windows.
    reply = ok(c.command("ui.dock", operation="move", panel="tracks", target="canvas", zone="right"),
               "ui.dock move tracks in Mix")
    state = c.wait_for(lambda s: s["ui"]["window"] == "Mix")
    check(state["ui"]["window"] == "Mix", f"window.mix shows the Mix window ({state['ui']['window']})")
    settle(c, 4)
    picture(c, keep, "mix-own-layout.png")
    mix_after = inspect(c)["ui"]["mix_docking"]
    check(mix_after == reply["docking"] and mix_after != mix_ws, "the Mix window's layout changed in Mix")
    check(inspect(c)["ui"]["docking"] == edit_ws, "the Edit layout is untouched by Mix")
    ok(c.command("window.edit"), "window.edit")
    state = c.wait_for(lambda s: s["ui"]["window"] == "Edit")
    check(state["ui"]["window"] == "Edit", f"window.edit shows the Edit window ({state['ui']['window']})")
    settle(c, 4)
    state = inspect(c)
    check(state["ui"]["docking"] == edit_ws, "back in Edit, its layout is as it was")
    check(state["ui"]["mix_docking"] == mix_after, "and the Mix layout keeps its change")
    check(["tracks"] in tabs_of(state["ui"]["docking"]["layout"]["root"]), "Tracks still shows in Edit")
    picture(c, keep, "edit-back.png")
    return state["ui"]["docking"]


def restart(quorvane, home, keep, edit_ws):
    try:
        proc, c = start(quorvane, home, ["--no-audio"])
    except RuntimeError:
        check(False, "the restarted program prints its port")
        return
    try:
        state = c.wait_for(lambda s: s["edit_layout"]["timeline"][2] > 0)
        settle(c, 4)
        state = inspect(c)
        check(state["ui"]["docking"] == edit_ws,
              f"ui.json brings the Edit layout back ({json.dumps(state['ui']['docking'])})")
        picture(c, keep, "edit-after-restart.png")
    finally:
        stop(proc, c, "the restarted program")


def main():
    quorvane = sys.argv[1]

    def body(c, keep, home, proc):
        W, H = default_workspace(c, keep)
        clip_list_toggle(c, keep, W)
        clip_drop(c, keep, home, W)
        midi_float_and_dock(c, keep, home)
        memory_and_history(c, keep, W)
        # A layout of the user's own to survive the restart: Clips floated.
        ok(c.command("ui.dock", operation="float", panel="clips", rect=[900.0, 300.0, 260.0, 400.0]), "float clips")
        edit_ws = windows_keep_layouts(c, keep)
        check(floating_of(edit_ws["layout"]).get("clips") == [900.0, 300.0, 260.0, 400.0], "Clips floats in Edit")
        ok(c.call("app.quit"), "app.quit")
        check(proc.wait(timeout=PATIENCE) == 0, "quorvane exits with 0")
        check(os.path.exists(os.path.join(home, "config", "ui.json")), "ui.json is written at shut-down")
        restart(quorvane, home, keep, edit_ws)
    return run_program(["--no-audio"], body, prefix="quorvane-edit-dock-")


if __name__ == "__main__":
    sys.exit(main())
