#!/usr/bin/env bash
# Frame times of the real program across song switches, run by hand:
#   bench/switch-frames.sh [BUILD_DIR] [SWITCHES]
# Plays a copy of the demo show (made by scripts/run-demo.sh or vj-make-demo)
# with #TIME 5 on a virtual X server, presses Right every two seconds, and
# reports from the program's frame log the frames around each switch: their
# own work, its processor time on the main thread (which other programs on a
# busy machine do not stretch) and the time from one frame's start to the
# next. Also the process's processor time, as a share of one core, and its
# resident memory.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/e2e/common.sh"
build=$(cd "${1:-$here/build}" && pwd)
switches=${2:-10}
program=$build/vj-vorel
probe=$build/vj-xprobe

work=$(mktemp -d /tmp/vj-switch-frames-XXXXXX)

if [[ -d "$here/demo/music" ]]; then
  cp -r "$here/demo" "$work/show"
else
  "$build/vj-make-demo" "$work/show" >/dev/null || exit 1
fi
# #TIME 5 (the scripts' lines end in CR LF).
sed -i 's/^\(#TIME\r\)$/\1/; /^#TIME\r$/{n;s/^[0-9]*\r$/5\r/}' "$work/show/config.ini"

start_xvfb "$work/xvfb.log" || { echo "no X server"; exit 1; }
start_wm
(cd "$work/show" && exec "$program" --window --frame-log "$work/frames.txt") 2>"$work/err.txt" &
app_pid=$!
"$probe" wait "VJ vorel" 20 >/dev/null || { echo "no window"; cat "$work/err.txt"; exit 1; }
"$probe" focus "VJ vorel" >/dev/null
sleep 5  # the start-up logo and the first song
for _ in $(seq "$switches"); do
  "$probe" key Right 50 >/dev/null
  sleep 2
done
ticks=$(awk '{print $14 + $15}' /proc/"$app_pid"/stat)
memory=$(awk '/^VmRSS/ { rss = $2 } /^VmHWM/ { peak = $2 } END { printf "%.0f MB now, %.0f MB at the most", rss / 1024, peak / 1024 }' /proc/"$app_pid"/status)
elapsed=$(awk -v start="$(awk '{print $22}' /proc/"$app_pid"/stat)" -v hz="$(getconf CLK_TCK)" \
  '{print $1 - start / hz}' /proc/uptime)
"$probe" close "VJ vorel" >/dev/null
wait "$app_pid"

echo "resident memory: $memory"
echo "processor time: $(awk -v t="$ticks" -v e="$elapsed" -v hz="$(getconf CLK_TCK)" \
  'BEGIN { printf "%.1f %% of one core over %.0f s", 100 * t / hz / e, e }')"
awk '
  { work[$1] = $2; gap[$1] = $3; sw[$1] = $4; cpu[$1] = $5; n = $1 + 1 }
  END {
    worst_work = 0; worst_gap = 0; worst_cpu = 0; count = 0; over = 0
    for (i = 1; i < n; ++i) {
      if (!sw[i]) continue
      ++count
      line = sprintf("switch at frame %d:", i)
      for (j = i - 1; j <= i + 3 && j < n; ++j) {
        line = line sprintf(" %.1f/%.1f", work[j], cpu[j])
        if (work[j] > worst_work) worst_work = work[j]
        if (cpu[j] > worst_cpu) worst_cpu = cpu[j]
        if (j > 0 && gap[j] > worst_gap) worst_gap = gap[j]
        if (work[j] > 20) ++over
      }
      print line " (work/processor ms, frames -1..+3)"
    }
    printf "frames %d, switches %d (the first song included)\n", n, count
    printf "around switches: worst frame work %.2f ms (main thread processor time %.2f ms), worst start-to-start %.2f ms, frames over 20 ms: %d\n", worst_work, worst_cpu, worst_gap, over
  }' "$work/frames.txt"
sort -n -k2 "$work/frames.txt" | awk '{ w[NR] = $2 } END {
  printf "all frames: median work %.2f ms, 99th percentile %.2f ms, worst %.2f ms\n", w[int(NR / 2) + 1], w[int(NR * 0.99) + 1], w[NR] }'
awk '$4 { last = $1 } $2 > 12 { printf "frame %d: %.1f ms (processor %.1f ms), %s\n", $1, $2, $5,
  last == "" ? "before the first song" : sprintf("%d frames after a switch", $1 - last) }' "$work/frames.txt"
