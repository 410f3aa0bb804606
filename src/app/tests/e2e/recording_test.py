#!/usr/bin/python3
"""Records in the running program on a JACK server of its own (dummy driver):
a small JACK client plays a known signal into the program's input port, a
mono audio track is armed and recorded through the control connection, and
the take, its clip, undo, save and reopen are checked; then the monitored
input is recorded from the program's output ports with jack_rec. The test
build of the program with its take limits lowered (quorvane-take-limits)
records a pass longer than a take file, and a pass that reaches the end of
the session's room. Last, a program started with --no-audio refuses to
record with the clear text.

Run under Xvfb: recording_test.py <quorvane> <quorvane_jack_signal> <quorvane-take-limits> [keep folder].
Every check runs; each failure is reported and the script exits 1 if any
check failed. With a keep folder, the screenshot of the Edit window and the
monitoring recordings are left there."""
import base64
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

import numpy

from quorvane_client import (PATIENCE, Client, check, control_port, failures, ok, on_wrapper_display, program_env,
                             screenshot, settle, wait_until)

RATE = 48000
SIGNAL_SECONDS = 30
RECORD_SECONDS = 3.0
PERIOD = 256  # frames a cycle of the test's server
# The JACK server the runs start; another fixed name where several people
# share a machine.
SERVER = os.environ.get("QUORVANE_REC_TEST_SERVER", "quorvane-rec-test")
INPUT_PORT = "quorvane-in:inport 0"
OUTPUT_PORTS = ["quorvane:outport 0", "quorvane:outport 1"]


def stop_all(procs, jackd):
    """Ends the run's clients, then its JACK server, each by its own pid."""
    for p in procs:
        if p.poll() is None:
            if p.stdin:
                p.stdin.close()
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    jackd.send_signal(signal.SIGTERM)
    try:
        jackd.wait(timeout=10)
    except subprocess.TimeoutExpired:
        jackd.kill()
        jackd.wait()


def jack_ports(env):
    r = subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True)
    return r.stdout.splitlines() if r.returncode == 0 else []


def read_float_wav(path):
    """The samples of a WAV as float32 frames × channels, converted by sox
    (an outside reader, so our own reader is not the judge of our own files)."""
    channels = int(subprocess.run(["soxi", "-c", path], check=True, capture_output=True, text=True).stdout)
    raw = subprocess.run(["sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-"],
                         check=True, capture_output=True).stdout
    return numpy.frombuffer(raw, dtype="<f4").reshape(-1, channels)


def align(signal_once, part):
    """The offset into the looping signal at which `part` lines up best, by
    cross-correlation, and the peak's share of the correlation energy."""
    looped = numpy.concatenate([signal_once, signal_once[:len(part)]]).astype(numpy.float64)
    n = 1 << int(numpy.ceil(numpy.log2(len(looped) + len(part))))
    corr = numpy.fft.irfft(numpy.fft.rfft(looped, n) * numpy.conj(numpy.fft.rfft(part.astype(numpy.float64), n)), n)
    corr = corr[:len(signal_once)]
    return int(numpy.argmax(corr))


def segment(signal_once, offset, length):
    idx = (numpy.arange(length) + offset) % len(signal_once)
    return signal_once[idx]


def track_by_name(c, name):
    for t in ok(c.command("session.inspect"), "session.inspect")["tracks"]:
        if t["name"] == name:
            return t
    return None


def source_path(c, source_id):
    for s in ok(c.command("session.inspect"), "session.inspect")["sources"]:
        if s["id"] == source_id:
            return s["path"]
    return None


