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
# command once, in turn; the report gives each command's best round.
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

declare -a best
for ((round = 0; round < rounds; ++round)); do
  for i in "${!commands[@]}"; do
    seconds=$( { TIMEFORMAT='%R'; time (cd "$work" && eval "${commands[$i]}"); } 2>&1 )
    if [ "$i" -eq 0 ]; then
      written=$(wc -l < "$work/out.txt")
      if [ "$written" -ne "$documents" ]; then
        echo "ozlent -owide wrote $written lines for $documents documents" >&2
        exit 1
      fi
    fi
    if [ -z "${best[$i]:-}" ] || awk -v a="$seconds" -v b="${best[$i]}" 'BEGIN { exit !(a < b) }'; then
      best[$i]=$seconds
    fi
  done
done

rate() { awk -v b="$size" -v s="$1" 'BEGIN { printf "%.1f", (s > 0 ? b / s / 1000000 : 0) }'; }
for i in "${!labels[@]}"; do
  printf '%-20s %6.2f s  %7s MB/s\n' "${labels[$i]}" "${best[$i]}" "$(rate "${best[$i]}")"
done
wide=$(rate "${best[0]}")
noblanks=$(rate "${best[2]}")
tall=$(rate "${best[1]}")
format=$(rate "${best[3]}")
echo "ozlent -owide / xmllint --noblanks: $(awk -v a="$wide" -v b="$noblanks" 'BEGIN { printf "%.2f", a / b }')"
echo "ozlent -otall / xmllint --format:   $(awk -v a="$tall" -v b="$format" 'BEGIN { printf "%.2f", a / b }')"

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
