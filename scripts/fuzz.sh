#!/usr/bin/env bash
# Builds the libraries once more with clang for libFuzzer (ASan+UBSan), links the
# fuzz targets against them and runs each for a while.
# Seeds come from small movies, streams and audio files made with ffmpeg at run time,
# and from a few docking layouts, settings and sessions written below.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
seconds="${1:-${QUORVANE_FUZZ_SECONDS:-60}}"
# A fixed seed makes a CI run repeatable: a finding shows up again on the same tree.
# Set QUORVANE_FUZZ_SEED=0 for a fresh random seed when fuzzing by hand.
seed="${QUORVANE_FUZZ_SEED:-1}"

export CCACHE_BASEDIR="$here"
build="${QUORVANE_FUZZ_BUILD_DIR:-$here/build-fuzz}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# Only the areas up to the last one a target feeds (the order lets a build stop anywhere).
areas="base;log;json;time;midi;audio-io;model;dsp;video;engine;mix;playback;plugin-host;vst3-host;clap-host;au-host;imx;docking;docking/surface;gui;app"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON -DQUORVANE_BENCH=OFF -DQUORVANE_AREAS="$areas" \
    "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${QUORVANE_JOBS:-$(nproc)}" --target quorvane_fuzz
# The rest of the tree (test programs, the program) builds here too, so clang
# keeps compiling every library and test; ./test.sh runs them from the g++ build.
if [ "${QUORVANE_FUZZ_ONLY:-0}" != 1 ]; then
    cmake --build "$build" -j "${QUORVANE_JOBS:-$(nproc)}"
fi
build="$build/fuzz"

seeds="$(mktemp -d)"
trap 'rm -rf "$seeds"' EXIT
mkdir -p "$seeds/demux" "$seeds/h264" "$seeds/h264dec" "$seeds/prores" "$seeds/audio" "$seeds/docking" "$seeds/session" \
    "$seeds/smf" "$seeds/control" "$seeds/params" "$seeds/commands" "$seeds/vst3" "$seeds/clipgroup" "$seeds/ids" \
    "$seeds/preset" "$seeds/readout" "$seeds/grid"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v libx264 -profile:v high -pix_fmt yuv420p "$seeds/demux/high.mp4"
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v libx264 -pix_fmt yuv420p -movflags frag_keyframe+empty_moov "$seeds/demux/frag.mp4"
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.3 -c:v prores_ks -profile:v 2 "$seeds/demux/prores.mov"
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.3 -c:v mjpeg "$seeds/demux/mjpeg.mov"
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v libx264 -pix_fmt yuv420p -profile:v baseline -f h264 "$seeds/h264/baseline.h264"
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v libx264 -pix_fmt yuv420p -profile:v high -x264-params cqm=jvt:b-pyramid=normal -f h264 "$seeds/h264/high.h264"
# Decoder seeds: small intra CAVLC streams (4x4 and 16x16 prediction, 8x8 transform with a
# scaling matrix, several slices, I_PCM).
intra=(-f lavfi -i testsrc=size=48x32:rate=10 -frames:v 2 -pix_fmt yuv420p -c:v libx264 -g 1 -bf 0)
ff "${intra[@]}" -profile:v baseline -f h264 "$seeds/h264dec/baseline.h264"
ff "${intra[@]}" -profile:v baseline -x264-params slices=2:constrained-intra=1:deblock=-2,-1 -f h264 "$seeds/h264dec/slices.h264"
ff "${intra[@]}" -profile:v high -coder 0 -x264-params 8x8dct=1:cqm=jvt:chroma-qp-offset=4 -f h264 "$seeds/h264dec/high.h264"
ff -f lavfi -i "nullsrc=size=32x32:rate=10,geq=random(1)*255:128:128" -frames:v 1 -pix_fmt yuv420p -c:v libx264 -g 1 \
    -profile:v high -coder 0 -qp 1 -x264-params psy-rd=0,0:subme=10:trellis=0:aq-mode=0 -f h264 "$seeds/h264dec/pcm.h264"
