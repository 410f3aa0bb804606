"""The control-connection client the end-to-end tests share: one request per
line, checks that report and go on, a pixel reader for screenshots, and the
port a started quorvane prints."""
import json
import socket
import subprocess
import time

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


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


def pixel(png_path, x, y):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", png_path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", png_path],
                           check=True, capture_output=True, text=True).stdout.strip().split(",")
    width = int(probe[0])
    i = (y * width + x) * 3
    return tuple(raw[i:i + 3]), width, int(probe[1])
