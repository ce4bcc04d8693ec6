#!/usr/bin/env bash
# End-to-end test of the real program: a window titled "VJ vorel" of 640 x 480
# appears on a virtual X server; a second instance is refused; closing the
# window ends the program with status 0; without a display it exits with -1
# and one line on stderr. The show folder is empty, which the picture and one
# line on stderr say. --list-displays names the monitor; --display beyond the
# monitors says so in one line.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
program="$1"
probe="$2"
work="$(mktemp -d /tmp/vj-e2e-XXXXXX)"

# A private lock folder, so a program the developer is running does not count.
private_dirs
mkdir -p "$work/show"

# Without a display.
(cd "$work/show" && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER= "$program" >"$work/nodisplay.out" 2>"$work/nodisplay.err")
status=$?
lines=$(wc -l <"$work/nodisplay.err")
check "no display: exit status 255 (-1)" "$([[ $status == 255 ]]; echo $?)" "status $status"
check "no display: one line on stderr" "$([[ $lines == 1 ]]; echo $?)" "$(cat "$work/nodisplay.err")"

# A virtual X server on a free display number.
need_xvfb

(cd "$work/show" && exec "$program") >"$work/first.out" 2>"$work/first.err" &
app_pid=$!
size=$("$probe" wait "VJ vorel" 20)
check "a window titled VJ vorel appears" "$?" "none found; stderr: $(cat "$work/first.err")"
check "the window is 640 x 480" "$([[ "$size" == "640 480" ]]; echo $?)" "size '$size'"
# Xvfb has only Mesa's processor-drawn OpenGL: the picture goes to the window
# without it, so its drawing threads (which Mesa may still start) stay idle.
gl_ticks() {
  local total=0 task
  for task in /proc/"$app_pid"/task/*; do
    grep -q llvmpipe "$task/comm" 2>/dev/null || continue
    # utime and stime, in clock ticks (fields 14 and 15; comm has no spaces here)
    total=$((total + $(awk '{print $14 + $15}' "$task/stat")))
  done
  echo "$total"
}
before=$(gl_ticks)
sleep 2
after=$(gl_ticks)
check "OpenGL drawing threads idle on a virtual display" "$([[ $((after - before)) -lt 10 ]]; echo $?)" "$((after - before)) ticks in 2 s"
# Whether OpenGL draws in software is asked by a child process, which has
# ended by now: the program itself never maps the OpenGL stack (about 50 MB).
gl_mapped() { grep -cE 'swrast_dri|libLLVM|libGLX_mesa' /proc/"$1"/maps 2>/dev/null; }
mapped=$(gl_mapped "$app_pid")
check "the OpenGL libraries are not mapped in the program" "$([[ $mapped == 0 ]]; echo $?)" \
  "$(grep -oE '[^/ ]*(swrast_dri|libLLVM|libGLX_mesa)[^ ]*' /proc/"$app_pid"/maps | sort -u | tr '\n' ' ')"
children=$(pgrep -P "$app_pid" | tr '\n' ' ')
check "no probe process is left behind" "$([[ -z "$children" ]]; echo $?)" "children: $children"

(cd "$work/show" && timeout 20 "$program") >"$work/second.out" 2>"$work/second.err"
status=$?
check "a second instance exits with a failure status" "$([[ $status != 0 && $status != 124 ]]; echo $?)" "status $status"
kill -0 "$app_pid" 2>/dev/null
check "the first instance is still running" "$?" "it ended"

# The show folder is empty: the picture says so once the logo has gone, in a
# dark band whose middle holds white letters and whose left margin none.
for _ in $(seq 40); do
  sleep 0.5
  "$probe" shot "VJ vorel" "$work/shot.png" >/dev/null 2>&1
  read -r _ _ _ text_green _ <<<"$("$probe" stats "$work/shot.png" 190 172 450 300 2>/dev/null)"
  read -r _ _ _ margin_green _ <<<"$("$probe" stats "$work/shot.png" 0 172 40 300 2>/dev/null)"
  [[ -n "$text_green" && -n "$margin_green" ]] &&
    awk -v t="$text_green" -v m="$margin_green" 'BEGIN { exit !(m < 20 && t > m + 15) }' && break
done
[[ -n "$text_green" && -n "$margin_green" ]] &&
  awk -v t="$text_green" -v m="$margin_green" 'BEGIN { exit !(m < 20 && t > m + 15) }'
check "an empty show folder: the picture says what is missing" "$?" \
  "mean green of the text band '$text_green', of its margin '$margin_green'"
"$probe" close "VJ vorel"
check "closing message sent" "$?" "window not found"
finish_app 10
status=$?
check "closing the window ends the program with status 0" "$([[ $status == 0 ]]; echo $?)" "status $status; stderr: $(cat "$work/first.err")"
said=$(grep -E 'no show|show folder' "$work/first.err")
check "an empty show folder: one line on stderr names it and says how to give a show" \
  "$([[ $(wc -l <<<"$said") == 1 && "$said" == "vj-vorel: no show in '$work/show'"*"--show DIR"*"file manager"* ]]; echo $?)" \
  "$(cat "$work/first.err")"

# The monitors, and a monitor that is not there.
out=$("$program" --list-displays 2>"$work/displays.err")
status=$?
check "--list-displays: the one monitor of the virtual display, status 0" \
  "$([[ $status == 0 && "$out" == "0: "*", 1024 x 768 at 0,0" && ! -s "$work/displays.err" ]]; echo $?)" \
  "status $status: '$out' $(cat "$work/displays.err")"
(env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER= "$program" --list-displays) >"$work/nodisplays.out" 2>"$work/nodisplays.err"
status=$?
check "--list-displays without a display: status 1 and one line" \
  "$([[ $status == 1 && $(wc -l <"$work/nodisplays.err") == 1 && ! -s "$work/nodisplays.out" ]]; echo $?)" \
  "status $status; $(cat "$work/nodisplays.err")"
# This run also names its renderer, which is obeyed: OpenGL, drawn here by the processor.
(cd "$work/show" && SDL_RENDER_DRIVER=opengl exec "$program" --display 3) >"$work/display3.out" 2>"$work/display3.err" &
app_pid=$!
size=$("$probe" wait "VJ vorel" 20)
check "--display 3 of 1: the window still appears" "$([[ "$size" == "640 480" ]]; echo $?)" \
  "size '$size'; stderr: $(cat "$work/display3.err")"
for _ in $(seq 50); do
  mapped=$(gl_mapped "$app_pid")
  [[ $mapped -gt 0 ]] && break
  sleep 0.1
done
check "SDL_RENDER_DRIVER=opengl is obeyed: the program draws through OpenGL" "$([[ $mapped -gt 0 ]]; echo $?)" \
  "no OpenGL library mapped; stderr: $(cat "$work/display3.err")"
"$probe" close "VJ vorel"
finish_app 10
said=$(grep 'monitor' "$work/display3.err")
check "--display 3 of 1: one line says so" \
  "$([[ $(wc -l <<<"$said") == 1 && "$said" == "vj-vorel: there is no monitor 3: the desktop has 1 "*"monitor 0" ]]; echo $?)" \
  "$(cat "$work/display3.err")"

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
