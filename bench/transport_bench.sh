#!/usr/bin/env bash
# Times vornel draining a queue and a database table into a file, beside
# vornel copying a file to a file, over the same generated messages in the
# same run; the queue and table runs at concurrency 1, 5 (the default batch)
# and 50. The sources never end by themselves: each run is timed until the
# output file holds every message, then stopped. Beside each rate: the wall
# time and the CPU time (user + system) that vornel spent on the run.
#   bench/transport_bench.sh [messages]      (default 100000)
# Builds an optimised tree in build-bench/ first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-100000}
build=${BENCH_BUILD_DIR:-$root/build-bench}

# The build shows its progress on standard error; standard output holds only the results.
BUILD_DIR=$build "$root/scripts/setup" -DCMAKE_BUILD_TYPE=Release -DNLX_BUILD_TESTS=OFF >&2

source "$root/bench/vornel_scratch.sh"
export NLX_QUEUE_DIR=$work/queues NLX_DB_DIR=$work/databases
vornel=$build/sender/vornel
cd "$work"
"$build/bench/gen_umf" "$count" > messages.umf

now() { date +%s.%N; }

# Fills the input named by $1 with the messages (not timed).
fill() { "$vornel" file://./messages.umf "$1" > /dev/null 2>&1; rm -f .cnt; }

# The CPU seconds (user + system) that process $1 has spent so far.
ticks=$(getconf CLK_TCK)
cpu_seconds() { awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$1/stat"; }

# Runs vornel from $1 into out.txt until it holds every message; prints the
# rate, the wall seconds and the CPU seconds.
# A run that has not written them all after drain_limit seconds (a message
# lost or never read) ends the benchmark instead of waiting for good.
drain_limit=${DRAIN_LIMIT_SECONDS:-600}
drain() {
  rm -f out.txt
  touch out.txt
  local start end deadline
  start=$(now)
  deadline=$((SECONDS + drain_limit))
  "$vornel" "$1" file://./out.txt > log.txt 2>&1 &
  vornel_pid=$!
  while [ "$(wc -l < out.txt 2>/dev/null || echo 0)" -lt "$count" ]; do
    kill -0 "$vornel_pid" 2>/dev/null || { echo "vornel ended early:" >&2; tail -5 log.txt >&2; exit 1; }
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "vornel wrote $(wc -l < out.txt) of $count messages from $1 in ${drain_limit} s:" >&2
      tail -5 log.txt >&2
      exit 1
    fi
    sleep 0.05
  done
  end=$(now)
  local cpu
  cpu=$(cpu_seconds "$vornel_pid")
  stop_vornel
  awk -v n="$count" -v s="$start" -v e="$end" -v c="$cpu" 'BEGIN { printf "%.0f %.2f %s", n / (e - s), e - s, c }'
}

# Prints the line of run $1 from the figures $2 (rate, wall, CPU).
report() {
  local rate wall cpu
  read -r rate wall cpu <<< "$2"
  printf '%-44s %10s %8s %8s %8s\n' "$1" "$rate" "$(awk -v r="$rate" -v b="$base" 'BEGIN { printf "%.2f", r / b }')" \
    "$wall" "$cpu"
}

# The file to file copy ends by itself: bash's own count of its wall and CPU seconds.
TIMEFORMAT='%R %U %S'
base_times=$({ time "$vornel" file://./messages.umf file://./out.txt > /dev/null 2>&1; } 2>&1)
read -r base_wall base_user base_system <<< "$base_times"
rm -f .cnt
base=$(awk -v n="$count" -v w="$base_wall" 'BEGIN { printf "%.0f", n / w }')
printf '%-44s %10s %8s %8s %8s\n' "run ($count messages)" "messages/s" "× file" "wall s" "CPU s"
printf '%-44s %10s %8s %8.2f %8.2f\n' "file to file" "$base" "1.00" "$base_wall" \
  "$(awk -v u="$base_user" -v s="$base_system" 'BEGIN { print u + s }')"

"$build/tools/mirtaq/mirtaq" -q mq -m BENCH -C BENCHQ > /dev/null 2>&1
mkdir -p "$NLX_DB_DIR"
# A transport table with an index on its class, as a table read in order would have.
"$build/bench/bench_sql" "$NLX_DB_DIR/orders.db" \
  "CREATE TABLE T_IN (MSG VARCHAR(4000), LOAD_SEQ INTEGER); CREATE INDEX T_IN_SEQ ON T_IN (LOAD_SEQ)"
for concurrency in 1 5 50; do
  queue="mq://localhost/BENCHQ?manager=BENCH&concurrency=$concurrency"
  fill "mq://localhost/BENCHQ?manager=BENCH"
  report "queue to file, concurrency $concurrency" "$(drain "$queue")"
  fill "mssql://u:p@orders/?table=T_IN"
  report "SQL Server table to file, concurrency $concurrency" \
    "$(drain "mssql://u:p@orders/?table=T_IN&concurrency=$concurrency")"
done
