#!/usr/bin/env bash
# The live program's share of a processor core with and without the
# performer's preview window, run by hand:
#   bench/preview-share.sh [BUILD_DIR] [ROUNDS] [SECONDS]
# Plays a copy of the demo show (made by scripts/run-demo.sh or vj-make-demo)
# on a virtual X server, ROUNDS times (3) each way, the two ways taking turns
# so that the machine's other load falls on both alike; each run measures the
# process's processor time over SECONDS (15) after the start-up logo.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/e2e/common.sh"
build=$(cd "${1:-$here/build}" && pwd)
rounds=${2:-3}
seconds=${3:-15}
program=$build/vj-vorel
probe=$build/vj-xprobe

work=$(mktemp -d /tmp/vj-preview-share-XXXXXX)
if [[ -d "$here/demo/music" ]]; then
  cp -r "$here/demo" "$work/show"
else
  "$build/vj-make-demo" "$work/show" >/dev/null || exit 1
fi
private_dirs
start_xvfb "$work/xvfb.log" 1920x1080x24 || { echo "no X server"; exit 1; }
start_wm

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' /proc/"$app_pid"/stat; }

# run [--preview]: prints the share of one core in percent.
run() {
  (cd "$work/show" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null exec "$program" --window "$@") \
    2>"$work/err.txt" &
  app_pid=$!
  "$probe" wait "VJ vorel" 20 >/dev/null || { echo "no window"; cat "$work/err.txt"; exit 1; }
  sleep 5  # the start-up logo
  local t0 s0 t1 s1
  t0=$(ticks)
  s0=$(date +%s%N)
  sleep "$seconds"
  t1=$(ticks)
  s1=$(date +%s%N)
  "$probe" close "VJ vorel" >/dev/null
  finish_app 10
  awk -v t=$((t1 - t0)) -v ns=$((s1 - s0)) -v hz="$hz" 'BEGIN { printf "%.1f", 100 * t / hz / (ns / 1e9) }'
}

without=()
with=()
for round in $(seq "$rounds"); do
  a=$(run)
  b=$(run --preview)
  echo "round $round: without preview $a %, with preview $b %"
  without+=("$a")
  with+=("$b")
done
mean() { printf '%s\n' "$@" | awk '{ s += $1 } END { printf "%.1f", s / NR }'; }
echo "mean: without preview $(mean "${without[@]}") % of one core, with preview $(mean "${with[@]}") %"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
