#!/bin/sh
# Runs one test program with its own HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR, the offscreen
# Qt platform, and only the virtual devices that the test names in QV_TEST_VIRTUAL (camera
# library) and QN_TEST_VIRTUAL (network cameras).
set -e
dir=$(mktemp -d "${TMPDIR:-/tmp}/qvtest.XXXXXX")
mkdir -p "$dir/home" "$dir/config" "$dir/runtime"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime"
export QT_QPA_PLATFORM=offscreen QV_TEST_TMP="$dir"
if [ -n "${QV_TEST_VIRTUAL:-}" ]; then export QUENDELVIS_VIRTUAL="$QV_TEST_VIRTUAL"; else unset QUENDELVIS_VIRTUAL; fi
if [ -n "${QN_TEST_VIRTUAL:-}" ]; then export QUENDELNET_VIRTUAL="$QN_TEST_VIRTUAL"; else unset QUENDELNET_VIRTUAL; fi
status=0
"$@" || status=$?
rm -rf "$dir"
exit $status
