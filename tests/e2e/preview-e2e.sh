#!/usr/bin/env bash
# End-to-end test of the performer's preview in the real program: a virtual X
# server (wider than 4:3) with a window manager, real key and pointer events
# through XTest. With --preview two windows open; R held (the Red knob's
# panel) changes the preview's panel area but not the output window's, with
# the focus in either window; a click on the playlist view in the preview
# picks a song, also with the preview stretched (the picture between bars); F11 puts the output window in full screen over the whole
# screen with the picture kept 4:3 between black bars, and back; F9 closes
# the preview (the output shows the panel again) and opens it again; Escape
# held in the preview window, and in another run in the output window, ends
# the program with status 0.
#   preview-e2e.sh PROGRAM PROBE
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
program="$(realpath "$1")"
probe="$(realpath "$2")"
work="$(mktemp -d /tmp/vj-preview-e2e-XXXXXX)"

# The show: silent songs that never change by time, a grey Scenery image
# alone (in silence it shows in full: a still picture), no title.
show="$work/show"
mkdir -p "$show/music" "$show/image/scenery" "$show/image/color" "$show/image/loop" \
  "$show/image/monochrome" "$show/image/face"
wav "$show/music/a first.wav" 40 0
wav "$show/music/b second.wav" 40 0
wav "$show/music/c third.wav" 40 0
grey_bmp "$show/image/scenery/grey.bmp"
crlf "#TIME" "3601" "#MUSICNEXT" "1" "#FIRSTMUSIC" "0" "#SHOWTITLE" "0" >"$show/config.ini"

private_dirs home
need_xvfb 1920x1080x24
start_wm

output="VJ vorel"
preview="VJ vorel preview"

