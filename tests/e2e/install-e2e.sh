#!/usr/bin/env bash
# End-to-end test of an installed program: "cmake --install" into a fresh
# prefix, the desktop entry, the icons and the man page; the command line of
# the installed program; and the installed program started from another
# folder on a virtual X server, finding its installed system folder, and as
# the desktop menu starts it, making the user's empty show folder.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="$1"
probe="$2"
work="$(mktemp -d /tmp/vj-install-XXXXXX)"
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1
check "cmake --install into a fresh prefix" "$?" "$(cat "$work/install.log")"
program="$prefix/bin/vj-vorel"
system="$prefix/share/vj-vorel/system"
check "the program is installed" "$([[ -x "$program" ]]; echo $?)" "no $program"
check "the system folder is installed" "$([[ -f "$system/VJ vorel logo.png" && -f "$system/guidance.txt" ]]; echo $?)" "$(ls "$system" 2>&1)"
desktop-file-validate "$prefix/share/applications/vj-vorel.desktop" >"$work/desktop.log" 2>&1
check "the desktop entry validates" "$?" "$(cat "$work/desktop.log")"
grep -q '^Categories=.*AudioVideo;' "$prefix/share/applications/vj-vorel.desktop"
check "the desktop entry is in AudioVideo" "$?" "no AudioVideo category"
grep -q '^Exec=vj-vorel --default-show %f$' "$prefix/share/applications/vj-vorel.desktop"
check "the desktop entry plays the user's show folder, or the folder it is given" "$?" \
  "$(grep '^Exec' "$prefix/share/applications/vj-vorel.desktop")"
for size in 16 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/vj-vorel.png"
  # PNG signature, then the IHDR width and height as 4 bytes each.
  dims=$(od -An -tu1 -j16 -N8 "$icon" 2>/dev/null | tr -s ' ' | sed 's/^ //')
  want="0 0 $((size / 256)) $((size % 256)) 0 0 $((size / 256)) $((size % 256))"
  check "icon ${size}x${size}" "$([[ "$dims" == "$want" ]]; echo $?)" "'$dims'"
done
man -l "$prefix/share/man/man1/vj-vorel.1" 2>/dev/null | grep -q -- "--fullscreen" \
  || grep -q -- "fullscreen" "$prefix/share/man/man1/vj-vorel.1"
check "the man page is installed" "$?" "missing"
grep -q -- "$prefix/share/vj-vorel/system" "$prefix/share/man/man1/vj-vorel.1" &&
  ! grep -q '@' "$prefix/share/man/man1/vj-vorel.1"
check "the man page names the files under the prefix it was installed to" "$?" \
  "$(grep -n 'share/vj-vorel\|@' "$prefix/share/man/man1/vj-vorel.1")"

# The command line, from a folder that has nothing of the program.
mkdir -p "$work/elsewhere"
cd "$work/elsewhere" || exit 1
out=$("$program" --help 2>"$work/help.err")
status=$?
check "--help: exit 0" "$([[ $status == 0 ]]; echo $?)" "status $status"
check "--help: usage on standard output" "$([[ "$out" == Usage:* && ! -s "$work/help.err" ]]; echo $?)" "$out"
check "--help names the installed system folder" \
  "$([[ "$out" == *"$prefix/share/vj-vorel/system"* ]]; echo $?)" "$out"
out=$("$program" --version)
status=$?
check "--version: exit 0 and one line" "$([[ $status == 0 && "$out" =~ ^vj-vorel\ [0-9]+\.[0-9]+\.[0-9]+$ ]]; echo $?)" "status $status: '$out'"
for bad in "--bogus" "--display" "--display x" "--show" "--help=1"; do
  # shellcheck disable=SC2086
  "$program" $bad >"$work/bad.out" 2>"$work/bad.err"
  status=$?
  first=$(head -1 "$work/bad.err")
  check "'$bad': exit 2, an error line, then the usage" \
    "$([[ $status == 2 && "$first" == "vj-vorel: "* && ! -s "$work/bad.out" ]] && grep -q '^Usage:' "$work/bad.err"; echo $?)" \
    "status $status; $(cat "$work/bad.err")"
done
"$program" --show "$work/no such show" >/dev/null 2>"$work/noshow.err"
status=$?
check "--show of a missing folder: exit 1 and one line" \
  "$([[ $status == 1 && $(wc -l <"$work/noshow.err") == 1 ]]; echo $?)" "status $status; $(cat "$work/noshow.err")"

# A render needs neither a display nor a sound card; the video and the events
# file are named from where the program was started, not from the show.
mkdir -p "$work/rshow/music"
printf '30 key F7 down\n31 key F7 up\n' >"$work/elsewhere/clip.events"
env -u DISPLAY "$program" --render clip.mp4 --seconds 0.5 --seed 3 --input clip.events --show "$work/rshow" \
  >/dev/null 2>"$work/render.err"
status=$?
check "--render from elsewhere: exit 0, the file where it was started" \
  "$([[ $status == 0 && -s "$work/elsewhere/clip.mp4" && ! -e "$work/rshow/clip.mp4" ]]; echo $?)" \
  "status $status; $(cat "$work/render.err")"
check "--render prints its seed and a summary" \
  "$(grep -q -- '--seed 3' "$work/render.err" && grep -q "wrote 'clip.mp4': 30 frames" "$work/render.err"; echo $?)" \
  "$(cat "$work/render.err")"
