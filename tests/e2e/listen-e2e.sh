#!/usr/bin/env bash
# End-to-end test of live input in the real program: with --listen and SDL's
# disk driver reading a named pipe as the capture device, a show without
# music runs, the picture stays dark while the input is silent and lights up
# once a loud signal comes in; a device that is not there gives one line on
# stderr and the program runs on and ends normally. With a PulseAudio server
# of its own and a null sink, the sink's "Monitor of ..." source is listed and
# followed: a square wave played into the sink lights the picture up.
#   listen-e2e.sh PROGRAM PROBE
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
program="$(realpath "$1")"
probe="$(realpath "$2")"
work="$(mktemp -d /tmp/vj-listen-e2e-XXXXXX)"

# One second of 44.1 kHz 16-bit stereo: silence, and a 220 Hz square wave at half scale.
head -c $((44100 * 4)) /dev/zero >"$work/quiet.raw"
square_wave 44100 >"$work/loud1.raw"

# The show: no music, a grey Monochrome image alone, no title line.
show="$work/show"
mkdir -p "$show/image/scenery" "$show/image/color" "$show/image/loop" "$show/image/monochrome" \
  "$show/image/face"
grey_bmp "$show/image/monochrome/grey.bmp"
printf '%s\r\n' "#SHOWTITLE" "0" >"$show/config.ini"

private_dirs home

need_xvfb

# The capture device reads the pipe at the real pace: silence until "$work/go"
# exists, then the loud signal.
mkfifo "$work/in.raw"
(
  while [[ ! -e "$work/go" ]]; do cat "$work/quiet.raw" || exit 0; done
  while true; do cat "$work/loud1.raw" || exit 0; done
) >"$work/in.raw" 2>/dev/null &
feed_pid=$!

(cd "$show" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null SDL_DISKAUDIOFILEIN="$work/in.raw" \
  exec "$program" --listen) >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
size=$("$probe" wait "VJ vorel" 20)
check "the window appears at 640 x 480 without a music folder" "$([[ "$size" == "640 480" ]]; echo $?)" \
  "size '$size'; stderr: $(cat "$work/app.err")"

mean_green() {  # mean_green FILE: the picture's mean green value
  "$probe" shot "VJ vorel" "$1" >/dev/null 2>&1
  read -r _ _ _ g _ <<<"$("$probe" stats "$1" 2>/dev/null)"
  echo "${g:-}"
}
# Past the logo and its white veil: the silent picture settles dark.
quiet=""
for _ in $(seq 60); do
  sleep 0.5
  quiet=$(mean_green "$work/quiet.png")
  [[ -n "$quiet" ]] && awk -v g="$quiet" 'BEGIN { exit !(g < 10) }' && break
done
[[ -n "$quiet" ]] && awk -v g="$quiet" 'BEGIN { exit !(g < 10) }'
check "a silent input leaves the picture dark" "$?" "mean green '$quiet'"

touch "$work/go"
loud=""
for _ in $(seq 40); do
  sleep 0.25
  loud=$(mean_green "$work/loud.png")
  [[ -n "$loud" ]] && awk -v g="$loud" -v q="$quiet" 'BEGIN { exit !(g > q + 20) }' && break
done
[[ -n "$loud" && -n "$quiet" ]] && awk -v g="$loud" -v q="$quiet" 'BEGIN { exit !(g > q + 20) }'
check "a loud input lights the picture up" "$?" "mean green before '$quiet', after '$loud'"

"$probe" close "VJ vorel"
finish_app 10
status=$?
check "closing the window ends the program with status 0" "$([[ $status == 0 ]]; echo $?)" \
  "status $status; stderr: $(cat "$work/app.err")"
mine=$(grep -c '^vj-vorel:' "$work/app.err")
check "a working device says nothing on stderr" "$([[ $mine == 0 ]]; echo $?)" "$(cat "$work/app.err")"

# A device that is not there: one line, and the show goes on.
(cd "$show" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null exec "$program" --listen "no such input") \
  >"$work/missing.out" 2>"$work/missing.err" &
app_pid=$!
size=$("$probe" wait "VJ vorel" 20)
check "without the device the window still appears" "$([[ "$size" == "640 480" ]]; echo $?)" \
  "size '$size'; stderr: $(cat "$work/missing.err")"
