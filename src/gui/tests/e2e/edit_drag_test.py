#!/usr/bin/python3
"""Drags clips on the Edit window of a running quorvane (--demo) through its
control connection under Xvfb: a grabber drag in Slip moves a Bass clip by
the samples under the pointer's way, in Grid its start lands on a grid line,
a drag onto the next row moves it to that track (and Ctrl+D right after it
duplicates the dragged clip), and a smart-tool drag from
just inside its start trims it and leaves the selection as it was. Positions
come from the window's own geometry ("ui.inspect" edit_layout) and the
session's zoom; the screenshot after the first drag is kept to be looked at.

Usage: edit_drag_test.py <quorvane> [folder to keep the screenshots in]"""
import sys
import time

from quorvane_client import check, ok, run_program, screenshot, session_file, wait_until


class View:
    """The geometry and zoom the next drag is measured against."""

    def __init__(self, c, folder):
        self.layout = c.call("ui.inspect")["result"]["edit_layout"]
        doc = session_file(c, folder, "drag.swexel", "session.save_as")
        zoom = doc["edit"]["zoom"]
        self.spp = max(zoom["samples_per_px"], 0.01)
        self.scroll = zoom["scroll"]
        self.tl = self.layout["timeline"]

    def sample(self, x):
        """The sample under x, as the lanes compute it (halves away from zero)."""
        v = (x - self.tl[0]) * self.spp
        r = int(v + 0.5) if v >= 0 else -int(-v + 0.5)
        return max(r + self.scroll, 0)

    def x(self, s):
        return self.tl[0] + (s - self.scroll) / self.spp

    def row(self, track):
        for tid, rect in self.layout["rows"]:
            if tid == track:
                return rect
        return None


def clip_info(c, clip):
    return ok(c.command("clip.inspect", clip=clip), "clip.inspect")


def where(c, clip):
    """(track id, start) of a clip, from the session."""
    for t in ok(c.command("session.inspect"), "session.inspect")["tracks"]:
        for k in t["clips"]:
            if k["id"] == clip:
                return t["id"], k["start"]
    return None, None


def drag(c, x0, y0, x1, y1, steps=10):
    ok(c.call("ui.drag", x=x0, y=y0, to_x=x1, to_y=y1, steps=steps), "ui.drag")


