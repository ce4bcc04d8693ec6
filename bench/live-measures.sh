#!/usr/bin/env bash
# The live program on the demo show, run by hand, for one build or several
# taking turns (so that the machine's other load falls on all alike):
#   bench/live-measures.sh [ROUNDS] [SECONDS] BUILD_DIR|projectM [...]
# "projectM" stands for Debian's projectm-sdl (projectMSDL), measured the same
# way as a peer: a 640 x 480 window at up to 60 pictures a second, its own
# presets, no sound to follow. Each run measures
#   - start-up: from exec to the first picture presented in the window (a
#     small preloaded library notes the first SDL_RenderPresent,
#     SDL_UpdateWindowSurface or SDL_GL_SwapWindow, and counts them);
#   - the share of one processor core, all threads counted, and the processor
#     time per presented picture, over SECONDS (20) from 5 s after the first
#     picture (VJ vorel's start-up logo is over by then);
#   - resident memory (VmRSS) 60 s after exec (MEMORY_AT seconds; 0: not
#     measured).
# SHOW=FOLDER measures that show instead of the demo: one with a single image
# in each layer's folder draws the same pictures on every run, which shows
# a small difference between builds that the demo's random choices hide.
# Needs Xvfb (Mesa's OpenGL is then drawn by the processor); the sound goes to
# a file device, as on a machine without a card.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/e2e/common.sh"
rounds=${1:-3}
seconds=${2:-20}
memory_at=${MEMORY_AT:-60}
shift 2
builds=()
tools=""
for b in "$@"; do
  if [[ $b == projectM ]]; then
    builds+=(projectM)
  else
    builds+=("$(cd "$b" && pwd)")
    tools=${tools:-${builds[-1]}}
    # Without it the program runs with no logo, interface images or start-up
    # sound, which flatters its start-up and memory.
    [[ -d "${builds[-1]}/system" ]] || { echo "$b has no system folder: ninja -C $b system-folder"; exit 2; }
  fi
done
[[ -n "$tools" ]] || { echo "name at least one build folder (for vj-xprobe and vj-make-demo)"; exit 2; }

work=$(mktemp -d /tmp/vj-live-measures-XXXXXX)
if [[ -n "${SHOW:-}" ]]; then
  cp -r "$SHOW" "$work/show" || exit 1
elif [[ -d "$here/demo/music" ]]; then
  cp -r "$here/demo" "$work/show"
else
  "$tools/vj-make-demo" "$work/show" >/dev/null || exit 1
fi
mkdir -p "$work/home/.projectM"
sed -e 's/^Window Width.*/Window Width = 640/' -e 's/^Window Height.*/Window Height = 480/' \
  -e 's/^FPS .*/FPS = 60/' /usr/share/projectM/config.inp >"$work/home/.projectM/config.inp" 2>/dev/null

cat >"$work/presents.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
/* $PRESENTS_FILE: the wall clock of the first picture presented and the
   processor seconds used by then; then the count of pictures so far,
   rewritten every 30. */
static void Note(void) {
  static long count;
  ++count;
  if (count == 1) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    char name[4096];
    snprintf(name, sizeof name, "%s.first", getenv("PRESENTS_FILE"));
    FILE* f = fopen(name, "w");
    if (f) {
      fprintf(f, "%ld.%06ld %.3f\n", (long)t.tv_sec, t.tv_nsec / 1000,
              u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6);
      fclose(f);
    }
  }
  if (count % 30 == 0) {
    FILE* f = fopen(getenv("PRESENTS_FILE"), "w");
    if (f) {
      fprintf(f, "%ld\n", count);
      fclose(f);
    }
  }
}
/* SDL's own renderer presents through SDL_UpdateWindowSurface: counted once. */
static int presenting;
void SDL_RenderPresent(void* renderer) {
  static void (*real)(void*);
  if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
  presenting = 1;
  real(renderer);
  presenting = 0;
  Note();
}
int SDL_UpdateWindowSurface(void* window) {
  static int (*real)(void*);
  if (!real) real = (int (*)(void*))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
  int result = real(window);
  if (!presenting) Note();
  return result;
}
void SDL_GL_SwapWindow(void* window) {
  static void (*real)(void*);
  if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  real(window);
  Note();
}
C
cc -O2 -shared -fPIC -o "$work/presents.so" "$work/presents.c" -ldl || exit 1
private_dirs
start_xvfb "$work/xvfb.log" 1920x1080x24 || { echo "no X server"; exit 1; }
start_wm

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' /proc/"$app_pid"/stat; }
count() { cat "$work/presents" 2>/dev/null || echo 0; }

