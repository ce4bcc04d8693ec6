#!/usr/bin/env bash
# Sets up and runs every test: the unit tests, the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests of the parts that
# run threads (song and image loaders, the mixer, screenshots) under
# ThreadSanitizer, and the end-to-end tests of the real program in a window on
# a virtual X server.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs=$(nproc)

"$here/scripts/setup.sh" "$here/build"
echo "== unit and end-to-end tests"
(cd "$here/build" && ctest --output-on-failure -j "$jobs")

"$here/scripts/setup.sh" "$here/build-sanitize" -DVJ_SANITIZE=ON -DVJ_BENCH=OFF
echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd "$here/build-sanitize" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -LE e2e)

# Only the test program: the threads live in the library it links.
echo "== threaded parts under ThreadSanitizer"
cmake -S "$here" -B "$here/build-tsan" -G Ninja -DVJ_TSAN=ON -DVJ_BENCH=OFF >/dev/null
ninja -C "$here/build-tsan" vj-tests
"$here/build-tsan/vj-tests" --gtest_brief=1 \
  --gtest_filter='LoaderTest.*:PoolTest.*:ShotTest.*:VirtualDevice.*:RealTimeOutput.*:Player*:Decode*:SampleBuffers.*:FrameLoop.*:ClosingRun.*:ImageFileTest.Background*:DiskCaptureTest.*:ListenLoop.*'