def monitored(env, folder, name, seconds=1.5):
    """jack_rec of the program's output ports, as frames × 2, with sox's
    measure of it; the first and last quarter second are left out."""
    path = os.path.join(folder, name)
    subprocess.run(["jack_rec", "-f", path, "-d", str(seconds), "-b", "32"] + OUTPUT_PORTS, env=env, check=True,
                   capture_output=True, timeout=30)
    stat = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    rms = next((line.split(":")[1].strip() for line in stat.splitlines() if line.startswith("RMS     amplitude")),
               "?")
    frames = read_float_wav(path)
    return frames[RATE // 4:-RATE // 4], rms


def gain_and_correlation(signal_once, channel):
    offset = align(signal_once, channel)
    ref = segment(signal_once, offset, len(channel)).astype(numpy.float64)
    x = channel.astype(numpy.float64)
    gain = float(numpy.dot(x, ref) / numpy.dot(ref, ref))
    corr = float(numpy.corrcoef(x, ref)[0, 1]) if numpy.std(x) > 0 else 0.0
    return gain, corr


def recording_run(quorvane, player, home, keep):
    # A fixed name: a server that did not get to unregister (killed) leaves
    # its slot in JACK's registry, and only a server of the same name takes
    # it back; names of their own per run would use up the eight slots.
    server = SERVER
    env = program_env(home, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1", QUORVANE_NO_SYSTEM_FONTS="1")
    # Synchronous, with a long client timeout: on a loaded machine a late
    # client must not be skipped for a cycle, or the sent signal has gaps.
    jackd = subprocess.Popen(["jackd", "-S", "-t", "5000", "-n", server, "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs = []
    try:
        waited = subprocess.run(["jack_wait", "-s", server, "-w", "-t", str(int(PATIENCE))], env=env, capture_output=True)
        check(waited.returncode == 0, "the JACK dummy server runs")
        if waited.returncode != 0:
            return
        app = subprocess.Popen([quorvane, "--control", "0"], env=env, stdout=subprocess.PIPE, text=True)
        procs.append(app)
        port = control_port(app)
        check(port is not None, "the program prints its control port")
        if port is None:
            return
        c = Client(port)
        state = c.call("ui.inspect")["result"]
        check(state["audio_device"] not in (None, "No audio device (silent)"),
              f"the program plays through JACK ({state['audio_device']})")

        made = ok(c.command("track.new", format="mono", name="Vox"), "track.new")["tracks"]
        track_id = made[0]
        ok(c.command("mix.volume", tracks=[track_id], db=0.0), "mix.volume")
        ok(c.command("mix.record_arm", tracks=[track_id], value=True), "mix.record_arm")
        opened = wait_until(lambda: INPUT_PORT in jack_ports(env))
        check(opened, f"arming a track opens the input: {INPUT_PORT} exists")
        if not opened:
            return

        signal_file = os.path.join(home, "signal.f32")
        sender = subprocess.Popen([player, "qv-signal", signal_file, str(SIGNAL_SECONDS), INPUT_PORT], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(sender)
        check(sender.stdout.readline().strip() == "ready", "the signal client plays into the input port")
        sent = numpy.fromfile(signal_file, dtype="<f4")
        time.sleep(0.5)

        before = ok(c.command("session.inspect"), "session.inspect")
        record_start = before["selection"]["start"]
        clips_before = len(track_by_name(c, "Vox")["clips"])
        # The take's length is judged on the server's clock (the frames the
        # signal client played) at the moments the test itself saw: at least
        # from recording seen on to the stop asked, at most from the record
        # asked to the stop seen, so slow answers widen the window, and a
        # server behind the wall clock (a loaded machine) fails nothing.
        def played():
            sender.stdin.write("\n")
            sender.stdin.flush()
            return int(sender.stdout.readline())

        asked_record = played()
        ok(c.command("transport.record"), "transport.record")
        recording = wait_until(lambda: ok(c.command("transport.status"), "status").get("recording") is True)
        seen_recording = played()
        check(recording, "transport.record starts recording")
        time.sleep(RECORD_SECONDS)
        asked_stop = played()
        ok(c.command("transport.stop"), "transport.stop")
        wait_until(lambda: ok(c.command("transport.status"), "status").get("recording") is False)
        seen_stopped = played()
        status = c.wait_for(lambda s: s["status"].startswith("Recorded"))["status"]
        # Lost input would add "(… ms of input lost …)" to the notice.
        check(status == "Recorded 1 clip(s)", f"the status line reports one clip and no loss ({status!r})")

        vox = track_by_name(c, "Vox")
        new_clips = vox["clips"][clips_before:]
        check(len(vox["clips"]) == clips_before + 1, f"exactly one new clip on the track ({len(vox['clips'])})")
        if len(new_clips) != 1:
            return
        clip = new_clips[0]
        check(clip["start"] == record_start, f"the clip starts at the record start ({clip['start']} == {record_start})")
        take = source_path(c, clip["source"])
        check(take is not None and os.path.isfile(take), f"the take file exists ({take})")
        if not take or not os.path.isfile(take):
            return
        soxi = subprocess.run(["soxi", take], capture_output=True, text=True).stdout
        encoding = subprocess.run(["soxi", "-e", take], capture_output=True, text=True).stdout.strip()
        bits = subprocess.run(["soxi", "-b", take], capture_output=True, text=True).stdout.strip()
        print(soxi, flush=True)
        check(encoding == "Floating Point PCM" and bits == "32", f"soxi: 32-bit float ({bits} bit {encoding})")
        if keep:
            shutil.copy(take, os.path.join(keep, "take.wav"))
            shutil.copy(signal_file, os.path.join(keep, "signal.f32"))
        recorded = read_float_wav(take)[:, 0]
        # A period either side: the audio thread takes a start or a stop at
        # the next cycle, and the client's count moves a period at a time.
        shortest, longest = asked_stop - seen_recording - 2 * PERIOD, seen_stopped - asked_record + 2 * PERIOD
        check(shortest <= len(recorded) <= longest,
              f"the take lasts as long as recording ran ({shortest} <= {len(recorded)} <= {longest} frames)")
        check(clip["length"] == len(recorded), f"the clip covers the take ({clip['length']} == {len(recorded)})")
        # The take begins where the input stream was when recording was armed;
        # once lined up it is the sent signal, sample for sample.
        offset = align(sent, recorded)
        expected = segment(sent, offset, len(recorded))
        diff = float(numpy.max(numpy.abs(recorded - expected)))
        check(diff <= 1e-6, f"the take equals the sent signal from offset {offset} (largest difference {diff:g})")

        # One undo step takes the recording back, redo brings it again.
        ok(c.command("edit.undo"), "edit.undo")
        check(len(track_by_name(c, "Vox")["clips"]) == clips_before, "one undo removes the clip")
        ok(c.command("edit.redo"), "edit.redo")
        check(len(track_by_name(c, "Vox")["clips"]) == clips_before + 1, "redo puts it back")

        # The recorded waveform in the Edit window.
        ok(c.command("window.edit"), "window.edit")
        c.command("view.zoom_fit")
        time.sleep(0.5)
        shot = c.call("ui.screenshot")
        check(shot["ok"], "ui.screenshot answers")
        if shot["ok"] and keep:
            with open(os.path.join(keep, "edit_window_take.png"), "wb") as f:
                f.write(base64.b64decode(shot["result"]["png_base64"]))

        # Saved and opened again, the clip and its audio are still there.
        song = os.path.join(home, "songs", "Take Test", "Take Test.swexel")
        os.makedirs(os.path.dirname(song))
        ok(c.command("session.save_as", path=song), "session.save_as")
        ok(c.command("session.open", path=song), "session.open")
        reopened = track_by_name(c, "Vox")
        again = [k for k in (reopened["clips"] if reopened else []) if k["start"] == clip["start"]]
        check(len(again) == 1 and again[0]["length"] == clip["length"],
              "after save and open the clip is on the track with its length")
        if len(again) == 1:
            path = source_path(c, again[0]["source"])
            if path and not os.path.isabs(path):
                path = os.path.join(os.path.dirname(song), path)
            check(path is not None and os.path.isfile(path), f"its source file is there ({path})")
            if path and os.path.isfile(path):
                back = read_float_wav(path)[:, 0]
                check(len(back) == len(recorded) and numpy.array_equal(back, recorded),
                      "its audio is the recorded take")

        # Monitoring: with the track armed and its input monitored, the
        # output carries the input through the strip, at the fader's gain.
        ok(c.command("session.open", path=song), "session.open")
        vox = track_by_name(c, "Vox")
        ok(c.command("mix.record_arm", tracks=[vox["id"]], value=True), "mix.record_arm")
        ok(c.command("mix.input_monitor", tracks=[vox["id"]], value=True), "mix.input_monitor")
        wait_until(lambda: INPUT_PORT in jack_ports(env))
        subprocess.run(["jack_connect", "qv-signal:out", INPUT_PORT], env=env, capture_output=True)
        folder = keep or home
        time.sleep(1.0)
        gains = {}
        for db in (0.0, -6.0):
            ok(c.command("mix.volume", tracks=[vox["id"]], db=db), "mix.volume")
            # The new level goes to the audio thread at the end of the frame
            # that ran the command: a few frames on, the capture hears only it.
            settle(c)
            frames, rms = monitored(env, folder, f"monitor_{int(-db)}db.wav")
            gain, corr = gain_and_correlation(sent, frames[:, 0])
            gains[db] = gain
            print(f"monitoring at {db:+.0f} dB: sox RMS {rms}, gain {gain:.4f}, correlation {corr:.6f}", flush=True)
            check(corr > 0.99, f"monitored output correlates with the input at {db:+.0f} dB ({corr:.6f})")
        ratio = gains[-6.0] / gains[0.0] if gains[0.0] else 0.0
        check(abs(ratio - 10 ** (-6 / 20)) < 0.01, f"the fader scales the monitored input (-6 dB gives {ratio:.4f})")

        # A saved session records into the "Audio Files" folder beside its file.
        ok(c.command("transport.record"), "transport.record")
        wait_until(lambda: ok(c.command("transport.status"), "status").get("recording") is True)
        time.sleep(1.0)
        ok(c.command("transport.stop"), "transport.stop")
        # The status line may still show the first pass's notice: wait for the clip.
        def new_take():
            if len(again) != 1:
                return []
            return [k for k in track_by_name(c, "Vox")["clips"] if k.get("source") != again[0]["source"]]
        wait_until(lambda: len(new_take()) > 0)
        second = new_take()
        path = source_path(c, second[0]["source"]) if len(second) == 1 else None
        if path and not os.path.isabs(path):
            path = os.path.join(os.path.dirname(song), path)
        check(path is not None and os.path.dirname(path) == os.path.join(os.path.dirname(song), "Audio Files")
              and os.path.isfile(path), f"a take of the saved session is in its Audio Files folder ({path})")

        # A pipe put in the take's place while it records is not read when
        # recording stops (nobody writes it: reading it would never end), and
        # the take is not lost: it is kept beside it under another name.
        audio_files = os.path.join(os.path.dirname(song), "Audio Files")
        before_pass = set(os.listdir(audio_files))
        sources_before = len(ok(c.command("session.inspect"), "session.inspect")["sources"])
        ok(c.command("transport.record"), "transport.record")
        wait_until(lambda: ok(c.command("transport.status"), "status").get("recording") is True)
        made = wait_until(lambda: len(set(os.listdir(audio_files)) - before_pass) == 1)
        check(made, "the third pass's take file is made")
        if made:
            take_name = (set(os.listdir(audio_files)) - before_pass).pop()
            taken = os.path.join(audio_files, take_name)
            os.rename(taken, taken + ".moved")
            os.mkfifo(taken)
            time.sleep(0.5)
            ok(c.command("transport.stop"), "transport.stop")
            stopped = wait_until(lambda: ok(c.command("transport.status"), "status").get("recording") is False)
            check(stopped, "the pass with a pipe in its take's place stops")
            status = c.wait_for(lambda s: s["status"] == "Recorded 1 clip(s)")["status"]
            check(status == "Recorded 1 clip(s)", f"the take whose name a pipe took is kept ({status!r})")
            after = ok(c.command("session.inspect"), "session.inspect")["sources"]
            kept = taken[:-len(".wav")] + "_kept.wav"
            check(len(after) == sources_before + 1 and after[-1]["path"] == kept,
                  f"its source is the take under a name of its own ({after[-1]['path'] if after else None})")
            check(os.path.isfile(kept) and os.path.samefile(kept, taken + ".moved"),
                  "the kept take is the file that was recorded")
            check(stat.S_ISFIFO(os.lstat(taken).st_mode), "the pipe is left as it was")
            os.unlink(taken)

        ok(c.command("mix.input_monitor", tracks=[vox["id"]], value=False), "mix.input_monitor")
        ok(c.command("mix.record_arm", tracks=[vox["id"]], value=False), "mix.record_arm")
        time.sleep(0.3)
        frames, rms = monitored(env, folder, "disarmed.wav")
        peak = float(numpy.max(numpy.abs(frames))) if len(frames) else 1.0
        print(f"disarmed: sox RMS {rms}, peak {peak:g}", flush=True)
        check(peak == 0.0, f"disarmed, the output carries none of the input (peak {peak:g})")

        check(c.call("app.quit")["ok"], "app.quit answers")
        check(app.wait(timeout=PATIENCE) == 0, "the program exits with 0")
    finally:
        stop_all(procs, jackd)


def long_pass_run(limits, player, home, keep):
    """A pass longer than one take file may be, with the file limit of the
    test build lowered to half a second of mono: the pass goes on in next files,
    every one of them a clip of the same pass, one after another, all in one
    undo step, and together they are the sent signal without a gap."""
    server = SERVER
    file_samples = RATE // 2
    env = program_env(home, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1", QUORVANE_NO_SYSTEM_FONTS="1",
                      QUORVANE_CONFIG_DIR=os.path.join(home, "config-long"))
    jackd = subprocess.Popen(["jackd", "-S", "-t", "5000", "-n", server, "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs = []
    try:
        waited = subprocess.run(["jack_wait", "-s", server, "-w", "-t", str(int(PATIENCE))], env=env, capture_output=True)
        check(waited.returncode == 0, "long pass: the JACK dummy server runs")
        if waited.returncode != 0:
            return
        app = subprocess.Popen([limits, str(file_samples), "0", "--control", "0"], env=env, stdout=subprocess.PIPE,
                               text=True)
        procs.append(app)
        port = control_port(app)
        check(port is not None, "long pass: the program prints its control port")
        if port is None:
            return
        c = Client(port)
        track_id = ok(c.command("track.new", format="mono", name="Long"), "track.new")["tracks"][0]
        ok(c.command("mix.record_arm", tracks=[track_id], value=True), "mix.record_arm")
        if not wait_until(lambda: INPUT_PORT in jack_ports(env)):
            check(False, f"long pass: arming opens the input ({INPUT_PORT})")
            return
        signal_file = os.path.join(home, "signal-long.f32")
        sender = subprocess.Popen([player, "qv-signal", signal_file, str(SIGNAL_SECONDS), INPUT_PORT], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(sender)
        check(sender.stdout.readline().strip() == "ready", "long pass: the signal client plays into the input port")
        sent = numpy.fromfile(signal_file, dtype="<f4")
        time.sleep(0.5)
        ok(c.command("transport.record"), "transport.record")
        started = c.wait_for(lambda s: s["status"].startswith("Recording: the session has room for"))["status"]
        check(started.startswith("Recording: the session has room for"),
              f"long pass: the room left is told as the pass starts ({started!r})")
        time.sleep(2.3)
        ok(c.command("transport.stop"), "transport.stop")
        status = c.wait_for(lambda s: s["status"].startswith("Recorded"))["status"]
        clips = sorted(track_by_name(c, "Long")["clips"], key=lambda k: k["start"])
        print(f"long pass: {status}; clips {[(k['start'], k['length']) for k in clips]}", flush=True)
        check(status == f"Recorded {len(clips)} clip(s)" and len(clips) >= 4,
              f"long pass: the pass comes back as several clips ({status!r})")
        contiguous = all(a["start"] + a["length"] == b["start"] for a, b in zip(clips, clips[1:]))
        check(contiguous, "long pass: each clip starts where the one before ends")
        whole = []
        for k in clips:
            path = source_path(c, k["source"])
            frames = read_float_wav(path)[:, 0] if path and os.path.isfile(path) else numpy.zeros(0, "<f4")
            sox_len = subprocess.run(["soxi", "-s", path], capture_output=True, text=True).stdout.strip()
            print(f"  {os.path.basename(path)}: soxi {sox_len} samples", flush=True)
            check(0 < len(frames) <= file_samples and len(frames) == k["length"],
                  f"long pass: {os.path.basename(path)} holds {len(frames)} frames, at most {file_samples}")
            whole.append(frames)
            if keep and path:
                shutil.copy(path, os.path.join(keep, "long-" + os.path.basename(path)))
        names = [os.path.basename(source_path(c, k["source"])) for k in clips]
        check(names[1:] == [names[0][:-len(".wav")] + f"-{n}.wav" for n in range(2, len(names) + 1)],
              f"long pass: the files continue the first one's name ({names})")
        if keep:
            ok(c.command("window.edit"), "window.edit")
            c.command("view.zoom_fit")
            settle(c)
            shot = c.call("ui.screenshot")
            if shot["ok"]:
                with open(os.path.join(keep, "edit_window_long_pass.png"), "wb") as f:
                    f.write(base64.b64decode(shot["result"]["png_base64"]))
        recorded = numpy.concatenate(whole)
        offset = align(sent, recorded)
        diff = float(numpy.max(numpy.abs(recorded - segment(sent, offset, len(recorded)))))
        check(diff <= 1e-6, f"long pass: the files together are the sent signal (largest difference {diff:g})")
        ok(c.command("edit.undo"), "edit.undo")
        check(len(track_by_name(c, "Long")["clips"]) == 0, "long pass: one undo takes every clip of the pass")
        check(c.call("app.quit")["ok"], "long pass: app.quit answers")
        check(app.wait(timeout=PATIENCE) == 0, "long pass: the program exits with 0")
    finally:
        stop_all(procs, jackd)


def session_full_run(limits, player, home, keep):
    """A pass that reaches the end of the session's room, lowered in the test
    build to two seconds of mono: the warning is shown from the start and
    stays, the pass ends by itself at that very sample (record off, the take
    added as at Stop, one undo step), and the message of the end stays on the
    status line over later messages until it is clicked away."""
    server = SERVER
    pass_frames = 2 * RATE
    env = program_env(home, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1", QUORVANE_NO_SYSTEM_FONTS="1",
                      QUORVANE_CONFIG_DIR=os.path.join(home, "config-full"))
    jackd = subprocess.Popen(["jackd", "-S", "-t", "5000", "-n", server, "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs = []
    try:
        waited = subprocess.run(["jack_wait", "-s", server, "-w", "-t", str(int(PATIENCE))], env=env, capture_output=True)
        check(waited.returncode == 0, "full session: the JACK dummy server runs")
        if waited.returncode != 0:
            return
        app = subprocess.Popen([limits, "0", str(pass_frames), "--control", "0"], env=env, stdout=subprocess.PIPE,
                               text=True)
        procs.append(app)
        port = control_port(app)
        check(port is not None, "full session: the program prints its control port")
        if port is None:
            return
        c = Client(port)
        track_id = ok(c.command("track.new", format="mono", name="Full"), "track.new")["tracks"][0]
        ok(c.command("mix.record_arm", tracks=[track_id], value=True), "mix.record_arm")
        if not wait_until(lambda: INPUT_PORT in jack_ports(env)):
            check(False, f"full session: arming opens the input ({INPUT_PORT})")
            return
        signal_file = os.path.join(home, "signal-full.f32")
        sender = subprocess.Popen([player, "qv-signal", signal_file, str(SIGNAL_SECONDS), INPUT_PORT], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(sender)
        check(sender.stdout.readline().strip() == "ready", "full session: the signal client plays into the input port")
        sent = numpy.fromfile(signal_file, dtype="<f4")
        time.sleep(0.5)
        record_start = ok(c.command("session.inspect"), "session.inspect")["selection"]["start"]

        ok(c.command("transport.record"), "transport.record")
        warned = c.wait_for(lambda s: (s.get("notice") or "").startswith("Recording stops in"), seconds=10)
        check(warned.get("notice") in (f"Recording stops in {n} s: the session can hold no more audio" for n in (1, 2)),
              f"full session: the warning of the end is pinned as the pass starts ({warned.get('notice')!r})")
        # No stop is asked: the pass ends by itself where the session is full.
        ended = wait_until(lambda: ok(c.command("transport.status"), "status").get("recording") is False,
                           seconds=20)
        check(ended, "full session: the pass ends by itself")
        transport = ok(c.command("transport.status"), "transport.status")
        check(transport.get("playing") is False, "full session: the transport stops with it")
        message = ("Recorded 1 clip(s) (the takes stopped after 0:00:02: the session can hold no more audio)")
        state = c.wait_for(lambda s: s.get("notice") == message, seconds=10)
        check(state.get("notice") == message and state["status"] == message,
              f"full session: the end is told and pinned ({state.get('notice')!r}, {state['status']!r})")

        clips = track_by_name(c, "Full")["clips"]
        check(len(clips) == 1, f"full session: the take is added as at Stop ({len(clips)} clip(s))")
        if len(clips) == 1:
            clip = clips[0]
            path = source_path(c, clip["source"])
            sox_len = subprocess.run(["soxi", "-s", path], capture_output=True, text=True).stdout.strip()
            recorded = read_float_wav(path)[:, 0]
            print(f"full session: {os.path.basename(path)}: soxi {sox_len} samples, clip {clip['start']}+"
                  f"{clip['length']}", flush=True)
            check(sox_len == str(pass_frames) and len(recorded) == pass_frames and clip["length"] == pass_frames,
                  f"full session: record goes off at the limit's sample (soxi {sox_len}, clip {clip['length']}, "
                  f"limit {pass_frames})")
            check(clip["start"] == record_start, f"full session: the clip starts at the record start ({clip['start']})")
            offset = align(sent, recorded)
            diff = float(numpy.max(numpy.abs(recorded - segment(sent, offset, len(recorded)))))
            check(diff <= 1e-6, f"full session: the take is the sent signal (largest difference {diff:g})")
            if keep:
                shutil.copy(path, os.path.join(keep, "full-" + os.path.basename(path)))
        ok(c.command("edit.undo"), "edit.undo")
        check(len(track_by_name(c, "Full")["clips"]) == 0, "full session: one undo takes the pass back")
        ok(c.command("edit.redo"), "edit.redo")
        check(len(track_by_name(c, "Full")["clips"]) == 1, "full session: redo brings it again")

        # A later message replaces the status, not the pinned notice.
        ok(c.command("mix.record_arm", tracks=[track_id], value=False), "mix.record_arm")
        ok(c.command("transport.record"), "transport.record")
        later = c.wait_for(lambda s: s["status"].startswith("Record-enable a track first"), seconds=10)
        check(later["status"].startswith("Record-enable a track first") and later.get("notice") == message,
              f"full session: a later message leaves the notice in view ({later['status']!r}, {later.get('notice')!r})")
        ok(c.command("window.edit"), "window.edit")
        settle(c)
        folder = keep or home
        # The status line is the window's bottom strip, 22 points high; the
        # pinned notice is drawn on its own fill at its left end.
        NOTICE_FILL = (120, 78, 12)
        pic = screenshot(c, folder, "edit_window_session_full.png")
        bottom = pic.height - 11
        check(pic.at(8, bottom) == NOTICE_FILL,
              f"full session: the status line shows the pinned notice ({pic.at(8, bottom)})")
        # Clicked on, the notice goes and the latest status shows.
        c.call("ui.click", x=60, y=bottom)
        gone = c.wait_for(lambda s: s.get("notice") is None, seconds=10)
        check(gone.get("notice") is None and gone["status"].startswith("Record-enable a track first"),
              f"full session: a click on the status line dismisses the notice ({gone.get('notice')!r})")
        settle(c)
        pic = screenshot(c, folder, "edit_window_notice_dismissed.png")
        check(pic.at(8, bottom) != NOTICE_FILL, f"full session: the notice is no longer drawn ({pic.at(8, bottom)})")
        check(c.call("app.quit")["ok"], "full session: app.quit answers")
        check(app.wait(timeout=PATIENCE) == 0, "full session: the program exits with 0")
    finally:
        stop_all(procs, jackd)


def no_audio_run(quorvane, home):
    """Without audio, arming answers the clear text and nothing else changes."""
    env = program_env(home, QUORVANE_CONFIG_DIR=os.path.join(home, "config-silent"), QUORVANE_NO_SYSTEM_FONTS="1")
    app = subprocess.Popen([quorvane, "--no-audio", "--control", "0"], env=env, stdout=subprocess.PIPE, text=True)
    try:
        port = control_port(app)
        check(port is not None, "--no-audio: the program prints its control port")
        if port is None:
            return
        c = Client(port)
        track_id = ok(c.command("track.new", format="mono", name="Vox"), "track.new")["tracks"][0]
        ok(c.command("mix.record_arm", tracks=[track_id], value=True), "mix.record_arm")
        before = ok(c.command("session.inspect"), "session.inspect")
        ok(c.command("transport.record"), "transport.record")
        state = c.wait_for(lambda s: s["status"].startswith("Cannot record"))
        check(state["status"] == "Cannot record: no audio input device",
              f"--no-audio: the status line says {state['status']!r}")
        transport = ok(c.command("transport.status"), "transport.status")
        check(transport.get("recording") is False and transport.get("playing") is False,
              "--no-audio: the transport neither records nor plays")
        after = ok(c.command("session.inspect"), "session.inspect")
        check(after == before, "--no-audio: the session did not change")
        check(c.call("app.quit")["ok"], "--no-audio: app.quit answers")
        app.wait(timeout=30)
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()


def main():
    quorvane, player, limits = sys.argv[1], sys.argv[2], sys.argv[3]
    keep = sys.argv[4] if len(sys.argv) > 4 else None
    if not on_wrapper_display():
        return 1
    for tool in ("jackd", "jack_wait", "jack_lsp", "jack_rec", "jack_connect", "sox", "soxi"):
        if shutil.which(tool) is None:
            print(f"FAIL  {tool} is not installed", flush=True)
            return 1
    if keep:
        os.makedirs(keep, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="quorvane-rec-") as home:
        recording_run(quorvane, player, home, keep)
        long_pass_run(limits, player, home, keep)
        session_full_run(limits, player, home, keep)
        no_audio_run(quorvane, home)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
