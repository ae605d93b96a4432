#!/bin/sh
# Checks the installed velotone.lv2 with Debian's LV2 tools: MODE is validate (lv2_validate on its
# Turtle files), info (lv2info lists the plugin and its ports) or bench (lv2bench runs it with
# only the URID features). LV2_PATH holds the installed bundle's folder first.
set -eu
mode=$1
bundle=$2
uri=https://velotone.invalid/lv2/velotone
export LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2"

case "$mode" in
validate)
    out=$(lv2_validate "$bundle"/manifest.ttl "$bundle"/velotone.ttl 2>&1)
    echo "$out" | tail -n 3
    echo "$out" | grep -q "Found 0 errors"
    ;;
info)
    out=$(lv2info "$uri")
    echo "$out"
    echo "$out" | grep -q "Instrument Plugin"
    echo "$out" | grep -q "yes, reported by port 10"
    for port in midi_in notify out_l out_r volume reverb_on reverb_amount reverb_width reverb_size polyphony latency; do
        echo "$out" | grep -q "Symbol: *$port\$" || { echo "port $port missing" >&2; exit 1; }
    done
    ;;
bench)
    # LV2BENCH_PRELOAD: a sanitizer runtime the sanitized plugin needs loaded first (for
    # lv2bench alone; the shell and grep do not take it).
    out=$(env ${LV2BENCH_PRELOAD:+LD_PRELOAD="$LV2BENCH_PRELOAD"} lv2bench -b 64 -n 44100 "$uri")
    echo "$out"
    echo "$out" | grep -q "$uri"
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
