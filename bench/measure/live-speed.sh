#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long a live measurement takes beyond the stimulus itself: runs
# quorvex-measure --loopback on a private server's null sink several times
# and prints, beside the sweep's length, the time from the last sample
# played to the result written (as the command reports it with
# QUORVEX_MEASURE_TIMING set), the whole run's wall time and what it took
# beyond lead-in + sweep + tail (the program's start, connecting, and the
# server setting up both streams and starting them on its next cycle, as
# well).
# The level check is left out (--no-level-check): it is a stimulus of its
# own.
#
# usage: bench/measure/live-speed.sh [BUILD_DIR] [pulseaudio|pipewire] [SECONDS] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
server=${2:-pulseaudio}
seconds=${3:-5}
runs=${4:-5}
# shellcheck source=tests/support/private-server.sh
source "$root/tests/support/private-server.sh" live-speed
start_sound_server "$server" || fail "no $server server"
# The stimulus's own length (the sweep's is rounded to keep it
# synchronised), read from the stimulus written at the null sink's rate.
"$build/bin/quorvex-measure" --stimulus="$work/stimulus.wav" --rate=44100 --seconds="$seconds"
stimulus=$(soxi -D "$work/stimulus.wav")
echo "server $server, sweep $seconds s, stimulus $stimulus s"
for i in $(seq "$runs"); do
    start=$(date +%s.%N)
    QUORVEX_MEASURE_TIMING=1 "$build/bin/quorvex-measure" --loopback --no-level-check --seconds="$seconds" \
        -o "$work/response.txt" 2>"$work/err.txt" || fail "run $i: $(cat "$work/err.txt")"
    end=$(date +%s.%N)
    ending=$(sed -n 's/^quorvex-measure: \([0-9.]*\) ms from the last sample played.*/\1/p' "$work/err.txt")
    awk -v a="$start" -v b="$end" -v s="$stimulus" -v i="$i" -v e="$ending" -v sweep="$seconds" \
        'BEGIN { printf "run %d: sweep %s s, %.1f ms from the last sample played to the result written; %.3f s in all, %.0f ms beyond the stimulus\n", i, sweep, e, b - a, (b - a - s) * 1000 }'
done
