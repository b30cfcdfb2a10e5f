#!/bin/bash
# Builds tests with a sanitizer and runs them:
#   tsan  ThreadSanitizer (gcc, optimised with debug information)
#   asan  AddressSanitizer with UndefinedBehaviorSanitizer and the leak checker (a plain Debug
#         build, with clang where it is installed, so the same folder can build the fuzz targets)
#
#   scripts/sanitize.sh [tsan|asan|"tsan asan"] [subset|all|ci] [build-folder-prefix] [build|test]
#
# subset (the default): the streaming tests (camera threads, delivery, the emulated camera, the
# frame drivers), the parsing tests (settings blobs, FITS, TIFF, MJPG, raw formats) and the
# camera-object tests. all: every test of the suite (a full sanitizer build of the application
# takes a while). ci (CI's Debug build): the camera library with its emulators, the network-camera
# library, the GigE camera emulator, the subset and the fuzz targets are built and the subset
# runs; the application itself is built only as far as the fuzz targets need it. The last
# argument does only the build or only the test run (default both). Build folders:
# <prefix>-tsan and <prefix>-asan, default /tmp/qv-sanitize. JOBS sets the build's parallel jobs
# (default 3); a compiler launcher such as ccache is taken from CMAKE_CXX_COMPILER_LAUNCHER in
# the environment (without one, the build uses ccache when it is installed).
set -e
cd "$(dirname "$0")/.."
src=$(pwd)
kinds=${1:-"tsan asan"}
scope=${2:-subset}
prefix=${3:-/tmp/qv-sanitize}
step=${4:-all}
jobs=${JOBS:-3}

subset="test_stream test_delivery test_virtual_stream test_virtual_trigger test_pl_drivers test_handle_threads
 test_auto_exposure_stream
 test_implcfg test_imagefiles_fits test_imagefiles_tiff quendelnet_mjpg_test test_device_format
 test_baseimpl test_frontbuffer test_colour_accessors test_open_aster_a test_sony_models test_ccmos_models
 test_fenna_models test_firmware_update test_guide_port test_replug
 test_gige_packet test_gige_engine test_gige_channel"
# The option tests time a frame-rate limit against the emulated camera's pace, which the thread
# checker slows too much to show: they run under the address checker only.
asan_only="test_options"

status=0
for kind in $kinds; do
  dir="$prefix-$kind"
  case $kind in
    tsan) flags="-fsanitize=thread -fno-omit-frame-pointer -g -O1"; link="-fsanitize=thread"
          extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo); tests=$subset; fuzz="" ;;
    asan) flags=""; link=""; tests="$subset $asan_only"
          extra=(-DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON)
          fuzz=""
          if command -v clang++ >/dev/null; then
            extra+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
            fuzz=$(bash "$src/scripts/fuzz.sh" --list)
          fi ;;
    *) echo "unknown kind: $kind" >&2; exit 1 ;;
  esac
  [ "$scope" = all ] || extra+=(-DQV_BUILD_BENCH=OFF)
  # CI's build carries line tables only (-g1): a checker's report names function, file and line
  # all the same, and the compiler and the linker write a fraction of the debug information.
  if [ "$scope" = ci ] && [ "$kind" = asan ]; then
    extra+=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)
  fi
  if [ "$step" != test ]; then
    cmake -S "$src" -B "$dir" -G Ninja "${extra[@]}" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" >/dev/null
    # The programs that run the chosen tests (a folder may build its tests as one program):
    # tests/programs.txt of the build folder names each ctest entry's program.
    programs=$(awk -v want=" $(echo $tests) " 'index(want, " " $1 " ") { print $2 }' "$dir/tests/programs.txt" | sort -u)
    case $scope in
      all) cmake --build "$dir" -j "$jobs" ;;
      ci) cmake --build "$dir" -j "$jobs" --target $programs quendelvis quendelnet qvgigecam $fuzz ;;
      *) cmake --build "$dir" -j "$jobs" --target $programs ;;
    esac
  fi
  [ "$step" = build ] && continue
  select=()
  [ "$scope" = all ] || select=(-R "^($(echo $tests | tr ' ' '|'))\$")
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$src/scripts/tsan.supp" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$dir" "${select[@]}" --output-on-failure -j "$jobs" || status=1
done
exit $status
