#!/usr/bin/env bash
# Sets up everything, generates the demo show in ./demo and starts the program in it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" "$here/build"
demo="$here/demo"
if [[ ! -f "$demo/config.ini" ]]; then
  echo "Generating the demo show in $demo"
  "$here/build/vj-make-system" "$demo/system"
  "$here/build/vj-make-demo" "$demo"
fi
cd "$demo"
exec "$here/build/vj-vorel"
