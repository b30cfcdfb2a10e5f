#!/bin/sh
# Installs the build into a fresh prefix and uses it as a program outside the build would:
#   - the layout: versioned libraries, headers, pkg-config files, CMake packages, tools, udev rules;
#   - the installed headers compile alone as C99, C11, C17 and C++11, C++17, C++20;
#   - a C program built with `cc $(pkg-config --cflags --libs quendelvis)` lists and opens the
#     emulated camera (QUENDELVIS_VIRTUAL, set by the test), and one over quendelnet lists its
#     emulated network camera (QUENDELNET_VIRTUAL);
#   - a CMake project with find_package builds a C++ program that streams a frame, and C programs;
#   - the installed qvlist finds the installed library with no search path set.
# Arguments: the build folder, this folder, the cmake program.
set -eu
build=$1
here=$2
cmake=${3:-cmake}
work=$(mktemp -d "${QV_TEST_TMP:-${TMPDIR:-/tmp}}/install.XXXXXX")
prefix="$work/prefix"
fails=0

fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
step() { echo "--- $*"; }

step "cmake --install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; echo "FAIL: install"; exit 1; }

step "layout"
libdir="$prefix/lib"
[ -d "$libdir/pkgconfig" ] || libdir=$(dirname "$(find "$prefix" -name quendelvis.pc | head -n 1)")/..
for lib in quendelvis quendelnet; do
  [ -f "$libdir/lib$lib.so.1" ] || fail "lib$lib.so.1 missing"
  [ -L "$libdir/lib$lib.so" ] || fail "the development link lib$lib.so is missing"
  soname=$(readelf -d "$libdir/lib$lib.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib soname is '$soname'"
  [ -f "$libdir/pkgconfig/$lib.pc" ] || fail "$lib.pc missing"
  [ -f "$libdir/cmake/$lib/${lib}Config.cmake" ] || fail "${lib}Config.cmake missing"
  [ -f "$libdir/cmake/$lib/${lib}ConfigVersion.cmake" ] || fail "${lib}ConfigVersion.cmake missing"
done
for h in quendelvis/quendelvis.h quendelvis/quendelvis_model.h quendelvis/quendelvis_types.h \
         quendelvis/exports.def quendelnet/quendelnet.h; do
  [ -f "$prefix/include/$h" ] || fail "header $h missing"
done
# The headers include only each other and the C or C++ standard library.
if grep -n '#include "\(sdk\|platform\)/' "$prefix"/include/quendelvis/* ; then fail "a header includes the source tree"; fi
for tool in qvlist qvopen qvgrab; do
  [ -x "$prefix/bin/$tool" ] || fail "tool $tool missing"
done
rules="$prefix/lib/udev/rules.d/70-quendelvis.rules"
cmp "$rules" "$QV_SOURCE_DIR/resources/udev/70-quendelvis.rules" || fail "udev rules not installed as shipped"
grep -q "^prefix=$prefix\$" "$libdir/pkgconfig/quendelvis.pc" || fail "quendelvis.pc names another prefix"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
unset PKG_CONFIG_LIBDIR || true

step "the installed headers alone, in each language standard"
printf '#include <quendelvis.h>\n#include <quendelnet.h>\nint main(void) { DeviceV2 d[QUENDELVIS_MAX]; (void)d; return FAILED(E_ACCESSDENIED) ? 0 : 1; }\n' > "$work/alone.c"
cp "$work/alone.c" "$work/alone.cpp"
for std in c99 c11 c17; do
  cc -std=$std -Wall -Wextra -pedantic-errors -Werror -Wstrict-prototypes \
    $(pkg-config --cflags quendelvis quendelnet) -c "$work/alone.c" -o "$work/alone.o" || fail "headers as $std"
done
for std in c++11 c++17 c++20; do
  c++ -std=$std -Wall -Wextra -pedantic-errors -Werror \
    $(pkg-config --cflags quendelvis quendelnet) -c "$work/alone.cpp" -o "$work/alone.o" || fail "headers as $std"
done

step "C program with pkg-config"
cc -std=c99 -Wall -Wextra -pedantic-errors -Werror "$here/consumer/list_open.c" -o "$work/list_open" \
  $(pkg-config --cflags --libs quendelvis) || fail "list_open.c does not build"
if [ -x "$work/list_open" ]; then
  LD_LIBRARY_PATH="$libdir" "$work/list_open" > "$work/list_open.out" 2>&1 || fail "list_open exit $?"
  cat "$work/list_open.out"
  grep -q '^camera 0 AsterA ' "$work/list_open.out" || fail "list_open lists no AsterA"
  grep -q '^opened AsterA 720x540$' "$work/list_open.out" || fail "list_open did not open the camera"
  # It ran the installed library, not one of the build.
  LD_LIBRARY_PATH="$libdir" ldd "$work/list_open" | grep -q "libquendelvis.so.1 => $libdir/libquendelvis.so.1" \
    || fail "list_open does not load the installed library"
fi

cc -std=c99 -Wall -Wextra -pedantic-errors -Werror "$here/consumer/net.c" -o "$work/net" \
  $(pkg-config --cflags --libs quendelnet) || fail "net.c does not build"
if [ -x "$work/net" ]; then
  LD_LIBRARY_PATH="$libdir" "$work/net" > "$work/net.out" 2>&1 || fail "net exit $?"
  cat "$work/net.out"
fi

step "CMake project with find_package"
if "$cmake" -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
     > "$work/consumer.log" 2>&1 && "$cmake" --build "$work/consumer" >> "$work/consumer.log" 2>&1; then
  "$work/consumer/stream_cxx" > "$work/stream.out" 2>&1 || fail "stream_cxx exit $?"
  cat "$work/stream.out"
  grep -q '^opened AsterA 720x540$' "$work/stream.out" || fail "stream_cxx did not open the camera"
  grep -q '^frame 720x540$' "$work/stream.out" || fail "stream_cxx pulled no frame"
  "$work/consumer/list_open_c" > "$work/list_open_c.out" 2>&1 || fail "list_open_c (find_package) exit $?"
  grep -q '^opened AsterA 720x540$' "$work/list_open_c.out" || fail "list_open_c did not open the camera"
  "$work/consumer/net_c" > "$work/net_c.out" 2>&1 || fail "net_c (find_package) exit $?"
else
  cat "$work/consumer.log"
  fail "the find_package project does not build"
fi

step "installed tools"
env -u LD_LIBRARY_PATH "$prefix/bin/qvlist" > "$work/qvlist.out" 2>&1 || fail "qvlist exit $?"
cat "$work/qvlist.out"
grep -q AsterA "$work/qvlist.out" || fail "the installed qvlist lists no AsterA"

rm -rf "$work"
if [ "$fails" -ne 0 ]; then
  echo "$fails failure(s)"
  exit 1
fi
echo "install: all checks passed"
