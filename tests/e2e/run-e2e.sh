#!/usr/bin/env bash
# End-to-end test of the real program: a window titled "VJ vorel" of 640 x 480
# appears on a virtual X server; a second instance is refused; closing the
# window ends the program with status 0; without a display it exits with -1
# and one line on stderr.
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

(cd "$work/show" && timeout 20 "$program") >"$work/second.out" 2>"$work/second.err"
status=$?
check "a second instance exits with a failure status" "$([[ $status != 0 && $status != 124 ]]; echo $?)" "status $status"
kill -0 "$app_pid" 2>/dev/null
check "the first instance is still running" "$?" "it ended"

sleep 1
"$probe" shot "VJ vorel" "$work/shot.png" >/dev/null 2>&1
"$probe" close "VJ vorel"
check "closing message sent" "$?" "window not found"
finish_app 10
status=$?
check "closing the window ends the program with status 0" "$([[ $status == 0 ]]; echo $?)" "status $status; stderr: $(cat "$work/first.err")"

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
