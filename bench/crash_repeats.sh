#!/usr/bin/env bash
# Measures what a rerun repeats after vornel, copying a file to a queue, was
# killed with SIGKILL at a random moment, and that nothing is lost. Each run
# copies a file of numbered messages to an empty queue of a manager of its
# own, kills vornel after a random share (5 to 95 %) of the time an
# uninterrupted copy takes, notes the count file and the queue's depth, runs
# vornel again to the end and reads the queue: repeated = messages read
# twice, lost = messages never read.
#   bench/crash_repeats.sh [runs] [messages] [input URI options]
#   e.g. bench/crash_repeats.sh 10 50000 '?concurrency=10'
# Uses the programs of build/ (or $BUILD_DIR), building them first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-10}
count=${2:-50000}
options=${3:-}
build=${BUILD_DIR:-$root/build}

BUILD_DIR=$build BUILD_TARGETS=programs "$root/scripts/setup" >/dev/null 2>&1

work=$(mktemp -d)
pid=
# A stop of the script (Ctrl-C, or a signal to it alone) also ends the vornel
# it left running in the background, and removes the files.
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export NLX_QUEUE_DIR=$work/queues
vornel=$build/sender/vornel
mirtaq=$build/tools/mirtaq/mirtaq
cd "$work"
awk -v n="$count" 'BEGIN { for (i = 1; i <= n; i++) printf "<m n=\"%d\"/>\n", i }' > in.umf
input="file://./in.umf$options"

millis() { echo $(( $(date +%s%N) / 1000000 )); }
depth() { "$mirtaq" -q mq -m "$1" -s CRASH 2>/dev/null | awk -F'= ' '/^Current Depth/ { print $2; exit }'; }

# The time of an uninterrupted copy.
"$mirtaq" -q mq -m QFULL -C CRASH > /dev/null 2>&1
start=$(millis)
"$vornel" "$input" "mq://localhost/CRASH?manager=QFULL" > /dev/null
full=$(( $(millis) - start ))
rm -f .cnt
echo "input $input, $count messages; an uninterrupted copy takes $full ms"
printf '%4s %9s %9s %9s %9s %6s\n' run killed_ms counted on_queue repeated lost

repeats=()
for ((run = 1; run <= runs; run++)); do
  manager=QC$run
  "$mirtaq" -q mq -m "$manager" -C CRASH > /dev/null 2>&1
  queue="mq://localhost/CRASH?manager=$manager"
  wait_ms=$(( full * (5 + RANDOM % 91) / 100 ))
  "$vornel" "$input" "$queue" > first.log 2>&1 &
  pid=$!
  sleep "$(awk -v ms="$wait_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
  if ! kill -KILL "$pid" 2>/dev/null; then
    # This copy was quicker than the first: nothing to measure.
    wait "$pid" || true
    pid=
    echo "run $run: the copy ended before the kill at $wait_ms ms"
    rm -f .cnt
    continue
  fi
  wait "$pid" 2>/dev/null || true
  pid=
  counted=$(sed -n 2p .cnt 2>/dev/null | awk '{ print $1 }')
  on_queue=$(depth "$manager")
  "$vornel" "$input" "$queue" > second.log 2>&1 || { echo "the rerun failed:" >&2; tail -5 second.log >&2; exit 1; }
  "$mirtaq" -q mq -m "$manager" -r CRASH > out.txt 2> /dev/null
  read_total=$(wc -l < out.txt)
  distinct=$(sort -u out.txt | wc -l)
  repeated=$(( read_total - distinct ))
  lost=$(( count - distinct ))
  repeats+=("$repeated")
  printf '%4d %9d %9s %9s %9d %6d\n' "$run" "$wait_ms" "${counted:-none}" "${on_queue:-?}" "$repeated" "$lost"
  rm -f .cnt out.txt
done
printf '%s\n' "${repeats[@]}" | sort -n |
  awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
        printf "repeated: min %d, median %s, max %d over %d runs\n", v[1], m, v[NR], NR }'
