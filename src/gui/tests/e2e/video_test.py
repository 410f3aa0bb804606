#!/usr/bin/python3
"""Video in the running quorvane under Xvfb: ffmpeg makes 3-second movies of a
red, a green and a blue second as H.264, ProRes and Motion JPEG; each is
imported and the video lane's thumbnails are read back from screenshots until
no tile shows the placeholder; every tile's centre has the colour of the
second at its left edge. With the first movie the Video window shows the green
second at an insertion point inside it, the burn-in box when switched on, and
a click on the Video Universe strip locates and selects.

Usage: video_test.py <quorvane> [folder to keep the screenshots in]"""
import os
import subprocess
import sys
import tempfile
import time

from quorvane_client import PATIENCE, check, keep_folder, screenshot, session_file, start, stop, verdict

RATE = 48000
SPP = 160.0  # 300 points per second
LANE_HEIGHTS = {"micro": 16, "mini": 24, "small": 46, "medium": 88, "large": 132, "jumbo": 220, "extreme": 440,
                "fit": 88}
COLOURS = [(255, 0, 0), (0, 128, 0), (0, 0, 255)]  # ffmpeg's red, green, blue
PLACEHOLDER = (24, 24, 26)

CODECS = [
    ("h264", "movie-h264.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "12"]),
    ("prores", "movie-prores.mov", ["-c:v", "prores_ks", "-profile:v", "0"]),
    ("mjpeg", "movie-mjpeg.mov", ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "2"]),
]


def near(a, b, tol=8):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def make_movie(folder, name, codec_args):
    path = os.path.join(folder, name)
    args = ["ffmpeg", "-v", "error", "-y"]
    for c in ("red", "green", "blue"):
        args += ["-f", "lavfi", "-i", f"color={c}:d=1:r=24:s=160x90"]
    args += ["-filter_complex", "[0][1][2]concat=n=3:v=1:a=0"] + codec_args + [path]
    subprocess.run(args, check=True)
    return path


def tiles(doc, layout):
    """(centre x, centre y, second at the left edge) of every whole-enough tile."""
    tl = layout["timeline"]
    track = doc["tracks"][0]
    row_top = layout["rows"][0][1][1]
    lane_h = LANE_HEIGHTS.get(str(track.get("height", "medium")).lower(), 88)
    names = "view.clip.name" in doc["edit"].get("flags", [])
    top = row_top + 2 + (13 if lane_h >= 40 and names else 0)
    bottom = row_top + lane_h - 2
    th = bottom - top
    video = doc["videos"][0]
    aspect = video["width"] / video["height"] if video.get("width") and video.get("height") else 16 / 9
    tw = min(max(th * aspect, 8), 600)
    clip = track["playlists"][track["active_playlist"]]["clips"][0]
    spp = max(doc["edit"]["zoom"]["samples_per_px"], 0.01)
    scroll = doc["edit"]["zoom"]["scroll"]
    x0 = tl[0] + (clip["start"] - scroll) / spp
    x1 = tl[0] + (clip["start"] + clip["length"] - scroll) / spp
    left, right = x0 + 1, max(x1, x0 + 1) - 1
    out = []
    k = 0
    while left + k * tw <= min(right, tl[2]) and k < 400:
        tx = left + k * tw
        tr = min(tx + tw, right)
        t = max(round((tx - tl[0]) * spp) + scroll - clip["start"], 0) / RATE
        k += 1
        if tr - tx < 6 or abs(t - round(t)) < 1.5 / 24:  # too thin, or too near a change of colour
            continue
        out.append(((tx + tr) / 2, (top + bottom) / 2, int(t)))
    return out


def lane_checks(c, home, keep, tag):
    doc = session_file(c, home, f"{tag}.swexel", "session.save_as")
    layout = c.wait_for(lambda s: len(s["edit_layout"]["rows"]) == 1)["edit_layout"]
    spots = tiles(doc, layout)
    check(len(spots) >= 6, f"{tag}: the lane has tiles to look at ({len(spots)})")
    # Thumbnails are decoded off the GUI thread: waited for on the clock of
    # patience, not for a number of screenshots a loaded machine may outlast.
    pic, attempt, until = None, 0, time.monotonic() + PATIENCE
    while True:
        pic = screenshot(c, keep, f"lane-{tag}.png")
        attempt += 1
        if not any(near(pic.at(x, y), PLACEHOLDER, 2) for x, y, _ in spots) or time.monotonic() > until:
            break
        time.sleep(0.05)
    waiting = [(x, y) for x, y, _ in spots if near(pic.at(x, y), PLACEHOLDER, 2)]
    check(not waiting, f"{tag}: every tile shows a picture after {attempt} screenshots (waiting: {waiting[:3]})")
    wrong = [(int(x), s, pic.at(x, y)) for x, y, s in spots if not near(pic.at(x, y), COLOURS[s])]
    check(not wrong, f"{tag}: each tile's centre has the colour of its second (wrong: {wrong[:4]})")


