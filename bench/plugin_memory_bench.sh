#!/usr/bin/env bash
# Peak memory of one score call on a large value. The engine stand-in loads
# sembrik or grathune and scores one pair whose inbound and matched values
# are the same large text; GNU time reports the stand-in's maximum resident
# set size with its wall and CPU time. The stand-in holds the pairs file and
# both plug-ins parse the same documents, so sembrik, which compares the two
# values and nothing else, gives the floor of the work.
#   bench/plugin_memory_bench.sh [megabytes]      (default 16)
# Values of about that many megabytes: one-letter words ("A A A ..."),
# one-letter parts between commas, one-letter tokens between tabs (written as
# character references, since the pairs file separates its fields with
# tabs), and "JOHN " repeated. Builds an optimised tree in build-bench/ first
# (only the stand-in and the two plug-ins) and installs GNU time (the Debian
# package time) when it is missing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
megabytes=${1:-16}
build=${BENCH_BUILD_DIR:-$root/build-bench}

if [ ! -x /usr/bin/time ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends time >/dev/null
fi

# The build shows its progress on standard error; standard output holds only the results.
BUILD_DIR=$build BUILD_TARGETS="engine_standin sembrik grathune" "$root/scripts/setup" \
  -DCMAKE_BUILD_TYPE=Release -DNLX_BUILD_TESTS=OFF >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bytes=$((megabytes * 1024 * 1024))
# value NAME UNIT: UNIT repeated as often as fits in `bytes` bytes, into
# NAME.value (yes ends on the closed pipe, which is no failure here).
value() {
  local length=$(( ${#2} ))
  (set +o pipefail; yes "$2" | tr -d '\n' | head -c $((bytes / length * length))) > "$work/$1.value"
}
value letters 'A '
value commas 'A,'
value tabs 'A&#9;'
value john 'JOHN '

kinds=(letters commas tabs john)
for kind in "${kinds[@]}"; do
  {
    printf '<PARAMETERS/>\t'
    for side in inbound matched; do
      printf '<ATTRIBUTE><ATTR_TYPE_ID>12</ATTR_TYPE_ID><ATTR_VALUE>'
      cat "$work/$kind.value"
      printf '</ATTR_VALUE></ATTRIBUTE>'
      [ "$side" = inbound ] && printf '\t'
    done
    printf '\n'
  } > "$work/$kind.pairs"
done

echo "one pair of equal values of up to $bytes bytes each"
printf '%-8s %-9s %10s %8s %8s %8s\n' value plug-in "max RSS MB" "wall s" "user s" "sys s"
for kind in "${kinds[@]}"; do
  for plugin in sembrik grathune; do
    /usr/bin/time -o "$work/time" -f '%M %e %U %S' \
      "$build/plugins/engine/engine_standin" "$build/plugins/$plugin/lib$plugin.so" "$work/$kind.pairs" \
      > "$work/answer"
    if ! grep -q '<MATCH_SCORE>' "$work/answer"; then
      echo "$plugin did not score the $kind pair:" >&2
      head -c 300 "$work/answer" >&2
      exit 1
    fi
    read -r rss wall user sys < "$work/time"
    printf '%-8s %-9s %10d %8s %8s %8s\n' "$kind" "$plugin" $((rss / 1024)) "$wall" "$user" "$sys"
  done
done
