#!/usr/bin/env bash
# Drives vornel's HTTP listener with wrk over keep-alive connections and
# reports requests per second and latency percentiles. vornel writes every
# message to a file. The rate is also read against the bare parse-and-write
# loop (bench/bare_loop.cpp) over messages of the same kind, timed in the
# same run, because this machine's speed varies from one hour to the next;
# so is vornel's CPU time per request, against the loop's per message.
#   bench/http_bench.sh [seconds] [connections]      (default 10 s, 8)
# Builds an optimised tree in build-bench/ first and installs wrk (a Debian
# package) when it is missing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-10}
connections=${2:-8}
build=${BENCH_BUILD_DIR:-$root/build-bench}

if ! command -v wrk >/dev/null; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi

# The build shows its progress on standard error; standard output holds only the results.
BUILD_DIR=$build "$root/scripts/setup" -DCMAKE_BUILD_TYPE=Release -DNLX_BUILD_TESTS=OFF >&2

source "$root/bench/vornel_scratch.sh"
port=$(free_port 18080)

"$build/bench/gen_umf" 1000 > "$work/messages.umf"
cat > "$work/post.lua" <<'LUA'
local bodies = {}
for line in io.lines(os.getenv("BENCH_MESSAGES")) do bodies[#bodies + 1] = line end
local next = 0
request = function()
  next = next % #bodies + 1
  return wrk.format("POST", "/", {["Content-Type"] = "text/xml; charset=UTF-8"}, bodies[next])
end
LUA

start_listener "http://127.0.0.1:$port/?concurrency=$connections" "$port"

# vornel's CPU time (user + system, in clock ticks) from /proc.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$vornel_pid/stat"; }

threads=$(( connections < 4 ? connections : 4 ))
ticks_before=$(cpu_ticks)
BENCH_MESSAGES="$work/messages.umf" wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency \
  -s "$work/post.lua" "http://127.0.0.1:$port/" | tee "$work/wrk.txt"
ticks_during=$(( $(cpu_ticks) - ticks_before ))

stop_vornel

requests=$(awk '/requests in/ { print $1 }' "$work/wrk.txt")
rate=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.txt")
p99=$(awk '$1 == "99%" { print $2 }' "$work/wrk.txt")
written=$(grep -c '^<UMF_ENTITY' "$work/out.txt" || true)
processed=$(sed -n 's/.*NOTE:    Processed  *\[\([0-9]*\)\].*/\1/p' "$work/log.txt" | head -1)

"$build/bench/gen_umf" 50000 > "$work/loop.umf"
loop_times=$( { TIMEFORMAT='%R %U %S'; time "$build/bench/bare_loop" < "$work/loop.umf" > /dev/null; } 2>&1 )
loop_rate=$(echo "$loop_times" | awk '{ printf "%.0f", 50000 / $1 }')
loop_cpu=$(echo "$loop_times" | awk '{ printf "%.1f", ($2 + $3) / 50000 * 1e6 }')
ratio=$(awk -v r="$rate" -v l="$loop_rate" 'BEGIN { printf "%.2f", r / l }')
cpu_seconds=$(awk -v t="$ticks_during" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }')
cpu_per_request=$(awk -v c="$cpu_seconds" -v n="$requests" 'BEGIN { printf "%.1f", (n > 0) ? c / n * 1e6 : 0 }')
cpu_ratio=$(awk -v v="$cpu_per_request" -v l="$loop_cpu" 'BEGIN { printf "%.2f", (l > 0) ? v / l : 0 }')

echo
echo "vornel HTTP to file, $connections keep-alive connections, ${seconds} s: $rate requests/s, p99 latency $p99"
echo "bare loop: $loop_rate messages/s; HTTP rate × loop: $ratio"
echo "vornel CPU: $cpu_seconds s, $cpu_per_request µs a request; bare loop: $loop_cpu µs a message; CPU × loop: $cpu_ratio"
echo "wrk requests: $requests, messages written: $written, vornel processed: $processed"
