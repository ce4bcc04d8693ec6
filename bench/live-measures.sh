#!/usr/bin/env bash
# The live program on the demo show, run by hand, for one build or two taking
# turns (so that the machine's other load falls on both alike):
#   bench/live-measures.sh [ROUNDS] [SECONDS] BUILD_DIR [BUILD_DIR ...]
# Each run measures
#   - start-up: from exec to the first picture presented in the window (a
#     small preloaded library notes the first SDL_RenderPresent);
#   - the share of one processor core, all threads counted, over SECONDS (20)
#     from 5 s after the first picture (the start-up logo is over by then);
#   - resident memory (VmRSS) 60 s after exec (MEMORY_AT seconds; 0: not measured).
# Needs Xvfb; the sound goes to a file device, as on a machine without a card.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/e2e/common.sh"
rounds=${1:-3}
seconds=${2:-20}
memory_at=${MEMORY_AT:-60}
shift 2
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
probe=${builds[0]}/vj-xprobe

work=$(mktemp -d /tmp/vj-live-measures-XXXXXX)
if [[ -d "$here/demo/music" ]]; then
  cp -r "$here/demo" "$work/show"
else
  "${builds[0]}/vj-make-demo" "$work/show" >/dev/null || exit 1
fi
cat >"$work/first-present.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <sys/resource.h>
/* Writes the wall clock of the first present to $FIRST_PRESENT_FILE, and the
   processor seconds this process has used by then. */
void SDL_RenderPresent(void* renderer) {
  static int seen;
  static void (*real)(void*);
  if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
  real(renderer);
  if (!seen) {
    seen = 1;
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    FILE* f = fopen(getenv("FIRST_PRESENT_FILE"), "w");
    if (f) {
      fprintf(f, "%ld.%06ld %.3f\n", (long)t.tv_sec, t.tv_nsec / 1000,
              u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6);
      fclose(f);
    }
  }
}
C
cc -O2 -shared -fPIC -o "$work/first-present.so" "$work/first-present.c" -ldl || exit 1
private_dirs
start_xvfb "$work/xvfb.log" 1920x1080x24 || { echo "no X server"; exit 1; }
start_wm

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' /proc/"$app_pid"/stat; }

# run BUILD: prints "START_S START_CPU_S SHARE_PERCENT RSS_MB".
run() {
  rm -f "$work/first"
  local t_exec
  t_exec=$EPOCHREALTIME; echo "$t_exec" > /tmp/texec
  (cd "$work/show" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null FIRST_PRESENT_FILE="$work/first" \
    LD_PRELOAD="$work/first-present.so" exec "$1/vj-vorel" --window) 2>"$work/err.txt" &
  app_pid=$!
  for _ in $(seq 200); do [[ -s "$work/first" ]] && break; sleep 0.05; done
  [[ -s "$work/first" ]] || { echo "no picture"; cat "$work/err.txt"; exit 1; }
  local start
  start=$(awk -v a="$t_exec" '{ printf "%.3f %.3f", $1 - a, $2 }' "$work/first")
  local t0 s0 t1 s1
  ((seconds > 0)) && sleep 5
  t0=$(ticks)
  s0=$(date +%s%N)
  sleep "$seconds"
  t1=$(ticks)
  s1=$(date +%s%N)
  local left rss=0
  if ((memory_at > 0)); then
    left=$(awk -v a="$t_exec" -v now="$EPOCHREALTIME" -v at="$memory_at" 'BEGIN { l = at - (now - a); printf "%.3f", (l > 0 ? l : 0) }')
    sleep "$left"
    rss=$(awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' /proc/"$app_pid"/status)
  fi
  "$probe" close "VJ vorel" >/dev/null
  finish_app 10
  awk -v t=$((t1 - t0)) -v ns=$((s1 - s0 + 1)) -v hz="$hz" -v st="$start" -v rss="$rss" \
    'BEGIN { printf "%s %.1f %s", st, 100 * t / hz / (ns / 1e9), rss }'
}

declare -A all
for round in $(seq "$rounds"); do
  for b in "${builds[@]}"; do
    r=$(run "$b"); grep PROBE "$work/err.txt" >&2
    read -r s c p m <<<"$r"
    echo "round $round, $b: start-up $s s ($c s of processor), $p % of one core, $m MB resident"
    all[$b]+="$r"$'\n'
  done
done
for b in "${builds[@]}"; do
  printf '%s' "${all[$b]}" | awk -v b="$b" 'NF == 4 { s += $1; u += $2; c += $3; m += $4; n++ }
    END { printf "mean of %d, %s: start-up %.3f s (%.3f s of processor), %.1f %% of one core, %.0f MB resident\n", n, b, s / n, u / n, c / n, m / n }'
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
