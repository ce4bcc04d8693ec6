#!/usr/bin/env bash
# Sets up and runs every test: the unit tests, the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests of the parts that
# run threads (song and image loaders, the mixer, screenshots) under
# ThreadSanitizer, and the end-to-end tests of the real program in a window on
# a virtual X server; and checks that the fuzz targets compile with clang.
# Each stage prints how long it took.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs=$(nproc)
started=$SECONDS
stage_start=$SECONDS

stage() {
  echo "== $1 ($((SECONDS - stage_start)) s for the last stage, $((SECONDS - started)) s in all)"
  stage_start=$SECONDS
}

# Configures a build folder and builds the named targets.
build() {
  local dir="$1" targets="$2"
  shift 2
  cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
  # shellcheck disable=SC2086
  ninja -C "$dir" $targets
}

stage "setting up and building"
"$here/scripts/setup.sh" "$here/build"

stage "unit and end-to-end tests"
(cd "$here/build" && ctest --output-on-failure -j "$jobs")

stage "building with AddressSanitizer and UndefinedBehaviorSanitizer"
build "$here/build-sanitize" unit-tests -DVJ_SANITIZE=ON -DVJ_BENCH=OFF
stage "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd "$here/build-sanitize" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -LE e2e)

# Only the test program: the threads live in the library it links.
stage "building with ThreadSanitizer"
build "$here/build-tsan" vj-tests -DVJ_TSAN=ON -DVJ_BENCH=OFF
stage "threaded parts under ThreadSanitizer"
"$here/build-tsan/vj-tests" --gtest_brief=1 \
  --gtest_filter='LoaderTest.*:PoolTest.*:ShotTest.*:VirtualDevice.*:RealTimeOutput.*:Player*:Decode*:SampleBuffers.*:FrameLoop.*:ClosingRun.*:ImageFileTest.Background*:DiskCaptureTest.*:ListenLoop.*'

# The fuzz targets are built, not run: a fuzzing session is run by hand.
stage "building the fuzz targets with clang"
CC=clang CXX=clang++ build "$here/build-fuzz" fuzzers -DVJ_FUZZ=ON -DVJ_BENCH=OFF

stage "all tests passed"
