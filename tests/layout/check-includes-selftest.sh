#!/bin/sh
# Runs the include checker on small trees: a clean one passes, and each kind of offending
# include is reported with its file and line. Argument: the checker script.
checker=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

tree() {
    rm -rf "$tmp/t" && mkdir -p "$tmp/t/app" "$tmp/t/tools/x" "$tmp/t/virtual/gige" "$tmp/t/sdk/include" \
        "$tmp/t/sdk/api" "$tmp/t/sdk/camera" "$tmp/t/sdk/pipeline" "$tmp/t/sdk/device" "$tmp/t/sdk/kernels" \
        "$tmp/t/sdk/core"
    printf '#include "sdk/include/quendelvis.h"\n#include "platform/wintypes.h"\n' > "$tmp/t/app/a.cpp"
    printf '#include "sdk/include/quendelvis.h"\n' > "$tmp/t/tools/x/x.cpp"
    printf '#include "sdk/include/quendelvis_model.h"\n#include "platform/usb/usb_backend.h"\n' > "$tmp/t/virtual/v.h"
    printf '#include "virtual/v.h"\n' > "$tmp/t/virtual/gige/g.cpp"
    printf '#include "sdk/camera/c.h"\n#include "sdk/core/log.h"\n' > "$tmp/t/sdk/api/e.cpp"
    printf '#include "sdk/pipeline/p.h"\n#include "sdk/device/d.h"\n' > "$tmp/t/sdk/camera/c.h"
    printf '#include "sdk/include/quendelvis.h"\n#include "sdk/kernels/k.h"\n' > "$tmp/t/sdk/pipeline/p.h"
    printf '#include "sdk/core/log.h"\n' > "$tmp/t/sdk/device/d.h"
    printf '#include <cstdint>\n' > "$tmp/t/sdk/core/log.h"
    mkdir -p "$tmp/t/app/shell" "$tmp/t/app/camera" "$tmp/t/app/views" "$tmp/t/app/uvc" "$tmp/t/app/measure" \
        "$tmp/t/app/common"
    printf '#include "app/camera/c.h"\n#include "app/views/v.h"\n#include "app/common/u.h"\n' > "$tmp/t/app/shell/w.cpp"
    printf '#include "app/views/v.h"\n#include "app/uvc/g.h"\n#include "app/common/u.h"\n' \
        > "$tmp/t/app/camera/c.cpp"
    printf '#include "app/measure/m.h"\n#include "app/views/v.h"\n' > "$tmp/t/app/views/v.cpp"
    printf '#include "app/common/u.h"\n' > "$tmp/t/app/uvc/g.cpp"
    printf '#include "app/common/u.h"\n' > "$tmp/t/app/measure/m.cpp"
    printf '#include "app/common/t.h"\n' > "$tmp/t/app/common/u.cpp"
}

# expect NAME STATUS PATTERN: the checker's exit status and a line of its output.
expect() {
    out=$(sh "$checker" "$tmp/t" 2>&1)
    status=$?
    if [ "$status" -ne "$2" ]; then
        echo "FAIL $1: exit $status, expected $2"; echo "$out"; fail=1
    elif [ -n "$3" ] && ! echo "$out" | grep -q -- "$3"; then
        echo "FAIL $1: no line matching $3"; echo "$out"; fail=1
    fi
}

tree
expect "clean tree" 0 ""

tree
printf '#include "sdk/device/model.h"\n' >> "$tmp/t/app/a.cpp"
expect "app includes a library folder" 1 "app/a.cpp:3:#include \"sdk/device/model.h\""

tree
printf '  #  include "sdk/core/log.h"\n' >> "$tmp/t/tools/x/x.cpp"
expect "tool includes core (spaced directive)" 1 "tools/x/x.cpp:2:"

tree
printf '#include "sdk/device/model.h"\n' >> "$tmp/t/virtual/v.h"
expect "emulator includes the library's model table" 1 "virtual/v.h:3:#include \"sdk/device/model.h\""

tree
printf '#include "sdk/gige/gige_packet.h"\n' >> "$tmp/t/virtual/gige/g.cpp"
expect "emulator includes the library's packet code" 1 "virtual/gige/g.cpp:2:"

tree
printf '#include "sdk/camera/c.h"\n' >> "$tmp/t/sdk/device/d.h"
expect "device includes camera" 1 "sdk/device/d.h:2:"

tree
printf '#include "sdk/pipeline/p.h"\n' >> "$tmp/t/sdk/core/log.h"
expect "core includes pipeline" 1 "sdk/core/log.h:2:"

tree
printf '#include "sdk/device/d.h"\n' >> "$tmp/t/sdk/include/quendelvis.h"
expect "public header includes the device layer" 1 "sdk/include/quendelvis.h:1:"

tree
printf '#include "app/shell/mainwindow.h"\n' >> "$tmp/t/app/views/v.cpp"
expect "views include the shell" 1 "app/views/v.cpp:3:#include \"app/shell/mainwindow.h\""

tree
printf '#include "app/uvc/g.h"\n' >> "$tmp/t/app/views/v.cpp"
expect "views include their neighbour uvc" 1 "app/views/v.cpp:3:"

tree
printf '#include "app/views/v.h"\n' >> "$tmp/t/app/uvc/g.cpp"
expect "uvc includes its neighbour views" 1 "app/uvc/g.cpp:2:"

tree
printf ' # include "app/camera/c.h"\n' >> "$tmp/t/app/measure/m.cpp"
expect "measure includes camera (spaced directive)" 1 "app/measure/m.cpp:2:"

tree
printf '#include "app/measure/m.h"\n' >> "$tmp/t/app/common/u.cpp"
expect "common includes measure" 1 "app/common/u.cpp:2:"

tree
printf '#include "app/shell/mainwindow.h"\n' >> "$tmp/t/app/camera/c.cpp"
expect "camera includes the main window" 1 "app/camera/c.cpp:4:#include \"app/shell/mainwindow.h\""

tree
printf '#include "app/shell/kvdock.h"\n' >> "$tmp/t/app/camera/c.cpp"
expect "camera includes another shell unit" 1 "app/camera/c.cpp:4:"

tree
printf '#include "virtual/uvc/virtual_uvc.h"\n' >> "$tmp/t/app/uvc/g.cpp"
expect "app includes an emulator" 1 "app/uvc/g.cpp:2:#include \"virtual/uvc/virtual_uvc.h\""

tree
printf '  #  include "virtual/v.h"\n' >> "$tmp/t/app/a.cpp"
expect "app includes an emulator (spaced directive)" 1 "app/a.cpp:3:"

exit $fail
