# Sourced by the end-to-end tests (and bench/switch-frames.sh) before they
# start anything: the processes they keep in these variables are stopped, and
# the work folder removed, when the script ends, however it ends.

passed=0
failed=0
xvfb_pid=""
wm_pid=""
app_pid=""
feed_pid=""
sound_pid=""
work=""

stop_all() {
  local pid
  for pid in "$app_pid" "$feed_pid" "$sound_pid" "$wm_pid" "$xvfb_pid"; do
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  [[ -n "$work" ]] && rm -rf "$work"
}
trap stop_all EXIT

# Little-endian bytes for the sound and picture files the tests write.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }

# finish_app [SECONDS] waits up to SECONDS (20) for the program to end by
# itself, then stops it (killed 5 s later if it must be); returns the status it ended with, or 124 when it had
# to be stopped.
finish_app() {
  local status
  for _ in $(seq $((${1:-20} * 10))); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null
    # A program stuck past its own ending ignores that.
    for _ in $(seq 50); do
      kill -0 "$app_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    status=124
  else
    wait "$app_pid"
    status=$?
  fi
  app_pid=""
  return $status
}

# square_wave FRAMES: FRAMES 16-bit stereo frames of a square wave at half of
# full scale, 200 frames a period (220 Hz at 44 kHz), on stdout.
square_wave() {
  local second="$work/square-second" period="$work/square-period"
  if [[ ! -s "$second" ]]; then
    for _ in $(seq 100); do printf '\x00\x40\x00\x40'; done >"$period"
    for _ in $(seq 100); do printf '\x00\xc0\x00\xc0'; done >>"$period"
    for _ in $(seq 220); do cat "$period"; done >"$second"
  fi
  for _ in $(seq $((($1 + 43999) / 44000))); do cat "$second"; done | head -c $(($1 * 4))
}

# wav FILE SILENT LOUD: a 44 kHz 16-bit stereo song of SILENT seconds of
# silence, then LOUD seconds of the square wave.
wav() {
  local frames=$((44000 * ($2 + $3)))
  {
    printf 'RIFF'; le32 $((36 + frames * 4)); printf 'WAVEfmt '; le32 16; le16 1; le16 2
    le32 44000; le32 $((44000 * 4)); le16 4; le16 16; printf 'data'; le32 $((frames * 4))
    head -c $((44000 * 4 * $2)) /dev/zero
    square_wave $((44000 * $3))
  } >"$1"
}

check() {  # check NAME CONDITION-STATUS DETAIL
  if [[ "$2" == 0 ]]; then
    echo "ok   $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1: $3"
    failed=$((failed + 1))
  fi
}

# start_xvfb LOG [WxHxD] starts a virtual X server (1024x768x24 unless
# given) on a free display number, sets DISPLAY and xvfb_pid, and returns non-zero when
# no server would start. Several tries, since another server starting at the
# same moment can take the display number that was free a moment before.
start_xvfb() {
  local log="$1" screen="${2:-1024x768x24}" display try
  for try in 1 2 3 4 5; do
    display=""
    exec 3<> <(:)
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp >"$log" 2>&1 &
    xvfb_pid=$!
    # A loaded machine may take a while to start the server.
    for _ in $(seq 300); do
      read -r -t 0.1 display <&3 && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
    done
    exec 3<&-
    if [[ -n "$display" ]]; then
      export DISPLAY=":$display"
      return 0
    fi
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
    sleep "$try"
  done
  return 1
}

# A 640 x 480 light grey BMP, 24 bits per pixel.
grey_bmp() {
  {
    printf 'BM'; le32 $((54 + 640 * 480 * 3)); le32 0; le32 54
    le32 40; le32 640; le32 480; le16 1; le16 24; le32 0; le32 $((640 * 480 * 3))
    le32 2835; le32 2835; le32 0; le32 0
    head -c $((640 * 480 * 3)) /dev/zero | tr '\0' '\310'
  } >"$1"
}

# Script lines as the program reads them, each ending in CR LF.
crlf() { printf '%s\r\n' "$@"; }

# A private runtime folder (the lock file: a program the developer is running
# does not count) and, with "home", a private home folder too.
private_dirs() {
  export XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  if [[ "${1:-}" == home ]]; then
    export HOME="$work/home"
    mkdir -p "$HOME"
  fi
}

# start_xvfb [WxHxD], or the script ends here as failed.
need_xvfb() {
  start_xvfb "$work/xvfb.log" "${1:-}" && return 0
  echo "FAIL could not start Xvfb: $(cat "$work/xvfb.log")"
  echo "$passed passed, $((failed + 1)) failed"
  exit 1
}

# start_pulse SINK DESCRIPTION: a PulseAudio server of our own (in the
# private runtime and home folders) whose only output is a null sink; sets
# sound_pid, and returns non-zero when no server would start.
start_pulse() {
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=file:"$work/pulse.log" \
    -L "module-null-sink sink_name=$1 sink_properties=device.description=$2" \
    -L module-native-protocol-unix >/dev/null 2>&1 &
  sound_pid=$!
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "$sound_pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

# openbox on the virtual display, as a desktop has a window manager.
start_wm() {
  openbox --sm-disable >"$work/wm.log" 2>&1 &
  wm_pid=$!
  sleep 1
}

# grey_show SHOW: a show of one loud song that never changes by time and a
# grey Monochrome image alone, whose tint is the Red, Green and Blue knobs;
# screenshots are BMP files.
grey_show() {
  mkdir -p "$1/music" "$1/image/scenery" "$1/image/color" "$1/image/loop" "$1/image/monochrome" "$1/image/face"
  wav "$1/music/a.wav" 0 40
  grey_bmp "$1/image/monochrome/grey.bmp"
  crlf "#TIME" "3601" "#MUSICNEXT" "0" "#SHOTFILEFORMAT" "0" "#SHOWTITLE" "0" >"$1/config.ini"
}

# wait_for_line PATTERN FILE: waits up to 10 s for an extended regular
# expression to match a line of FILE; returns as grep does.
wait_for_line() {
  for _ in $(seq 50); do
    grep -Eq "$1" "$2" && return 0
    sleep 0.2
  done
  grep -Eq "$1" "$2"
}

# shot_by COMMAND...: runs a command that makes the program take a
# screenshot into $shots, waits for the new file and writes its mean colour
# ("RED GREEN BLUE") to $work/stats; shots_asked counts the calls.
shots_asked=0
shot_by() {
  local before after file
  shots_asked=$((shots_asked + 1))
  before=$(ls "$shots" 2>/dev/null | wc -l)
  "$@"
  for _ in $(seq 50); do
    after=$(ls "$shots" 2>/dev/null | wc -l)
    [[ $after -gt $before ]] && break
    sleep 0.1
  done
  sleep 0.3  # written in full
  file="$shots/$(ls -t "$shots" | head -1)"
  "$probe" stats "$file" | cut -d' ' -f3- >"$work/stats"
}
