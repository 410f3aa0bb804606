#!/usr/bin/python3
"""Plug-in editors in the running program, under Xvfb with openbox and a
JACK dummy server: the DPF gain with its own editor (tests/plugins/dpf_gain_ui,
built by the build), as a VST3 insert on one track and as a CLAP insert on another,
each opened from its plug-in window. The editor windows carry the plug-in's
and the track's names, are transient for the main window and stay above it
when it is raised, and lie on the screen. A click in the VST3 editor while
playing is heard at once (recorded from the program's JACK ports); clicks and
a drag in the CLAP editor with the transport stopped reach the session, the
drag as one undo step, shown in the main window without input to it; an
undo and a redo of a drag in the VST3 editor show in that editor. While Save
As is open (typed, and its chooser) both editors are off the screen, so the
clicks and keys meant for it reach it, and they come back where they were.
After saving and reopening, the values are back and the reopened editors show
them; they leave the screen with the main window when it is minimised and
come back with it, and each still closes by its own close button.
Screenshots of the whole screen are kept.
Run: plugin_editor_test.py <quorvane> <source folder> <work folder> <built DPF plug-ins> [shots]."""
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from quorvane_client import PATIENCE, Client, check, control_port, failures, ok, on_wrapper_display, program_env

SCREEN = (1920, 1080)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def x_windows_titled(title):
    r = run(["xdotool", "search", "--name", "^" + title + "$"])
    return [int(w) for w in r.stdout.split()]


def wait_window(title, seconds=PATIENCE):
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
    """The whole screen saved as PNG (xwd, converted by ffmpeg); its RGB rows."""
    xwd = path + ".xwd"
    run(["xwd", "-root", "-silent", "-out", xwd], check=True)
    run(["ffmpeg", "-v", "error", "-y", "-i", xwd, path], check=True)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", xwd, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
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


def map_state(window):
    for line in run(["xwininfo", "-id", str(window)]).stdout.splitlines():
        if "Map State:" in line:
            return line.split(":")[1].strip()
    return None


def active_window():
    out = run(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).stdout
    return int(out.split("#")[1].strip(), 16) if "#" in out else None


def wait_for(predicate, seconds=PATIENCE):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def inside(point, box):
    x, y, w, h = box
    return x <= point[0] < x + w and y <= point[1] < y + h


def wait_bar(window, want, shot, seconds=PATIENCE):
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


def wait_param(c, track, want, seconds=PATIENCE):
    until = time.monotonic() + seconds
    value = None
    while time.monotonic() < until:
        value = session_param(c, track)
        if value is not None and abs(value - want) < 1e-6:
            break
        time.sleep(0.1)
    return value


def xdo(*args):
    return run(["xdotool", *args]).stdout


def frames(c, n=20):
    for _ in range(n):
        c.call("ui.inspect")
        time.sleep(0.03)


def open_editor(c, track, title):
    """Opens the track's first insert's plug-in window, presses its "Open
    Plugin Editor" button; the editor window's id, or None."""
    ok(c.call("ui.set", plugin_windows=[[track, 0]]), "ui.set plugin_windows")
    frames(c)
    width = c.call("ui.inspect")["result"]["window_size"][0]
    # The plug-in window's first placement: 380 points in from the right,
    # 120 down; the button opens its second row.
    c.call("ui.click", x=int(width) - 380 + 61, y=170)
    frames(c, 10)
    return wait_window(title)


def built_plugins(dpf):
    """The DPF gain with its editor as VST3 and CLAP bundles, as the build made
    them in `dpf` (tests/support/CMakeLists.txt)."""
    out = {target: os.path.join(dpf, f"dpf_gain_ui-{target}") for target in ("vst3", "clap")}
    return out if all(os.path.isdir(folder) for folder in out.values()) else None


