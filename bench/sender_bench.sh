#!/usr/bin/env bash
# Times vornel carrying generated messages from standard input to standard
# output and from a file to a file, beside the bare parse-and-serialise loop
# over the same messages.
#   bench/sender_bench.sh [count]          (default 100000)
# Builds an optimised tree in build-bench/ first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-100000}
build=${BENCH_BUILD_DIR:-$root/build-bench}

BUILD_DIR=$build "$root/scripts/setup" -DCMAKE_BUILD_TYPE=Release -DNLX_BUILD_TESTS=OFF >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/gen_umf" "$count" > "$work/messages.umf"
echo "messages: $count, $(wc -c < "$work/messages.umf") bytes"

floor=$("$build/bench/xml_loop" "$work/messages.umf")
echo "bare parse+serialise loop: $floor"
floor_rate=$(echo "$floor" | sed -E 's/.* ([0-9]+) messages\/s.*/\1/')

# run LABEL INPUT_URI OUTPUT_URI: one timed run in the work directory, with
# standard input from the messages and the output (a file, or standard output
# sent to out.txt) read back to count the messages sent.
run() {
  local label=$1 input=$2 output=$3
  local start end seconds rate
  rm -f "$work/out.txt" "$work/.cnt"
  start=$(date +%s.%N)
  (cd "$work" && "$build/sender/vornel" "$input" "$output" < messages.umf > log.txt 2> err.txt)
  end=$(date +%s.%N)
  if [ "$output" = console://stdout ]; then mv "$work/log.txt" "$work/out.txt"; fi
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  rate=$(awk -v n="$count" -v s="$seconds" 'BEGIN { print n / s }')
  local sent
  sent=$(grep -c '^<UMF_ENTITY' "$work/out.txt" || true)
  printf '%s: %.3f seconds, %.0f messages/s, %s sent, ratio to the loop %.2f\n' \
    "$label" "$seconds" "$rate" "$sent" "$(awk -v r="$rate" -v f="$floor_rate" 'BEGIN { print r / f }')"
}

run "vornel console to console (concurrency 1)" console://stdin console://stdout
run "vornel console to console (concurrency 100)" "console://stdin/?concurrency=100" console://stdout
# The file source keeps its count file ".cnt" in the working directory.
run "vornel file to file" file://./messages.umf file://./out.txt
