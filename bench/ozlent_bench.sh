#!/usr/bin/env bash
# Times ozlent -owide and -otall on a stream of multi-line documents (CR LF
# line ends, tab indentation), beside xmllint --noblanks and xmllint --format
# on the same documents wrapped in one root element, all in the same run, and
# reports each as MB/s of input. ozlent parses every document on its own;
# xmllint parses the one wrapped document, so its figures are the floor of
# parsing and writing the same bytes.
#   bench/ozlent_bench.sh [megabytes] [rounds]      (default 25 MB, 3 rounds)
# Builds an optimised tree in build-bench/ first and installs xmllint (the
# Debian package libxml2-utils) when it is missing. Each round runs every
# command once, in turn; the report gives each command's best round by wall
# time, with the CPU time (user + system) of that round. With
# BASELINE_OZLENT=path, that ozlent program (an earlier build, say) is timed
# too, in turn with the others in every round, and its ratios are shown.
# Last, one run each of -owide and -otall on one document whose root has
# 25,000 or 200,000 attributes of names of their own, wall and CPU seconds.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
megabytes=${1:-25}
rounds=${2:-3}
build=${BENCH_BUILD_DIR:-$root/build-bench}

if ! command -v xmllint >/dev/null; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends libxml2-utils >/dev/null
fi

# The build shows its progress on standard error; standard output holds only the results.
BUILD_DIR=$build "$root/scripts/setup" -DCMAKE_BUILD_TYPE=Release -DNLX_BUILD_TESTS=OFF >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Generated one-line documents, each spread over many lines: a line break and
# a tab between every two tags, CR LF line ends; as many as make the size.
bytes=$((megabytes * 1000000))
"$build/bench/gen_umf" $((bytes / 500)) |
  awk -v limit="$bytes" 'total < limit { gsub(/></, ">\r\n\t<"); print $0 "\r"; total += length($0) + 2 }' \
    > "$work/stream.xml"
{ echo "<stream>"; cat "$work/stream.xml"; echo "</stream>"; } > "$work/wrapped.xml"
documents=$(grep -c '^<umf_entity>' "$work/stream.xml")
size=$(wc -c < "$work/stream.xml")
echo "input: $documents documents over many lines, $size bytes; best of $rounds rounds"

labels=("ozlent -owide" "ozlent -otall" "xmllint --noblanks" "xmllint --format")
commands=(
  "'$build/tools/ozlent/ozlent' -owide < stream.xml > out.txt"
  "'$build/tools/ozlent/ozlent' -otall < stream.xml > out.txt"
  "xmllint --noblanks wrapped.xml > out.txt"
  "xmllint --format wrapped.xml > out.txt"
)
if [ -n "${BASELINE_OZLENT:-}" ]; then
  labels+=("baseline -owide" "baseline -otall")
  commands+=(
    "'$BASELINE_OZLENT' -owide < stream.xml > out.txt"
    "'$BASELINE_OZLENT' -otall < stream.xml > out.txt"
  )
fi

declare -a best cpu
for ((round = 0; round < rounds; ++round)); do
  for i in "${!commands[@]}"; do
    times=$( { TIMEFORMAT='%R %U %S'; time (cd "$work" && eval "${commands[$i]}"); } 2>&1 )
    read -r seconds user system <<< "$times"
    if [[ "${labels[$i]}" == *-owide ]]; then
      written=$(wc -l < "$work/out.txt")
      if [ "$written" -ne "$documents" ]; then
        echo "${labels[$i]} wrote $written lines for $documents documents" >&2
        exit 1
      fi
    fi
    if [ -z "${best[$i]:-}" ] || awk -v a="$seconds" -v b="${best[$i]}" 'BEGIN { exit !(a < b) }'; then
      best[$i]=$seconds
      cpu[$i]=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
    fi
  done
done

rate() { awk -v b="$size" -v s="$1" 'BEGIN { printf "%.1f", (s > 0 ? b / s / 1000000 : 0) }'; }
ratio() { awk -v a="$(rate "${best[$1]}")" -v b="$(rate "${best[$2]}")" 'BEGIN { printf "%.2f", a / b }'; }
for i in "${!labels[@]}"; do
  printf '%-20s %6.2f s wall %6.2f s CPU  %7s MB/s\n' "${labels[$i]}" "${best[$i]}" "${cpu[$i]}" \
    "$(rate "${best[$i]}")"
done
echo "ozlent -owide / xmllint --noblanks: $(ratio 0 2)"
echo "ozlent -otall / xmllint --format:   $(ratio 1 3)"
if [ -n "${BASELINE_OZLENT:-}" ]; then
  echo "ozlent -owide / baseline -owide:    $(ratio 0 4)"
  echo "ozlent -otall / baseline -otall:    $(ratio 1 5)"
fi

# One root with `count` attributes, each of a name of its own.
for count in 25000 200000; do
  awk -v n="$count" 'BEGIN { printf "<doc"; for (i = 0; i < n; ++i) printf " attr%d=\"x\"", i; print "/>" }' \
    > "$work/attributes.xml"
  for mode in wide tall; do
    times=$( { TIMEFORMAT='%R %U %S'; time (cd "$work" && { "$build/tools/ozlent/ozlent" "-o$mode" \
      < attributes.xml > out.txt 2> err.txt; echo $? > status.txt; }); } 2>&1 )
    read -r wall user system <<< "$times"
    printf '%7d attributes, -o%-4s %6.2f s wall %6.2f s CPU, exit %d %s\n' "$count" "$mode" "$wall" \
      "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$(cat "$work/status.txt")" \
      "$(head -c 60 "$work/err.txt" | tr -d '\n')"
  done
done