def main():
    quorvane, source, work, dpf = sys.argv[1:5]
    if not on_wrapper_display():
        return 1
    keep = sys.argv[5] if len(sys.argv) > 5 else tempfile.mkdtemp(prefix="quorvane-editor-shots-")
    os.makedirs(keep, exist_ok=True)
    if not os.path.exists("/usr/share/dpf/Makefile.plugins.mk"):
        print("SKIP  dpf-source is not installed")
        return 77
    for tool in ("openbox", "xdotool", "xprop", "xwininfo", "xwd", "ffmpeg", "sox", "jackd", "jack_wait",
                 "jack_rec", "jack_lsp"):
        if shutil.which(tool) is None:
            print(f"FAIL  {tool} is not installed")
            return 1
    folders = built_plugins(dpf)
    check(folders is not None, "the DPF gain with its editor was built as VST3 and CLAP")
    if folders is None:
        return 1
    # A fixed name, so a killed server's slot in JACK's registry is reused
    # (another may be given, for runs side by side).
    server = os.environ.get("QUORVANE_TEST_JACK_SERVER", "quorvane-editors-test")
    jack_env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1")
    jack = subprocess.Popen(["jackd", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=jack_env)
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        run(["jack_wait", "-w", "-t", str(int(PATIENCE))], env=jack_env)
        wait_for(lambda: "window id #" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout)
        with tempfile.TemporaryDirectory(prefix="quorvane-editor-") as home:
            scenario(quorvane, folders, home, keep, jack_env)
    finally:
        wm.terminate()
        wm.wait()
        jack.terminate()
        jack.wait()
    print(f"screenshots in {keep}")
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


def start(quorvane, folders, home, jack_env, extra=()):
    env = program_env(home, JACK_DEFAULT_SERVER=jack_env["JACK_DEFAULT_SERVER"],
                      JACK_NO_AUDIO_RESERVATION=jack_env["JACK_NO_AUDIO_RESERVATION"], VST3_PATH=folders["vst3"],
                      CLAP_PATH=folders["clap"])
    proc = subprocess.Popen([quorvane, *extra, "--control", "0"], env=env, stdout=subprocess.PIPE, text=True)
    port = control_port(proc)
    return proc, (Client(port) if port else None)


def stop(proc, c):
    if proc.poll() is None:
        if c is not None:
            c.call("app.quit")
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def window_checks(editor, main, name):
    """Title found by the caller; transient for the main window, wholly on
    the screen, above the main window after it was raised."""
    check(transient_for(editor) == main, f"the {name} editor is transient for the main window")
    x, y, w, h = geometry(editor)
    check(x >= 0 and y >= 0 and x + w <= SCREEN[0] and y + h <= SCREEN[1] and (w, h) == (180, 110),
          f"the {name} editor lies wholly on the screen ({x}, {y}, {w} x {h})")
    xdo("windowactivate", "--sync", str(main))
    time.sleep(0.3)
    order = stacking_order()
    client = client_of(editor)
    check(main in order and client in order and order.index(client) > order.index(main),
          f"the {name} editor stays above the main window when that is raised")


def scenario(quorvane, folders, home, keep, jack_env):
    tone = os.path.join(home, "tone.wav")
    run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "24", tone, "synth", "60", "sine", "440", "vol", "0.5"],
        check=True)
    proc, c = start(quorvane, folders, home, jack_env)
    check(c is not None, "the program prints its control port")
    if c is None:
        return
    try:
        listed = ok(c.command("engine.vst3_plugins"), "engine.vst3_plugins")
        vst3 = next(p["id"] for p in listed if p["name"] == "DPF Gain UI")
        kick = ok(c.command("track.new", kind="audio", format="stereo", name="Kick"), "track.new")["tracks"][0]
        snare = ok(c.command("track.new", kind="audio", format="stereo", name="Snare"), "track.new")["tracks"][0]
        ok(c.command("mix.insert", track=kick, slot=0, plugin=vst3), "mix.insert vst3")
        ok(c.command("mix.insert", track=snare, slot=0, plugin="clap:org.quorvane.tests.dpf-gain-ui"),
           "mix.insert clap")
        ok(c.command("file.import_audio", path=tone, track=kick, new_tracks=False, at=0), "file.import_audio")
        main = wait_window("Untitled — Quorvane")
        check(main is not None, "the main window is there")

        # The VST3 editor: a click while playing is heard at once.
        kick_editor = open_editor(c, kick, "DPF Gain UI - Kick")
        check(kick_editor is not None, "the VST3 editor opens, titled \"DPF Gain UI - Kick\"")
        if kick_editor is None or main is None:
            return
        window_checks(kick_editor, main, "VST3")
        check(wait_bar(kick_editor, 900, os.path.join(keep, "vst3-editor-open.png")) == 900,
              "the VST3 editor shows gain 1")
        heard = os.path.join(home, "heard.wav")
        # Where the click falls is read from the recording itself (the step
        # in level, counted from where the tone starts) and from the
        # program's play position, never from this script's clock. The
        # recording runs until this script has what it needs; its length
        # is only a bound for a test gone wrong.
        rec = subprocess.Popen(["jack_rec", "-f", heard, "-d", "600", "-b", "24", "quorvane:outport 0",
                                "quorvane:outport 1"], env=jack_env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        check(wait_for(lambda: "jackrec:" in run(["jack_lsp", "-c", "quorvane:outport 0"], env=jack_env).stdout),
              "the recorder is connected to the program's output")
        ok(c.command("transport.play"), "transport.play")
        # A second of the tone at gain 1 first.
        wait_for(lambda: play_position(c) >= RATE)
        clicked_after = play_position(c)
        xdo("mousemove", "--window", str(kick_editor), "45", "50", "click", "1")
        check(wait_param(c, "Kick", 0.5) == 0.5, "the VST3 editor's click is stored in the session (0.5)")
        stored_by = play_position(c)
        # A second and a half at the new gain after that.
        wait_for(lambda: play_position(c) >= stored_by + RATE * 3 // 2)
        rec.send_signal(signal.SIGINT)
        rec.wait(timeout=PATIENCE)
        ok(c.command("transport.stop"), "transport.stop")
        step = level_step(heard)
        check(step is not None, f"the recording holds the tone and one step in its level ({step})")
        if step is not None:
            at, before, after = step
            check(abs((before - after) - 6.02) < 0.1,
                  f"the click halves the gain: {before:.2f} dB before the step, {after:.2f} dB after (-6.02 dB)")
            check(clicked_after - RATE // 2 <= at <= stored_by + RATE // 2,
                  f"heard at once: the step is at {at / RATE:.3f} s of the tone, the click came after "
                  f"{clicked_after / RATE:.3f} s and was stored by {stored_by / RATE:.3f} s")

        # The CLAP editor with the transport stopped: a click, then a drag as one undo step.
        snare_editor = open_editor(c, snare, "DPF Gain UI - Snare")
        check(snare_editor is not None, "the CLAP editor opens, titled \"DPF Gain UI - Snare\"")
        if snare_editor is None:
            return
        window_checks(snare_editor, main, "CLAP")
        xdo("mousemove", "--window", str(snare_editor), "45", "50", "click", "1")
        check(wait_param(c, "Snare", 0.5) == 0.5, "the CLAP editor's click reaches the session while stopped")
        # The plug-in window in the main window, as the screen shows it.
        mx, my, mw, _ = geometry(main)
        plugin_window = (mx + mw - 380, my + 120, 340, 120)
        frames(c, 10)
        shown_before = screen_shot(os.path.join(keep, "clap-drag-before.png"))
        xdo("mousemove", "--window", str(snare_editor), "45", "50", "mousedown", "1")
        for x in range(60, 136, 15):
            frames(c, 5)
            xdo("mousemove", "--window", str(snare_editor), str(x), "50")
        frames(c, 10)
        xdo("mousemove", "--window", str(snare_editor), "135", "50")
        frames(c, 10)
        xdo("mouseup", "1")
        # Nothing is asked of the program meanwhile and the pointer stays on
        # the editor: the main window draws the edit on its own, however
        # long a loaded machine takes for it.
        check(wait_for(lambda: region(shown_before, plugin_window) !=
                       region(screen_shot(os.path.join(keep, "clap-drag-after.png")), plugin_window)),
              "the plug-in window shows the CLAP editor's last edit without input to the main window")
        check(wait_param(c, "Snare", 1.5) == 1.5, "the CLAP editor's drag ends at 1.5 in the session")
        ok(c.command("edit.undo"), "edit.undo")
        check(wait_param(c, "Snare", 0.5) == 0.5, "one undo takes the whole drag back to 0.5")
        ok(c.command("edit.redo"), "edit.redo")
        check(wait_param(c, "Snare", 1.5) == 1.5, "redo gives 1.5 again")
        over_the_dialog(main, kick_editor, snare_editor)
        undo_shows_in_the_vst3_editor(c, main, kick_editor, keep)
        modal_checks(c, main, kick_editor, snare_editor, home, keep)
        shot = os.path.join(keep, "editors-before-save.png")
        screen_shot(shot)
        saved = os.path.join(home, "Editors")
        ok(c.command("session.save_as", path=saved), "session.save_as")
    finally:
        stop(proc, c)

    proc, c = start(quorvane, folders, home, jack_env, [saved + ".swexel"])
    check(c is not None, "the saved session reopens")
    if c is None:
        return
    try:
        check(wait_param(c, "Kick", 0.5) == 0.5, "the VST3 insert's value is back after reopening (0.5)")
        check(wait_param(c, "Snare", 1.5) == 1.5, "the CLAP insert's value is back after reopening (1.5)")
        tracks = ok(c.call("session.inspect", detail="full"), "session.inspect")["tracks"]
        ids = {t["name"]: t["id"] for t in tracks}
        kick_editor = open_editor(c, ids["Kick"], "DPF Gain UI - Kick")
        snare_editor = open_editor(c, ids["Snare"], "DPF Gain UI - Snare")
        check(kick_editor is not None and snare_editor is not None, "both editors open again")
        if kick_editor is None or snare_editor is None:
            return
        # Side by side, so that each shows whole.
        xdo("windowmove", "--sync", str(client_of(kick_editor)), "300", "500")
        xdo("windowmove", "--sync", str(client_of(snare_editor)), "700", "500")
        check(wait_bar(kick_editor, 450, os.path.join(keep, "reopened-vst3.png")) == 450,
              "the reopened VST3 editor shows 0.5")
        check(wait_bar(snare_editor, 1350, os.path.join(keep, "reopened-editors.png")) == 1350,
              "the reopened CLAP editor shows 1.5")
        editors = {"VST3": kick_editor, "CLAP": snare_editor}
        minimise_checks(transient_for(kick_editor), editors, {"VST3": 450, "CLAP": 1350}, keep)
        close_checks(editors, keep)
    finally:
        stop(proc, c)


def region(raw, box):
    x0, y0, w, h = box
    return b"".join(raw[(y * SCREEN[0] + x0) * 3:(y * SCREEN[0] + x0 + w) * 3] for y in range(y0, y0 + h))


def drag(window, start, end):
    xdo("mousemove", "--window", str(window), str(start), "50", "mousedown", "1")
    step = 15 if end > start else -15
    for x in range(start + step, end, step):
        time.sleep(0.1)
        xdo("mousemove", "--window", str(window), str(x), "50")
    time.sleep(0.2)
    xdo("mousemove", "--window", str(window), str(end), "50")
    time.sleep(0.2)
    xdo("mouseup", "1")


def dialog_spot(main):
    """Where the modal dialogs sit: the middle of the main window, 80 points up."""
    mx, my, mw, mh = geometry(main)
    return mx + mw // 2, my + mh // 2 - 80


def over_the_dialog(main, kick_editor, snare_editor):
    """Both editors side by side over where the dialogs open."""
    cx, cy = dialog_spot(main)
    xdo("windowmove", "--sync", str(client_of(snare_editor)), str(cx - 200), str(cy - 70))
    xdo("windowmove", "--sync", str(client_of(kick_editor)), str(cx - 10), str(cy - 60))
    time.sleep(0.5)


def undo_shows_in_the_vst3_editor(c, main, editor, keep):
    """A drag in the VST3 editor with the transport stopped (0.5 to 1.5),
    undone and redone with the keys in the main window: the editor follows."""
    drag(editor, 45, 135)
    check(wait_param(c, "Kick", 1.5) == 1.5, "the VST3 editor's drag ends at 1.5 in the session")
    check(wait_bar(editor, 1350, os.path.join(keep, "vst3-dragged.png")) == 1350, "the VST3 editor shows 1.5")
    xdo("windowactivate", "--sync", str(main))
    xdo("key", "ctrl+z")
    check(wait_param(c, "Kick", 0.5) == 0.5, "Ctrl+Z takes the VST3 drag back to 0.5")
    check(wait_bar(editor, 450, os.path.join(keep, "vst3-undone.png")) == 450,
          "the VST3 editor shows the undone value (0.5)")
    xdo("key", "ctrl+shift+z")
    check(wait_param(c, "Kick", 1.5) == 1.5, "Ctrl+Shift+Z brings 1.5 back")
    check(wait_bar(editor, 1350, os.path.join(keep, "vst3-redone.png")) == 1350,
          "the VST3 editor shows the redone value (1.5)")
    xdo("key", "ctrl+z")
    check(wait_param(c, "Kick", 0.5) == 0.5, "undone again: 0.5")
    check(wait_bar(editor, 450, os.path.join(keep, "vst3-undone-again.png")) == 450, "the VST3 editor shows 0.5")


def modal_checks(c, main, kick_editor, snare_editor, home, keep):
    """Save As over both editors: typed with real keys, then its chooser."""
    editors = {"VST3": kick_editor, "CLAP": snare_editor}
    # The path field at the top of the dialog, "Browse…" below its left end.
    cx, cy = dialog_spot(main)
    field, browse = (cx - 100, cy - 20), (cx - 181, cy + 3)
    places = {name: geometry(w) for name, w in editors.items()}
    check(inside(field, places["CLAP"]), f"the CLAP editor lies over the dialog's path field ({places['CLAP']})")
    before = (session_param(c, "Kick"), session_param(c, "Snare"))

    xdo("windowactivate", "--sync", str(main))
    xdo("key", "ctrl+shift+s")
    state = c.wait_for(lambda s: s["dialog"] == "path")
    check(state["dialog"] == "path", "Ctrl+Shift+S opens Save As")
    for name, w in editors.items():
        check(wait_for(lambda: map_state(w) != "IsViewable"), f"the {name} editor is off the screen while it is open")
    raw = screen_shot(os.path.join(keep, "save-as-over-editors.png"))
    check(all(count_rgb(raw, RED, box) == 0 for box in places.values()), "no editor shows over the dialog")
    xdo("mousemove", str(field[0]), str(field[1]), "click", "1")
    time.sleep(0.3)
    xdo("key", "ctrl+a")
    typed = os.path.join(home, "Typed Over Editors")
    xdo("type", "--delay", "20", typed)
    time.sleep(0.5)
    screen_shot(os.path.join(keep, "save-as-typed.png"))
    xdo("key", "Return")
    state = c.wait_for(lambda s: s["dialog"] is None)
    check(state["dialog"] is None and os.path.exists(typed + ".swexel"),
          "the typed path reached the dialog: the session is saved there")
    check((session_param(c, "Kick"), session_param(c, "Snare")) == before,
          "the clicks and keys meant for the dialog changed no plug-in value")
    for name, w in editors.items():
        check(wait_for(lambda: map_state(w) == "IsViewable") and geometry(w) == places[name],
              f"the {name} editor comes back where it was ({geometry(w)})")
    check(active_window() == main, "the main window keeps the focus")
    screen_shot(os.path.join(keep, "save-as-closed.png"))

    # The chooser runs from the dialog: the editors stay off the screen
    # until the dialog closes.
    xdo("key", "ctrl+shift+s")
    c.wait_for(lambda s: s["dialog"] == "path")
    xdo("mousemove", str(browse[0]), str(browse[1]), "click", "1")
    found = []
    wait_for(lambda: found.extend(run(["xdotool", "search", "--onlyvisible", "--class", "zenity"]).stdout.split())
             or bool(found))
    check(bool(found), "Browse… opens the file chooser")
    if found:
        time.sleep(1.0)
        screen_shot(os.path.join(keep, "chooser-over-dialog.png"))
        chooser = int(found[0])
        check(all(map_state(w) != "IsViewable" for w in editors.values()), "no editor shows while the chooser is open")
        check(active_window() == chooser, "the chooser has the focus")
        xdo("key", "Escape")
        check(wait_for(lambda: not run(["xdotool", "search", "--onlyvisible", "--class", "zenity"]).stdout.split()),
              "Escape closes the chooser")
    check(c.call("ui.inspect")["result"]["dialog"] == "path", "the dialog is still open")
    check(all(map_state(w) != "IsViewable" for w in editors.values()), "the editors stay off the screen")
    xdo("windowactivate", "--sync", str(main))
    xdo("key", "Escape")
    c.wait_for(lambda s: s["dialog"] is None)
    for name, w in editors.items():
        check(wait_for(lambda: map_state(w) == "IsViewable") and geometry(w) == places[name],
              f"the {name} editor is back after the dialog")


def minimise_checks(main, editors, bars, keep):
    """The main window minimised, as its title bar's button does, and brought
    back: the editors, kept above it, leave the screen with it and come back
    where they were, still open and showing their plug-ins' values."""
    places = {name: geometry(w) for name, w in editors.items()}
    xdo("windowminimize", "--sync", str(main))
    check(wait_for(lambda: map_state(main) != "IsViewable"), "the main window is minimised")
    for name, w in editors.items():
        check(wait_for(lambda: map_state(w) != "IsViewable"), f"the {name} editor leaves the screen with it")
    # The program's frames (and the editors' idle) go on meanwhile.
    time.sleep(1.0)
    screen_shot(os.path.join(keep, "minimised.png"))
    xdo("windowactivate", "--sync", str(main))
    for name, w in editors.items():
        # Mapped first, then put in place by the window manager.
        back = wait_for(lambda: map_state(w) == "IsViewable" and geometry(w) == places[name])
        check(back, f"the {name} editor comes back where it was "
                    f"({geometry(w) if map_state(w) == 'IsViewable' else map_state(w) or 'gone'})")
        if back:
            check(wait_bar(w, bars[name], os.path.join(keep, "restored.png")) == bars[name],
                  f"the {name} editor still shows its value")


def close_checks(editors, keep):
    """Each editor closed by the user through the window manager (Alt+F4, as
    its title bar's close button): it leaves the screen, and the VST3 one,
    whose window is the program's, is destroyed."""
    for name, w in editors.items():
        xdo("windowactivate", "--sync", str(client_of(w)))
        xdo("key", "alt+F4")
        check(wait_for(lambda: map_state(w) != "IsViewable"), f"the {name} editor closes by its own close button")
    kick = editors["VST3"]
    check(wait_for(lambda: "No such window" in run(["xwininfo", "-id", str(kick)]).stderr),
          "the closed VST3 editor's window is destroyed")
    screen_shot(os.path.join(keep, "editors-closed.png"))


RATE = 48000


def play_position(c):
    return ok(c.call("session.inspect"), "session.inspect")["transport"]["position"]


def recorded_left(path):
    """The left channel of a 24-bit stereo WAV written by jack_rec, as floats.
    A recorder stopped by a signal leaves the header's sizes unwritten: the
    samples are whatever follows the "data" chunk's header."""
    with open(path, "rb") as f:
        raw = f.read()
    at = raw.find(b"data", 12)
    if at < 0:
        return []
    pcm = raw[at + 8:]
    frames = len(pcm) // 6
    return [int.from_bytes(pcm[i * 6:i * 6 + 3], "little", signed=True) / 8388608.0 for i in range(frames)]


def level_step(path):
    """Where the level of the recorded tone falls, counted in frames from the
    tone's first sample, with the levels (dB, medians of 50 ms blocks) before
    and after it; None when the recording holds no tone or no lasting step.
    Medians, so that a block the recorder dropped frames in cannot sway them."""
    samples = recorded_left(path)
    onset = next((i for i, v in enumerate(samples) if abs(v) > 1e-3), None)
    if onset is None:
        return None
    block = RATE // 20
    levels = []
    for start in range(onset, len(samples) - block + 1, block):
        part = samples[start:start + block]
        mean_square = sum(v * v for v in part) / block
        levels.append(10 * math.log10(mean_square) if mean_square > 0 else -200.0)
    if len(levels) < 8:
        return None
    full = statistics.median(levels[1:5])
    # The first block 3 dB down that the next three blocks stay below.
    low = [level < full - 3 for level in levels]
    k = next((i for i in range(len(low) - 3) if all(low[i:i + 4])), None)
    if k is None or k < 6 or len(levels) - k < 8:
        return None
    before = statistics.median(levels[1:k - 1])
    after = statistics.median(levels[k + 2:-1])
    return k * block, before, after


if __name__ == "__main__":
    sys.exit(main())
