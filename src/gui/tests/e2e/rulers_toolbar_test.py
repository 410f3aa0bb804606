#!/usr/bin/python3
"""Drives the Edit window's toolbar and ruler band of a running quorvane
(--demo --no-audio) through its control connection under Xvfb: the edit-mode
buttons (SLIP, then GRID twice to reach the relative grid with its lit fill
read from the screenshot), the Grabber tool, a click on the Bars|Beats ruler
that locates the transport and a double click on the Markers ruler that adds
a memory location there, and the tempo dialog opened by a double click on the
first tempo change's label and on the toolbar's tempo, typed into at once and
confirmed with Enter. Ruler rows are placed from "ui.inspect" edit_layout
and the session's ruler list; toolbar points from the toolbar's fixed boxes.

Usage: rulers_toolbar_test.py <quorvane> [folder to keep the screenshots in]"""
import sys

from quorvane_client import check, run_program, screenshot, session_file, settle

MENU_BAR = 24
TOOLBAR = 78
# Box left edges of the toolbar row and the top of the 52-point boxes.
BOX_X = [8, 128, 264, 578, 904, 1082, 1266, 1424]


def inspect(c):
    r = c.command("session.inspect")
    if not r["ok"]:
        raise RuntimeError(f"session.inspect failed: {r}")
    return r["result"]


def wait_session(c, predicate, tries=100):
    for _ in range(tries):
        s = inspect(c)
        if predicate(s):
            return s
        settle(c, 1)
    return inspect(c)


def click(c, x, y, count=1):
    r = c.call("ui.click", x=x, y=y, count=count)
    if not r["ok"]:
        raise RuntimeError(f"ui.click failed: {r}")


