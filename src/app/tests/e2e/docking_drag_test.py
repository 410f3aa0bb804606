#!/usr/bin/python3
"""Drags a panel in the Mix window's docking area of a running quorvane over
its control connection: the Tracks panel is floated to a known rectangle with
"ui.dock", its tab is dragged onto the right edge of the document view, a
screenshot taken while the button is held shows the drop preview, and after
the release the stored Mix workspace holds the split. Run under Xvfb:
docking_drag_test.py <quorvane>."""
import base64
import os
import sys

from quorvane_client import PATIENCE, check, pixel, run_program, tabs_of

ACCENT = (64, 132, 196)    # the docking style's accent, dark palette
PREVIEW_ALPHA = 0.15
STEPS = 24


def expected_preview(under):
    """The preview's tint over what the document view draws there."""
    return tuple(round(a * PREVIEW_ALPHA + b * (1.0 - PREVIEW_ALPHA)) for a, b in zip(ACCENT, under))


def shot_pixels(c, path, points):
    """The colours at `points` of a screenshot written to `path`; None when none was taken."""
    shot = c.call("ui.screenshot")
    if not shot["ok"]:
        return None
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["result"]["png_base64"]))
    return [pixel(path, x, y)[0] for x, y in points]


def run(c, keep, home, proc):
    check(c.call("command", command="window.mix")["ok"], "window.mix switches to the Mix window")
    width, height = c.call("ui.inspect")["result"]["window_size"]

    # The panel floats low at the right.
    rect = [width - 170.0, height - 210.0, 160.0, 200.0]
    # Its tab, dragged straight up near the document view's right edge,
    # 20 points a frame: out of its window from the first step, then over
    # the right zone, nearer the right edge than the top all the way.
    tab = (rect[0] + 24.0, rect[1] + 13.0)
    to = (rect[0] + 24.0, tab[1] - 20.0 * STEPS)
    check(tab[0] > width * 0.8 and to[1] - 60.0 > width - tab[0],
          f"the path keeps to the right zone ({tab} to {to} in {width} x {height})")

    # The screenshot is taken a few frames into the drag; how many depends
    # on the machine, so a drag that was photographed too early or too
    # late is made again (each one still has to end in the split).
    preview_seen = None
    for attempt in range(3):
        reply = c.call("command", command="ui.dock",
                       params={"operation": "float", "panel": "tracks", "rect": rect})
        check(reply["ok"] and "docking" in reply.get("result", {}),
              f"ui.dock answers {{\"docking\": ...}} ({reply.get('error', '')})")
        if not reply["ok"]:
            return
        layout = reply["result"]["docking"]["layout"]
        check(any(w["panels"] == ["tracks"] and w["rect"] == rect for w in layout["floating"]),
              f"Tracks floats at {rect} (got {layout['floating']})")
        check(tabs_of(layout["root"]) == [["canvas"]], "the document view is alone in the tree")
        c.wait_for(lambda s: False, seconds=0.5)
        # Inside the right half, away from the preview's outline, the
        # window and the pointer; the left half stays as it was. What the
        # document view draws there is read before the drag.
        points = [(int(width * 0.62), int(height * 0.45)), (int(width * 0.2), int(height * 0.45))]
        before = shot_pixels(c, os.path.join(home, f"before-drag-{attempt}.png"), points)
        check(before is not None, "a screenshot before the drag is taken")
        if before is None:
            return

        check(c.call("ui.drag", x=tab[0], y=tab[1], to_x=to[0], to_y=to[1], steps=STEPS)["ok"],
              "ui.drag is accepted")
        for _ in range(3):  # a frame or more each
            c.call("ui.inspect")
        during = shot_pixels(c, os.path.join(home, f"mid-drag-{attempt}.png"), points)
        check(during is not None, "a screenshot is taken")
        if during is not None:
            want = expected_preview(before[0])
            print(f"attempt {attempt}: {points[0]} is {during[0]} (before {before[0]}, preview {want}), "
                  f"left half {during[1]} (before {before[1]})", flush=True)
            if all(abs(a - b) <= 2 for a, b in zip(during[0], want)):
                preview_seen = (during[1], before[1])

        state = c.wait_for(
            lambda s: tabs_of(s["ui"]["mix_docking"]["layout"]["root"]) == [["canvas"], ["tracks"]])
        mix = state["ui"]["mix_docking"]["layout"]
        check(tabs_of(mix["root"]) == [["canvas"], ["tracks"]],
              f"the drop split the document view with Tracks on the right (got {mix['root']})")
        check("Horizontal" == mix["root"].get("Split", {}).get("axis"), "the split is side by side")
        check(all("tracks" not in w["panels"] for w in mix["floating"]), "no window holds Tracks any more")
        check(state["status"] == "", f"no status message (got {state['status']!r})")
        if preview_seen:
            break
    check(preview_seen is not None,
          "a screenshot mid-drag shows the drop preview's tint within 2 over the right half")
    if preview_seen:
        check(all(abs(a - b) <= 2 for a, b in zip(preview_seen[0], preview_seen[1])),
              f"the left half is drawn as before the drag ({preview_seen[0]}, before {preview_seen[1]})")

    check(c.call("app.quit")["ok"], "app.quit answers")
    check(proc.wait(timeout=PATIENCE) == 0, "quorvane exits with 0")


def main():
    return run_program(["--no-audio", "--demo"], run, prefix="quorvane-dock-e2e-", no_prefs=True, shots=False)


if __name__ == "__main__":
    sys.exit(main())
