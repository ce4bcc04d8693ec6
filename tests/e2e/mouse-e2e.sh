#!/usr/bin/env bash
# End-to-end test of the mouse on the playlist view and the seek bar in the
# real program: a virtual X server with a window manager, real key and pointer
# events through XTest, the sound heard in SDL's disk audio output.
# F8 shows the playlist view; a click on its third row plays that song (the
# only loud one). F7 shows the clock; dragging the seek bar's knob to the
# bar's middle moves the play position to the middle of a song that is silent
# in its first half: the loud second half is heard at once, and the knob is
# seen there. A key tap and a click with press and release back to back
# (shorter than a frame) each still count.
#   mouse-e2e.sh PROGRAM PROBE
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
program="$(realpath "$1")"
probe="$(realpath "$2")"
work="$(mktemp -d /tmp/vj-mouse-e2e-XXXXXX)"

# The show: songs that never change by time, no images (a black picture, so
# that the knob stands out), the first song first, no title.
show="$work/show"
mkdir -p "$show/music"
wav "$show/music/a half silent.wav" 30 30
wav "$show/music/b silent.wav" 40 0
wav "$show/music/c loud.wav" 0 40
crlf "#TIME" "3601" "#MUSICNEXT" "1" "#FIRSTMUSIC" "0" "#SHOWTITLE" "0" >"$show/config.ini"

private_dirs home

need_xvfb
start_wm

# Nothing but silence after OFFSET bytes of the sound output.
silent_since() {
  [[ -f "$work/sound.raw" ]] || return 2
  [[ $(tail -c +$(($1 + 1)) "$work/sound.raw" | tr -d '\0' | head -c 1 | wc -c) == 0 ]]
}
sound_size() { stat -c %s "$work/sound.raw" 2>/dev/null || echo 0; }

# start: the program on the show, focused, past its logo and start-up sound,
# with the first (silent) part of song a playing.
start() {
  rm -f "$work/sound.raw"
  (cd "$show" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw" exec "$program") \
    >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  size=$("$probe" wait "VJ vorel" 20)
  check "the window appears at 640 x 480" "$([[ "$size" == "640 480" ]]; echo $?)" \
    "size '$size'; stderr: $(cat "$work/app.err")"
  "$probe" focus "VJ vorel"
  sleep 3
  for _ in $(seq 50); do
    local mark
    mark=$(sound_size)
    sleep 0.2
    silent_since "$mark" && break
  done
}

stop() {
  "$probe" close "VJ vorel" >/dev/null 2>&1
  finish_app 10
}

# Mean brightness (red + green + blue) of a rectangle of a screenshot.
brightness() {  # brightness FILE X1 Y1 X2 Y2
  "$probe" stats "$1" "$2" "$3" "$4" "$5" | awk '{ printf "%d", $3 + $4 + $5 }'
}

# ---- a click on the third row of the playlist view ------------------------------
start
mark=$(sound_size)
sleep 0.5
silent_since "$mark"
check "the first song starts silent" "$?" "sound after byte $mark"

"$probe" key F8 150
sleep 0.5
"$probe" shot "VJ vorel" "$work/list.png" >/dev/null
# Rows from y = 66, 18 pixels each; the current song's row is white, the others grey.
row1=$(brightness "$work/list.png" 426 68 560 82)
row3=$(brightness "$work/list.png" 426 104 560 118)
check "F8 shows the playlist view with the current song in the first row" \
  "$([[ $row1 -gt $row3 && $row3 -gt 0 ]]; echo $?)" "row 1 $row1, row 3 $row3"

mark=$(sound_size)
"$probe" move 480 111 "VJ vorel"
sleep 0.3
"$probe" buttondown 1
sleep 0.2
"$probe" buttonup 1
sleep 1.5
silent_since "$mark"
check "a click on the third row plays the third song (the loud one)" "$([[ $? == 1 ]]; echo $?)" \
  "still silent after byte $mark"
"$probe" shot "VJ vorel" "$work/list2.png" >/dev/null
row1=$(brightness "$work/list2.png" 426 68 560 82)
row3=$(brightness "$work/list2.png" 426 104 560 118)
check "the third row is now the current song's" "$([[ $row3 -gt $row1 ]]; echo $?)" \
  "row 1 $row1, row 3 $row3"
stop

# ---- dragging the seek bar to its middle ------------------------------------------
start
"$probe" key F7 150
sleep 0.5
mark=$(sound_size)
sleep 0.5
silent_since "$mark"
check "the first half of the song is silent" "$?" "sound after byte $mark"
# The knob sits near x = 160 at the start of the song; the bar's range is 160..480.
"$probe" move 165 470 "VJ vorel"
sleep 0.3
"$probe" buttondown 1
sleep 0.3
"$probe" move 240 468 "VJ vorel"
sleep 0.2
"$probe" move 320 470 "VJ vorel"
sleep 0.3
"$probe" shot "VJ vorel" "$work/seek.png" >/dev/null
mark=$(sound_size)
"$probe" buttonup 1
sleep 1.5
silent_since "$mark"
check "after the drag to the middle the loud second half is heard" "$([[ $? == 1 ]]; echo $?)" \
  "still silent after byte $mark"
knob=$(brightness "$work/seek.png" 312 462 328 478)
start_area=$(brightness "$work/seek.png" 160 462 176 478)
check "the knob is drawn at the middle of the bar, not at its start" \
  "$([[ $knob -gt $((start_area + 30)) ]]; echo $?)" "middle $knob, start $start_area"
stop

# ---- a key tap and a click shorter than a frame ------------------------------------
# Press and release back to back, as a quick tap or a touchpad's tap-to-click
# gives them: both land between two samples of the program, and each must
# still count as a press.
start
"$probe" key F8 0
sleep 0.5
"$probe" shot "VJ vorel" "$work/tap-list.png" >/dev/null
row1=$(brightness "$work/tap-list.png" 426 68 560 82)
row3=$(brightness "$work/tap-list.png" 426 104 560 118)
check "a tap of F8 shows the playlist view" "$([[ $row1 -gt $row3 && $row3 -gt 0 ]]; echo $?)" \
  "row 1 $row1, row 3 $row3"
# The click below is about the mouse alone: the view is shown whatever the tap did.
[[ $row1 -gt $row3 && $row3 -gt 0 ]] || { "$probe" key F8 150; sleep 0.5; }
"$probe" move 480 111 "VJ vorel"
sleep 0.3
mark=$(sound_size)
"$probe" click 1 0
sleep 1.5
silent_since "$mark"
check "a click as short as a tap plays the third song (the loud one)" "$([[ $? == 1 ]]; echo $?)" \
  "still silent after byte $mark"
"$probe" shot "VJ vorel" "$work/tap-list2.png" >/dev/null
row1=$(brightness "$work/tap-list2.png" 426 68 560 82)
row3=$(brightness "$work/tap-list2.png" 426 104 560 118)
check "after the short click the third row is the current song's" "$([[ $row3 -gt $row1 ]]; echo $?)" \
  "row 1 $row1, row 3 $row3"
stop

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
