#!/usr/bin/env bash
# The smallest value of a Google Benchmark counter over repeated short runs, per benchmark: on a
# machine shared with builds the minimum moves far less with the load than the mean does.
#
#   bench/bench-min.sh BINARY FILTER [REPETITIONS] [COUNTER]
#
# REPETITIONS defaults to 15, COUNTER to ns/voice-sample. Prints "benchmark  value" sorted by name.
# Needs jq.
set -euo pipefail
BIN=${1:?benchmark binary}
FILTER=${2:?benchmark filter}
REPS=${3:-15}
COUNTER=${4:-ns/voice-sample}
"$BIN" --benchmark_filter="$FILTER" --benchmark_repetitions="$REPS" --benchmark_min_time=0.05 \
  --benchmark_format=json 2>/dev/null |
  jq -r --arg c "$COUNTER" '.benchmarks[] | select(.run_type == "iteration") | [.run_name, .label, .[$c]] | @tsv' |
  awk -F'\t' '{ v = $3 * 1e9; k = $1 " (" $2 ")"; if (!(k in m) || v < m[k]) m[k] = v }
    END { for (k in m) printf "%-60s %.2f\n", k, m[k] }' | sort
