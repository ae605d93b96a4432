#!/usr/bin/env bash
# Runs the real-time loop of lv2_realtime_tests (the plugin's audio thread playing while
# SoundFonts load on the host's worker thread) under strace and fails when the audio thread made
# a file system call (open, stat, access, read...) or mapped a file. Allocations are counted by
# the test itself; most make no system call.
# Usage: audio_thread_strace.sh LV2_REALTIME_TESTS_BINARY
set -euo pipefail
binary=$1
if ! command -v strace >/dev/null 2>&1; then
    echo "strace not installed (Debian package strace); skipped" >&2
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if ! strace -f -qq -o "$dir/trace" -e trace=%file,read,pread64,readv,preadv,mmap true 2>"$dir/probe"; then
    echo "strace cannot trace here: $(cat "$dir/probe"); skipped" >&2
    exit 77
fi

# LeakSanitizer cannot run under ptrace; lv2_realtime_tests itself runs with it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
VELOTONE_PRINT_AUDIO_TID=1 strace -f -qq -o "$dir/trace" -e trace=%file,read,pread64,readv,preadv,mmap \
    "$binary" --gtest_filter='Lv2Realtime.*' >"$dir/out" 2>&1 || {
    cat "$dir/out" >&2
    exit 1
}
if grep -q '\[  SKIPPED \]' "$dir/out"; then
    grep -A1 'Skipped' "$dir/out" >&2 || true
    exit 77
fi
tid=$(sed -n 's/^audio thread \([0-9]*\)$/\1/p' "$dir/out")
if [ -z "$tid" ]; then
    echo "the test did not name its audio thread" >&2
    cat "$dir/out" >&2
    exit 1
fi
# The audio thread's calls; anonymous mappings are memory (the counter judges those), and a call
# strace shows in two pieces is judged by its first.
grep "^$tid " "$dir/trace" | grep -v -E -e 'MAP_ANONYMOUS' -e "^$tid +<\.\.\. [a-z0-9_]+ resumed>" >"$dir/audio" || true
calls=$(wc -l <"$dir/audio")
total=$(grep -c "^$tid " "$dir/trace" || true)
echo "audio thread $tid: $total traced calls, $calls touching files"
if [ "$calls" -ne 0 ]; then
    head -20 "$dir/audio" >&2
    exit 1
fi
# The worker did open SoundFonts in the same run, so the trace saw the loads.
grep -v "^$tid " "$dir/trace" >"$dir/others" || true
if ! grep -q 'openat(.*\.sf2", O_RDONLY' "$dir/others"; then
    echo "no SoundFont was opened during the run: the trace shows nothing" >&2
    exit 1
fi
echo "other threads: $(grep -c 'openat(.*\.sf2", O_RDONLY' "$dir/others") SoundFont opens"

