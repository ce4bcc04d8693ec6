#!/usr/bin/env bash
# End-to-end test of how the real program ends and what it leaves: SIGTERM,
# SIGINT and SIGHUP fade the song out (heard in SDL's disk audio output) and
# end it with status 0 and the lock released; the same signals stop a render
# and leave no file behind. A lock place another user made and holds cannot
# keep the program from starting. The frame log is named from where the
# program was started, and a frame log that cannot be opened or written says
# so on stderr.
#   signals-e2e.sh PROGRAM PROBE
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
program="$(realpath "$1")"
probe="$(realpath "$2")"
work="$(mktemp -d /tmp/vj-signals-e2e-XXXXXX)"

# The show: a loud song, no title line.
show="$work/show"
mkdir -p "$show/music" "$show/image/scenery" "$show/image/color" "$show/image/loop" \
  "$show/image/monochrome" "$show/image/face" "$work/start"
wav "$show/music/loud.wav" 0 30
crlf "#SHOWTITLE" "0" >"$show/config.ini"

private_dirs home
need_xvfb
start_wm

# The program as a shell starts it in the foreground: a background job would
# otherwise begin with SIGINT ignored, and a program keeps an ignored signal so.
start_app() {  # start_app NAME [OPTION]...: in $work/start, sound into $work/NAME.raw
  local name="$1"
  shift
  (cd "$work/start" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/$name.raw" \
    exec env --default-signal=INT,TERM,HUP "$program" --show "$show" "$@") \
    >"$work/$name.out" 2>"$work/$name.err" &
  app_pid=$!
}

# level FILE FROM_END LENGTH: the RMS of LENGTH bytes of 16-bit samples that
# end FROM_END bytes before the end of FILE.
level() {
  tail -c $(($2 + $3)) "$1" | head -c "$3" | od -An -v -td2 -w2 |
    awk '{ s += $1 * $1; n++ } END { printf "%d\n", n ? sqrt(s / n) : 0 }'
}

# levels FILE: the RMS of every 20 ms (48 kHz stereo) of the last second, oldest first.
levels() {
  local w=$((48000 * 4 / 50)) i
  for i in $(seq 49 -1 0); do level "$1" $((i * w)) "$w"; done
}

# wait_loud FILE: waits up to 20 s for the song to be heard loud at the end of FILE.
wait_loud() {
  local w=$((48000 * 4 / 50))
  for _ in $(seq 200); do
    [[ -f "$1" && $(stat -c %s "$1") -ge $w && $(level "$1" 0 "$w") -gt 6000 ]] && return 0
    sleep 0.1
  done
  return 1
}

# ended_within SECONDS: waits for the program to end; prints how long it took.
ended_within() {
  local start=$(date +%s%N) now
  for _ in $(seq $(($1 * 20))); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.05
  done
  now=$(date +%s%N)
  echo "$(((now - start) / 1000000))"
}

for signal in TERM INT HUP; do
  log=()
  [[ $signal == TERM ]] && log=(--frame-log times.txt)
  start_app "$signal" "${log[@]}"
  size=$("$probe" wait "VJ vorel" 20)
  check "SIG$signal: the window appears" "$([[ "$size" == "640 480" ]]; echo $?)" \
    "size '$size'; stderr: $(cat "$work/$signal.err")"
  sleep 3  # the logo and its start-up sound
  wait_loud "$work/$signal.raw"  # the song
  kill -s "$signal" "$app_pid"
  ms=$(ended_within 5)
  finish_app 1
  status=$?
  echo "     SIG$signal: ended ${ms} ms after the signal"
  check "SIG$signal ends the program within a second, with status 0" \
    "$([[ $status == 0 && $ms -lt 1000 ]]; echo $?)" "status $status after $ms ms; $(cat "$work/$signal.err")"
  flock -n "$XDG_RUNTIME_DIR/vj-vorel.lock" true
  check "SIG$signal: the lock is released" "$?" "still held"
  mapfile -t tail < <(levels "$work/$signal.raw")
  # Loud, then at least two steps on the way down (no cut), then silence.
  loudest=0 between=0
  for l in "${tail[@]}"; do ((l > loudest)) && loudest=$l; done
  for l in "${tail[@]}"; do ((l > loudest / 20 && l < loudest * 6 / 10)) && between=$((between + 1)); done
  last=${tail[49]}
  check "SIG$signal: the song fades out to silence" "$([[ $loudest -gt 3000 && $between -ge 2 && $last -lt 30 ]]; echo $?)" \
    "20 ms levels of the last second: ${tail[*]}"
done

# The frame log of the SIGTERM run went where the program was started.
check "a relative frame log is named from where the program was started" \
  "$([[ -s "$work/start/times.txt" && ! -e "$show/times.txt" ]]; echo $?)" "$(ls "$work/start" "$show")"

# A frame log that cannot be opened stops the start.
(cd "$work/start" && timeout 20 "$program" --show "$show" --frame-log "$work/none/times.txt") \
  >"$work/nolog.out" 2>"$work/nolog.err"
status=$?
check "a frame log that cannot be opened: status 1, one line" \
  "$([[ $status == 1 && $(wc -l <"$work/nolog.err") == 1 ]]; echo $?)" "status $status: $(cat "$work/nolog.err")"

# A frame log the disk refuses is said once; the show goes on.
start_app full --frame-log /dev/full
"$probe" wait "VJ vorel" 20 >/dev/null
sleep 2
kill -0 "$app_pid" 2>/dev/null
check "a frame log the disk refuses: the show goes on" "$?" "it ended: $(cat "$work/full.err")"
kill -s TERM "$app_pid"
finish_app 5
check "a frame log the disk refuses: one line on stderr" \
  "$([[ $(grep -c "cannot write the frame log '/dev/full'" "$work/full.err") == 1 ]]; echo $?)" "$(cat "$work/full.err")"

# A render stopped by a signal leaves nothing.
for signal in HUP INT TERM; do
  out="$work/out-$signal"
  mkdir -p "$out"
  (exec env --default-signal=INT,TERM,HUP "$program" --render "$out/cut.mp4" --seconds 600 --show "$show") \
    >"$work/render-$signal.out" 2>"$work/render-$signal.err" &
  app_pid=$!
  for _ in $(seq 200); do
    [[ -n "$(ls -A "$out")" ]] && break
    sleep 0.05
  done
  sleep 0.5
  kill -s "$signal" "$app_pid"
  finish_app 20
  status=$?
  check "SIG$signal stops a render with status 1 and leaves nothing" \
    "$([[ $status == 1 && -z "$(ls -A "$out")" ]]; echo $?)" \
    "status $status, left: $(ls -A "$out"); $(tr '\r' '\n' <"$work/render-$signal.err" | tail -2)"
done

# A lock place in the shared temporary folder made, and held, by someone
# else: without the session folder the program starts all the same, and
# still keeps a second instance out.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
chmod 1777 "$TMPDIR"
taken="$TMPDIR/vj-vorel-$(id -u)"
mkdir -m 777 "$taken"
touch "$taken/vj-vorel.lock"
chmod 666 "$taken/vj-vorel.lock"
if [[ $(id -u) == 0 ]]; then
  chown 12345:12345 "$taken" "$taken/vj-vorel.lock"
  whose="another user's"
else
  whose="a folder open to all"
fi
# Held by a process of its own, which the end of the script stops.
(exec 9<>"$taken/vj-vorel.lock" && flock -n 9 && exec sleep 300) >/dev/null 2>&1 &
feed_pid=$!
unset XDG_RUNTIME_DIR
start_app taken
size=$("$probe" wait "VJ vorel" 20)
check "the lock place taken ($whose, lock held): the program starts" \
  "$([[ "$size" == "640 480" ]]; echo $?)" "size '$size'; stderr: $(cat "$work/taken.err")"
(cd "$work/start" && timeout 20 "$program" --show "$show") >"$work/second.out" 2>"$work/second.err"
status=$?
check "the lock place taken: a second instance is still kept out" \
  "$([[ $status == 255 ]] && grep -q "already running" "$work/second.err"; echo $?)" \
  "status $status: $(cat "$work/second.err")"
kill -s TERM "$app_pid"
finish_app 5
check "the lock place taken: the program ends with status 0" "$?" "$(cat "$work/taken.err")"

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
