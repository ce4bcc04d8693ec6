#!/usr/bin/env bash
# End-to-end test of MIDI through a real JACK server (its dummy driver needs
# no sound card) that the test starts under a name of its own: the program
# with --midi, started before the controller's port exists, connects it as it
# appears; vj-midi-send plays the controller. controls.ini maps a fader to
# the Red knob (soft takeover: the fader does not move the knob until it has
# met the knob's value), notes and a program change to the screenshot and
# the inversion. MIDI clock at 120 BPM is followed, and its Stop heard; G
# held with a fader moved learns it, F6 appends it to controls.ini; the
# port's going away is said.
#   midi-e2e.sh PROGRAM PROBE BUILD-DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
program="$(realpath "$1")"
probe="$(realpath "$2")"
sender="$(realpath "$3")/vj-midi-send"
work="$(mktemp -d /tmp/vj-midi-e2e-XXXXXX)"
jack_pid=""
second_pid=""
stop_jack() {
  local pid
  for pid in "$second_pid" "$jack_pid"; do
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
  done
  stop_all
}
trap stop_jack EXIT

show="$work/show"
grey_show "$show"
cat >"$show/controls.ini" <<'INI'
# the test's controller
cc 1:7 = red      ; fader 7 on channel 1
note 36 = screenshot
note 37 = invert
program 5 = screenshot
cc 1:8 = nothing-at-all
INI
private_dirs home

# A JACK server of this run's own: its name keeps parallel runs apart.
export JACK_DEFAULT_SERVER="vj-e2e-$$"
jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jack_pid=$!
sleep 1
kill -0 "$jack_pid" 2>/dev/null
check "the JACK server runs" "$?" "$(cat "$work/jackd.log")"

need_xvfb
start_wm
(cd "$show" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null exec "$program" --midi "e2e-controller") \
  >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
size=$("$probe" wait "VJ vorel" 20)
check "the window appears" "$([[ "$size" == "640 480" ]]; echo $?)" "size '$size'; stderr: $(cat "$work/app.err")"
"$probe" focus "VJ vorel"
wait_for_line "controls.ini:6: unknown knob or action 'nothing-at-all'" "$work/app.err"
check "a wrong line of controls.ini is said with its number" "$?" "$(cat "$work/app.err")"

mkfifo "$work/commands"
"$sender" e2e-controller <"$work/commands" >"$work/sender.out" 2>&1 &
feed_pid=$!
exec 4>"$work/commands"
wait_for_line "MIDI input 'vj-midi-send:e2e-controller' connected" "$work/app.err"
check "a port that appears later is connected" "$?" "$(cat "$work/app.err")"
sleep 2  # the logo

shots="$show/screen shot"
to_sender() { echo "$*" >&4; }

# Red starts at 100; the fader at 0 is far from it and does not take it.
echo "cc 1 7 0" >&4
sleep 0.5
shot_by to_sender note 1 36 100
read -r red0 green0 _ <"$work/stats"
check "soft takeover: a fader far from the knob leaves it (the picture stays grey)" \
  "$([[ -n "$red0" ]] && awk -v r="$red0" -v g="$green0" 'BEGIN { exit !(g > 40 && r > g - 8) }'; echo $?)" \
  "mean $red0 $green0"
# Up past the knob's value and back down: it has met it, and the knob follows.
for v in 40 80 127 60 0; do echo "cc 1 7 $v" >&4; sleep 0.1; done
for _ in $(seq 10); do
  sleep 0.3
  shot_by to_sender program 1 5
  read -r red1 green1 _ <"$work/stats"
  awk -v r="$red1" -v g="$green1" 'BEGIN { exit !(g > 40 && r < g / 3) }' && break
done
check "once the fader has met the knob, the knob follows it to 0 (a program change takes the shot)" \
  "$([[ -n "$red1" ]] && awk -v r="$red1" -v g="$green1" 'BEGIN { exit !(g > 40 && r < g / 3) }'; echo $?)" \
  "mean $red1 $green1"
