#!/bin/sh
# Runs one test program with its own HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR, the offscreen
# Qt platform, and only the virtual devices that the test names in QV_TEST_VIRTUAL (camera
# library) and QN_TEST_VIRTUAL (network cameras), and GigE discovery only on the adapters of
# QV_TEST_GIGE_ADAPTERS. Each program's tests run in shuffled order with
# a fixed seed, printed in the log, so a test that leans on another's leftovers fails every run;
# GTEST_RANDOM_SEED set by the caller tries another order (GTEST_SHUFFLE=0 keeps the written one).
set -e
dir=$(mktemp -d "${TMPDIR:-/tmp}/qvtest.XXXXXX")
mkdir -p "$dir/home" "$dir/config" "$dir/runtime"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime"
# TMPDIR too: two runs of the suite at once (two checkouts on one machine) never share a file.
export QT_QPA_PLATFORM=offscreen QV_TEST_TMP="$dir" TMPDIR="$dir"
if [ -n "${QV_TEST_VIRTUAL:-}" ]; then export QUENDELVIS_VIRTUAL="$QV_TEST_VIRTUAL"; else unset QUENDELVIS_VIRTUAL; fi
if [ -n "${QN_TEST_VIRTUAL:-}" ]; then export QUENDELNET_VIRTUAL="$QN_TEST_VIRTUAL"; else unset QUENDELNET_VIRTUAL; fi
# GigE discovery never broadcasts on a real network from a test: only the adapters a test names
# in QV_TEST_GIGE_ADAPTERS (loopback) are searched, none otherwise.
export QUENDELVIS_GIGE_ADAPTERS="${QV_TEST_GIGE_ADAPTERS:-}"
# The heap in transparent huge pages (where the kernel offers them on request): tests that handle
# frames and pictures of tens to hundreds of megabytes spend much of their time otherwise in page
# faults of freshly mapped memory (live stitching three times as long). A caller's own setting wins.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:-glibc.malloc.hugetlb=1}"
export GTEST_SHUFFLE="${GTEST_SHUFFLE:-1}" GTEST_RANDOM_SEED="${GTEST_RANDOM_SEED:-1}"
echo "test order: GTEST_SHUFFLE=$GTEST_SHUFFLE GTEST_RANDOM_SEED=$GTEST_RANDOM_SEED"
status=0
"$@" || status=$?
rm -rf "$dir"
exit $status
