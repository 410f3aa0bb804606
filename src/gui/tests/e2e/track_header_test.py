#!/usr/bin/python3
"""Drives the track headers of a running quorvane (--demo) through its control
connection under Xvfb: clicks on Kick's solo and mute toggles, reads their
lit colours from the screenshot, drags the header's bottom edge to a taller
preset and double-clicks the name plate to open the rename dialog. Positions
come from the window's own geometry ("ui.inspect" edit_layout).

Usage: track_header_test.py <quorvane> [folder to keep the screenshots in]"""
import sys

from quorvane_client import check, run_program, screenshot


def track(c, name):
    r = c.command("track.inspect", track=name)
    if not r["ok"]:
        raise RuntimeError(f"track.inspect failed: {r}")
    return r["result"]


def row_of(state, tid):
    for rid, rect in state["edit_layout"]["rows"]:
        if rid == tid:
            return rect
    return None


def mixer_flag(info, key):
    m = info.get("mixer", info)
    return m.get(key)


def main():
    def body(c, keep, home, proc):
        state = c.wait_for(lambda s: len(s["edit_layout"]["rows"]) > 0)
        kick = track(c, "Kick")
        tid = kick["id"]
        row = row_of(state, tid)
        check(row is not None, f"Kick has a row ({row})")
        x0, y0 = row[0], row[1]
        height_before = row[3] - row[1]
        check(height_before >= 60, f"Kick's row shows the toggles ({height_before} points)")

        # The strip starts at (x0 + 12, y0 + 26): record, I, S, M, 26 x 18, 4 apart.
        solo = (x0 + 12 + 2 * 30 + 13, y0 + 36)
        mute = (x0 + 12 + 3 * 30 + 13, y0 + 36)
        c.call("ui.click", x=solo[0], y=solo[1])
        c.wait_for(lambda s: mixer_flag(track(c, "Kick"), "solo") is True)
        c.call("ui.click", x=mute[0], y=mute[1])
        c.wait_for(lambda s: mixer_flag(track(c, "Kick"), "mute") is True)
        kick = track(c, "Kick")
        check(mixer_flag(kick, "solo") is True, "a click on S solos Kick")
        check(mixer_flag(kick, "mute") is True, "a click on M mutes Kick")
        c.call("ui.move", x=x0 + 200, y=y0 + 60)
        pic = screenshot(c, keep, "header-solo-mute.png")
        # Away from the letters: a point near the toggle's lower-left corner.
        s_px = pic.at(solo[0] - 9, solo[1] + 6)
        m_px = pic.at(mute[0] - 9, mute[1] + 6)
        check(s_px == (222, 196, 52), f"S lit in (222, 196, 52) (got {s_px})")
        check(m_px == (232, 148, 40), f"M lit in (232, 148, 40) (got {m_px})")

        # The bottom edge dragged down to 140 points asks for "large".
        c.call("ui.drag", x=x0 + 100, y=row[3] - 2, to_x=x0 + 100, to_y=y0 + 140, steps=8)
        state = c.wait_for(lambda s: (row_of(s, tid) or [0, 0, 0, 0])[3] - (row_of(s, tid) or [0, 0, 0, 0])[1]
                           > height_before)
        after = row_of(state, tid)
        check(after is not None and after[3] - after[1] > height_before,
              f"the height drag makes the row taller ({height_before} -> {after[3] - after[1] if after else None})")
        check(str(track(c, "Kick").get("height", "")).lower() == "large", "Kick's height is now large")
        pic = screenshot(c, keep, "header-taller.png")

        # Kick's name plate dropped below the middle of the third row: Kick becomes third.
        third = state["edit_layout"]["rows"][2][1]
        c.call("ui.drag", x=x0 + 60, y=after[1] + 12, to_x=x0 + 60, to_y=third[1] + (third[3] - third[1]) * 0.75,
               steps=6)
        state = c.wait_for(lambda s: s["edit_layout"]["rows"][2][0] == tid)
        order = [r[0] for r in state["edit_layout"]["rows"]]
        check(order.index(tid) == 2, f"dragging the name plate moves Kick to the third row ({order[:4]})")
        after = row_of(state, tid)

        # A double click on the name plate opens the rename dialog.
        c.call("ui.click", x=x0 + 60, y=after[1] + 12, count=2)
        state = c.wait_for(lambda s: s.get("dialog") == "rename_track")
        check(state.get("dialog") == "rename_track", f"the name plate's double click opens rename_track ({state.get('dialog')})")
        screenshot(c, keep, "header-rename.png")
        c.call("ui.key", key="Escape")
    return run_program(["--no-audio", "--demo"], body, prefix="quorvane-header-", no_prefs=True)


if __name__ == "__main__":
    sys.exit(main())
