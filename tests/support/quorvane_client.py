"""The control-connection client the end-to-end tests share: one request per
line, checks that report and go on, a pixel reader for screenshots, and the
port a started quorvane prints."""
import json
import os
import socket
import subprocess
import time

failures = []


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


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=95)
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

    def wait_for(self, predicate, seconds=15.0):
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


def settle(c, frames=6):
    """Lets a few frames pass (auto-sized windows settle on their second)."""
    for _ in range(frames):
        c.call("ui.inspect")
        time.sleep(0.03)


def run_program(args, body, prefix="quorvane-"):
    """Runs the program named by sys.argv[1] with `args` and "--control 0",
    HOME and its settings folder in a fresh temporary folder, and calls
    body(c, keep, home, proc); the program is asked to quit afterwards. The
    screenshots go to sys.argv[2], or to a new temporary folder. Answers the
    script's exit status: 1 when a check failed or no port was printed."""
    import os
    import subprocess
    import sys
    import tempfile
    quorvane = sys.argv[1]
    # Only the display of tests/support/xvfb_run.sh, never an inherited one.
    if not os.environ.get("QUORVANE_XVFB_DISPLAY") or os.environ.get("DISPLAY") != os.environ["QUORVANE_XVFB_DISPLAY"]:
        print("FAIL  no wrapper display: run under tests/support/xvfb_run.sh")
        return 1
    keep = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix=prefix + "shots-")
    os.makedirs(keep, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix=prefix + "home-") as home:
        env = dict(os.environ, HOME=home, QUORVANE_CONFIG_DIR=os.path.join(home, "config"))
        env.pop("QUORVANE_CONTROL_PORT", None)
        env.pop("QUORVANE_NO_PREFS", None)
        proc = subprocess.Popen([quorvane, *args, "--control", "0"], env=env, stdout=subprocess.PIPE, text=True)
        port = control_port(proc)
        if port is None:
            proc.wait()
            print("FAIL  no control port printed")
            return 1
        c = Client(port)
        try:
            body(c, keep, home, proc)
        finally:
            if proc.poll() is None:
                c.call("app.quit")
                try:
                    proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    proc.kill()
    print(f"screenshots in {keep}")
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0
