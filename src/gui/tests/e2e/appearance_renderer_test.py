#!/usr/bin/python3
"""Drives the Renderer and Appearance windows of a running quorvane through
its control connection under Xvfb, HOME a fresh temporary folder.

"setup.main_format" {"format": "7.1.4"}, then "window.renderer": inside the
window's part of the screenshot the room square is found by its fill
(16, 19, 23); twelve unlit speaker discs (40, 90, 70) must sit at the centres
computed from the square (azimuths on the outer and inner rings, Lfe below the
centre), each within 1 pixel. A demo track made an object at surround
(1, 0, 1) then adds a (240, 180, 60) disc on the outer ring's right edge,
level with the centre. Last "window.ui_customization" opens the Appearance
window. The screenshots stay in the given folder to be looked at.

Usage: appearance_renderer_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import math
import sys

import numpy

from quorvane_client import box, check, ok, picture, run_program, settle, window_box

ROOM = (16, 19, 23)
UNLIT = (40, 90, 70)
OBJECT = (240, 180, 60)

# 7.1.4 in channel order: (azimuth, ring) with ring "outer", "inner" or None for Lfe.
SPEAKERS_714 = [("L", -30, "outer"), ("R", 30, "outer"), ("C", 0, "outer"), ("Lfe", None, None),
                ("Lrs", -150, "outer"), ("Rrs", 150, "outer"), ("Lss", -90, "outer"), ("Rss", 90, "outer"),
                ("Ltf", -45, "inner"), ("Rtf", 45, "inner"), ("Ltr", -135, "inner"), ("Rtr", 135, "inner")]


def inside(shot, win):
    mask = numpy.zeros(shot.shape[:2], dtype=bool)
    mask[win[1]:win[3] + 1, win[0]:win[2] + 1] = True
    return mask


def colour(shot, rgb):
    return numpy.all(shot == rgb, axis=2)


def disc_centre(mask, x, y, reach=14):
    """The centre of the box of `mask` pixels near (x, y): the disc's edge
    pixels stand clear of its name, so the box is the disc's."""
    x0, y0 = max(int(x) - reach, 0), max(int(y) - reach, 0)
    found = box(mask[y0:int(y) + reach + 1, x0:int(x) + reach + 1])
    if found is None:
        return None
    return x0 + (found[0] + found[2]) / 2.0, y0 + (found[1] + found[3]) / 2.0


def expected_centres(square):
    left, top, right, bottom = square
    # Pixel centres: the square covers [left, right + 1) in points at zoom 1.
    side = right - left + 1
    cx, cy = left + side / 2.0 - 0.5, top + side / 2.0 - 0.5
    outer = 0.4 * side
    inner = 0.55 * outer
    out = []
    for name, az, ring in SPEAKERS_714:
        if ring is None:
            out.append((name, cx, cy + 0.2 * outer))
            continue
        rho = outer if ring == "outer" else inner
        a = math.radians(az)
        out.append((name, cx + rho * math.sin(a), cy - rho * math.cos(a)))
    return out, (cx, cy, outer)


