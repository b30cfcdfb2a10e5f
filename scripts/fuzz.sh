#!/bin/bash
# Builds the libFuzzer targets with clang and gives each a short run over its corpus in the
# repository (new inputs go to a scratch folder, so the repository stays as it is). A crash, a
# leak or a time-out fails the run and leaves the input in the scratch folder.
#
#   scripts/fuzz.sh [seconds-per-target] [build-folder]
#   scripts/fuzz.sh --list     (the names of the fuzz targets, for a build that holds them)
# Defaults: 20 seconds, /tmp/qv-fuzz (a folder that clang configured before is reused as it
# is). JOBS sets the build's parallel jobs and how many targets run at a time (default 3).
set -e
cd "$(dirname "$0")/.."
# target, corpus in the repository, extra environment
targets="fuzz_params:tests/fuzz/corpus/params
fuzz_blob:tests/fuzz/corpus/blob
fuzz_cfbz:tests/fuzz/corpus/cfbz
fuzz_tiff:tests/fuzz_tiff/corpus
fuzz_layer:tests/fuzz_layer/corpus
fuzz_field_import:tests/fuzz_correct/corpus/field
fuzz_preset_blob:tests/fuzz_correct/corpus/preset
fuzz_defect_block:tests/fuzz_correct/corpus/defect
fuzz_gige_datagram:tests/fuzz_gige/corpus
fuzz_firmware_manifest:tests/fuzz_firmware/corpus"
if [ "${1:-}" = --list ]; then
  echo "$targets" | cut -d: -f1 | tr '\n' ' '
  exit 0
fi
src=$(pwd)
seconds=${1:-20}
dir=${2:-/tmp/qv-fuzz}
jobs=${JOBS:-3}

# A folder that clang already configured (CI's sanitizer build) is used as it is.
if ! grep -q "CMAKE_CXX_COMPILER:.*clang" "$dir/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$dir" -j "$jobs" --target $(echo "$targets" | cut -d: -f1)

# The targets run $JOBS at a time (each fuzzer is one process on one processor); each keeps its
# own time, corpus and log, and the results are printed in the list's order.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qv-fuzz.XXXXXX")
run_target() {
  local name=$1 corpus=$2 exe
  exe=$(find "$dir" -name "$name" -type f -perm -u+x | head -n 1)
  mkdir -p "$scratch/$name/new" "$scratch/$name/home"
  if (cd "$scratch/$name" && QV_FUZZ_HOME="$scratch/$name/home" HOME="$scratch/$name/home" \
      XDG_CONFIG_HOME="$scratch/$name/home" QT_QPA_PLATFORM=offscreen \
      LSAN_OPTIONS="suppressions=$src/tests/fuzz_layer/lsan.supp" \
      "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "$scratch/$name/new" "$corpus" >"$scratch/$name/log" 2>&1); then
    echo 0 >"$scratch/$name/status"
  else
    echo 1 >"$scratch/$name/status"
  fi
}
running=0
for entry in $targets; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "${entry%%:*}" "$src/${entry#*:}" &
  running=$((running + 1))
done
wait

passed=0 failed=0
for entry in $targets; do
  name=${entry%%:*}
  echo "== $name: ${seconds}s over $src/${entry#*:}"
  if [ "$(cat "$scratch/$name/status" 2>/dev/null)" = 0 ]; then
    passed=$((passed + 1))
    grep -E "stat::number_of_executed_units|Done" "$scratch/$name/log" | head -n 2
  else
    failed=$((failed + 1))
    tail -n 40 "$scratch/$name/log"
    echo "== $name FAILED; its inputs are in $scratch/$name"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && rm -rf "$scratch"
[ "$failed" -eq 0 ]
