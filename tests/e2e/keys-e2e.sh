#!/usr/bin/env bash
# End-to-end test of the keys in the real program: a virtual X server with a
# window manager, real key events through XTest. Right switches from a silent
# song to a loud one (heard in SDL's disk audio output); F12 saves the picture;
# R held with Up turns the Red knob (the picture's tint); F11 covers the screen
# and F11 again restores 640 x 480; Escape held for a second ends the program
# with status 0 after the closing animation; the display going away ends it
# at once.
#   keys-e2e.sh PROGRAM PROBE
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
program="$(realpath "$1")"
probe="$(realpath "$2")"
work="$(mktemp -d /tmp/vj-keys-e2e-XXXXXX)"

# The show: a silent song and a loud one that never change by time, a grey
# Monochrome image alone (its tint is the Red, Green and Blue knobs), Red at 0.
show="$work/show"
mkdir -p "$show/music" "$show/image/scenery" "$show/image/color" "$show/image/loop" \
  "$show/image/monochrome" "$show/image/face"
wav "$show/music/a quiet.wav" 40 0
wav "$show/music/b loud.wav" 0 40
grey_bmp "$show/image/monochrome/grey.bmp"
crlf "#RED" "0" "#TIME" "3601" "#MUSICNEXT" "1" "#SHOTFILEFORMAT" "0" "#SHOWTITLE" "0" >"$show/config.ini"

private_dirs home

# A virtual X server on a free display number, and a window manager on it.
need_xvfb
start_wm
kill -0 "$wm_pid" 2>/dev/null
check "the window manager runs" "$?" "$(cat "$work/wm.log")"