printf '30 key F7 down\n31 key F7 pressed\n' >"$work/elsewhere/bad.events"
env -u DISPLAY "$program" --render bad.mp4 --seconds 0.5 --input bad.events --show "$work/rshow" \
  >/dev/null 2>"$work/render.err"
status=$?
check "--render with a wrong events line: exit 1, the line named, no file" \
  "$([[ $status == 1 && ! -e "$work/elsewhere/bad.mp4" ]] && grep -q '^vj-vorel: bad.events:2: ' "$work/render.err"; echo $?)" \
  "status $status; $(cat "$work/render.err"); $(ls "$work/elsewhere")"

# The installed program in a window, started from elsewhere on a show that has
# no system folder of its own.
private_dirs
mkdir -p "$work/show/music" "$work/show/image/monochrome"
wav "$work/show/music/quiet.wav" 2 0
grey_bmp "$work/show/image/monochrome/grey.bmp"
printf '#WINDOW\r\n0\r\n' >"$work/show/config.ini"   # full screen, unless the command line says otherwise

need_xvfb
# Full screen covers the screen only under a window manager, as on a desktop.
start_wm

run_window() {  # run_window EXPECTED-SIZE NAME ARGS...
  local expected="$1" name="$2"
  shift 2
  "$program" "$@" >"$work/run.out" 2>"$work/run.err" &
  app_pid=$!
  local size
  size=$("$probe" wait "VJ vorel" 20)
  # The window manager may take a moment to make it cover the screen.
  for _ in $(seq 30); do
    [[ "$size" == "$expected" ]] && break
    sleep 0.1
    size=$("$probe" wait "VJ vorel" 5)
  done
  check "$name: the window appears" "$([[ -n "$size" ]]; echo $?)" "stderr: $(cat "$work/run.err")"
  check "$name: the window is $expected" "$([[ "$size" == "$expected" ]]; echo $?)" "size '$size'"
  sleep 0.7   # the logo stands alone from half a second to one second
  "$probe" shot "VJ vorel" "$work/shot.png" >/dev/null 2>&1
  "$probe" close "VJ vorel" >/dev/null
  finish_app
  local status=$?
  check "$name: ends with status 0" "$([[ $status == 0 ]]; echo $?)" "status $status; $(cat "$work/run.err")"
}

run_window "640 480" "--window over #WINDOW 0" --window --show "$work/show"
run_window "1024 768" "#WINDOW 0 from the show's config.ini" "$work/show"

# The sound stream's name in a desktop sound server's mixer.
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  export HOME="$work/home"
  mkdir -p "$HOME"
  pulseaudio -n --daemonize=yes --exit-idle-time=-1 --log-target=file:"$work/pulse.log" \
    -L "module-null-sink sink_name=test" -L module-native-protocol-unix >/dev/null 2>&1
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  SDL_AUDIODRIVER=pulseaudio "$program" --window "$work/show" >/dev/null 2>"$work/pulse.err" &
  app_pid=$!
  "$probe" wait "VJ vorel" 20 >/dev/null
  streams=""
  for _ in $(seq 30); do
    streams=$(pactl list sink-inputs 2>/dev/null)
    [[ "$streams" == *application.name* ]] && break
    sleep 0.1
  done
  "$probe" close "VJ vorel" >/dev/null
  finish_app
  check "the mixer names the stream VJ vorel" \
    "$(grep -q 'application.name = "VJ vorel"' <<<"$streams"; echo $?)" "$streams $(cat "$work/pulse.err")"
  pulseaudio --kill >/dev/null 2>&1
fi

# As the desktop menu starts it, for a user who has no show folder yet: it is
# made, empty, and the program says where.
export HOME="$work/menu-home"
mkdir -p "$HOME"
(cd "$HOME" && exec "$program" --default-show) >/dev/null 2>"$work/menu.err" &
app_pid=$!
size=$("$probe" wait "VJ vorel" 20)
check "--default-show without a show folder: the window appears" "$([[ -n "$size" ]]; echo $?)" \
  "stderr: $(cat "$work/menu.err")"
"$probe" close "VJ vorel" >/dev/null
finish_app
made="$HOME/.local/share/vj-vorel/show"
check "--default-show makes the empty show folder with its music and image folders" \
  "$([[ -d "$made/music" && -d "$made/image/face" && -z "$(find "$made" -type f)" ]]; echo $?)" \
  "$(find "$HOME" 2>&1)"
said=$(grep "show folder" "$work/menu.err")
check "--default-show says in one line where the show folder was made" \
  "$([[ $(wc -l <<<"$said") == 1 && "$said" == "vj-vorel: made the show folder '$made'"* ]]; echo $?)" \
  "$(cat "$work/menu.err")"

# No sound card: one line of our own instead of the sound library's.
SDL_AUDIODRIVER=alsa ALSA_CARD=99 "$program" --window "$work/show" >/dev/null 2>"$work/nocard.err" &
app_pid=$!
"$probe" wait "VJ vorel" 20 >/dev/null
sleep 0.5
"$probe" close "VJ vorel" >/dev/null
finish_app
check "no sound card: exactly one line on stderr" \
  "$([[ "$(cat "$work/nocard.err")" == "vj-vorel: no sound card found; the show runs silently" ]]; echo $?)" \
  "$(cat "$work/nocard.err")"

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
