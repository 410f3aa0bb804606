#!/usr/bin/python3
"""Opening sessions whose sources need converting, in a running quorvane under
Xvfb, driven through two control connections, HOME a fresh temporary folder.

sox makes a five-minute 8 kHz FLAC; the program saves a session that plays it,
and the session file is then set to 192 kHz, so opening it converts the
source 24-fold. One connection opens it with "session.open", whose answer
comes only once the session is in place; meanwhile the other keeps asking
"ui.inspect" and for screenshots: the answers keep coming, the status line
reads "Opening Tone.swexel: n%" with n growing, and the old session stays
until the new one is ready.

Then a session at 768 kHz naming three silent four-channel 8 kHz FLACs,
whose audio would take 10.8 GiB once converted, is refused with its message
and the open session stays.

Usage: long_open_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import json
import os
import re
import subprocess
import sys
import threading

from quorvane_client import Client, check, ok, run_program, screenshot

PROGRESS = re.compile(r"Opening Tone\.swexel: (\d+)%")
REFUSAL = ": the session's audio would take 10.8 GiB at 768000 Hz, more than the 8 GiB a session may hold"


def sox(*args):
    subprocess.run(["sox", "-n", *args], check=True)


def rewrite(path, rate, sources, channels):
    """Sets the session file's rate and points its sources at `sources`: the
    first keeps the id its clip plays, the others get new ones."""
    with open(path) as f:
        doc = json.load(f)
    doc["sample_rate"] = rate
    first = doc["sources"][0]
    entries = []
    for i, p in enumerate(sources):
        entry = dict(first, path=p, channels=channels)
        if i > 0:
            entry["id"] = doc["next_id"]
            doc["next_id"] += 1
        entries.append(entry)
    doc["sources"] = entries
    with open(path, "w") as f:
        json.dump(doc, f, indent=2)


def body(c, keep, home, proc):
    tone = os.path.join(home, "tone.flac")
    sox("-r", "8000", "-c", "1", "-b", "16", tone, "synth", "300", "sine", "220")
    session = os.path.join(home, "Tone.swexel")
    ok(c.command("session.new", name="Tone", sample_rate=8000), "session.new")
    ok(c.command("file.import_audio", path=tone, at=0), "file.import_audio")
    ok(c.command("session.save_as", path=session), "session.save_as")
    rewrite(session, 192000, [tone], 1)
    ok(c.command("session.new", name="Before", sample_rate=48000), "session.new")

    opener = Client(c.sock.getpeername()[1])
    reply = {}

    def run_open():
        reply["answer"] = opener.command("session.open", path=session)

    worker = threading.Thread(target=run_open)
    worker.start()
    percents, inspected, names, shot = [], 0, set(), None
    while worker.is_alive():
        # The session first: while the status still shows the progress after
        # it, the session was not replaced when it was asked for.
        name = ok(c.call("session.inspect"), "session.inspect")["name"]
        r = c.call("ui.inspect")
        if not r.get("ok"):
            check(False, f"ui.inspect answers while opening ({r.get('error')})")
            break
        inspected += 1
        m = PROGRESS.search(r["result"]["status"])
        if m:
            percents.append(int(m.group(1)))
            names.add(name)
            if shot is None and 25 < percents[-1] < 100 and keep:
                shot = screenshot(c, keep, "opening.png")
        worker.join(0.05)
    worker.join()

    answer = reply.get("answer", {})
    check(answer.get("ok") is True, f"session.open answers ok ({answer.get('error')})")
    result = answer.get("result") or {}
    check(result.get("name") == "Tone" and result.get("missing") == [], f"the session opened whole ({result})")
    check(inspected >= 3 and len(percents) >= 2,
          f"ui.inspect answered {inspected} times during the opening, {len(percents)} with its progress")
    check(percents == sorted(percents) and len(set(percents)) >= 2,
          f"the progress grows: {percents[:3]} ... {percents[-3:]}")
    check(names == {"Before"}, f"the old session stays while the file is read ({names})")
    check(shot is not None or not keep, "a screenshot was answered while the opening converted")
    inspected_session = ok(c.call("session.inspect"), "session.inspect")
    check(inspected_session.get("sample_rate") == 192000, f"the session runs at 192 kHz ({inspected_session.get('sample_rate')})")
    status = ok(c.call("ui.inspect"), "ui.inspect")["status"]
    check(not PROGRESS.search(status), f"the progress left the status line ({status!r})")
    if keep:
        screenshot(c, keep, "opened.png")

    # Over the budget: refused, and the open session stays.
    bigs = []
    for i in range(1, 4):
        bigs.append(os.path.join(home, f"big{i}.flac"))
        sox("-r", "8000", "-c", "4", "-b", "16", bigs[-1], "trim", "0", "312.5")
    big = os.path.join(home, "Big.swexel")
    ok(c.command("session.save_copy", path=big), "session.save_copy")
    rewrite(big, 768000, bigs, 4)
    refused = c.command("session.open", path=big)
    check(refused.get("ok") is False and refused.get("error") == big + REFUSAL,
          f"the session over the budget is refused ({refused.get('error')})")
    status = ok(c.call("ui.inspect"), "ui.inspect")["status"]
    check(status == big + REFUSAL, f"the status line carries the refusal ({status!r})")
    check(ok(c.call("session.inspect"), "session.inspect")["name"] == "Tone", "the open session stays")
    if keep:
        screenshot(c, keep, "refused.png")


if __name__ == "__main__":
    sys.exit(run_program(["--no-audio"], body, prefix="quorvane-long-open-"))
