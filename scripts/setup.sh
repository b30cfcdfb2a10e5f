#!/bin/bash
# Installs the Debian packages the build needs (only those missing; clang and its runtime for the
# fuzz targets), then configures and builds everything into build/ (a Release build, with ccache
# when it is installed). Run as root on Debian 12.
#   scripts/setup.sh [install|build]   only the one step (default both)
set -e
cd "$(dirname "$0")/.."
step=${1:-all}

PACKAGES="build-essential cmake ninja-build pkg-config binutils
 qtbase5-dev libqt5svg5-dev qt5-image-formats-plugins qttranslations5-l10n
 libopencv-core-dev libopencv-imgproc-dev libopencv-features2d-dev libopencv-video-dev
 libopencv-videoio-dev libopencv-imgcodecs-dev libpng-dev
 libexiv2-dev libcfitsio-dev libboost-dev libbz2-dev libusb-1.0-0-dev libhidapi-dev
 libturbojpeg0-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libudev-dev
 libgtest-dev libgmock-dev libbenchmark-dev libraw-dev
 fonts-dejavu-core fonts-wqy-microhei fonts-ipafont-gothic fonts-tlwg-loma-otf xvfb xauth ffmpeg fitsverify libtiff-tools exiv2
 clang libclang-rt-14-dev"

if [ "$step" != build ]; then
  missing=""
  for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update && apt-get install -y --no-install-recommends $missing
  fi
fi
[ "$step" = install ] && exit 0

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
