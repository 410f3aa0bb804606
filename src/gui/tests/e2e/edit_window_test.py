#!/usr/bin/python3
"""Drives the Edit window of a running quorvane through its control
connection under Xvfb and reads the screenshot's pixels at points computed
from the window's own geometry ("ui.inspect" edit_layout) and the session
file: the strips, the track header backgrounds, clip bodies, MIDI notes, the
waveform of an imported sine, scrolling, zooming and the panel tabs.

Usage: edit_window_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import os
import subprocess
import sys
import tempfile
import wave
import struct

from quorvane_client import check, keep_folder, screenshot, session_file, start, stop, verdict, wait_until


def near(a, b, tol=3):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def colour(v):
    """A colour of the session file: [r, g, b] or {"r", "g", "b"}."""
    return (v["r"], v["g"], v["b"]) if isinstance(v, dict) else tuple(v)


def times(rgb, f):
    return tuple(min(int(round(v * f)), 255) for v in rgb)


def ticks_to_samples(tick, rate, bpm):
    return tick * rate * 60.0 / (bpm * 960.0)


def demo_checks(quorvane, home, keep):
    proc, c = start(quorvane, home, ["--no-audio", "--demo"], no_prefs=True)
    try:
        state = c.wait_for(lambda s: len(s["edit_layout"]["rows"]) > 0)
        layout = state["edit_layout"]
        check(len(layout["rows"]) > 0, f"ui.inspect answers the laid-out rows ({len(layout['rows'])})")
        tl = layout["timeline"]
        doc = session_file(c, keep, "demo.swexel", "session.save_as")
        tracks = {t["id"]: t for t in doc["tracks"]}
        edit = doc["edit"]
        rate = doc["sample_rate"]
        spp = max(edit["zoom"]["samples_per_px"], 0.01)
        scroll = edit["zoom"]["scroll"]
        pic = screenshot(c, keep, "edit-demo.png")
        W, H = pic.width, pic.height

        # Frame strips: the toolbar above the rulers, tabs and status line at the bottom.
        ruler_h = 6 + sum(56 if r == "tempo_editor" else 17 for r in edit["rulers"])
        # Above the toolbar's boxes, which start 4 points below its top.
        toolbar_y = tl[1] - ruler_h - 76
        check(pic.at(tl[0] + 300, toolbar_y) == (30, 30, 31), f"toolbar strip fill (got {pic.at(tl[0] + 300, toolbar_y)})")
        check(pic.at(W - 40, H - 22 - 11) == (44, 44, 45), f"panel-tab strip fill (got {pic.at(W - 40, H - 33)})")
        check(pic.at(W // 2, H - 3) == (30, 30, 31), f"status line fill (got {pic.at(W // 2, H - 3)})")
        # The default workspace docks the clip list (230) and its divider (4) at the right.
        check(tl[2] == W - 234 - 12 and tl[3] == H - 44 - 14,
              f"timeline right and bottom leave the scroll bars ({tl})")

        # Header backgrounds, selected and not.
        selected = set(edit.get("selected_tracks", []))
        header_ok = True
        for tid, rect in layout["rows"]:
            if rect[1] + 2 > tl[3]:
                continue
            want = (52, 58, 66) if tid in selected else (44, 44, 45)
            # Above the name plate, which starts 4 points below the row top.
            got = pic.at(rect[0] + 150, rect[1] + 2)
            if got != want:
                header_ok = False
                print(f"      header of track {tid}: {got} != {want}")
        check(header_ok, f"header backgrounds follow the selection ({len(selected)} selected)")

        # Clip bodies in their track colour (dark palette, unselected clips: colour x 0.62).
        bodies, body_ok, note_ok, notes = 0, True, True, 0
        bpm = doc["tempo"]["tempos"][0]["bpm"] if doc["tempo"]["tempos"] else 120.0
        for tid, rect in layout["rows"]:
            t = tracks[tid]
            lane_bottom = rect[1] + {"micro": 16, "mini": 24, "small": 46, "medium": 88, "large": 132,
                                     "jumbo": 220, "extreme": 440}.get(str(t["height"]).lower(), 88)
            if lane_bottom > tl[3]:
                continue
            clips = t["playlists"][t["active_playlist"]]["clips"]
            for clip in clips:
                x0 = tl[0] + (clip["start"] - scroll) / spp
                x1 = tl[0] + (clip["start"] + clip["length"] - scroll) / spp
                a, b = max(x0, tl[0]) + 6, min(x1, tl[2]) - 6
                if b - a < 20 or clip["id"] in edit.get("selected_clips", []):
                    continue
                rgb = colour(clip.get("color") or t["color"])
                fill = times(rgb, 0.62)
                # Marker lines may cross a column: a few columns are tried.
                xm = (a + b) / 2
                found = 0
                for dx in (0, 7, -7, 13):
                    column = [pic.at(xm + dx, y) for y in range(int(rect[1]) + 16, int(lane_bottom) - 3)]
                    found = max(found, sum(1 for p in column if near(p, fill, 2)))
                bodies += 1
                if found < 3:
                    body_ok = False
                    print(f"      clip {clip['id']}: fill {fill} not in column x={xm:.0f}")
                content = clip.get("content", {})
                midi = content.get("Midi") or content.get("midi")
                if midi is not None and notes < 3:
                    seq = midi.get("sequence", midi)
                    ns = seq.get("notes", [])
                    if not ns:
                        continue
                    pitches = [n["pitch"] for n in ns]
                    lo = 0 if min(pitches) < 2 else min(pitches) - 2
                    hi = 255 if max(pitches) >= 253 else max(pitches) + 2
                    rng = hi - lo if hi - lo >= 2 else 1
                    content_h = (lane_bottom - 1) - (rect[1] + 14)
                    u = content_h - 6
                    start_tick = round(clip["start"] * bpm * 960.0 / (rate * 60.0))
                    for n in ns:
                        s0 = round(ticks_to_samples(start_tick + n["start"], rate, bpm))
                        s1 = round(ticks_to_samples(start_tick + n["start"] + n["length"], rate, bpm))
                        nx0 = tl[0] + (s0 - scroll) / spp
                        nx1 = tl[0] + (min(s1, clip["start"] + clip["length"]) - scroll) / spp
                        if nx1 - nx0 < 6 or nx0 < tl[0] + 2 or nx1 > tl[2] - 2:
                            continue
                        y = lane_bottom - 4 - u * (max(n["pitch"], lo) - lo) / rng
                        want = (20, min(20 + n["velocity"], 255), 40)
                        got = pic.at((nx0 + nx1) / 2, y)
                        notes += 1
                        if not near(got, want, 2):
                            note_ok = False
                            print(f"      note {n}: {got} != {want} at ({(nx0 + nx1) / 2:.0f}, {y:.1f})")
                        break
        check(bodies > 0 and body_ok, f"clip bodies show their track colour x 0.62 ({bodies} clips)")
        check(notes > 0 and note_ok, f"MIDI notes are (20, 20 + velocity, 40) ({notes} probed)")

        # The wheel scrolls the rows, a pinch zooms the timeline.
        before = layout["scroll_y"]
        cx, cy = (tl[0] + tl[2]) / 2, (tl[1] + tl[3]) / 2
        c.call("ui.scroll", x=cx, y=cy, dy=-60)
        state = c.wait_for(lambda s: s["edit_layout"]["scroll_y"] != before)
        check(state["edit_layout"]["scroll_y"] > before, f"ui.scroll moves scroll_y ({before} -> {state['edit_layout']['scroll_y']})")
        zoom_before = c.call("session.inspect")["result"]["zoom"]["samples_per_px"]
        c.call("ui.zoom", x=cx, y=cy, factor=1.4, steps=1)
        zoom = lambda: c.call("session.inspect")["result"]["zoom"]["samples_per_px"]
        wait_until(lambda: zoom() != zoom_before)
        zoom_after = zoom()
        check(abs(zoom_after - zoom_before / 1.4) < 1e-6 * zoom_before,
              f"ui.zoom over the timeline zooms in by its factor ({zoom_before} -> {zoom_after})")

        # The MIDI EDITOR tab.
        check(state["ui"].get("show_midi_editor") is False, "the MIDI editor starts closed")
        c.call("ui.click", x=30, y=H - 22 - 11)
        state = c.wait_for(lambda s: s["ui"].get("show_midi_editor") is True)
        check(state["ui"].get("show_midi_editor") is True, "a click on MIDI EDITOR opens the MIDI editor")
        pic = screenshot(c, keep, "edit-demo-tab.png")
        check(pic.at(12, H - 22 - 11) == (40, 92, 146), f"the active tab is filled (got {pic.at(12, H - 33)})")
    finally:
        stop(proc, c)


def waveform_checks(quorvane, home, keep):
    sine = os.path.join(home, "sine.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-b", "16", "-c", "1", sine, "synth", "2", "sine", "1000",
                    "vol", "-6dB"], check=True)
    with wave.open(sine) as w:
        frames = w.readframes(w.getnframes())
        samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
    amp = max(abs(s) for s in samples) / 32768.0
    proc, c = start(quorvane, home, ["--no-audio"], no_prefs=True)
    try:
        r = c.command("file.import_audio", path=sine, at=0)
        check(r["ok"], f"file.import_audio answers ({r.get('error')})")
        state = c.wait_for(lambda s: len(s["edit_layout"]["rows"]) == 1)
        layout = state["edit_layout"]
        doc = session_file(c, home, "sine.swexel", "session.save_as")
        tl = layout["timeline"]
        track = doc["tracks"][0]
        clip = track["playlists"][track["active_playlist"]]["clips"][0]
        spp = max(doc["edit"]["zoom"]["samples_per_px"], 0.01)
        selected = clip["id"] in doc["edit"].get("selected_clips", [])
        wave_rgb = (20, 20, 24) if selected else (12, 12, 14)
        pic = screenshot(c, keep, "edit-sine.png")
        top = layout["rows"][0][1][1]
        lane_h = 88
        names = "view.clip.name" in doc["edit"].get("flags", [])
        content_top = top + (14 if names else 1)
        content_h = top + lane_h - 1 - content_top
        yc = content_top + content_h / 2
        reach = 0.46 * content_h * amp
        x0 = tl[0] + (clip["start"] - doc["edit"]["zoom"]["scroll"]) / spp
        x1 = tl[0] + (clip["start"] + clip["length"] - doc["edit"]["zoom"]["scroll"]) / spp
        bad, probed = [], 0
        for x in range(int(x0) + 4, int(min(x1, tl[2])) - 4):
            ys = [y for y in range(int(content_top), int(content_top + content_h)) if near(pic.at(x, y), wave_rgb, 3)]
            if not ys:
                bad.append((x, None))
                continue
            probed += 1
            if abs(ys[0] - (yc - reach)) > 1.0 or abs(ys[-1] + 1 - (yc + reach)) > 1.0:
                bad.append((x, ys[0], ys[-1]))
        check(probed > 20 and not bad,
              f"the sine's columns span yc +- 0.46 h A (A {amp:.3f}, {probed} columns; off: {bad[:4]})")
    finally:
        stop(proc, c)


def main():
    quorvane = sys.argv[1]
    keep = keep_folder("quorvane-edit-")
    # Both runs share a home; neither reads nor writes settings.
    with tempfile.TemporaryDirectory(prefix="quorvane-edit-home-") as home:
        demo_checks(quorvane, home, keep)
        waveform_checks(quorvane, home, keep)
    return verdict(keep)


if __name__ == "__main__":
    sys.exit(main())