(cd "$show" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw" exec "$program") \
  >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
size=$("$probe" wait "VJ vorel" 20)
check "the window appears at 640 x 480" "$([[ "$size" == "640 480" ]]; echo $?)" \
  "size '$size'; stderr: $(cat "$work/app.err")"
"$probe" focus "VJ vorel"
sleep 3  # the logo; the quiet song starts on its 120th frame

# Nothing but silence is written once the start-up sound is over.
silent_since() {  # silent_since OFFSET: no sample after OFFSET bytes is non-zero
  [[ -f "$work/sound.raw" ]] || return 2
  [[ $(tail -c +$(($1 + 1)) "$work/sound.raw" | tr -d '\0' | head -c 1 | wc -c) == 0 ]]
}
for _ in $(seq 50); do
  mark=$(stat -c %s "$work/sound.raw" 2>/dev/null || echo 0)
  sleep 0.2
  silent_since "$mark" && break
done
mark=$(stat -c %s "$work/sound.raw" 2>/dev/null || echo 0)
sleep 0.5
silent_since "$mark"
check "the first song is silent" "$?" "sound after byte $mark"
mark=$(stat -c %s "$work/sound.raw" 2>/dev/null || echo 0)
"$probe" key Right 150
sleep 1.5
silent_since "$mark"
check "Right switches to the loud song" "$([[ $? == 1 ]]; echo $?)" "still silent after byte $mark"

# On a loaded machine the logo's white veil may still thin out: shoot once the
# window shows the tinted picture alone.
for _ in $(seq 60); do
  "$probe" shot "VJ vorel" "$work/settled.png" >/dev/null 2>&1
  read -r _ _ sred _ _ <<<"$("$probe" stats "$work/settled.png" 2>/dev/null)"
  [[ -n "$sred" ]] && awk -v r="$sred" 'BEGIN { exit !(r < 5) }' && break
  sleep 0.5
done

shots="$show/screen shot"
"$probe" key F12 150
sleep 1
count=$(ls "$shots" 2>/dev/null | wc -l)
check "F12 pressed once writes one file" "$([[ $count == 1 ]]; echo $?)" "$count files"
first="$shots/$(ls "$shots" | head -1)"
check "the file is a BMP named with counter 1" "$([[ "$first" == *s_1.bmp ]]; echo $?)" "$first"
read -r w h red green blue <<<"$("$probe" stats "$first")"
check "the shot is the 640 x 480 picture" "$([[ "$w $h" == "640 480" ]]; echo $?)" "size $w $h"
"$probe" shot "VJ vorel" "$work/window.png" >/dev/null 2>&1
read -r _ _ wred wgreen wblue <<<"$("$probe" stats "$work/window.png")"
near() {
  [[ -n "$1" && -n "$2" ]] &&
    awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'
}
near "$green" "$wgreen" 25 && near "$blue" "$wblue" 25 && near "$red" "$wred" 25
check "the shot shows what the window shows" "$?" \
  "shot $red $green $blue, window $wred $wgreen $wblue"
[[ -n "$green" ]] && awk -v g="$green" -v r="$red" 'BEGIN { exit !(g > 40 && r < g / 4) }'
check "with Red at 0 the grey picture has no red" "$?" "mean $red $green $blue"

"$probe" keydown r
"$probe" keydown Up
sleep 4  # Up acts on frame 1 and from frame 15 on every frame
"$probe" keyup Up
"$probe" keyup r
sleep 0.5
rm -f "$shots"/*
"$probe" key F12 150
sleep 1
after="$shots/$(ls "$shots" | head -1)"
read -r _ _ red2 green2 blue2 <<<"$("$probe" stats "$after")"
[[ -n "$red" && -n "$red2" ]] && awk -v a="$red" -v b="$red2" -v g="$green2" 'BEGIN { exit !(b > a + 25 && b <= g + 5) }'
check "R held with Up turns the Red knob up: the picture turns from cyan to grey" "$?" \
  "before $red $green $blue, after $red2 $green2 $blue2"

# A held key stays one long press through a moment without the focus: I held
# with C pressed flips the inversion once, not again when the focus returns.
"$probe" keydown i
"$probe" keydown c
sleep 0.5
"$probe" blur 300
sleep 0.8
"$probe" keyup c
"$probe" keyup i
sleep 0.5
rm -f "$shots"/*
"$probe" key F12 150
sleep 1
inverted="$shots/$(ls "$shots" | head -1)"
read -r _ _ red3 green3 blue3 <<<"$("$probe" stats "$inverted")"
[[ -n "$red3" && -n "$red2" ]] && awk -v a="$red2" -v b="$red3" 'BEGIN { exit !(a + b > 230 && a + b < 280) }'
check "keys held through a focus change flip the inversion once" "$?" \
  "before $red2 $green2 $blue2, after $red3 $green3 $blue3"
"$probe" focus "VJ vorel"
"$probe" keydown i
"$probe" key c 150
"$probe" keyup i
sleep 0.5

wait_size() {  # wait_size "W H": polls the window's size for up to 10 s
  local size=""
  for _ in $(seq 50); do
    size=$("$probe" size "VJ vorel")
    [[ "$size" == "$1" ]] && break
    sleep 0.2
  done
  echo "$size"
}
"$probe" key F11 150
size=$(wait_size "1024 768")
check "F11 covers the screen" "$([[ "$size" == "1024 768" ]]; echo $?)" "size '$size'"
sleep 0.5
"$probe" key F11 150
size=$(wait_size "640 480")
check "F11 again restores 640 x 480" "$([[ "$size" == "640 480" ]]; echo $?)" "size '$size'"

"$probe" focus "VJ vorel"
sleep 0.3
"$probe" shot "VJ vorel" "$work/before-closing.png" >/dev/null 2>&1
start=$(date +%s%N)
"$probe" keydown Escape
# Shots of the window while it closes; the darkest shows the closing screen.
darkest=""
for i in $(seq 200); do
  kill -0 "$app_pid" 2>/dev/null || break
  "$probe" shot "VJ vorel" "$work/closing.png" >/dev/null 2>&1 &&
    read -r _ _ _ g _ <<<"$("$probe" stats "$work/closing.png" 0 0 640 100)" &&
    [[ -n "$g" ]] && { [[ -z "$darkest" ]] || awk -v a="$g" -v b="$darkest" 'BEGIN { exit !(a < b) }'; } &&
    darkest="$g"
  sleep 0.1
done
"$probe" keyup Escape
wait "$app_pid"
status=$?
ms=$((($(date +%s%N) - start) / 1000000))
check "holding Escape ends the program with status 0" "$([[ $status == 0 ]]; echo $?)" \
  "status $status; stderr: $(cat "$work/app.err")"
# One second held, then 121 frames of the closing sequence.
check "it ends after the closing animation (about 3 s)" "$([[ $status == 0 && $ms -ge 2700 && $ms -le 20000 ]]; echo $?)" \
  "ended after $ms ms"
read -r _ _ _ g0 _ <<<"$("$probe" stats "$work/before-closing.png" 0 0 640 100)"
[[ -n "$g0" && -n "$darkest" ]] && awk -v a="$g0" -v b="$darkest" 'BEGIN { exit !(a > 40 && b < a / 4) }'
check "the picture sank into black before the end" "$?" "top band before $g0, darkest while closing $darkest"

# The display going away ends the program at once, with a failure status,
# even with its worker threads started (a picture saved, songs loaded).
(cd "$show" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound2.raw" exec "$program") \
  >"$work/lost.out" 2>"$work/lost.err" &
app_pid=$!
"$probe" wait "VJ vorel" 20 >/dev/null
"$probe" focus "VJ vorel"
"$probe" key F12 150
sleep 0.5
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null
xvfb_pid=""
finish_app 10
status=$?
check "a lost display ends the program with a failure status" "$([[ $status != 0 && $status != 124 ]]; echo $?)" \
  "status $status (124: still running 10 s later); stderr: $(tail -3 "$work/lost.err")"

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