echo "note 1 37 100" >&4
echo "note 1 37 0" >&4
sleep 0.4
shot_by to_sender note 1 36 100
read -r red2 _ <"$work/stats"
check "a note inverts the picture, its note off does nothing" \
  "$([[ -n "$red2" ]] && awk -v a="$red1" -v b="$red2" 'BEGIN { exit !(b > a + 100) }'; echo $?)" \
  "before $red1, after $red2"
count=$(ls "$shots" | wc -l)
check "each screenshot note and program change took one shot" "$([[ $count == "$shots_asked" ]]; echo $?)" \
  "$count shots for $shots_asked asked: $(ls "$shots"; cat "$work/app.err")"
echo "note 1 37 100" >&4  # back to the picture as it was

echo "start" >&4
echo "clock 120 8" >&4
sleep 5
grep -Eo "following the MIDI clock at [0-9.]+ BPM" "$work/app.err" | tail -1 >"$work/tempo"
bpm=$(grep -Eo "[0-9.]+" "$work/tempo")
check "MIDI clock at 120 BPM is followed" \
  "$([[ -n "$bpm" ]] && awk -v b="$bpm" 'BEGIN { exit !(b > 118 && b < 122) }'; echo $?)" \
  "$(cat "$work/app.err")"
echo "stop" >&4
wait_for_line "the MIDI clock stopped" "$work/app.err"
check "Stop ends the following" "$?" "$(cat "$work/app.err")"

# MIDI learn: G held, a fader moved; F6 writes it.
"$probe" focus "VJ vorel"
"$probe" keydown g
sleep 1  # a frame or several late on a busy machine
echo "cc 2 21 0" >&4
sleep 0.6
"$probe" keyup g
sleep 0.3
shot_by to_sender note 1 36 100
read -r red3 green3 _ <"$work/stats"
check "a learned fader works at once: Green to 0" \
  "$([[ -n "$green3" ]] && awk -v g="$green3" -v g0="$green1" 'BEGIN { exit !(g < g0 - 40) }'; echo $?)" \
  "green before $green1, after $green3"
grep -q "cc 2:21" "$show/controls.ini"
check "nothing is written before the save key" "$([[ $? != 0 ]]; echo $?)" "$(cat "$show/controls.ini")"
"$probe" key F6 150
sleep 0.5
grep -q "^cc 2:21 = green" "$show/controls.ini" && grep -q "^cc 1:7 = red" "$show/controls.ini"
check "F6 appends the learned binding to controls.ini and keeps the file" "$?" "$(cat "$show/controls.ini")"

# A second port of the name: --midi NAME takes the first only, the second
# once the first has gone.
mkfifo "$work/commands2"
# Without the first one's input: that one must see its end.
"$sender" e2e-controller-b <"$work/commands2" >"$work/sender2.out" 2>&1 4>&- &
second_pid=$!
exec 5>"$work/commands2"
sleep 2.5
grep -q "e2e-controller-b' connected" "$work/app.err"
check "with a name given, a second port of that name waits" "$([[ $? != 0 ]]; echo $?)" "$(cat "$work/app.err")"
exec 4>&-
wait "$feed_pid" 2>/dev/null
feed_pid=$second_pid
second_pid=""
wait_for_line "MIDI input 'vj-midi-send:e2e-controller' went away" "$work/app.err"
check "a port that goes away is said in one line" "$?" "$(cat "$work/app.err")"
wait_for_line "MIDI input '[^']*:e2e-controller-b' connected" "$work/app.err"
check "then the next port of that name is connected" "$?" "$(cat "$work/app.err")"
exec 5>&-
wait "$feed_pid" 2>/dev/null
feed_pid=""

kill -TERM "$app_pid"
finish_app 10
check "the program ends on SIGTERM" "$?" "$(cat "$work/app.err")"

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
