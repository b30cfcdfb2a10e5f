#!/bin/bash
# Builds the streaming tests (the camera's threads, delivery, the emulated camera) once with
# ThreadSanitizer and once with AddressSanitizer + UndefinedBehaviorSanitizer, and runs them.
# Not part of CI (the sanitizer builds take minutes).
#
#   scripts/sanitize.sh [tsan|asan] [build-folder-prefix]
# Default: both, in /tmp/qv-sanitize-tsan and /tmp/qv-sanitize-asan.
set -e
cd "$(dirname "$0")/.."
src=$(pwd)
kinds=${1:-"tsan asan"}
prefix=${2:-/tmp/qv-sanitize}
targets="test_stream test_delivery test_virtual_stream"
tests="test_stream|test_delivery|test_virtual_stream"
jobs=${JOBS:-4}

status=0
for kind in $kinds; do
  dir="$prefix-$kind"
  case $kind in
    tsan) flags="-fsanitize=thread -fno-omit-frame-pointer -g -O1"; extra="" ;;
    asan) flags="-g -O1"; extra="-DQV_SANITIZE=ON" ;;
    *) echo "unknown kind: $kind" >&2; exit 1 ;;
  esac
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=OFF $extra \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$([ "$kind" = tsan ] && echo -fsanitize=thread)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$([ "$kind" = tsan ] && echo -fsanitize=thread)" >/dev/null
  cmake --build "$dir" --target $targets -j "$jobs"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$dir" -R "$tests" --output-on-failure || status=1
done
exit $status
