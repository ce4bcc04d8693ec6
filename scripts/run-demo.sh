#!/usr/bin/env bash
# Sets up what the demo needs, generates the demo show in ./demo and starts
# the program in it. Only the program, the makers of the system folder and
# the demo show, and the system folder are built: the tests, benchmarks and
# fuzz replays wait for scripts/test.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VJ_BUILD_TARGETS="vj-vorel vj-make-system vj-make-demo system-folder" "$here/scripts/setup.sh" "$here/build"
demo="$here/demo"
if [[ ! -f "$demo/config.ini" ]]; then
  echo "Generating the demo show in $demo"
  "$here/build/vj-make-system" "$demo/system"
  "$here/build/vj-make-demo" "$demo"
fi
cd "$demo"
echo "Starting build/vj-vorel in $demo: F1 shows the keys, Escape held for a second ends it."
exec "$here/build/vj-vorel"
