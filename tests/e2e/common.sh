# Sourced by the end-to-end tests.

passed=0
failed=0

check() {  # check NAME CONDITION-STATUS DETAIL
  if [[ "$2" == 0 ]]; then
    echo "ok   $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1: $3"
    failed=$((failed + 1))
  fi
}

# start_xvfb LOG starts a virtual X server on
# a free display number, sets DISPLAY and xvfb_pid, and returns non-zero when
# no server would start. Several tries, since another server starting at the
# same moment can take the display number that was free a moment before.
start_xvfb() {
  local log="$1" display try
  for try in 1 2 3 4 5; do
    display=""
    exec 3<> <(:)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$log" 2>&1 &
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
