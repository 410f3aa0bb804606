#!/usr/bin/python3
"""A tool window the user moved opens where it was after a restart: the
toolkit's own memory is kept in the settings folder beside ui.json. The
Disk Usage window is opened, dragged by its title bar, the program quits and
starts again with the same settings folder, and the window is found at the
place it was dragged to.

Usage: gui_memory_test.py <quorvane> [folder to keep the screenshots in]"""
import os
import sys
import tempfile

import numpy

from quorvane_client import box, check, ok, picture, settle, start, stop, verdict


def window_box(c, keep, name, empty):
    """Where the picture differs from the empty screen, once it is steady;
    the status line at the bottom is left out."""
    last = None
    for _ in range(20):
        settle(c, 4)
        pic = picture(c, keep, name)
        changed = numpy.any(pic != empty, axis=2)
        changed[-40:, :] = False
        found = box(changed)
        if found is not None and found == last:
            return found
        last = found
    return last


def main():
    quorvane = sys.argv[1]
    keep = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="quorvane-gui-memory-shots-")
    os.makedirs(keep, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="quorvane-gui-memory-home-") as home:
        proc, c = start(quorvane, home, ["--no-audio"])
        settle(c, 10)
        empty = picture(c, keep, "empty.png")
        ok(c.command("window.disk_usage", value=True), "window.disk_usage")
        first = window_box(c, keep, "opened.png", empty)
        check(first is not None, f"the Disk Usage window opens ({first})")
        if first is None:
            stop(proc, c)
            return 1
        grab = (first[0] + 60, first[1] + 8)
        ok(c.call("ui.drag", x=grab[0], y=grab[1], to_x=grab[0] + 180, to_y=grab[1] + 120, steps=6), "ui.drag")
        moved = window_box(c, keep, "moved.png", empty)
        check(moved is not None and abs(moved[0] - first[0] - 180) <= 2 and abs(moved[1] - first[1] - 120) <= 2,
              f"the title bar drag moves the window by (180, 120): {first} -> {moved}")
        stop(proc, c)
        memory = os.path.join(home, "config", "gui-memory.ini")
        check(os.path.isfile(memory), "the toolkit's memory is written to the settings folder")

        proc, c = start(quorvane, home, ["--no-audio"])
        again = window_box(c, keep, "restarted.png", empty)
        check(again == moved, f"after a restart the window stands where it was moved to ({again}, {moved})")
        stop(proc, c)
    return verdict(keep)


if __name__ == "__main__":
    sys.exit(main())