# Mean red + green + blue of a rectangle of a window's picture now; "" when
# the window cannot be shot.
brightness() {  # brightness TITLE X1 Y1 X2 Y2
  "$probe" shot "$1" "$work/b.png" >/dev/null 2>&1 || return 1
  "$probe" stats "$work/b.png" "$2" "$3" "$4" "$5" | awk '{ printf "%d", $3 + $4 + $5 }'
}
differs() {  # differs A B: the brightnesses are more than 20 apart
  [[ -n "$1" && -n "$2" ]] && awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d > 20) }'
}
# wait_until SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds.
wait_until() {
  local tries=$(($1 * 5))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
window_gone() { ! "$probe" size "$1" >/dev/null 2>&1; }

start() {
  (cd "$show" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null exec "$program" --preview) \
    >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  size=$("$probe" wait "$output" 20)
  check "the output window appears at 640 x 480" "$([[ "$size" == "640 480" ]]; echo $?)" \
    "size '$size'; stderr: $(cat "$work/app.err")"
  psize=$("$probe" wait "$preview" 20)
  check "the preview window appears at 640 x 520 (picture and status strip)" \
    "$([[ "$psize" == "640 520" ]]; echo $?)" "size '$psize'; stderr: $(cat "$work/app.err")"
  "$probe" focus "$output"
  # Past the start-up logo: the picture settles to the grey image. Three
  # like shots in a row, so that a slow fade on a busy machine is not taken
  # for the still picture.
  local before="" still=0
  for _ in $(seq 60); do
    sleep 0.3
    now=$(brightness "$output" 0 0 640 480)
    if [[ -n "$before" && -n "$now" ]] && ! differs "$before" "$now" && [[ $now -gt 60 ]]; then
      still=$((still + 1))
      [[ $still -ge 2 ]] && break
    else
      still=0
    fi
    before="$now"
  done
}

# The panel's area at the bottom of the picture, in both windows.
panel_area() { brightness "$1" 200 320 440 460; }

# held_r_changes_the_preview_only FOCUSED: R held with the focus in FOCUSED.
held_r_changes_the_preview_only() {
  "$probe" focus "$1"
  sleep 0.3
  local out0 pre0 out1 pre1=""
  out0=$(panel_area "$output")
  pre0=$(panel_area "$preview")
  "$probe" keydown r
  for _ in $(seq 50); do
    pre1=$(panel_area "$preview")
    differs "$pre0" "$pre1" && break
    sleep 0.2
  done
  out1=$(panel_area "$output")
  "$probe" keyup r
  differs "$pre0" "$pre1"
  check "R held in the $2 window shows the panel in the preview" "$?" "panel area $pre0 -> $pre1"
  differs "$out0" "$out1"
  check "R held in the $2 window leaves the output window as it was" "$([[ $? == 1 ]]; echo $?)" \
    "panel area $out0 -> $out1"
}

start
held_r_changes_the_preview_only "$output" output
held_r_changes_the_preview_only "$preview" preview

# The playlist view in the preview (F8), a click on its third row: that song
# plays, and its row becomes the bright one; the output shows no list.
"$probe" focus "$preview"
"$probe" key F8 150
list_shown() { differs "$(brightness "$preview" 426 68 560 118)" "$(brightness "$output" 426 68 560 118)"; }
wait_until 10 list_shown
check "F8 shows the playlist view in the preview, not in the output" "$?" \
  "preview $(brightness "$preview" 426 68 560 118), output $(brightness "$output" 426 68 560 118)"
# row_lit LEFT ROW: row ROW (from 1) of the playlist view, its picture's
# left edge at LEFT in the preview window, is brighter than row 1: the
# current song's.
row_y() { echo $((68 + 18 * ($1 - 1))); }
row_lit() {
  local x=$(($1 + 426)) y first row
  y=$(row_y "$2")
  first=$(brightness "$preview" "$x" 68 $((x + 134)) 82)
  row=$(brightness "$preview" "$x" "$y" $((x + 134)) $((y + 14)))
  [[ -n "$first" && -n "$row" && $row -gt $first ]]
}
# click_plays WHAT LEFT ROW: a click on that row plays its song.
click_plays() {
  "$probe" move $(($2 + 480)) $(($(row_y "$3") + 7)) "$preview"
  "$probe" click 1 150
  wait_until 10 row_lit "$2" "$3"
  check "$1" "$?" "row 1 / row $3 not lit: $(brightness "$preview" $(($2 + 426)) 68 $(($2 + 560)) 118)"
}
click_plays "a click on the third row in the preview plays the third song" 0 3
# Stretched wider, the preview keeps its picture in proportion between
# bars, 320 pixels wide each, and a click goes through them to the row
# under the pointer.
"$probe" resize "$preview" 1280 520
wait_until 10 bash -c '[[ "$("$0" size "$1")" == "1280 520" ]]' "$probe" "$preview"
check "the preview window can be stretched" "$?" "size '$("$probe" size "$preview")'"
click_plays "a click in the stretched preview goes to the row under the pointer" 320 2
left_bar=$(brightness "$preview" 0 0 300 520)
check "the stretched preview has a black bar left of the picture" "$([[ -n "$left_bar" && $left_bar -lt 5 ]]; echo $?)" \
  "left bar $left_bar"
"$probe" resize "$preview" 640 520
"$probe" key F8 150

# Full screen at the screen's own resolution, the 4:3 picture between bars.
"$probe" focus "$output"
sleep 0.3
"$probe" key F11 150
full() { [[ "$("$probe" geometry "$output" 2>/dev/null)" == "0 0 1920 1080 1920 1080" ]]; }
wait_until 10 full
check "F11 puts the output window in full screen over the whole screen" "$?" \
  "geometry '$("$probe" geometry "$output")'"
bars_and_picture() {
  local left right middle
  left=$(brightness "$output" 0 0 230 1080)
  right=$(brightness "$output" 1690 0 1920 1080)
  middle=$(brightness "$output" 260 100 1660 980)
  [[ -n "$left" && -n "$right" && -n "$middle" && $left -lt 5 && $right -lt 5 && $middle -gt 60 ]]
}
wait_until 10 bars_and_picture
check "the full-screen picture keeps 4:3 between black bars" "$?" \
  "left $(brightness "$output" 0 0 230 1080), middle $(brightness "$output" 260 100 1660 980)"
"$probe" key F11 150
windowed() { [[ "$("$probe" size "$output" 2>/dev/null)" == "640 480" ]]; }
wait_until 10 windowed
check "F11 again restores the 640 x 480 window" "$?" "size '$("$probe" size "$output")'"

# F9 closes the preview: the output shows the panel again; F9 opens it again.
"$probe" focus "$output"
sleep 0.3
"$probe" key F9 150
wait_until 10 window_gone "$preview"
check "F9 closes the preview window" "$?" "still there"
kill -0 "$app_pid" 2>/dev/null
check "the show goes on without the preview" "$?" "stderr: $(cat "$work/app.err")"
out0=$(panel_area "$output")
"$probe" keydown r
panel_in_output() { differs "$out0" "$(panel_area "$output")"; }
wait_until 10 panel_in_output
check "without the preview the output shows the panel again" "$?" "panel area $out0 -> $(panel_area "$output")"
"$probe" keyup r
"$probe" key F9 150
psize=$("$probe" wait "$preview" 10)
check "F9 opens the preview again" "$([[ "$psize" == "640 520" ]]; echo $?)" "size '$psize'"
# Opened after the first picture, it draws at once (the grey Scenery image).
preview_drawn() { local b; b=$(brightness "$preview" 100 100 540 380) && [[ $b -gt 60 ]]; }
wait_until 10 preview_drawn
check "the preview opened again shows the picture" "$?" "brightness $(brightness "$preview" 100 100 540 380)"

# escape_ends_it TITLE: Escape held in that window ends the program.
escape_ends_it() {
  "$probe" focus "$1"
  sleep 0.3
  "$probe" keydown Escape
  finish_app 20
  local status=$?
  "$probe" keyup Escape
  check "Escape held in the $2 window ends the program with status 0" "$([[ $status == 0 ]]; echo $?)" \
    "status $status; stderr: $(cat "$work/app.err")"
}
escape_ends_it "$preview" preview
start
escape_ends_it "$output" output

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
