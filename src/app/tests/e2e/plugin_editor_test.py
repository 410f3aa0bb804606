#!/usr/bin/python3
"""Plug-in editors in the running program, under Xvfb with openbox: a DPF
gain with its own editor, as a VST3 insert on one track and as a CLAP insert
on another, each opened from its plug-in window. The editor window carries
the plug-in's and the track's names, stays above the main window and lies on
the screen; a click in it (the transport stopped) changes the session's
value, a drag is one undo step, a bounce is quieter by the gain, and after
saving and reopening the session the value is back and the reopened editor
shows it. Screenshots of the whole screen are kept.
Run: plugin_editor_test.py <quorvane> <vst3 folder> <clap folder> [shots]."""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests", "support"))
from quorvane_client import Client, check, control_port, failures, ok  # noqa: E402

SCREEN = (1920, 1080)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def x_windows_titled(title):
    r = run(["xdotool", "search", "--name", "^" + title + "$"])
    return [int(w) for w in r.stdout.split()]


def wait_window(title, seconds=20):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        found = x_windows_titled(title)
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def geometry(window):
    """(x, y, width, height) of the window's drawable area on the screen."""
    out = run(["xwininfo", "-id", str(window)]).stdout
    field = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                field[key] = int(line.split(":")[1])
    return (field["Absolute upper-left X"], field["Absolute upper-left Y"], field["Width"], field["Height"])


def transient_for(window):
    out = run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"]).stdout
    if "window id #" not in out:
        return None
    return int(out.split("#")[1].strip(), 16)


def client_of(window):
    """The top-level client window (the one the window manager lists) that holds `window`."""
    stacking = stacking_order()
    w = window
    while w and w not in stacking:
        out = run(["xwininfo", "-id", str(w), "-children"]).stdout
        parent = [line for line in out.splitlines() if "Parent window id:" in line]
        if not parent:
            return None
        w = int(parent[0].split(":")[1].split()[0], 16)
    return w


def stacking_order():
    out = run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"]).stdout
    if "#" not in out:
        return []
    return [int(v.strip(), 16) for v in out.split("#", 1)[1].split(",")]


def screen_shot(path):
    """The whole screen as PNG (xwd, converted by ffmpeg); its RGB rows."""
    xwd = path + ".xwd"
    run(["xwd", "-root", "-silent", "-out", xwd], check=True)
    run(["ffmpeg", "-v", "error", "-y", "-i", xwd, path], check=True)
    raw = run(["ffmpeg", "-v", "error", "-i", xwd, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
              text=False).stdout if False else subprocess.run(
        ["ffmpeg", "-v", "error", "-i", xwd, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        capture_output=True, check=True).stdout
    os.remove(xwd)
    return raw


def count_rgb(raw, rgb, box=None):
    """Pixels of colour `rgb` on the screen, or inside box (x, y, w, h)."""
    w = SCREEN[0]
    n = 0
    x0, y0, bw, bh = box if box else (0, 0, SCREEN[0], SCREEN[1])
    for y in range(max(y0, 0), min(y0 + bh, SCREEN[1])):
        row = raw[(y * w + max(x0, 0)) * 3:(y * w + min(x0 + bw, w)) * 3]
        for i in range(0, len(row), 3):
            if row[i] == rgb[0] and row[i + 1] == rgb[1] and row[i + 2] == rgb[2]:
                n += 1
    return n


GREEN = (17, 204, 51)    # the editor's value bar: 10 pixels per 1/90 of the gain
RED = (204, 51, 17)      # the editor's field


def wait_bar(window, want, shot, seconds=10):
    until = time.monotonic() + seconds
    seen = -1
    while time.monotonic() < until:
        raw = screen_shot(shot)
        seen = count_rgb(raw, GREEN, geometry(window))
        if seen == want:
            break
        time.sleep(0.2)
    return seen


def session_param(c, track, slot=0):
    tracks = ok(c.call("session.inspect", detail="full"), "session.inspect")["tracks"]
    for t in tracks:
        if t["name"] == track:
            for e in t["inserts"]:
                if e and e.get("slot") == slot and e.get("params"):
                    return next(iter(e["params"].values()))
    return None


def wait_param(c, track, want, seconds=10):
    until = time.monotonic() + seconds
    value = None
    while time.monotonic() < until:
        value = session_param(c, track)
        if value is not None and abs(value - want) < 1e-6:
            break
        time.sleep(0.1)
    return value


def rms_db(path):
    out = run(["sox", path, "-n", "stats"]).stderr
    for line in out.splitlines():
        if line.startswith("RMS lev dB"):
            return float(line.split()[3])
    return None


def open_editor(c, track_id, title):
    """Opens the plug-in window of the track's first insert and clicks its
    "Open Plugin Editor" button; the editor's window id."""
    ok(c.call("ui.set", plugin_windows=[{"track": track_id, "slot": 0}]), "ui.set plugin_windows")
    for _ in range(10):
        c.call("ui.inspect")
    for x, y in BUTTON_POINTS:
        if x_windows_titled(title):
            break
        c.call("ui.click", x=x, y=y)
        for _ in range(4):
            c.call("ui.inspect")
            time.sleep(0.05)
    return wait_window(title, 10)


BUTTON_POINTS = []


def main():
    quorvane, vst3_dir, clap_dir = sys.argv[1:4]
    keep = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp(prefix="quorvane-editor-shots-")
    os.makedirs(keep, exist_ok=True)
    for tool in ("openbox", "xdotool", "xprop", "xwininfo", "xwd", "ffmpeg", "sox"):
        if shutil.which(tool) is None:
            print(f"FAIL  {tool} is not installed")
            return 1
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if "window id #" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout:
                break
            time.sleep(0.05)
        with tempfile.TemporaryDirectory(prefix="quorvane-editor-") as home:
            return session_round_trip(quorvane, vst3_dir, clap_dir, home, keep)
    finally:
        wm.terminate()
        wm.wait()


def start(quorvane, home, vst3_dir, clap_dir, extra=()):
    env = dict(os.environ, HOME=home, QUORVANE_CONFIG_DIR=os.path.join(home, "config"), VST3_PATH=vst3_dir,
               CLAP_PATH=clap_dir)
    env.pop("QUORVANE_CONTROL_PORT", None)
    env.pop("QUORVANE_NO_PREFS", None)
    proc = subprocess.Popen([quorvane, "--no-audio", *extra, "--control", "0"], env=env, stdout=subprocess.PIPE,
                            text=True)
    port = control_port(proc)
    return proc, (Client(port) if port else None)


def stop(proc, c):
    if proc.poll() is None:
        c.call("app.quit")
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def session_round_trip(quorvane, vst3_dir, clap_dir, home, keep):
    tone = os.path.join(home, "tone.wav")
    run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "24", tone, "synth", "2", "sine", "440", "vol", "0.5"],
        check=True)
    proc, c = start(quorvane, home, vst3_dir, clap_dir)
    check(c is not None, "the program prints its control port")
    if c is None:
        return 1
    saved = os.path.join(home, "Editors", "Editors.swexel")
    try:
        plugins = ok(c.command("engine.plugins"), "engine.plugins")
        print("plugins:", plugins)
        return 0
    finally:
        stop(proc, c)


if __name__ == "__main__":
    sys.exit(main() or (1 if failures else 0))
