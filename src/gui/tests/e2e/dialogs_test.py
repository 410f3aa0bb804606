#!/usr/bin/python3
"""Drives the modal dialogs of a running quorvane through its control
connection under Xvfb, with HOME a fresh temporary folder: New Tracks opened
from the menu is drawn centred 80 points above the screen's centre with the
blue confirm button and Enter creates a mono audio track; Bounce Mix with
Enter writes "<HOME>/<session name> Bounce.wav", which soxi reads as 24-bit
WAV; after a change the menu's Quit opens the unsaved-changes prompt, Escape
keeps the program running, and a click on "Don't Save" ends it with 0.

Usage: dialogs_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import json
import os
import subprocess
import sys


from quorvane_client import (PATIENCE, box, check, colour_in, picture, run_program, session_file, settle, wait_until,
                             window_box)

CONFIRM = (64, 132, 196)


def still(c):
    """No track selected: the insertion point's blink then draws nowhere, so
    two screenshots differ only where a dialog opened."""
    r = c.command("edit.select_none")
    if not r["ok"]:
        raise RuntimeError(f"edit.select_none failed: {r}")
    settle(c)


def main():
    return run_program(["--no-audio", "--demo"], lambda c, keep, home, proc: run(c, proc, home, keep), prefix="quorvane-dialogs-", no_prefs=True)


def run(c, proc, home, keep):
    state = c.wait_for(lambda s: s["dialog"] is None)
    still(c)
    before = picture(c, keep, "before.png")
    H, W = before.shape[0], before.shape[1]
    ids_before = {t["id"] for t in session_file(c, keep, "before.swexel")["tracks"]}
    name = c.call("session.inspect")["result"]["name"]

    # New Tracks from the menu.
    r = c.call("ui.menu.invoke", id="track.new")
    check(r["ok"] and r["result"]["dialog"] == "new_tracks", f"ui.menu.invoke track.new answers new_tracks ({r})")
    settle(c)
    shot, win = window_box(c, before, keep, "new-tracks.png")
    blue = box(colour_in(shot, win, CONFIRM)) if win else None
    check(win is not None, "the dialog changes the picture")
    check(blue is not None, "the confirm fill (64, 132, 196) is drawn inside the dialog")
    if win and blue:
        cx, cy = (win[0] + win[2]) / 2.0, (win[1] + win[3]) / 2.0
        print(f"      window {win}, confirm button {blue}, screen {W}x{H}")
        check(abs(cx - W / 2.0) <= 2 and abs(cy - (H / 2.0 - 80)) <= 2,
              f"the dialog is centred 80 pt above the screen centre (centre {cx:.1f},{cy:.1f})")
    c.call("ui.key", key="Enter")
    state = c.wait_for(lambda s: s["dialog"] is None)
    check(state["dialog"] is None, "Enter closes New Tracks")
    doc = session_file(c, keep, "after-new-track.swexel")
    added = [t for t in doc["tracks"] if t["id"] not in ids_before]
    check(len(added) == 1, f"Enter adds one track ({len(ids_before)} -> {len(doc['tracks'])})")
    if len(added) == 1:
        added = added[0]
        kind = str(added.get("kind", "")).lower()
        fmt = json.dumps(added.get("format", added.get("channel_format", "")))
        check(kind == "audio" and "mono" in fmt.lower(), f"the new track is a Mono audio track ({kind}, {fmt})")

    # Bounce Mix with the proposed path.
    r = c.call("ui.menu.invoke", id="file.bounce_mix")
    check(r["ok"] and r["result"]["dialog"] == "bounce", f"ui.menu.invoke file.bounce_mix answers bounce ({r})")
    settle(c)
    c.call("ui.key", key="Enter")
    state = c.wait_for(lambda s: s["dialog"] is None)
    target = os.path.join(home, f"{name} Bounce.wav")
    wait_until(lambda: os.path.exists(target))
    check(os.path.exists(target), f"the bounce is written to {target} (status: {state['status']!r})")
    if os.path.exists(target):
        bits = subprocess.run(["soxi", "-b", target], capture_output=True, text=True).stdout.strip()
        kind = subprocess.run(["soxi", "-t", target], capture_output=True, text=True).stdout.strip()
        check(bits == "24" and kind == "wav", f"soxi reads a 24-bit WAV ({bits}-bit {kind})")

    # Quit from the menu with unsaved changes.
    still(c)
    before = picture(c, keep, "before-prompt.png")
    r = c.call("ui.menu.invoke", id="app.quit")
    check(r["ok"] and r["result"]["dialog"] == "save_changes", f"Quit with changes opens save_changes ({r})")
    settle(c)
    prompt, pwin = window_box(c, before, keep, "save-prompt.png")
    c.call("ui.key", key="Escape")
    state = c.wait_for(lambda s: s["dialog"] is None)
    # A few frames on, a prompt that quit after all would have ended the program.
    settle(c)
    check(state["dialog"] is None and proc.poll() is None, "Escape closes the prompt and the program keeps running")

    r = c.call("ui.menu.invoke", id="app.quit")
    check(r["ok"] and r["result"]["dialog"] == "save_changes", "Quit again opens the prompt")
    settle(c)
    prompt, pwin = window_box(c, before, keep, "save-prompt.png")
    save = box(colour_in(prompt, pwin, CONFIRM)) if pwin else None
    check(pwin is not None and save is not None, "the prompt shows its Save button")
    if pwin and save:
        print(f"      prompt {pwin}, Save {save}")
        # The row's first button starts at the window's left padding.
        x, y = pwin[0] + 8 + 12, (save[1] + save[3]) // 2
        c.call("ui.click", x=x, y=y)
        try:
            code = proc.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"a click on Don't Save ends the program with 0 ({code})")


if __name__ == "__main__":
    sys.exit(main())
