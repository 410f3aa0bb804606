#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for a while.
# Seeds come from small movies, streams and audio files made with ffmpeg at run time.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
seconds="${1:-${QUORVANE_FUZZ_SECONDS:-60}}"

export CCACHE_BASEDIR="$here"
build="${QUORVANE_FUZZ_BUILD_DIR:-$here/build-fuzz}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

seeds="$(mktemp -d)"
trap 'rm -rf "$seeds"' EXIT
mkdir -p "$seeds/demux" "$seeds/h264" "$seeds/audio"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v libx264 -profile:v high -pix_fmt yuv420p "$seeds/demux/high.mp4"
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v libx264 -pix_fmt yuv420p -movflags frag_keyframe+empty_moov "$seeds/demux/frag.mp4"
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.3 -c:v prores_ks -profile:v 2 "$seeds/demux/prores.mov"
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.3 -c:v mjpeg "$seeds/demux/mjpeg.mov"
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v libx264 -pix_fmt yuv420p -profile:v baseline -f h264 "$seeds/h264/baseline.h264"
ff -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v libx264 -pix_fmt yuv420p -profile:v high -x264-params cqm=jvt:b-pyramid=normal -f h264 "$seeds/h264/high.h264"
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

status=0
run() {
    local target="$1" corpus="$2"
    [ -x "$build/$target" ] || { echo "fuzz: $target was not built" >&2; status=1; return; }
    local work; work="$(mktemp -d)"
    cp "$corpus"/* "$work"/
    echo "fuzz: $target for ${seconds}s"
    if ! (cd "$work" && "$build/$target" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 "$work" 2>&1 | tail -n 12); then
        status=1
    fi
    rm -rf "$work"
}
run demux_fuzz "$seeds/demux"
run h264_headers_fuzz "$seeds/h264"
run audio_fuzz "$seeds/audio"
exit "$status"