def main():
    def body(c, keep, home, proc):
        state = c.wait_for(lambda s: len(s["edit_layout"]["rows"]) > 0)
        tl = state["edit_layout"]["timeline"]
        doc = session_file(c, keep, "before.swexel", "session.save_as")
        edit = doc["edit"]
        rulers = edit["rulers"]
        ruler_h = 6 + sum(56 if r == "tempo_editor" else 17 for r in rulers)
        stack_top = tl[1] - ruler_h
        check(stack_top - TOOLBAR == MENU_BAR, f"the toolbar sits below the menu bar (stack top {stack_top})")
        top = MENU_BAR + 4 + 6  # the 52-point boxes, centred on the 64-point row

        # Edit modes: SLIP at its centre, then GRID twice.
        c.command("edit.mode", mode="shuffle")
        click(c, 39, 70)
        s = wait_session(c, lambda s: s["edit_mode"] == "Slip")
        check(s["edit_mode"] == "Slip", f"SLIP sets the slip mode ({s['edit_mode']})")
        click(c, 89, 70)
        s = wait_session(c, lambda s: s["edit_mode"] == "Grid")
        check(s["edit_mode"] == "Grid", f"GRID sets the grid mode ({s['edit_mode']})")
        click(c, 89, 70)
        s = wait_session(c, lambda s: s["edit_mode"] == "GridRelative")
        check(s["edit_mode"] == "GridRelative", f"GRID again sets the relative grid ({s['edit_mode']})")

        # Grabber: the fourth 36-point tool button, 38 apart from the box's inner edge.
        gx, gy = BOX_X[2] + 5 + 3 * 38 + 18, top + 5 + 13
        click(c, gx, gy)
        s = wait_session(c, lambda s: s["tool"] == "Grabber")
        check(s["tool"] == "Grabber", f"the Grabber button chooses the grabber ({s['tool']})")

        settle(c)
        pic = screenshot(c, keep, "toolbar-rulers.png")
        # The REL GRID button spans (65, 61)-(113, 79); the label sits in its middle.
        lit = pic.at(68, 64)
        check(lit == (92, 196, 108), f"REL GRID is lit beside its label (got {lit})")
        check(pic.at(39, 64) == (20, 36, 22), f"SLIP is unlit (got {pic.at(39, 64)})")
        check(pic.at(700, MENU_BAR + 2) == (30, 30, 31), f"toolbar background (got {pic.at(700, MENU_BAR + 2)})")
        counter = pic.at(BOX_X[3] + 3, MENU_BAR + 4 + 20)
        check(counter == (4, 4, 4), f"the counter box's display fill (got {counter})")
        check(pic.at(tl[0] - 4, stack_top + 1) == (40, 40, 41), f"ruler stack background (got {pic.at(tl[0] - 4, stack_top + 1)})")

        # Ruler rows, from the stack's top.
        def row_mid(rid):
            y = stack_top + 3
            for r in rulers:
                h = 56 if r == "tempo_editor" else 17
                if r == rid:
                    return y + h / 2
                y += h
            return None

        tempo_y = None
        if "tempo" in rulers:
            tempo_y = int(row_mid("tempo"))
            check(pic.at(tl[2] - 3, tempo_y) == (52, 128, 88), f"tempo ruler fill (got {pic.at(tl[2] - 3, tempo_y)})")

        def double_click(x, y):
            """One double click however slowly the frames come (a pair of
            real clicks counts as one only when the window system stamps them
            close together, which a loaded machine may not do)."""
            c.call("ui.click", x=x, y=y, count=2)

        zoom = inspect(c)["zoom"]
        spp = max(zoom["samples_per_px"], 0.01)
        scroll = zoom["scroll"]

        def sample_at(x):
            return max(scroll + round((x - tl[0]) * spp), 0)

        bars_y = row_mid("bars_beats")
        check(bars_y is not None, f"the demo shows a Bars|Beats ruler ({rulers})")
        if bars_y is not None:
            x = int(tl[0] + 333)
            click(c, x, int(bars_y))
            want = sample_at(x)
            s = wait_session(c, lambda s: s["transport"]["position"] == want)
            check(s["transport"]["position"] == want,
                  f"a click on Bars|Beats locates to the sample under the pointer ({s['transport']['position']} == {want})")

        markers_y = row_mid("markers")
        check(markers_y is not None, f"the demo shows a Markers ruler ({rulers})")
        if markers_y is not None:
            before = len(doc.get("markers", []))
            # Clear of existing flags, so the first click recalls nothing.
            xs = [tl[0] + (m["start"] - scroll) / spp for m in doc.get("markers", [])]
            x = int(tl[0] + 471)
            while any(abs(x - fx) < 12 for fx in xs):
                x += 13
            want = sample_at(x)
            double_click(x, int(markers_y))
            settle(c)
            after = session_file(c, keep, "after.swexel", "session.save_as")
            added = [m for m in after.get("markers", []) if m["start"] == want]
            check(len(after.get("markers", [])) == before + 1, f"the double click adds one memory location "
                  f"({before} -> {len(after.get('markers', []))})")
            check(len(added) == 1 and added[0].get("ruler", 1) in (1,), f"it stands at the pointer's sample {want} "
                  f"on lane 1 ({added})")
        screenshot(c, keep, "after-clicks.png")

        # The tempo dialog: a double click on the label of the change at the
        # session start opens it on that change; typed digits and Enter set
        # its tempo, no change is added beside it.
        def tempos():
            return session_file(c, keep, "tempo.swexel")["tempo"]["tempos"]

        def set_tempo(x, y, typed, what):
            double_click(x, y)
            state = c.wait_for(lambda s: s.get("dialog") == "tempo_change")
            check(state.get("dialog") == "tempo_change", f"{what} opens the tempo dialog ({state.get('dialog')})")
            screenshot(c, keep, f"tempo-dialog-{typed}.png")
            c.call("ui.text", text=typed)
            c.call("ui.key", key="Enter")
            c.wait_for(lambda s: s.get("dialog") is None)
            return tempos()

        if tempo_y is not None:
            first = tempos()
            check(len(first) >= 1 and first[0]["tick"] == 0, f"the demo has a tempo at the start ({first})")
            x0 = tl[0] + (0 - scroll) / spp
            now = set_tempo(int(x0 + 14), int(tempo_y), "100", "a double click on the first tempo's label")
            check([t["tick"] for t in now] == [t["tick"] for t in first] and now[0]["bpm"] == 100.0,
                  f"the change at the start is now 100 bpm, none added ({first} -> {now})")
            # The toolbar's tempo edits the change it shows.
            c.command("edit.select", start=0)
            now = set_tempo(BOX_X[6] + 150 - 30, MENU_BAR + 4 + 48, "90", "a double click on the toolbar's tempo")
            check([t["tick"] for t in now] == [t["tick"] for t in first] and now[0]["bpm"] == 90.0,
                  f"the toolbar's double click changes the tempo shown ({now})")
    return run_program(["--no-audio", "--demo"], body, prefix="quorvane-rulers-", no_prefs=True)


if __name__ == "__main__":
    sys.exit(main())
