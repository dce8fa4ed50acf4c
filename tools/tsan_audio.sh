#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer and runs the audio tests whose streams
# play on the group threads. Run by hand: tools/tsan_audio.sh [gtest filter]
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DVIMBLE_SANITIZE=OFF -DVIMBLE_TESTS=ON -DVIMBLE_BENCH=OFF > /dev/null
cmake --build build/tsan -j3 --target engine_tests
filter=${1:-'Audio.*Stream*:Audio.APlayThen*:Audio.ASeek*:Audio.StartUp*:Audio.Data*'}
# Each test in a process of its own, as the test runner does.
status=0
for test in $(build/tsan/engine_tests --gtest_list_tests --gtest_filter="$filter" |
              awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}'); do
  if ! TSAN_OPTIONS="halt_on_error=0 exitcode=66" build/tsan/engine_tests --gtest_filter="$test" > build/tsan/last.log 2>&1; then
    echo "FAILED or race: $test"; grep -A30 'WARNING: ThreadSanitizer' build/tsan/last.log | head -60; status=1
  else
    echo "clean: $test"
  fi
done
exit $status
