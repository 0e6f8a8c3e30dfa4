#!/usr/bin/env bash
# Times vornel carrying generated messages from standard input to standard
# output (into a file, and into a pipe read by cat) and from a file to a
# file, beside the bare XML-library loop doing the
# same work (bench/bare_loop.cpp: one thread, a reused parser and serializer).
# Every figure is read against that loop: messages per second and CPU time
# (user + system), each as a ratio to the loop's. vornel's output is compared
# byte for byte with the loop's.
#   bench/sender_bench.sh [count] [rounds]       (default 100000 messages, 5 rounds)
# Builds an optimised tree in build-bench/ first. Each round runs every
# command once, in turn, and reads each vornel run against the loop's run of
# the same round: the machine's speed drifts less within a round than over
# the whole bench. The report gives the median over the rounds of each
# figure and ratio, and the spread of the ratios. The CPU time of a piped
# run includes cat's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-100000}
rounds=${2:-5}
build=${BENCH_BUILD_DIR:-$root/build-bench}

# The build shows its progress on standard error; standard output holds only the results.
BUILD_DIR=$build "$root/scripts/setup" -DCMAKE_BUILD_TYPE=Release -DNLX_BUILD_TESTS=OFF >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/gen_umf" "$count" > "$work/messages.umf"
echo "messages: $count, $(wc -c < "$work/messages.umf") bytes, median of $rounds rounds"

labels=(
  "bare loop (floor)"
  "vornel console to console (1 in flight)"
  "vornel console to console (concurrency 100)"
  "vornel console to cat (1 in flight)"
  "vornel console to cat (concurrency 100)"
  "vornel file to file"
)
commands=(
  "'$build/bench/bare_loop' < messages.umf > out.txt"
  "'$build/sender/vornel' console://stdin console://stdout < messages.umf > out.txt 2> err.txt"
  "'$build/sender/vornel' 'console://stdin/?concurrency=100' console://stdout < messages.umf > out.txt 2> err.txt"
  "'$build/sender/vornel' console://stdin console://stdout < messages.umf 2> err.txt | cat > out.txt"
  "'$build/sender/vornel' 'console://stdin/?concurrency=100' console://stdout < messages.umf 2> err.txt | cat > out.txt"
  "'$build/sender/vornel' file://./messages.umf file://./out.txt > log.txt 2> err.txt"
)

# One line per run: command, round, wall seconds, CPU seconds.
runs="$work/runs.txt"
: > "$runs"
for ((round = 0; round < rounds; ++round)); do
  for i in "${!commands[@]}"; do
    rm -f "$work/out.txt" "$work/.cnt"
    # bash's time keyword: wall, user and system seconds of the whole command.
    times=$( { TIMEFORMAT='%R %U %S'; time (cd "$work" && eval "${commands[$i]}"); } 2>&1 )
    read -r wall user sys <<< "$times"
    if [ "$i" -eq 0 ]; then
      cp "$work/out.txt" "$work/expected.txt"
    # Standard output holds the messages alone: the log goes to standard error.
    elif ! cmp -s "$work/out.txt" "$work/expected.txt"; then
      echo "${labels[$i]}: output differs from the bare loop's" >&2
      exit 1
    fi
    echo "$i $round $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >> "$runs"
  done
done

# The median, and the lowest and highest, of column $1 of ratios.txt.
median() { cut -d' ' -f"$1" "$work/ratios.txt" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { cut -d' ' -f"$1" "$work/ratios.txt" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }

printf '%-46s %8s %11s %8s %13s %8s %8s %13s\n' \
  "run" "wall s" "messages/s" "× loop" "(spread)" "CPU s" "CPU ×" "(spread)"
for i in "${!commands[@]}"; do
  # Per round: this run's wall and CPU, and its rate and CPU against the loop's.
  awk -v i="$i" '
    $1 == 0 { loopWall[$2] = $3; loopCpu[$2] = $4 }
    $1 == i { wall[$2] = $3; cpu[$2] = $4 }
    END { for (r in wall) print wall[r], cpu[r], loopWall[r] / wall[r], cpu[r] / loopCpu[r] }' "$runs" > "$work/ratios.txt"
  awk -v label="${labels[$i]}" -v n="$count" -v w="$(median 1)" -v c="$(median 2)" -v r="$(median 3)" \
      -v cr="$(median 4)" -v rs="$(range 3)" -v cs="$(range 4)" \
      'BEGIN { printf "%-46s %8.3f %11.0f %8.2f %13s %8.3f %8.2f %13s\n", label, w, n / w, r, rs, c, cr, cs }'
done
