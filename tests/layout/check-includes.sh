#!/bin/sh
# Checks the include rules of the source tree:
# - app/, tools/ and the emulated devices (virtual/) include nothing of sdk/ but the public
#   headers (sdk/include/): the emulators keep their own description of the cameras;
# - app/ includes nothing of virtual/: it reaches the emulated devices only through the
#   platform's device layers (platform/), as it reaches real ones;
# - within sdk/, every folder includes only itself, the public headers and the folders below
#   it: api, models, camera, pipeline, device, kernels, gige, core (top to bottom);
# - within app/, every folder includes only itself and the folders below it: shell, camera,
#   views and uvc (side by side: neither includes the other), measure, common (top to bottom).
# Prints each offending line and exits 1 when there is one. Argument: the source root.
root=${1:-.}
cd "$root" || exit 2
order="api models camera pipeline device kernels gige core"
bad=0

report() {
    echo "$1" | while IFS= read -r line; do
        [ -n "$line" ] && echo "layering: $line"
    done
}

out=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"sdk/' app tools virtual 2>/dev/null | grep -vE '"sdk/include/')
if [ -n "$out" ]; then
    report "$out"
    bad=1
fi

out=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"virtual/' app 2>/dev/null)
if [ -n "$out" ]; then
    report "$out"
    bad=1
fi

# The public headers stand alone: they include no other folder of sdk/.
out=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"sdk/' sdk/include 2>/dev/null | grep -vE '"sdk/include/')
if [ -n "$out" ]; then
    report "$out"
    bad=1
fi

above=""
for layer in $order; do
    if [ -n "$above" ] && [ -d "sdk/$layer" ]; then
        pattern=$(echo "$above" | sed 's/^ //; s/ /|/g')
        out=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"sdk/($pattern)/" "sdk/$layer")
        if [ -n "$out" ]; then
            report "$out"
            bad=1
        fi
    fi
    above="$above $layer"
done
# The application's folders: each with the folders it must not include (those above it and its
# neighbour on the same level).
app_rules="common:shell|camera|views|uvc|measure
measure:shell|camera|views|uvc
views:shell|camera|uvc
uvc:shell|camera|views
camera:shell"
for rule in $app_rules; do
    folder=${rule%%:*}
    above=${rule#*:}
    [ -d "app/$folder" ] || continue
    out=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"app/($above)/" "app/$folder")
    if [ -n "$out" ]; then
        report "$out"
        bad=1
    fi
done
exit $bad
