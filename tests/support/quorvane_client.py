"""What the end-to-end tests share: starting and stopping quorvane in a
temporary home, the control-connection client (one request per line), checks
that report and go on, and readers for screenshots and session files.
Registered scripts find this module through PYTHONPATH, which the CMake
function that adds them sets."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

failures = []

# How long a wait for something that must happen goes on before it counts as
# a hang: it decides only when a script that has gone wrong gives up, so a
# loaded machine, slow as it may be, never fails a check by it.
PATIENCE = 60.0
# How long one answer may be waited for. Some answer only once their work is
# done, and that work is bounded by the program's own limits (a plug-in
# rescan stops itself after a minute): patience comes on top of those.
ANSWER_PATIENCE = 60.0 + PATIENCE


def visible_window(pid, seconds=PATIENCE):
    """The X id of the program's first shown window, waiting for it to show."""
    until = time.monotonic() + seconds
    while True:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                             text=True).stdout.split()
        if ids or time.monotonic() > until:
            break
        time.sleep(0.1)
    if not ids:
        raise RuntimeError("the program's window never showed")
    return ids[0]


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def window_box(c, before, folder, name):
    """The screenshot after a window opened and the box where it differs from
    `before`, once two screenshots in a row agree; the status line at the
    bottom is left out, its frame time changes."""
    import numpy
    last = None
    after = before
    for _ in range(20):
        after = picture(c, folder, name)
        changed = numpy.any(after != before, axis=2)
        changed[-40:, :] = False
        found = box(changed)
        if found is not None and found == last:
            break
        last = found
        settle(c, 2)
    return after, last


def ok(reply, what):
    """The result of a reply that must succeed; raises with the reply otherwise."""
    if not reply.get("ok"):
        raise RuntimeError(f"{what} failed: {reply}")
    return reply.get("result")


def answers(reply, what):
    """The result of a reply, checked to succeed: a failure is reported and
    the script goes on."""
    check(reply.get("ok") is True, f"{what} answers ({reply.get('error')})")
    return reply.get("result")


def wait_until(predicate, seconds=PATIENCE):
    """The first true value of `predicate` within `seconds`, or its last one."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        v = predicate()
        if v:
            return v
        time.sleep(0.05)
    return predicate()


def runs(mask):
    """(first, last) index of each run of true values, inclusive."""
    out, start = [], None
    for i, v in enumerate(list(mask) + [False]):
        if v and start is None:
            start = i
        elif not v and start is not None:
            out.append((start, i - 1))
            start = None
    return out


def tabs_of(node):
    """The panels of every group of a docking layout tree, first to second."""
    if node is None:
        return []
    if "Tabs" in node:
        return [node["Tabs"]["panels"]]
    if "Stack" in node:
        return [[e["panel"] for e in node["Stack"]["entries"]]]
    split = node["Split"]
    return tabs_of(split["first"]) + tabs_of(split["second"])


def session_file(c, folder, name, how="session.save_copy"):
    """The session as its file holds it, written by `how` into folder/name
    ("session.save_as" also makes it the session's own file)."""
    path = os.path.join(folder, name)
    ok(c.command(how, path=path, replace=True), how)
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=ANSWER_PATIENCE)
        self.file = self.sock.makefile("rw", encoding="utf-8")
        self.next_id = 1

    def call(self, method, **params):
        self.next_id += 1
        self.file.write(json.dumps({"id": self.next_id, "method": method, "params": params}) + "\n")
        self.file.flush()
        reply = json.loads(self.file.readline())
        if reply.get("id") != self.next_id:
            raise RuntimeError(f"reply for another request: {reply}")
        return reply

    def command(self, cid, **params):
        return self.call("command", command=cid, params=params)

    def wait_for(self, predicate, seconds=PATIENCE):
        """Polls ui.inspect until `predicate` holds; synthetic input takes one
        event per frame, so it needs a few frames to land."""
        until = time.monotonic() + seconds
        while True:
            state = self.call("ui.inspect")["result"]
            if predicate(state) or time.monotonic() > until:
                return state
            time.sleep(0.05)


def control_port(proc):
    """The port a quorvane started with `--control 0` prints, or None when it
    ended without printing one."""
    for line in proc.stdout:
        if line.startswith("QUORVANE_CONTROL_PORT="):
            return int(line.strip().split("=", 1)[1])
    return None


class Picture:
    """A PNG as rows of RGB bytes, decoded by ffmpeg."""

    def __init__(self, path):
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height", "-of", "csv=p=0", path],
                               check=True, capture_output=True, text=True).stdout.strip().split(",")
        self.width, self.height = int(probe[0]), int(probe[1])
        self.raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                  check=True, capture_output=True).stdout

    def at(self, x, y):
        i = (int(y) * self.width + int(x)) * 3
        return tuple(self.raw[i:i + 3])


def screenshot(c, folder, name):
    """A "ui.screenshot" into folder/name, decoded."""
    path = os.path.join(folder, name)
    r = c.call("ui.screenshot", path=path)
    if not r["ok"]:
        raise RuntimeError(f"screenshot failed: {r}")
    return Picture(path)


def pixel(png_path, x, y):
    pic = Picture(png_path)
    return pic.at(x, y), pic.width, pic.height