def renderer(c, keep):
    r = ok(c.command("setup.main_format", format="7.1.4"), "setup.main_format")
    print(f"      setup.main_format: {r}")
    settle(c)
    before = picture(c, keep, "before-renderer.png")
    r = ok(c.command("window.renderer"), "window.renderer")
    check(r == {"value": True}, f"window.renderer opens the window ({r})")
    settle(c)
    shot, win = window_box(c, before, keep, "renderer-7.1.4.png")
    check(win is not None, "the Renderer window changes the picture")
    if win is None:
        return
    print(f"      Renderer window {win}")
    room_mask = colour(shot, ROOM) & inside(shot, win)
    square = box(room_mask)
    check(square is not None, "the room square is filled with (16, 19, 23)")
    if square is None:
        return
    w, h = square[2] - square[0] + 1, square[3] - square[1] + 1
    print(f"      room square {square}, {w} x {h} pixels")
    check(abs(w - h) <= 1 and 300 <= w <= 360, f"the room is a square of at most 360 points ({w} x {h})")
    unlit = colour(shot, UNLIT) & inside(shot, win)
    centres, (cx, cy, outer) = expected_centres(square)
    found_all = 0
    for name, x, y in centres:
        got = disc_centre(unlit, x, y)
        if got is None:
            check(False, f"{name}: an unlit disc near ({x:.1f}, {y:.1f})")
            continue
        dx, dy = got[0] - x, got[1] - y
        good = abs(dx) <= 1.0 and abs(dy) <= 1.0
        found_all += good
        check(good, f"{name}: unlit disc at ({got[0]:.1f}, {got[1]:.1f}), computed ({x:.1f}, {y:.1f})")
    check(found_all == 12, f"twelve unlit discs at their centres ({found_all})")
    # Nothing else in the unlit colour: twelve discs' worth of pixels only.
    total = int(unlit.sum())
    check(total < 12 * math.pi * 9 * 9, f"no unlit pixels beyond twelve discs ({total})")
    check(not colour(shot, OBJECT).any(), "no object disc before a track is routed as an object")

    session = ok(c.command("session.inspect"), "session.inspect")
    track = next(t for t in session["tracks"] if t.get("kind", "").lower() not in ("master", "vca", "folder"))
    ok(c.command("track.object", tracks=[track["id"]], object=True), "track.object")
    ok(c.command("mix.surround_pan", tracks=[track["id"]], x=1.0, y=0.0, z=1.0), "mix.surround_pan")
    settle(c)
    shot2 = picture(c, keep, "renderer-object.png")
    obj = colour(shot2, OBJECT) & inside(shot2, win)
    expected = (cx + outer, cy)
    got = disc_centre(obj, *expected)
    check(got is not None, f"an object disc (240, 180, 60) near the ring's right edge {expected}")
    if got is not None:
        found = box(obj)
        r = (found[2] - found[0] + 1) / 2.0
        print(f"      object {track['name']!r} disc at ({got[0]:.1f}, {got[1]:.1f}), radius about {r}")
        check(abs(got[0] - expected[0]) <= 1.0 and abs(got[1] - expected[1]) <= 1.0,
              f"the object sits on the ring's right edge, level with the centre ({got} vs {expected})")
        check(7.0 <= r <= 9.0, f"the object disc has radius 8 ({r})")


def appearance(c, keep):
    ok(c.command("window.renderer", value=False), "window.renderer close")
    settle(c)
    before = picture(c, keep, "before-appearance.png")
    r = ok(c.command("window.ui_customization"), "window.ui_customization")
    check(r == {"value": True}, f"window.ui_customization opens the window ({r})")
    settle(c)
    _, win = window_box(c, before, keep, "appearance.png")
    check(win is not None, "the Appearance window changes the picture")
    if win is not None:
        print(f"      Appearance window {win}")


def credits(c, keep):
    """The About window's Contributors tab: the built-in table drawn as a grab
    bag of names; the screenshot is kept to be looked at."""
    ok(c.command("window.ui_customization", value=False), "window.ui_customization close")
    settle(c)
    before = picture(c, keep, "before-about.png")
    ok(c.command("window.about", value=True), "window.about")
    settle(c)
    shot, win = window_box(c, before, keep, "about.png")
    check(win is not None, "the About window changes the picture")
    if win is None:
        return
    # The tabs stand on the first row under the title bar, "About" first and
    # highlighted in the accent colour as the open one; the next tab,
    # "Contributors", starts just past that highlight.
    top = numpy.zeros(shot.shape[:2], dtype=bool)
    top[win[1]:win[1] + 60, win[0]:win[2] + 1] = True
    tab = box(colour(shot, (64, 132, 196)) & top)
    check(tab is not None, "the About tab is highlighted")
    if tab is None:
        return
    x, y = tab[2] + 30, (tab[1] + tab[3]) // 2
    print(f"      Contributors tab clicked at ({x}, {y})")
    ok(c.call("ui.click", x=x, y=y), "ui.click Contributors")
    settle(c)
    after = picture(c, keep, "credits-contributors.png")
    check(bool(numpy.any(after[win[1]:win[3], win[0]:win[2]] != shot[win[1]:win[3], win[0]:win[2]])),
          "the Contributors tab replaces the About text")


def main():
    def body(c, keep, home, proc):
        c.wait_for(lambda s: s["dialog"] is None)
        renderer(c, keep)
        appearance(c, keep)
        credits(c, keep)
    return run_program(["--no-audio", "--demo"], body, prefix="quorvane-extra-")


if __name__ == "__main__":
    sys.exit(main())