sleep 3
kill -0 "$app_pid" 2>/dev/null
check "without the device the program runs on" "$?" "it ended: $(cat "$work/missing.err")"
"$probe" close "VJ vorel"
finish_app 10
status=$?
check "and ends with status 0 when closed" "$([[ $status == 0 ]]; echo $?)" "status $status"
mine=$(grep -c '^vj-vorel:' "$work/missing.err")
said=$(grep '^vj-vorel:' "$work/missing.err")
check "one line on stderr names the missing device" \
  "$([[ $mine == 1 && "$said" == *"cannot capture from 'no such input'"* ]]; echo $?)" "$(cat "$work/missing.err")"

# ---- the desktop's own sound through PulseAudio's monitor source ----------------
# A sound server with a null sink; what plays into the sink is what the
# program must follow through "Monitor of ...".
if ! command -v pulseaudio >/dev/null || ! command -v pacat >/dev/null; then
  check "PulseAudio and pacat are installed" 1 "missing"
elif ! start_pulse vjtest VJTestSink; then
  check "a PulseAudio server starts" 1 "$(cat "$work/pulse.log" 2>/dev/null)"
else
  kill "$feed_pid" 2>/dev/null  # the pipe's feed of the first part
  feed_pid=""
  export SDL_AUDIODRIVER=pulseaudio
  devices=$("$program" --list-devices 2>"$work/list.err")
  check "--list-devices names the null sink's monitor" \
    "$([[ "$devices" == *"Monitor of VJTestSink"* ]]; echo $?)" "'$devices' $(cat "$work/list.err")"
  # The user's own setting stands: with monitors hidden there is nothing to list.
  hidden=$(SDL_AUDIO_INCLUDE_MONITORS=0 "$program" --list-devices 2>/dev/null)
  check "SDL_AUDIO_INCLUDE_MONITORS=0 set by the user hides the monitor" \
    "$([[ "$hidden" != *"Monitor of"* ]]; echo $?)" "'$hidden'"

  (cd "$show" && exec "$program" --listen "no such input") >"$work/nomatch.out" 2>"$work/nomatch.err" &
  app_pid=$!
  "$probe" wait "VJ vorel" 20 >/dev/null
  sleep 1
  "$probe" close "VJ vorel"
  finish_app 10
  said=$(grep '^vj-vorel:' "$work/nomatch.err")
  check "--listen with no match lists the devices there are, in one line" \
    "$([[ $(wc -l <<<"$said") == 1 && "$said" == *"there are: "*"'Monitor of VJTestSink'"* ]]; echo $?)" \
    "$(cat "$work/nomatch.err")"

  (cd "$show" && exec "$program" --listen "Monitor of VJTest") >"$work/monitor.out" 2>"$work/monitor.err" &
  app_pid=$!
  size=$("$probe" wait "VJ vorel" 20)
  check "--listen on the monitor: the window appears" "$([[ "$size" == "640 480" ]]; echo $?)" \
    "size '$size'; stderr: $(cat "$work/monitor.err")"
  quiet=""
  for _ in $(seq 60); do
    sleep 0.5
    quiet=$(mean_green "$work/quiet.png")
    [[ -n "$quiet" ]] && awk -v g="$quiet" 'BEGIN { exit !(g < 10) }' && break
  done
  [[ -n "$quiet" ]] && awk -v g="$quiet" 'BEGIN { exit !(g < 10) }'
  check "nothing playing into the sink leaves the picture dark" "$?" "mean green '$quiet'"
  # The square wave played into the sink, as a desktop's player would.
  for _ in $(seq 30); do cat "$work/loud1.raw"; done >"$work/loud30.raw"
  pacat --playback --device=vjtest --format=s16le --rate=44100 --channels=2 "$work/loud30.raw" \
    2>"$work/pacat.err" &
  feed_pid=$!
  loud=""
  for _ in $(seq 40); do
    sleep 0.25
    loud=$(mean_green "$work/loud.png")
    [[ -n "$loud" ]] && awk -v g="$loud" -v q="$quiet" 'BEGIN { exit !(g > q + 20) }' && break
  done
  [[ -n "$loud" && -n "$quiet" ]] && awk -v g="$loud" -v q="$quiet" 'BEGIN { exit !(g > q + 20) }'
  check "what plays into the sink lights the picture up" "$?" "mean green before '$quiet', after '$loud'"
  kill "$feed_pid" 2>/dev/null
  wait "$feed_pid" 2>/dev/null
  feed_pid=""
  "$probe" close "VJ vorel"
  finish_app 10
  status=$?
  check "and the program ends with status 0" "$([[ $status == 0 ]]; echo $?)" "status $status"
  said=$(grep -c '^vj-vorel:' "$work/monitor.err")
  check "capturing the monitor says nothing on stderr" "$([[ $said == 0 ]]; echo $?)" "$(cat "$work/monitor.err")"
  unset SDL_AUDIODRIVER
fi

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
