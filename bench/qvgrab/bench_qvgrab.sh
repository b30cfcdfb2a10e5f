#!/bin/sh
# qvgrab against the emulated 300 fps AsterA (720 x 540): frames written per second beside the
# rate the camera delivered in the same run, PNG on four processors and PPM on one.
#
#   bench/qvgrab/bench_qvgrab.sh [BUILD] [RUNS] [FRAMES]
#
# BUILD defaults to ./build, RUNS to 3, FRAMES to 600. The files go to a fresh folder under
# ${TMPDIR:-/tmp}, removed after each run. Prints one line per run and the load average.
set -eu
build=${1:-build}
runs=${2:-3}
frames=${3:-600}
bin="$build/bin/qvgrab"
[ -x "$bin" ] || { echo "bench_qvgrab: no $bin" >&2; exit 1; }
first=$(cut -d- -f1 /sys/fs/cgroup/cpuset.cpus.effective 2>/dev/null || echo 0)
four="$first-$((first + 3))"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "format processors frames written_per_s camera_per_s dropped errors"
for format in png ppm; do
  if [ "$format" = png ]; then cpus=$four; flag=""; else cpus=$first; flag="--ppm"; fi
  i=0
  while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    dir=$(mktemp -d "${TMPDIR:-/tmp}/qvgrab-bench.XXXXXX")
    line=$(QUENDELVIS_VIRTUAL=AsterA taskset -c "$cpus" "$bin" -n "$frames" $flag -o "$dir" | tail -n 1)
    rm -rf "$dir"
    # "N of M frames written in S s; the camera delivered R frames per second; D dropped, E errors"
    echo "$line" | awk -v f="$format" -v c="$cpus" '{
      n = $1; s = $7; r = $12; d = $16; e = $18;
      printf "%s %s %d %.1f %s %s %s\n", f, c, n, n / s, r, d, e }'
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
