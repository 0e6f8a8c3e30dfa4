#!/usr/bin/env bash
# Times vornel carrying generated messages from standard input to standard
# output and from a file to a file, beside the bare XML-library loop doing the
# same work (bench/bare_loop.cpp: one thread, a reused parser and serializer).
# Every figure is read against that loop: messages per second and CPU time
# (user + system), each as a ratio to the loop's. vornel's output is compared
# byte for byte with the loop's.
#   bench/sender_bench.sh [count] [rounds]       (default 100000 messages, 3 rounds)
# Builds an optimised tree in build-bench/ first. Each round runs every
# command once, in turn; the report gives each command's best round.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-100000}
rounds=${2:-3}
build=${BENCH_BUILD_DIR:-$root/build-bench}

BUILD_DIR=$build "$root/scripts/setup" -DCMAKE_BUILD_TYPE=Release -DNLX_BUILD_TESTS=OFF >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/gen_umf" "$count" > "$work/messages.umf"
echo "messages: $count, $(wc -c < "$work/messages.umf") bytes, best of $rounds rounds"

labels=(
  "bare loop (floor)"
  "vornel console to console (1 in flight)"
  "vornel console to console (concurrency 100)"
  "vornel file to file"
)
commands=(
  "'$build/bench/bare_loop' < messages.umf > out.txt"
  "'$build/sender/vornel' console://stdin console://stdout < messages.umf > out.txt 2> err.txt"
  "'$build/sender/vornel' 'console://stdin/?concurrency=100' console://stdout < messages.umf > out.txt 2> err.txt"
  "'$build/sender/vornel' file://./messages.umf file://./out.txt > log.txt 2> err.txt"
)

declare -a best_wall best_cpu
for ((round = 0; round < rounds; ++round)); do
  for i in "${!commands[@]}"; do
    rm -f "$work/out.txt" "$work/.cnt"
    # bash's time keyword: wall, user and system seconds of the whole command.
    times=$( { TIMEFORMAT='%R %U %S'; time (cd "$work" && eval "${commands[$i]}"); } 2>&1 )
    read -r wall user sys <<< "$times"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    if [ "$i" -eq 0 ]; then
      cp "$work/out.txt" "$work/expected.txt"
    # vornel's statistics share standard output with the messages.
    elif ! grep -a '^<' "$work/out.txt" | cmp -s - "$work/expected.txt"; then
      echo "${labels[$i]}: output differs from the bare loop's" >&2
      exit 1
    fi
    if [ -z "${best_wall[$i]:-}" ] || awk -v a="$wall" -v b="${best_wall[$i]}" 'BEGIN { exit !(a < b) }'; then
      best_wall[$i]=$wall
      best_cpu[$i]=$cpu
    fi
  done
done

printf '%-46s %9s %12s %9s %9s %9s\n' "run" "wall s" "messages/s" "× loop" "CPU s" "CPU × loop"
for i in "${!commands[@]}"; do
  awk -v label="${labels[$i]}" -v n="$count" -v w="${best_wall[$i]}" -v c="${best_cpu[$i]}" \
      -v w0="${best_wall[0]}" -v c0="${best_cpu[0]}" \
      'BEGIN { printf "%-46s %9.3f %12.0f %9.2f %9.3f %9.2f\n", label, w, n / w, w0 / w, c, c / c0 }'
done
