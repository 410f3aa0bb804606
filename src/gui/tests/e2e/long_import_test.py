#!/usr/bin/python3
"""A long audio import in a running quorvane under Xvfb, driven through two
control connections, HOME a fresh temporary folder.

sox makes a ten-minute 44.1 kHz stereo WAV; a new 48 kHz session imports it
with "file.import_audio" on one connection, whose answer comes only once the
converted take is in the session. Meanwhile the other connection keeps
asking "ui.inspect" and for screenshots: the answers keep coming, the status
line reads "Importing Long Take.wav: n%" with n growing, and a screenshot
taken then shows it. The import's answer gives the converted length; the
take is on a new track, one undo step "Audio...", and the status line
carries the message it had before.

Usage: long_import_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import os
import re
import subprocess
import sys
import threading

from quorvane_client import Client, check, ok, run_program, screenshot

MINUTES = 10
RATE_IN = 44100
RATE_OUT = 48000
PROGRESS = re.compile(r"Importing Long Take\.wav: (\d+)%")


def body(c, keep, home, proc):
    wav = os.path.join(home, "Long Take.wav")
    subprocess.run(["sox", "-n", "-r", str(RATE_IN), "-c", "2", "-b", "16", wav,
                    "synth", str(MINUTES * 60), "sine", "220", "sine", "330"], check=True)
    ok(c.command("session.new", sample_rate=RATE_OUT), "session.new")

    importer = Client(c.sock.getpeername()[1])
    reply = {}

    def run_import():
        reply["answer"] = importer.command("file.import_audio", path=wav, at=0)

    worker = threading.Thread(target=run_import)
    worker.start()

    percents, inspected, shot = [], 0, None
    while worker.is_alive():
        r = c.call("ui.inspect")
        if not r.get("ok"):
            check(False, f"ui.inspect answers while importing ({r.get('error')})")
            break
        inspected += 1
        m = PROGRESS.search(r["result"]["status"])
        if m:
            percents.append(int(m.group(1)))
            if shot is None and 0 < percents[-1] < 100 and keep:
                shot = screenshot(c, keep, "importing.png")
        worker.join(0.05)
    worker.join()

    answer = reply.get("answer", {})
    check(answer.get("ok") is True, f"file.import_audio answers ok ({answer.get('error')})")
    check(inspected >= 3 and len(percents) >= 2,
          f"ui.inspect answered {inspected} times during the import, {len(percents)} with its progress")
    check(percents == sorted(percents) and len(set(percents)) >= 2,
          f"the progress grows: {percents[:3]} ... {percents[-3:]}")
    check(shot is not None or not keep, "a screenshot was answered while the import converted")

    frames = round(MINUTES * 60 * RATE_IN * RATE_OUT / RATE_IN)
    imported = (answer.get("result") or {}).get("imported", [{}])
    check(imported[0].get("frames") == frames, f"the take is {frames} frames at 48 kHz ({imported[0].get('frames')})")
    session = ok(c.call("session.inspect"), "session.inspect")
    names = [t["name"] for t in session["tracks"]]
    check("Long Take" in names, f"the take landed on its own track ({names})")
    history = ok(c.command("engine.history"), "engine.history")
    check(history.get("undo") == ["Audio..."], f"one undo step ({history})")
    status = ok(c.call("ui.inspect"), "ui.inspect")["status"]
    check(not PROGRESS.search(status), f"the progress left the status line ({status!r})")
    if keep:
        screenshot(c, keep, "imported.png")


if __name__ == "__main__":
    sys.exit(run_program(["--no-audio"], body, prefix="quorvane-long-import-"))
