#!/bin/bash
# Fills build/bench-pictures (or the folder given) with the natural photographs that the
# demosaic benchmark mosaics: five colour photographs from the data folder of a Debian package
# of an image-processing library, taken from the package file itself (downloaded with apt-get,
# not installed, so none of its dependencies come along).
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="${1:-$root/build/bench-pictures}"
mkdir -p "$dest"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download python3-skimage >/dev/null 2>&1
dpkg-deb -x python3-skimage_*.deb extracted
data=extracted/usr/lib/python3/dist-packages/skimage/data
for f in astronaut.png chelsea.png coffee.png rocket.jpg motorcycle_left.png; do
  cp "$data/$f" "$dest/"
done
echo "pictures in $dest:"
ls "$dest"