def picture(c, folder, name):
    """The screenshot as an array of rows of RGB."""
    import numpy
    pic = screenshot(c, folder, name)
    return numpy.frombuffer(pic.raw, dtype=numpy.uint8).reshape(pic.height, pic.width, 3)


def box(mask):
    """(left, top, right, bottom) of the true pixels, inclusive, or None."""
    import numpy
    ys, xs = numpy.nonzero(mask)
    if len(xs) == 0:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max()), int(ys.max())


def colour_in(shot, win, colour, inset=4):
    """Mask of `colour` inside the window box (left, top, right, bottom),
    `inset` pixels in from its edges, everything else false: the window's
    rounded corners show what lies behind, where the main window's toolbar
    and rulers use the same accent colours."""
    import numpy
    mask = numpy.zeros(shot.shape[:2], dtype=bool)
    l, t, r, b = win[0] + inset, win[1] + inset, win[2] - inset, win[3] - inset
    if l <= r and t <= b:
        mask[t:b + 1, l:r + 1] = numpy.all(shot[t:b + 1, l:r + 1] == colour, axis=2)
    return mask


def lowest_band(shot, win, bottom, fill, inset):
    """[top, bottom, left] of the lowest band of rows that differ from `fill`,
    scanning up from row `bottom` of the window box (left, top, right,
    bottom); only the left half from `inset` pixels in is read, the resize
    grip sits in the bottom right corner. None when every row is `fill`."""
    import numpy
    band = None
    for yy in range(bottom, win[1], -1):
        row = shot[yy, win[0] + inset:(win[0] + win[2]) // 2]
        differs = numpy.any(row != fill, axis=1)
        if differs.any():
            if band is None:
                band = [yy, yy, win[0] + inset + int(numpy.nonzero(differs)[0].min())]
            band[0] = yy
        elif band is not None:
            break
    return band


def settle(c, frames=6):
    """Lets a few frames pass (auto-sized windows settle on their second)."""
    for _ in range(frames):
        c.call("ui.inspect")
        time.sleep(0.03)


def program_env(home, no_prefs=False, **extra):
    """The environment of a quorvane under test: the caller's without any
    QUORVANE_ variable or XDG base folder it may carry (a control port,
    "no settings", a log level, folders outside the test), HOME and the
    settings folder in `home`. `no_prefs`: no log file, settings neither read
    nor written. `extra` is set last."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("QUORVANE_")
           and k not in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "USERPROFILE")}
    env.update(HOME=home, QUORVANE_CONFIG_DIR=os.path.join(home, "config"))
    if no_prefs:
        env["QUORVANE_NO_PREFS"] = ""
    env.update(extra)
    return env


def start(quorvane, home, args, no_prefs=False, env=None):
    """quorvane started with `args` and "--control 0" in `program_env`
    (`env`: more variables), and a client on the port it prints. Raises when
    it prints none."""
    proc = subprocess.Popen([quorvane, *args, "--control", "0"], env=program_env(home, no_prefs, **(env or {})),
                            stdout=subprocess.PIPE, text=True)
    port = control_port(proc)
    if port is None:
        proc.wait()
        raise RuntimeError("no control port printed")
    return proc, Client(port)


def stop(proc, c, what="quorvane"):
    """Asks a running program to quit and checks that it ends with 0; one
    that will not end is killed."""
    if proc.poll() is not None:
        return
    check(c.call("app.quit")["ok"], "app.quit answers")
    try:
        code = proc.wait(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = None
    check(code == 0, f"{what} exits with 0 ({code})")


def on_wrapper_display():
    """Whether this runs on the display of tests/support/xvfb_run.sh, never
    an inherited one; says so when not."""
    if os.environ.get("QUORVANE_XVFB_DISPLAY") and os.environ.get("DISPLAY") == os.environ["QUORVANE_XVFB_DISPLAY"]:
        return True
    print("FAIL  no wrapper display: run under tests/support/xvfb_run.sh")
    return False


def keep_folder(prefix="quorvane-"):
    """The folder screenshots are kept in: sys.argv[2], or a new temporary one."""
    keep = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix=prefix + "shots-")
    os.makedirs(keep, exist_ok=True)
    return keep


def verdict(keep=None):
    """The script's exit status: 1 when a check failed."""
    if keep:
        print(f"screenshots in {keep}")
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    return 0


def run_program(args, body, prefix="quorvane-", no_prefs=False, env=None, shots=True):
    """Runs the program named by sys.argv[1] with `args` (see `start`) in a
    fresh temporary home and calls body(c, keep, home, proc); a program still
    running afterwards is asked to quit and must end with 0. The screenshots
    go to `keep_folder` (with `shots` false there are none: keep is None).
    `env` (more variables) may be a function of the
    home, for what has to be there before the program starts. Answers the
    script's exit status: 1 when a check failed or no port was printed."""
    quorvane = sys.argv[1]
    if not on_wrapper_display():
        return 1
    keep = keep_folder(prefix) if shots else None
    with tempfile.TemporaryDirectory(prefix=prefix + "home-") as home:
        try:
            proc, c = start(quorvane, home, args, no_prefs, env(home) if callable(env) else env)
        except RuntimeError as e:
            print(f"FAIL  {e}")
            return 1
        try:
            body(c, keep, home, proc)
        finally:
            stop(proc, c)
    return verdict(keep)