def find_box(before, after, want, tol=8):
    """Bounding box of the pixels that changed and now match `want`."""
    xs, ys = [], []
    for y in range(0, after.height, 2):
        for x in range(0, after.width, 2):
            a = after.at(x, y)
            if near(a, want, tol) and not near(before.at(x, y), a, 1):
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def window_checks(c, home, keep):
    green_at = RATE + RATE // 2
    check(c.command("edit.select", start=green_at, end=green_at)["ok"], "edit.select places the insertion point")
    before = screenshot(c, keep, "video-before.png")
    r = c.command("window.video")
    check(r["ok"], f"window.video answers ({r.get('error') or r.get('result')})")
    box, until = None, time.monotonic() + PATIENCE
    while True:
        after = screenshot(c, keep, "video-window.png")
        box = find_box(before, after, COLOURS[1])
        if (box and box[2] - box[0] > 100) or time.monotonic() > until:
            break
        time.sleep(0.05)
    check(box is not None and box[2] - box[0] > 100, f"the Video window shows a green picture ({box})")
    if box:
        cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
        check(near(after.at(cx, cy), COLOURS[1]), f"the fitted picture's centre is green ({after.at(cx, cy)})")
        ratio = (box[2] - box[0]) / (box[3] - box[1])
        check(abs(ratio - 16 / 9) < 0.06, f"the picture keeps the movie's 16:9 ({ratio:.3f})")
        r = c.command("ui.set", video_burn_in=True)
        check(r["ok"], f"ui.set video_burn_in answers ({r.get('error')})")
        time.sleep(0.2)
        burned = screenshot(c, keep, "video-window-burn-in.png")
        # The box darkens the picture's bottom centre: (0,0,0,200) over green.
        h = box[3] - box[1]
        size = min(max(h / 12, 10), 36)
        dark = [burned.at(x, box[3] - 0.6 * size - 3) for x in range(int(cx) - 40, int(cx) + 40, 4)]
        check(all(p[1] < 60 or p[0] > 150 for p in dark) and any(p[1] < 60 for p in dark),
              f"the burn-in box shows at the bottom centre ({dark[:4]})")
        check(near(burned.at(cx, box[1] + 10), COLOURS[1]), "above the box the picture is still green")
        r = c.command("window.video")
        check(r["ok"], "window.video closes it")


def universe_checks(c, home, keep):
    time.sleep(0.2)
    before = screenshot(c, keep, "universe-before.png")
    r = c.command("window.video_universe")
    check(r["ok"], f"window.video_universe answers ({r.get('error')})")
    strip, until = None, time.monotonic() + PATIENCE
    while True:
        after = screenshot(c, keep, "video-universe.png")
        strip = find_box(before, after, (14, 14, 15), 1)
        if (strip and strip[2] - strip[0] >= 118) or time.monotonic() > until:
            break
        time.sleep(0.05)
    check(strip is not None and strip[3] - strip[1] >= 60, f"the Video Universe strip shows ({strip})")
    if not strip:
        return
    # Widen to the strip's real edges: the scan steps by 2 points.
    x0, x1 = strip[0], strip[2]
    while x0 > 0 and near(after.at(x0 - 1, strip[1] + 2), (14, 14, 15), 1):
        x0 -= 1
    while x1 < after.width and near(after.at(x1, strip[1] + 2), (14, 14, 15), 1):
        x1 += 1
    width = x1 - x0
    fx = 0.25
    x = x0 + fx * width
    r = c.call("ui.click", x=x, y=(strip[1] + strip[3]) / 2)
    check(r["ok"], "ui.click on the strip answers")
    span = 10 * RATE  # the session is shorter than ten seconds
    want = fx * span
    deadline = time.monotonic() + PATIENCE
    got = None
    while time.monotonic() < deadline:
        doc = session_file(c, home, "universe.swexel", "session.save_as")
        sel = doc["edit"]["selection"]
        got = (sel["start"], sel["end"]) if isinstance(sel, dict) else tuple(sel)
        if abs(got[0] - want) < span / width * 2:
            break
        time.sleep(0.1)
    check(got is not None and abs(got[0] - want) < span / width * 2 and got[0] == got[1],
          f"a click at a quarter of the strip selects there ({got}, about {want:.0f})")


def main():
    quorvane = sys.argv[1]
    keep = keep_folder("quorvane-video-")
    # A program of its own for each movie, all in one home.
    with tempfile.TemporaryDirectory(prefix="quorvane-video-home-") as home:
        for i, (tag, name, args) in enumerate(CODECS):
            movie = make_movie(home, name, args)
            proc, c = start(quorvane, home, ["--no-audio"], no_prefs=True)
            try:
                r = c.command("file.import_video", path=movie, at=0)
                check(r["ok"], f"{tag}: file.import_video answers ({r.get('error')})")
                check(c.command("view.zoom_set", samples_per_px=SPP)["ok"], f"{tag}: view.zoom_set answers")
                lane_checks(c, home, keep, tag)
                if i == 0:
                    window_checks(c, home, keep)
                    universe_checks(c, home, keep)
            finally:
                stop(proc, c)
    return verdict(keep)


if __name__ == "__main__":
    sys.exit(main())