# P and B pictures: several references and every partition, explicit weights, B pyramids with
# implicit weights and temporal or spatial direct; then the hand-written streams of the H.264
# tests (P_8x8ref0, explicit B weights, direct without 8x8 inference, long-term references).
inter=(-f lavfi -i "testsrc2=size=48x32:rate=10,scroll=horizontal=0.05:vertical=0.03" -frames:v 5 -pix_fmt yuv420p -c:v libx264)
ff "${inter[@]}" -profile:v baseline -refs 3 -x264-params partitions=all -f h264 "$seeds/h264dec/p.h264"
ff "${inter[@]}" -profile:v main -coder 0 -bf 2 -x264-params weightp=2:b-pyramid=normal:weightb=1:direct=temporal -f h264 "$seeds/h264dec/b_temporal.h264"
ff "${inter[@]}" -profile:v high -coder 0 -bf 2 -x264-params 8x8dct=1:direct=spatial:ref=2 -f h264 "$seeds/h264dec/b_spatial.h264"
# CABAC: intra with I_PCM, P and B pyramids with every partition, the 8x8 transform with a
# scaling matrix; then streams the decoder refuses (interlaced, 4:2:2, 4:4:4, 10-bit, lossless).
cabac=(-f lavfi -i "testsrc2=size=48x32:rate=10,scroll=horizontal=0.05:vertical=0.03,noise=alls=10:allf=t" -frames:v 6 -pix_fmt yuv420p -c:v libx264 -coder 1)
ff "${intra[@]}" -profile:v main -coder 1 -f h264 "$seeds/h264dec/cabac_intra.h264"
ff -f lavfi -i "nullsrc=size=32x32:rate=10,geq=random(1)*255:128:128" -frames:v 1 -pix_fmt yuv420p -c:v libx264 -g 1 \
    -profile:v high -coder 1 -qp 1 -x264-params psy-rd=0,0:subme=10:trellis=0:aq-mode=0 -f h264 "$seeds/h264dec/cabac_pcm.h264"
