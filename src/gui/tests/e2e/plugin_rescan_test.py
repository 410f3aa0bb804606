#!/usr/bin/python3
"""Plug-in rescans with hanging bundles in a running quorvane under Xvfb,
driven through three control connections, HOME a fresh temporary folder.

CLAP_PATH names a folder with the clean test gain bundle, six copies of a
bundle whose entry point hangs and two of one that first leaves a process
of its own session sleeping, then hangs; VST3_PATH one with the clean test
gain bundle and three hanging ones. "engine.clap_plugins" and
"engine.vst3_plugins" with "rescan" run on two connections at once; their
answers come only once the scans end. Meanwhile the third connection keeps
asking "ui.inspect" and for a screenshot: the answers keep coming, and the
status line shows "Scanning CLAP plug-ins: n of 9" with n growing. The
answers list the clean plug-ins and name every hanging bundle with its
reason, and no process of any scan outlives it.

Usage: plugin_rescan_test.py <quorvane> [folder to keep the screenshots in]

Every check runs; each failure is reported and the script exits 1 if any
check failed."""
import os
import re
import shutil
import sys
import threading
import time

from quorvane_client import Client, check, run_program, screenshot, wait_until

PROGRESS = re.compile(r"Scanning (CLAP|VST3) plug-ins: (\d+) of (\d+)")
# The reason the program gives a bundle that outlasted its own limit for one
# bundle. The hanging bundles never answer, so it is theirs on any machine;
# no wait here is bounded by that limit: the rescans' answers are waited for
# with the client's patience.
TIMEOUT = "the scan did not finish within 15 s"


def build_dir():
    # <build>/src/app/quorvane
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[1]))))


def copy(src, dst):
    if os.path.isdir(src):
        shutil.copytree(src, dst)
    else:
        shutil.copy2(src, dst)


def plugin_folders(home):
    """The two search folders: copies, so that every bundle is a binary of its
    own for the scan cache."""
    build = build_dir()
    clap_hostile = os.path.join(build, "src", "clap-host", "plugins", "hostile-bundles")
    vst3_hostile = os.path.join(build, "tests", "plugins", "hostile-bundles")
    clap = os.path.join(home, "plug-ins", "clap")
    vst3 = os.path.join(home, "plug-ins", "vst3")
    os.makedirs(clap)
    os.makedirs(vst3)
    copy(os.path.join(build, "src", "clap-host", "plugins", "bundles", "good", "clap_gain.clap"),
         os.path.join(clap, "clap_gain.clap"))
    for i in range(1, 7):
        copy(os.path.join(clap_hostile, "hostile_clap_2.clap"), os.path.join(clap, f"hang_{i}.clap"))
    for i in range(1, 3):
        copy(os.path.join(clap_hostile, "hostile_clap_7.clap"), os.path.join(clap, f"leave_{i}.clap"))
    copy(os.path.join(build, "tests", "plugins", "bundles", "good", "test_gain.vst3"),
         os.path.join(vst3, "test_gain.vst3"))
    for i in range(1, 4):
        copy(os.path.join(vst3_hostile, "hostile_vst3_2.vst3"), os.path.join(vst3, f"hang_{i}.vst3"))
    return {"CLAP_PATH": clap, "VST3_PATH": vst3, "XDG_CACHE_HOME": os.path.join(home, "cache")}


def processes_of(folder):
    """Processes whose command line names something in `folder`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if folder in line:
            found.append(f"{pid}: {line}")
    return found


def body(c, keep, home, proc):
    folders = os.path.join(home, "plug-ins")
    port = c.sock.getpeername()[1]
    replies = {}

    def rescan(command):
        replies[command] = Client(port).command(command, rescan=True, failures=True)

    workers = [threading.Thread(target=rescan, args=(cmd,)) for cmd in ("engine.clap_plugins", "engine.vst3_plugins")]
    started = time.monotonic()
    for w in workers:
        w.start()

    # An answer counts as given during a scan when a scanner process that ran
    # when it was asked still runs once it came: a window that waited for
    # the scans could give none, however fast or slow the machine.
    counts, inspected, during, shot, scanners = [], 0, 0, None, 0
    while any(w.is_alive() for w in workers):
        asked_while = set(processes_of(folders))
        r = c.call("ui.inspect")
        if not r.get("ok"):
            check(False, f"ui.inspect answers while scanning ({r.get('error')})")
            break
        inspected += 1
        during += bool(asked_while & set(processes_of(folders)))
        m = [x for x in PROGRESS.finditer(r["result"]["status"]) if x.group(1) == "CLAP"]
        if m:
            counts.append((int(m[0].group(2)), int(m[0].group(3))))
            if shot is None and keep and 0 < counts[-1][0] < counts[-1][1]:
                shot = screenshot(c, keep, "rescanning.png")
        scanners = max(scanners, len(processes_of(folders)))
        for w in workers:
            w.join(0.1)
    took = time.monotonic() - started

    check(during >= 2, f"ui.inspect answered while scans ran ({during} of {inspected} answers in {took:.0f} s)")
    check(len(counts) >= 2 and counts[-1][1] == 9, f"the status line shows the CLAP scan's progress ({counts[-3:]})")
    done = [d for d, _ in counts]
    check(done == sorted(done) and len(set(done)) >= 2, f"the progress grows ({sorted(set(done))})")
    check(shot is not None or not keep, "a screenshot was answered while the scan ran")
    check(scanners > 4, f"several bundles were scanned at once ({scanners} scanner processes seen at most)")

    clap = replies.get("engine.clap_plugins", {})
    check(clap.get("ok") is True, f"the CLAP rescan answers ({clap.get('error')})")
    result = clap.get("result") or {}
    names = [p["name"] for p in result.get("plugins", [])]
    check("Test Gain" in names and len(names) == len(set(names)), f"the clean CLAP bundle's plug-ins are listed ({names})")
    failures = {os.path.basename(f["path"]): f["reason"] for f in result.get("failures", [])}
    want = {f"hang_{i}.clap": TIMEOUT for i in range(1, 7)}
    want.update({f"leave_{i}.clap": TIMEOUT for i in range(1, 3)})
    check(failures == want, f"every hanging CLAP bundle is named with its reason ({failures})")

    vst3 = replies.get("engine.vst3_plugins", {})
    check(vst3.get("ok") is True, f"the VST3 rescan answers ({vst3.get('error')})")
    result = vst3.get("result") or {}
    names = [p["name"] for p in result.get("plugins", [])]
    check(names == ["Test Gain"], f"the clean VST3 plug-in is listed ({names})")
    failures = {os.path.basename(f["path"]): f["reason"] for f in result.get("failures", [])}
    check(failures == {f"hang_{i}.vst3": TIMEOUT for i in range(1, 4)},
          f"every hanging VST3 bundle is named with its reason ({failures})")

    # A killed process lingers a moment, longer on a loaded machine.
    wait_until(lambda: not processes_of(folders))
    left = processes_of(folders)
    check(left == [], f"no process of any scan is left ({left})")

    status = c.call("ui.inspect")["result"]["status"]
    check(not PROGRESS.search(status), f"the progress left the status line ({status!r})")
    if keep:
        screenshot(c, keep, "rescanned.png")


if __name__ == "__main__":
    sys.exit(run_program(["--no-audio"], body, prefix="quorvane-plugin-rescan-", env=plugin_folders))
