#!/usr/bin/python3
"""Drives the path and strip-silence dialogs of a running quorvane under Xvfb,
HOME a fresh temporary folder and a stub zenity first on PATH that records its
arguments and prints a path: "ui.menu.invoke" file.export_midi opens the path
dialog; a click on "Browse…" (found under the 420-point path field in the
screenshot) runs the stub with --save and the proposed name; Enter writes the
stub's path, which midicsv reads. Then a burst made by sox (tone, silence,
tone) is imported, selected, and Edit > Strip Silence confirmed with Enter
splits it into two clips (session.inspect).

Usage: path_dialogs_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import os
import stat
import subprocess
import sys

import numpy

from quorvane_client import box, check, picture, run_program, settle, wait_until, window_box

CONFIRM = (64, 132, 196)


def path_field(shot, win):
    """(left, top, right, bottom) of the path field: the first run of rows in
    the dialog holding one colour over 400 to 440 pixels (the field is 420
    points wide), below the title bar."""
    left, top, right, bottom = win
    rows = []
    for y in range(top + 16, bottom):
        line = shot[y, left:right + 1]
        same = numpy.all(line[1:] == line[:-1], axis=1)
        # Longest run of equal neighbours.
        best, run, start, best_start = 0, 0, 0, 0
        for x, s in enumerate(same):
            if s:
                if run == 0:
                    start = x
                run += 1
                if run > best:
                    best, best_start = run, start
            else:
                run = 0
        colour = tuple(line[best_start])
        inside = 400 <= best <= 440 and colour != tuple(shot[y, left + 2])
        if inside:
            rows.append((y, left + best_start, left + best_start + best))
        elif rows:
            break
    if not rows:
        return None
    # The text inside breaks the runs; the field goes on while its left and
    # right edges keep the fill colour.
    y0, x0, x1 = rows[0]
    fill = tuple(shot[y0, x0 + 1])
    y1 = y0
    while y1 + 1 < bottom and tuple(shot[y1 + 1, x0 + 1]) == fill and tuple(shot[y1 + 1, x1 - 2]) == fill:
        y1 += 1
    return x0, y0, x1, y1


def write_stub(folder, answer):
    stub = os.path.join(folder, "zenity")
    with open(stub, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n"
                f"for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{folder}/args'\n"
                f"printf '%s\\n' '{answer}'\n"
                "exit 0\n")
    os.chmod(stub, stat.S_IRWXU)
    return os.path.join(folder, "args")


def main():
    def stub_path(home):
        """A zenity stub ahead of the real one: it must be there when the program starts."""
        stubs = os.path.join(home, "stub-bin")
        os.makedirs(stubs)
        write_stub(stubs, picked(home))
        return {"PATH": stubs + ":" + os.environ.get("PATH", "")}

    def picked(home):
        return os.path.join(home, "picked by stub.mid")

    def body(c, keep, home, proc):
        run(c, home, keep, picked(home), os.path.join(home, "stub-bin", "args"))
    return run_program(["--no-audio", "--demo"], body, prefix="quorvane-path-", no_prefs=True, env=stub_path)


def run(c, home, keep, picked, args_file):
    c.wait_for(lambda s: s["dialog"] is None)
    r = c.command("edit.select_none")
    check(r["ok"], f"edit.select_none ({r})")
    settle(c)
    before = picture(c, keep, "before.png")
    name = c.call("session.inspect")["result"]["name"]

    # Export > MIDI: the path dialog, Browse… runs the save chooser.
    r = c.call("ui.menu.invoke", id="file.export_midi")
    check(r["ok"] and r["result"]["dialog"] == "path", f"ui.menu.invoke file.export_midi answers path ({r})")
    settle(c)
    shot, win = window_box(c, before, keep, "export-midi.png")
    check(win is not None, "the path dialog changes the picture")
    field = path_field(shot, win) if win else None
    check(field is not None, f"the 420-point path field is found in the dialog ({win}, {field})")
    if field:
        print(f"      dialog {win}, path field {field}")
        x, y = field[0] + 20, field[3] + 8 + 10
        c.call("ui.click", x=x, y=y)
        wait_until(lambda: os.path.exists(args_file))
        check(os.path.exists(args_file), "a click on Browse… runs zenity")
        if os.path.exists(args_file):
            with open(args_file, encoding="utf-8") as f:
                argv = f.read().splitlines()
            print(f"      zenity {argv}")
            check(argv[:3] == ["--file-selection", "--save", "--file-filter=MIDI | *.mid *.midi"],
                  f"the save chooser with the MIDI filter ({argv})")
            check(f"--filename={name}.mid" in argv, f"the proposed name is {name}.mid")
        settle(c)
        picture(c, keep, "export-midi-browsed.png")
    c.call("ui.key", key="Enter")
    state = c.wait_for(lambda s: s["dialog"] is None)
    check(state["dialog"] is None, f"Enter closes the dialog (status {state.get('status')!r})")
    wait_until(lambda: os.path.exists(picked))
    check(os.path.exists(picked), f"the MIDI file is written to the stub's path {picked}")
    if os.path.exists(picked):
        csv = subprocess.run(["midicsv", picked], capture_output=True, text=True)
        notes = sum(1 for line in csv.stdout.splitlines() if ", Note_on_c, " in line)
        check(csv.returncode == 0 and "Header" in csv.stdout, f"midicsv reads it ({csv.returncode}, {notes} note-ons)")

    # Strip Silence on a burst: tone, a second of silence, tone.
    burst = os.path.join(home, "burst.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", burst, "synth", "0.5", "sine", "440",
                    "pad", "0", "1", ":", "synth", "0.5", "sine", "660"], check=True)
    r = c.command("track.new", name="Burst")
    check(r["ok"], f"track.new ({r})")
    tracks = c.call("session.inspect")["result"]["tracks"]
    track = [t for t in tracks if t["name"].startswith("Burst")][-1]
    r = c.command("file.import_audio", path=burst, at=0, track=track["id"])
    check(r["ok"], f"the burst is imported ({r})")
    r = c.command("edit.select", tracks=[track["id"]], start=0, end=2 * 48000)
    check(r["ok"], f"edit.select ({r})")
    settle(c)
    before = picture(c, keep, "before-strip.png")
    r = c.call("ui.menu.invoke", id="edit.strip_silence")
    check(r["ok"] and r["result"]["dialog"] == "strip_silence",
          f"ui.menu.invoke edit.strip_silence answers strip_silence ({r})")
    settle(c)
    shot, win = window_box(c, before, keep, "strip-silence.png")
    check(win is not None and box(numpy.all(shot == CONFIRM, axis=2)) is not None,
          "Strip Silence shows with its confirm button")
    c.call("ui.key", key="Enter")
    state = c.wait_for(lambda s: s["dialog"] is None)
    check(state["dialog"] is None, f"Enter closes Strip Silence (status {state.get('status')!r})")
    tracks = c.call("session.inspect")["result"]["tracks"]
    clips = [t for t in tracks if t["id"] == track["id"]][0]["clips"]
    print(f"      clips after strip silence: {[(k.get('start'), k.get('length')) for k in clips]}")
    check(len(clips) == 2, f"the burst is split into two clips ({len(clips)})")
    settle(c)
    picture(c, keep, "after-strip.png")


if __name__ == "__main__":
    sys.exit(main())
