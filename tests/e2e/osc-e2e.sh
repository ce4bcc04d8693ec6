#!/usr/bin/env bash
# End-to-end test of OSC: the real program listening on the loopback
# interface, liblo's oscsend as the tablet. Knobs take an integer in their
# range or a float 0..1 (the Red knob tints a grey picture, seen in the
# screenshots the /vj/screenshot action takes); actions act on a press and
# not on a release (0); unknown addresses, wrong arguments and an oversized
# packet are refused and counted; --record writes what was played.
# A render replays the recording: the picture changes at the recorded frames.
#   osc-e2e.sh PROGRAM PROBE BUILD-DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
program="$(realpath "$1")"
probe="$(realpath "$2")"
frames="$(realpath "$3")/vj-video-frames"
work="$(mktemp -d /tmp/vj-osc-e2e-XXXXXX)"

show="$work/show"
grey_show "$show"
private_dirs home
need_xvfb

# A port of this run's own: another test may listen at the same time.
port=$((20000 + $$ % 20000))
(cd "$show" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null exec "$program" --osc "$port" \
  --record "$work/played.events") >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
size=$("$probe" wait "VJ vorel" 20)
check "the window appears" "$([[ "$size" == "640 480" ]]; echo $?)" "size '$size'; stderr: $(cat "$work/app.err")"
sleep 3  # the logo

shots="$show/screen shot"
send() { oscsend 127.0.0.1 "$port" "$@"; }
shot() { shot_by send /vj/screenshot; }

send /vj/knob/red i 0
# On a loaded machine the logo's white veil may still thin out.
for _ in $(seq 20); do
  sleep 0.3
  shot
  read -r red0 green0 _ <"$work/stats"
  awk -v r="$red0" -v g="$green0" 'BEGIN { exit !(g > 40 && r < g / 3) }' && break
done
check "an integer sets the Red knob: 0 takes the red out of the grey picture" \
  "$([[ -n "$red0" ]] && awk -v r="$red0" -v g="$green0" 'BEGIN { exit !(g > 40 && r < g / 3) }'; echo $?)" \
  "mean $red0 $green0"

send /vj/knob/red f 1.0
sleep 0.3
shot
read -r red1 green1 _ <"$work/stats"
check "a float 1.0 turns the Red knob to its top: the picture is grey again" \
  "$([[ -n "$red1" ]] && awk -v r="$red1" -v g="$green1" 'BEGIN { exit !(r > 40 && r <= g + 5 && r >= g - 5) }'; echo $?)" \
  "mean $red1 $green1"

send /vj/knob/red f 0.5
sleep 0.3
shot
read -r red5 green5 _ <"$work/stats"
check "a float 0.5 sets the Red knob half way" \
  "$([[ -n "$red5" ]] && awk -v r="$red5" -v g="$green5" -v r0="$red0" -v r1="$red1" 'BEGIN { exit !(r > r0 + 10 && r < r1 - 10) }'; echo $?)" \
  "mean $red5 $green5"

send /vj/knob/red i 100
send /vj/invert
sleep 0.3
shot
read -r redi _ <"$work/stats"
send /vj/invert f 0.0  # a button's release
sleep 0.3
shot
read -r redr _ <"$work/stats"
check "/vj/invert inverts the picture" \
  "$([[ -n "$redi" ]] && awk -v a="$red1" -v b="$redi" 'BEGIN { exit !(a + b > 230 && a + b < 280) }'; echo $?)" \
  "before $red1, after $redi"
check "a release (0.0) does not act" \
  "$([[ -n "$redr" ]] && awk -v a="$redi" -v b="$redr" 'BEGIN { d = a - b; exit !(d < 10 && d > -10) }'; echo $?)" \
  "inverted $redi, after the release $redr"
send /vj/invert i 1
sleep 0.3

# Refused: an unknown address, a string, a value out of the knob's range, two
# arguments, and a packet over 1024 bytes.
send /vj/nothing/here
send /vj/knob/red s red
send /vj/knob/red i 101
send /vj/knob/red ii 1 2
send /vj/screenshot s "$(head -c 1500 /dev/zero | tr '\0' x)"
sleep 0.3
shot
read -r redb greenb _ <"$work/stats"
check "refused messages change nothing: the picture stays grey, the server goes on" \
  "$([[ -n "$redb" ]] && awk -v r="$redb" -v g="$greenb" 'BEGIN { exit !(r > 40 && r <= g + 5 && r >= g - 5) }'; echo $?)" \
  "mean $redb $greenb"
count=$(ls "$shots" | wc -l)
check "every /vj/screenshot took one shot, the oversized one none" "$([[ $count == "$shots_asked" ]]; echo $?)" \
  "$count shots for $shots_asked asked"

kill -TERM "$app_pid"
finish_app 10
check "the program ends on SIGTERM" "$?" "$(cat "$work/app.err")"
grep -q "5 OSC messages were refused" "$work/app.err"
check "the refused messages are counted" "$?" "$(cat "$work/app.err")"
grep -Eq '^[0-9]+ osc /vj/knob/red f 0\.5 -[0-9]+$' "$work/played.events" &&
  grep -Eq '^[0-9]+ osc /vj/invert i 1 -[0-9]+$' "$work/played.events"
check "--record writes the messages played as events lines" "$?" "$(cat "$work/played.events")"
grep -q "nothing/here" "$work/played.events"
check "--record writes refused messages too, as they came" "$?" "$(cat "$work/played.events")"

# The replay: Red goes to 0, then to its top at the frames recorded.
zero=$(grep -E '^[0-9]+ osc /vj/knob/red i 0 ' "$work/played.events" | head -1 | cut -d' ' -f1)
top=$(grep -E '^[0-9]+ osc /vj/knob/red f 1 ' "$work/played.events" | head -1 | cut -d' ' -f1)
(cd "$show" && exec "$program" --render "$work/replay.mp4" --seconds $(((top + 70) / 60)) --seed 1 \
  --input "$work/played.events") >"$work/render.out" 2>"$work/render.err"
check "a render replays the recording" "$?" "$(cat "$work/render.err")"
"$frames" "$work/replay.mp4" "$work/frames" $((top - 2)) $((top + 3)) >/dev/null 2>&1
read -r _ _ redz greenz _ <<<"$("$probe" stats "$(ls "$work"/frames/*.png | head -1)" 2>/dev/null)"
read -r _ _ redt greent _ <<<"$("$probe" stats "$(ls "$work"/frames/*.png | tail -1)" 2>/dev/null)"
check "in the replay Red is 0 before its recorded frame and at its top after it" \
  "$([[ -n "$redz" && -n "$redt" ]] && awk -v a="$redz" -v b="$greenz" -v c="$redt" -v d="$greent" \
    'BEGIN { exit !(a < b / 3 && c > d - 8) }'; echo $?)" \
  "frames $((top - 2)): $redz $greenz, $((top + 3)): $redt $greent ($zero, $top)"

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