# run BUILD: prints "START_S START_CPU_S SHARE_PERCENT MS_PER_PICTURE RSS_MB".
run() {
  rm -f "$work/presents" "$work/presents.first"
  local t_exec=$EPOCHREALTIME
  if [[ $1 == projectM ]]; then
    (cd "$work/show" && HOME="$work/home" PRESENTS_FILE="$work/presents" LD_PRELOAD="$work/presents.so" \
      exec projectMSDL) >/dev/null 2>"$work/err.txt" &
  else
    (cd "$work/show" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null PRESENTS_FILE="$work/presents" \
      LD_PRELOAD="$work/presents.so" exec "$1/vj-vorel" --window) 2>"$work/err.txt" &
  fi
  app_pid=$!
  for _ in $(seq 400); do [[ -s "$work/presents.first" ]] && break; sleep 0.025; done
  [[ -s "$work/presents.first" ]] || { echo "no picture from $1" >&2; cat "$work/err.txt" >&2; exit 1; }
  local start
  start=$(awk -v a="$t_exec" '{ printf "%.3f %.3f", $1 - a, $2 }' "$work/presents.first")
  local t0=0 s0=0 f0=0 t1=0 s1=1 f1=1
  if ((seconds > 0)); then
    sleep 5
    t0=$(ticks) s0=$(date +%s%N) f0=$(count)
    sleep "$seconds"
    t1=$(ticks) s1=$(date +%s%N) f1=$(count)
  fi
  local rss=0
  if ((memory_at > 0)); then
    sleep "$(awk -v a="$t_exec" -v now="$EPOCHREALTIME" -v at="$memory_at" 'BEGIN { l = at - (now - a); printf "%.3f", (l > 0 ? l : 0) }')"
    rss=$(awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' /proc/"$app_pid"/status)
  fi
  if [[ $1 == projectM ]]; then
    kill "$app_pid"
  else
    "$tools/vj-xprobe" close "VJ vorel" >/dev/null
  fi
  finish_app 10
  awk -v t=$((t1 - t0)) -v ns=$((s1 - s0)) -v f=$((f1 - f0)) -v hz="$hz" -v st="$start" -v rss="$rss" \
    'BEGIN { printf "%s %.1f %.2f %s", st, 100 * t / hz / (ns / 1e9), (f > 0 ? 1000 * t / hz / f : 0), rss }'
}

declare -A all
for round in $(seq "$rounds"); do
  for b in "${builds[@]}"; do
    r=$(run "$b") || exit 1
    read -r s c p f m <<<"$r"
    echo "round $round, $b: start-up $s s ($c s of processor); $p % of one core, $f ms of processor a picture; $m MB resident"
    all[$b]+="$r"$'\n'
  done
done
for b in "${builds[@]}"; do
  printf '%s' "${all[$b]}" | awk -v b="$b" 'NF == 5 { s += $1; u += $2; c += $3; f += $4; m += $5; n++ }
    END { printf "mean of %d, %s: start-up %.3f s (%.3f s of processor); %.1f %% of one core, %.2f ms a picture; %.0f MB resident\n",
          n, b, s / n, u / n, c / n, f / n, m / n }'
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
