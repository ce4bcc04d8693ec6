#!/usr/bin/env bash
# Sets up and runs every test: the unit tests, the end-to-end tests of the
# real program in a window on a virtual X server, the unit tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests of the parts that
# run threads (song and image loaders, the lyrics worker, the mixer,
# screenshots) under ThreadSanitizer; and checks that the fuzz targets compile
# with clang.
#
# The end-to-end tests spend most of their time waiting for the program, so
# they run beside the sanitizer builds, which run at a lower priority. Each
# stage prints how long it took.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs=$(nproc)
started=$SECONDS
stage_start=$SECONDS

# Processor seconds used by the finished children of this script, which on a
# busy machine says more about a stage than its wall time.
cpu_seconds() {
  local stat ticks
  stat=$(cat /proc/$$/stat)
  stat=${stat##*) }
  read -ra ticks <<<"$stat"
  # Fields 16 and 17 of the file (children's user and system time), counted after the name.
  echo $(((ticks[13] + ticks[14]) / $(getconf CLK_TCK)))
}
stage_cpu=$(cpu_seconds)

stage() {
  local cpu
  cpu=$(cpu_seconds)
  echo "== $1 (last stage $((SECONDS - stage_start)) s, $((cpu - stage_cpu)) s of processor; $((SECONDS - started)) s in all)"
  stage_start=$SECONDS
  stage_cpu=$cpu
}

# Configures a build folder and builds the named targets, behind the end-to-end tests.
build() {
  local dir="$1" targets="$2"
  shift 2
  cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
  # shellcheck disable=SC2086
  nice -n 10 ninja -C "$dir" $targets
}

stage "setting up and building"
"$here/scripts/setup.sh" "$here/build"

stage "unit tests"
(cd "$here/build" && ctest --output-on-failure -j "$jobs" -LE e2e)

e2e_log="$here/build/e2e.log"
stage "end-to-end tests, in the background: $e2e_log"
(cd "$here/build" && ctest --output-on-failure -L e2e >"$e2e_log" 2>&1) &
e2e_pid=$!
# Whatever ends this script ends the end-to-end tests too.
trap 'kill $e2e_pid 2>/dev/null || true' EXIT

stage "building with AddressSanitizer and UndefinedBehaviorSanitizer"
build "$here/build-sanitize" unit-tests -DVJ_SANITIZE=ON -DVJ_BENCH=OFF
stage "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd "$here/build-sanitize" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  nice -n 10 ctest --output-on-failure -j "$jobs" -LE e2e)

# Only the test program: the threads live in the library it links.
stage "building with ThreadSanitizer"
build "$here/build-tsan" vj-tests -DVJ_TSAN=ON -DVJ_BENCH=OFF
stage "threaded parts under ThreadSanitizer"
# Many of these cases wait in real time for threads, so three shards run at once.
tsan_filter='LoaderTest.*:PoolTest.*:ShotTest.*:VirtualDevice.*:RealTimeOutput.*:Player*:Decode*:SampleBuffers.*:FrameLoop.*:ClosingRun.*:ImageFileTest.Background*:LyricsTest.BlocksPreparedInTheBackground*:TextFixture.PreparedBlocks*:DiskCaptureTest.*:ListenLoop.*:ControlThreads.*:VideoWriter.*'
tsan_pids=()
for shard in 0 1 2; do
  GTEST_TOTAL_SHARDS=3 GTEST_SHARD_INDEX=$shard nice -n 10 "$here/build-tsan/vj-tests" \
    --gtest_brief=1 --gtest_filter="$tsan_filter" >"$here/build-tsan/shard.$shard.log" 2>&1 &
  tsan_pids+=($!)
done
tsan_status=0
for shard in 0 1 2; do
  if ! wait "${tsan_pids[$shard]}"; then tsan_status=1; fi
  cat "$here/build-tsan/shard.$shard.log"
done
[[ $tsan_status == 0 ]] || { stage "threaded parts under ThreadSanitizer FAILED"; exit 1; }

# The fuzz targets are built, not run: a fuzzing session is run by hand. So
# they are built without optimisation, which is quicker and warns the same.
stage "building the fuzz targets with clang"
CC=clang CXX=clang++ build "$here/build-fuzz" fuzzers -DVJ_FUZZ=ON -DVJ_BENCH=OFF \
  "-DVJ_INSTRUMENTED_OPTIONS=-O0;-g0"

stage "waiting for the end-to-end tests"
e2e_status=0
wait "$e2e_pid" || e2e_status=$?
trap - EXIT
cat "$e2e_log"
if [[ $e2e_status != 0 ]]; then
  stage "end-to-end tests FAILED"
  exit "$e2e_status"
fi
stage "all tests passed"
