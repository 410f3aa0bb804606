#!/usr/bin/python3
"""The Edit window at the program's smallest size (960 x 600, from the
window settings) with every edit column shown: the track headers are wider
than the main area, so the timeline starts past the area's right edge. A
sideways wheel over the headers scrolls the main area until the timeline is
in view, a wheel over the timeline scrolls its rows and leaves the area
where it is, and a click there selects the clip under the pointer. Driven
through the control connection under Xvfb (--demo --no-audio); the
screenshots before and after stay to be looked at.

Usage: edit_small_window_test.py <quorvane> [folder to keep the screenshots in]"""
import json
import os
import sys

from quorvane_client import check, ok, run_program, screenshot, settle, wait_until


def small_window(home):
    """Window settings that open the program at its smallest size."""
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    with open(os.path.join(home, "config", "ui.json"), "w", encoding="utf-8") as f:
        json.dump({"window_size": [960, 600]}, f)
    return {}


def main():
    def body(c, keep, home, proc):
        state = c.wait_for(lambda s: len(s["edit_layout"]["rows"]) > 0)
        check(state["window_size"][0] <= 960, f"the window opens 960 wide ({state['window_size']})")
        ok(c.command("view.edit_all"), "view.edit_all")
        ok(c.command("edit.tool", tool="grabber"), "edit.tool")
        ok(c.command("edit.select_none"), "edit.select_none")
        settle(c)
        layout = c.call("ui.inspect")["result"]["edit_layout"]
        tl = layout["timeline"]
        width = state["window_size"][0]
        screenshot(c, keep, "small-before.png")
        check(tl[0] > width, f"with every column the timeline starts past the window ({tl[0]} > {width})")

        tracks = ok(c.command("session.inspect"), "session.inspect")["tracks"]
        hats = next(t for t in tracks if t["name"] == "Hats")
        row = next(rect for tid, rect in layout["rows"] if tid == hats["id"])
        y = int(row[1] + 50)
        # Sideways over the headers (left of the timeline, right of the
        # Tracks panel), a turn at a time, until the timeline stops moving.
        def timeline():
            return c.call("ui.inspect")["result"]["edit_layout"]["timeline"]

        for _ in range(40):
            last = timeline()
            ok(c.call("ui.scroll", x=400, y=y, dx=-120, dy=0, steps=2), "ui.scroll")
            # Counted in frames, not seconds: the wheel's events take one
            # frame each, however slow the frames are.
            settle(c, 8)
            if timeline() == last:
                break
        tl = c.call("ui.inspect")["result"]["edit_layout"]["timeline"]
        check(tl[2] < width, f"the area scrolled the timeline into the window ({tl})")
        zoom = ok(c.command("session.inspect"), "session.inspect")["zoom"]
        check(zoom["scroll"] == 0, f"the headers' wheel scrolled the area, not the timeline ({zoom['scroll']})")

        # Over the timeline the wheel scrolls its rows; the area stays.
        x = int((tl[0] + tl[2]) / 2)
        ok(c.call("ui.scroll", x=x, y=y, dx=0, dy=-40, steps=2), "ui.scroll")
        scrolled = wait_until(lambda: c.call("ui.inspect")["result"]["edit_layout"]["scroll_y"] > 0)
        after = c.call("ui.inspect")["result"]["edit_layout"]
        check(scrolled and after["timeline"] == tl, f"the rows scrolled, the area did not ({after['scroll_y']}, "
              f"{after['timeline']})")
        ok(c.call("ui.scroll", x=x, y=y, dx=0, dy=400, steps=2), "ui.scroll")
        wait_until(lambda: c.call("ui.inspect")["result"]["edit_layout"]["scroll_y"] == 0)

        # The clip there can be clicked.
        row = next(rect for tid, rect in c.call("ui.inspect")["result"]["edit_layout"]["rows"] if tid == hats["id"])
        ok(c.call("ui.click", x=x, y=int(row[1] + 50)), "ui.click")
        clip = hats["clips"][0]["id"]
        selected = wait_until(lambda: ok(c.command("edit.select"), "edit.select")["clips"] == [clip])
        check(selected, f"a click on the Hats clip selects it ({ok(c.command('edit.select'), 'edit.select')})")
        screenshot(c, keep, "small-after.png")
    return run_program(["--no-audio", "--demo"], body, prefix="quorvane-small-", env=small_window)


if __name__ == "__main__":
    sys.exit(main())