def main():
    def body(c, keep, home, proc):
        c.wait_for(lambda s: len(s["edit_layout"]["rows"]) > 0)
        session = ok(c.command("session.inspect"), "session.inspect")
        tracks = session["tracks"]
        bass_i = next(i for i, t in enumerate(tracks) if t["name"] == "Bass")
        bass = tracks[bass_i]
        below = tracks[bass_i + 1]
        clip = bass["clips"][0]
        cid = clip["id"]
        ok(c.command("edit.tool", tool="grabber"), "edit.tool")
        ok(c.command("edit.mode", mode="slip"), "edit.mode")
        time.sleep(0.2)
        v = View(c, keep)
        row = v.row(bass["id"])
        check(row is not None, "the Bass track has a row")
        y = row[1] + 60

        # 1. Slip: the clip moves by the samples under the pointer's way.
        x0 = max(v.x(clip["start"]), v.tl[0]) + 40
        x1 = x0 + 100
        before_pic = screenshot(c, keep, "edit-drag-before.png")
        # The clip's name strip, 50 points into the clip: clip colour before
        # the move, empty lane after it.
        name_y = row[1] + 5
        probe_x = x0 + 10
        probe_before = before_pic.at(probe_x, name_y)
        drag(c, x0, y, x1, y)
        want = clip["start"] + v.sample(x1) - v.sample(x0)
        got = wait_until(lambda: clip_info(c, cid)["start"] if clip_info(c, cid)["start"] != clip["start"] else None)
        check(got == want, f"slip drag of 100 points moves the clip start to {want} (got {got})")
        after_pic = screenshot(c, keep, "edit-drag-moved.png")
        probe_after = after_pic.at(probe_x, name_y)
        moved_to = after_pic.at(probe_x + 100, name_y)
        check(probe_after != probe_before and max(probe_after) < 60,
              f"the lane shows through where the clip was ({probe_before} -> {probe_after})")
        check(moved_to[2] > moved_to[1] + 40,
              f"the clip's purple name strip is 100 points to the right ({moved_to})")
        history = ok(c.command("engine.history"), "engine.history")["undo"]
        check(len(history) >= 1, f"the move is an undo step ({history[-1:] if history else history})")
        steps_before = len(history)

        # 2. Grid: the clip's start lands on a grid line.
        ok(c.command("view.grid", value={"samples": 4800}), "view.grid")
        ok(c.command("edit.mode", mode="grid"), "edit.mode grid")
        time.sleep(0.2)
        v = View(c, keep)
        start = clip_info(c, cid)["start"]
        x0 = max(v.x(start), v.tl[0]) + 40
        drag(c, x0, y, x0 + 37, y)
        got = wait_until(lambda: clip_info(c, cid)["start"] if clip_info(c, cid)["start"] != start else None)
        check(got is not None and got % 4800 == 0, f"a grid drag puts the start on a grid line (got {got})")
        history = ok(c.command("engine.history"), "engine.history")["undo"]
        check(len(history) == steps_before + 1, f"one drag, one undo step ({steps_before} -> {len(history)})")

        # 3. Onto the next row: the clip changes track.
        ok(c.command("edit.mode", mode="slip"), "edit.mode slip")
        time.sleep(0.2)
        v = View(c, keep)
        start = clip_info(c, cid)["start"]
        x0 = max(v.x(start), v.tl[0]) + 40
        below_row = v.row(below["id"])
        drag(c, x0, y, x0, below_row[1] + 60)
        moved = wait_until(lambda: where(c, cid)[0] == below["id"])
        t, s = where(c, cid)
        check(moved and t == below["id"], f"a drag onto the next row moves the clip to track {below['id']} (got {t})")
        check(s == start, f"without sideways movement the start stays ({start}, got {s})")

        # Right after the drag the clip is drawn selected, and Duplicate
        # (Ctrl+D) copies it to just after itself on its new track.
        info = clip_info(c, cid)
        steps = len(ok(c.command("engine.history"), "engine.history")["undo"])

        def copies():
            tracks = ok(c.command("session.inspect"), "session.inspect")["tracks"]
            return [k for t in tracks if t["id"] == below["id"] for k in t["clips"]
                    if k["id"] != cid and k["start"] == s + info["length"] and k.get("source") == info.get("source")
                    and k["length"] == info["length"]]

        c.call("ui.key", key="D", cmd=True)
        wait_until(lambda: len(ok(c.command("engine.history"), "engine.history")["undo"]) > steps)
        copied = copies()
        status = c.call("ui.inspect")["result"]["status"]
        check(len(copied) == 1, f"Ctrl+D after the drag duplicates the dragged clip ({copied}; status {status!r})")
        if len(ok(c.command("engine.history"), "engine.history")["undo"]) > steps:
            ok(c.command("edit.undo"), "edit.undo")

        # 4. Smart tool: 3 points inside the start, lower half: a start trim;
        # the selection is what it was.
        ok(c.command("edit.tool", tool="smart"), "edit.tool smart")
        time.sleep(0.2)
        v = View(c, keep)
        sel_before = ok(c.command("session.inspect"), "session.inspect")["selection"]
        info = clip_info(c, cid)
        start, end = info["start"], info["start"] + info["length"]
        row = v.row(below["id"])
        lane_y = row[1] + 70  # lower half of an 88-point lane
        xs = v.x(start)
        check(v.tl[0] < xs < v.tl[2] - 60, f"the clip's start is in view ({xs})")
        drag(c, xs + 3, lane_y, xs + 43, lane_y)
        want = v.sample(xs + 43)
        got = wait_until(lambda: clip_info(c, cid)["start"] if clip_info(c, cid)["start"] != start else None)
        check(got == want, f"a smart-tool drag from 3 points inside the start trims it to {want} (got {got})")
        check(clip_info(c, cid)["start"] + clip_info(c, cid)["length"] == end, "the trim keeps the clip's end")
        sel_after = ok(c.command("session.inspect"), "session.inspect")["selection"]
        check(sel_after["start"] == sel_before["start"] and sel_after["end"] == sel_before["end"] and
              sel_after["tracks"] == sel_before["tracks"],
              f"the trim leaves the selection ({sel_before} / {sel_after})")
        screenshot(c, keep, "edit-drag-trimmed.png")
    return run_program(["--no-audio", "--demo"], body, prefix="quorvane-drag-", no_prefs=True)


if __name__ == "__main__":
    sys.exit(main())