ff "${cabac[@]}" -profile:v main -bf 3 -refs 3 -x264-params b-pyramid=normal:weightb=1:weightp=2:partitions=all:direct=temporal -f h264 "$seeds/h264dec/cabac_b_pyramid.h264"
ff "${cabac[@]}" -profile:v high -bf 2 -x264-params 8x8dct=1:cqm=jvt:direct=spatial:slices=2 -f h264 "$seeds/h264dec/cabac_8x8.h264"
refused=(-f lavfi -i testsrc=size=48x32:rate=10 -frames:v 2 -c:v libx264)
ff "${refused[@]}" -pix_fmt yuv420p -x264-params interlaced=1 -f h264 "$seeds/h264dec/refused_interlaced.h264"
ff "${refused[@]}" -pix_fmt yuv422p -f h264 "$seeds/h264dec/refused_422.h264"
ff "${refused[@]}" -pix_fmt yuv444p -f h264 "$seeds/h264dec/refused_444.h264"
ff "${refused[@]}" -pix_fmt yuv420p10le -f h264 "$seeds/h264dec/refused_10bit.h264"
ff "${refused[@]}" -pix_fmt yuv444p -qp 0 -f h264 "$seeds/h264dec/refused_lossless.h264"
cp fuzz/seeds/h264dec/*.h264 "$seeds/h264dec/"
# ProRes seeds: single small frames of both encoders, with alpha and fields.
pr() { local name="$1" fmt="$2"; shift 2; ff -f lavfi -i "testsrc2=size=64x48:rate=10,format=$fmt" -frames:v 1 -map 0:v "$@" -f data "$seeds/prores/$name.bin"; }
pr ks_hq yuv422p10le -c:v prores_ks -profile:v 3 -mbs_per_slice 2
pr ks_4444_alpha yuva444p10le -c:v prores_ks -profile:v 4 -alpha_bits 16
pr ks_interlaced yuv422p10le -c:v prores_ks -profile:v 0 -flags +ildct -top 0
pr aw_proxy yuv422p10le -c:v prores_aw -profile:v 0
pr aw_4444_alpha yuva444p10le -c:v prores_aw -profile:v 4
tone=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.02")
ff "${tone[@]}" -ac 2 -c:a pcm_u8 "$seeds/audio/u8.wav"
ff "${tone[@]}" -ac 6 -c:a pcm_s24le "$seeds/audio/s24-6ch.wav"
ff "${tone[@]}" -c:a pcm_s32le -rf64 always "$seeds/audio/s32-rf64.wav"
ff "${tone[@]}" -c:a pcm_f64le "$seeds/audio/f64.wav"
ff "${tone[@]}" -c:a adpcm_ms -write_bext 1 -metadata description=seed "$seeds/audio/adpcm-bext.wav"
ff "${tone[@]}" -c:a pcm_s16be "$seeds/audio/s16.aiff"
ff "${tone[@]}" -c:a pcm_s16le -f aiff "$seeds/audio/sowt.aifc"
ff "${tone[@]}" -c:a pcm_f32be -f aiff "$seeds/audio/fl32.aifc"
ff "${tone[@]}" -c:a adpcm_ima_qt -f aiff "$seeds/audio/ima4.aifc"
# Docking seeds: a layout followed by edits, a workspace with hidden panels, settings.
printf '%s' '[{"root":{"Split":{"axis":"Vertical","size":{"FixedSecond":346.0},"first":{"Split":{"axis":"Horizontal","size":{"FixedFirst":168.0},"first":{"Stack":{"entries":[{"panel":"tracks","open":false,"height":40.0},{"panel":"history","open":true,"height":null}]}},"second":{"Tabs":{"panels":["canvas"],"active":0}}}},"second":{"Tabs":{"panels":["midi","clips"],"active":1}}}},"floating":[{"panels":["memory"],"active":0,"rect":[160.0,120.0,480.0,280.0]}]},{"Move":{"panel":"clips","anchor":"canvas","placement":{"Split":"Right"}}},{"Float":{"panel":"midi","rect":[1,2,300,200]}},{"Close":{"panel":"tracks"}},{"Open":{"panel":"tracks","anchor":"memory"}},{"OpenAt":{"panel":"tracks","anchor":"history","placement":{"Tab":{"before":"history"}}}},{"ResizeSplit":{"path":[false],"size":{"Ratio":0.25}}},{"ResizeStack":{"panel":"history","height":12.5}}]' >"$seeds/docking/edits.json"
printf '%s' '{"layout":{"root":{"Split":{"axis":"Horizontal","size":{"FixedFirst":168.0},"first":{"Tabs":{"panels":["tracks"],"active":0}},"second":{"Tabs":{"panels":["canvas"],"active":0}}}},"floating":[{"panels":["memory"],"active":0,"rect":[160.0,120.0,480.0,280.0]}]},"hidden":[["clips",{"floating":null,"anchor":"canvas","placement":{"Split":"Right"},"size":{"FixedSecond":230.0},"stack":[false,12.5],"sibling":["canvas"]}]]}' >"$seeds/docking/workspace.json"
printf '%s' '{"docking":{"hidden":[["memory",{"floating":[160,120,480,280],"placement":{"Tab":{}}}]]},"window":"Mix","mix_views":["io"],"plugin_windows":[[3,0]],"renderbay":null,"configurations":[["Configuration 1",{"theme":"light"}]],"theme":"light","window_size":[1280.5,720],"ui_scale":1.25}' >"$seeds/docking/ui.json"
printf '%s' '{"operation":"move","panel":"clips","target":"tracks","zone":"center","before":"tracks"}' >"$seeds/docking/operation.json"
printf '%s' '[{"layout":{"root":{"Tabs":{"panels":["canvas"],"active":0}},"floating":[{"panels":["tracks"],"active":0,"rect":[10,10,300,200]}]},"hidden":[]},{"operation":"float","panel":"history","rect":[1,2,300,200]},{"operation":"open","panel":"memory"},{"action":{"Move":{"panel":"tracks","anchor":"canvas","placement":{"Split":"Right"}}}},{"operation":"resizeSplit","path":[false],"size":{"Ratio":0.25}},{"operation":"resizeStack","panel":"tracks","height":null},{"operation":"setStackOpen","panel":"memory","open":false}]' >"$seeds/docking/operations.json"
# Session seeds: the golden session file and a small damaged one the repair mends.
cp tests/data/every_record.swexel "$seeds/session/"
printf '%s' '{"format_version":0,"name":"s","sample_rate":48000,"bit_depth":"Int16","frame_rate":"Fps25","timecode_start":0,"tempo":{"tempos":[{"tick":0,"bpm":120.0}],"meters":[{"tick":0,"numerator":4,"denominator":4}]},"tracks":[{"id":3,"name":"a","kind":"Audio","format":{"Ambisonics":2},"color":[1,2,3],"height":"Fit","playlists":[],"active_playlist":4,"mixer":[1e39,[-3],false,false,false,false,false,false,{"Bus":2},{"Hardware":"x"},[{"plugin":"eq","params":{"g":1e39,"h":null}}],[["Main",40,-3,true,false]],"Touch"],"automation":[{"param":{"Plugin":{"slot":1,"param":"q"}},"points":[[5,1],[1,2],[1,3]]}],"view":"v"}],"sources":[],"busses":[],"outputs":[],"markers":[[1,2,"m","Marker",5,1]],"groups":[],"edit":{"tool":"Smart","edit_mode":"Slip","selection":{"start":0,"end":0},"selected_tracks":[],"playhead":0,"grid":{"Seconds":1.0},"nudge":{"Seconds":1.0},"main_counter":"Samples","zoom":[0,0,1e39,[1,2,3,4,5]],"rulers":[],"link_timeline_edit":true,"link_track_edit":false,"insertion_follows_playback":false,"loop_playback":false,"pre_post_roll":false,"pre_roll":0,"post_roll":0,"tab_to_transient":false,"automation_follows_edit":true,"markers_follow_edit":false,"layered_editing":false,"mirrored_midi":false,"click":false,"countoff":false,"countoff_bars":2,"midi_merge":false,"record_mode":"","loop_record":false,"quickpunch":false,"scrolling":"","solo_mode":"","pre_fader_metering":false,"delay_compensation":true,"keyboard_focus":"","timeline_selection":{"start":0,"end":0}},"next_id":0,"midi_originals":{"3":{"notes":[],"ctrls":[]}}}' >"$seeds/session/damaged.swexel"
# Another damaged one: tempo, meter and key changes out of order and before tick 0.
sed -e 's/"tempos":\[{"tick":0,"bpm":120.0}\],"meters":\[{"tick":0,"numerator":4,"denominator":4}\]}/"tempos":[{"tick":0,"bpm":120.0},{"tick":-1,"bpm":120.0},{"tick":-136770439831217638,"bpm":60.0}],"meters":[{"tick":0,"numerator":4,"denominator":4},{"tick":-3840,"numerator":3,"denominator":4}]},"key_signatures":[[96000,"D major"],[0,"C major"]]/' \
    "$seeds/session/damaged.swexel" >"$seeds/session/tempo_order.swexel"
# Control seeds: the first byte sets the read size; requests, a bad line, an HTTP request.
printf '\x07{"id":7,"method":"engine.commands"}\n\n  \r\n{"method":"ui.set","params":{"docking":{"layout":null}}}\r\n[1,2]\n{"id":' >"$seeds/control/requests"
printf '\x20POST / HTTP/1.1\r\nHost: 127.0.0.1:7000\r\nContent-Length: 20\r\n\r\n{"method":"app.quit"}\n' >"$seeds/control/http"
printf '\x00{"params":[{},[],{"a":"\\"[,:"},1.5e3,null,true]}\n{bad\n' >"$seeds/control/values"
# Control parameter seeds: the first byte picks the method.
printf '\x00{"x":10,"y":1e300,"count":7,"button":"right","cmd":true}' >"$seeds/params/click"
printf '\x01{"x":3e38,"to_x":-3e38,"steps":500}' >"$seeds/params/drag"
printf '\x02{"dx":1000000,"dy":-2.5,"unit":"line","steps":0}' >"$seeds/params/scroll"
printf '\x03{"factor":5000,"steps":8}' >"$seeds/params/zoom"
printf '\x04{"key":"ESC","shift":true}' >"$seeds/params/key"
printf '\x05+65535' >"$seeds/params/port"
# Command seeds: two selector bytes, then the parameters; one command per line.
printf '\x00\x07{"tracks":["Vox",1],"db":-3}\n\x00\x30{"count":2.5,"kind":"MIDI Track"}\n\x80\x11{"value":true}\n\x00\x02{}\n' >"$seeds/commands/mixed"
printf '\x01\x05{"track":"Keys","name":" x ","color":[300,-1,2],"group":"a"}\n\x00\x09[1]\n\x00\x0a{"start":"1|1|000","end":{"seconds":0.5}}\n' >"$seeds/commands/params"

# Clip-group seeds: a record with an audio, a MIDI and a video clip, and one with a duplicate key.
printf '%s' '{"format":"quorvane.clipgroup","version":1,"sample_rate":48000,"length":500,"lanes":[[{"id":3,"name":"a","start":0,"length":100,"content":{"Audio":{"source":7,"offset":5}},"gain_db":-3.0,"gain_env":[[0,-1.0],[50,0.5]],"fade_in":{"len":10,"shape":"Linear"},"fade_out":{"len":0,"shape":"EqualPower"},"muted":false,"edit_locked":false,"time_locked":false,"rating":2,"sync_point":0,"color":null,"stretch":1.0,"group":4}],[]],"audio":{"7":"x Audio/a_7.wav","12":"x Audio/b_12.wav"}}' >"$seeds/clipgroup/record.swgrp"
printf '%s' '{"format":"quorvane.clipgroup","format":"x","version":2,"sample_rate":0,"length":-1,"lanes":[],"audio":{}}' >"$seeds/clipgroup/duplicate.swgrp"

# Track preset seeds: a strip with an insert, a send and an instrument, and a bare one.
printf '%s' '{"color":[1,2,3],"comments":"c","elastic":null,"format":"quorvane-track-preset","instrument":{"active":true,"bypass":false,"params":{"gain":0.5},"plugin":"sampler","preset":"p","sample":7},"kind":"instrument","mixer":{"automation_mode":"Touch","input":{"Hardware":"In 1-2"},"input_monitor":false,"inserts":[null,{"active":true,"bypass":true,"params":{"freq":1200.0,"q":null},"plugin":"eq_7band","preset":"x","state":"AQID"}],"mute":false,"output":{"Bus":4},"pan":[-0.5,0.5],"phase_invert":false,"record_arm":true,"sends":[{"follow_main_pan":true,"level_db":40.0,"mute":false,"pan":0.0,"pre_fader":false,"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":0.0,"y":1.0,"z":0.0},"target":"Main"}],"solo":false,"solo_safe":false,"surround":null,"trim_db":0.0,"vca":3,"volume_db":-3.0},"name":"Lead","version":1,"width":"Stereo"}' >"$seeds/preset/lead.json"
printf '%s' '{"format":"quorvane-track-preset","version":2,"mixer":{"volume_db":0.0,"pan":[],"mute":false,"solo":false,"solo_safe":false,"record_arm":false,"input_monitor":false,"phase_invert":false,"input":"None","output":"Main","inserts":[],"sends":[],"automation_mode":"Read","trim_db":0.0,"vca":null,"surround":null}}' >"$seeds/preset/bare.json"

# VST3 state seeds: a framed state with both parts (lengths little-endian), a bare state, a plug-in id.
printf 'SWV3\x03\x00\x00\x00\x02\x00\x00\x00abcde' >"$seeds/vst3/framed"
printf 'plain component state' >"$seeds/vst3/bare"
printf 'vst3:0123456789ABCDEF0123456789abcdef' >"$seeds/vst3/id"
printf 'clap:org.example.gain' >"$seeds/ids/clap"
printf 'au:aufx:dely:appl' >"$seeds/ids/au"
printf 'au:aumu:#0000001F:a:bc' >"$seeds/ids/au-hex"
printf 'au:aumf:geq :#abc' >"$seeds/ids/au-space"

# Typed level and pan seeds: the forms a user types into a strip's readouts.
for t in "-6 dB" "-6,5" "+3" "1e1" "-Inf dB" "off" "L30" "30>" "r30>" ",5" "L-30" "1.0"; do
    printf '%s' "$t" >"$seeds/readout/$(printf '%s' "$t" | od -An -tx1 | tr -d ' \n')"
done
# MIDI seeds: a small format 0 file with a name, a tempo and a note, and a format 1 file
# with a conductor track (meter, marker, tempo) and a track using running status.
python3 - "$seeds/smf" <<'PY'
import struct, sys
def smf(fmt, tracks):
    out = b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), 480)
    return out + b"".join(b"MTrk" + struct.pack(">I", len(t)) + t for t in tracks)
end = b"\x00\xff\x2f\x00"
lead = b"\x00\xff\x03\x04Lead\x00\xff\x51\x03\x07\xa1\x20\x00\x90\x3c\x64\x83\x60\x80\x3c\x40" + end
conductor = b"\x00\xff\x58\x04\x03\x02\x18\x08\x00\xff\x06\x05Verse\x87\x40\xff\x51\x03\x09\x27\xc0" + end
running = b"\x00\xc1\x05\x00\x91\x40\x50\x60\x43\x50\x60\x40\x00\x00\x43\x00" + end
open(sys.argv[1] + "/format0.mid", "wb").write(smf(0, [lead]))
open(sys.argv[1] + "/format1.mid", "wb").write(smf(1, [conductor, running]))
PY

# Grid seeds: 48 kHz, a grid, the span 0..10^6, at most 600 lines, then tempo and
# meter changes: the default map, and maps out of tick order or before tick 0.
python3 - "$seeds/grid" <<'PY'
import struct, sys
def seed(name, grid, tempos, meters, start=0, span=1000000, largest=600):
    out = bytes([0, 2]) + grid + struct.pack("<qIH", start, span, largest)
    out += bytes([len(tempos)]) + b"".join(struct.pack("<qd", t, b) for t, b in tempos)
    out += bytes([len(meters)]) + b"".join(struct.pack("<qII", t, n, d) for t, n, d in meters)
    open(sys.argv[1] + "/" + name, "wb").write(out)
bar, quarter, triplet = bytes([3, 0]), bytes([3, 2]), bytes([3, 0x86])
far = -136770439831217638
seed("default", bar, [(0, 120.0)], [(0, 4, 4)])
seed("far_before", bar, [(0, 120.0), (far, 120.0)], [(0, 4, 4)])
seed("twelve_at_zero", bar, [(-1, 587.9), (-1, 587.9), (far, 5.0)] + [(0, 5.0)] * 12, [(0, 4, 4)])
seed("minus_one", bar, [(0, 120.0), (-1, 120.0), (far, 60.0)], [(0, 4, 4)])
seed("reaches_view", quarter, [(0, 120.0), (38400, 120.0), (far, 60.0)], [(0, 4, 4)], start=960000)
seed("meters", triplet, [(0, 120.0), (960, 60.0)], [(0, 4, 4), (far, 3, 4), (10**17, 1, 64), (3840, 7, 8)])
seed("seconds", bytes([0]) + struct.pack("<d", 0.5), [(0, 120.0)], [(0, 4, 4)])
PY

# Two targets at a time (each libFuzzer run uses one core), each for the full time;
# the output of a target is printed whole once it ends.
jobs="${QUORVANE_FUZZ_JOBS:-2}"
logs="$seeds/logs"
mkdir -p "$logs"
targets=()
fuzz_one() {
    local target="$1" corpus="$2" work
    work="$(mktemp -d)"
    cp "$corpus"/* "$work"/
    if (cd "$work" && "$build/$target" -seed="$seed" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 "$work" >"$logs/$target.out" 2>&1); then
        echo 0 >"$logs/$target.rc"
    else
        echo 1 >"$logs/$target.rc"
    fi
    rm -rf "$work"
}
run() {
    local target="$1" corpus="$2"
    targets+=("$target")
    [ -x "$build/$target" ] || { echo "fuzz: $target was not built" >"$logs/$target.out"; echo 1 >"$logs/$target.rc"; return; }
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    echo "fuzz: $target for ${seconds}s"
    fuzz_one "$target" "$corpus" &
}
run demux_fuzz "$seeds/demux"
run h264_headers_fuzz "$seeds/h264"
run h264_decode_fuzz "$seeds/h264dec"
run prores_fuzz "$seeds/prores"
run audio_fuzz "$seeds/audio"
run docking_fuzz "$seeds/docking"
run session_fuzz "$seeds/session"
run smf_fuzz "$seeds/smf"
run grid_fuzz "$seeds/grid"
run control_line_fuzz "$seeds/control"
run ui_json_fuzz "$seeds/docking"
run control_params_fuzz "$seeds/params"
run commands_fuzz "$seeds/commands"
run clip_group_fuzz "$seeds/clipgroup"
run track_preset_fuzz "$seeds/preset"
run vst3_state_fuzz "$seeds/vst3"
run plugin_id_fuzz "$seeds/ids"
run mix_readout_fuzz "$seeds/readout"
wait
status=0
for target in "${targets[@]}"; do
    echo "== fuzz: $target"
    tail -n 12 "$logs/$target.out"
    [ "$(cat "$logs/$target.rc" 2>/dev/null)" = 0 ] || { echo "fuzz: $target FAILED" >&2; status=1; }
done
exit "$status"
