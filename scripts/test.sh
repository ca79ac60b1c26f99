#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and every test program, and runs every test:
#   1. with gcc: the plug-in, the unit tests, the VST3 host tests and the replay of every
#      fuzz corpus file and finding;
#   2. with clang under AddressSanitizer and UndefinedBehaviorSanitizer: the plug-in, the
#      unit tests, the VST3 host tests and the same replays;
#   3. with clang under ThreadSanitizer: the host-thread test.
# Any failure or sanitizer finding stops the script with a non-zero exit.
#
# Every step runs the same inputs in the same order on every machine: the replays take the
# files in the byte order of their names, whatever order the file system lists them in.
# Exploring for new inputs is not repeatable that way (libFuzzer's choices depend on the
# order it reads its corpus in), so it lives in scripts/fuzz.sh, not here.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
orvex_install_packages
jobs="$(orvex_jobs)"

stage_start=$SECONDS
stage() {
    local now=$SECONDS
    [ -n "${stage_name:-}" ] && echo "==== ${stage_name}: $((now - stage_start)) s"
    stage_name="$1"
    stage_start=$now
    [ -n "$stage_name" ] && echo "==== $stage_name"
    return 0
}

# ---- 1. gcc --------------------------------------------------------------------------
stage "gcc: build"
build="$ORVEX_GCC_BUILD"
orvex_configure_gcc
cmake --build "$build" -j "$jobs"

stage "gcc: tests"
(cd "$build" && ctest --output-on-failure -j "$jobs")

# ---- 2. clang, AddressSanitizer + UndefinedBehaviorSanitizer -------------------------
# The test programs, the replays and the libFuzzer programs share one build (the one
# scripts/fuzz.sh uses), so JUCE compiles once for all; the libFuzzer programs are built
# to keep them building, not run. The VST3 bundle and the host tests are built here too:
# the host test hands the framework's VST3 wrapper crafted component states, and a read
# outside them fails here even where it does not crash; the run-loop test opens, drives and
# closes editors of several instances, and a use of one that is gone fails here. No
# benchmark or resource table is built here.
orvex_sanitizer_options

stage "clang ASan+UBSan: build"
asan="$ORVEX_ROOT/build/clang-asan"
orvex_configure_clang "$asan" "address;undefined" -DORVEX_BUILD_FUZZERS=ON
cmake --build "$asan" -j "$jobs" --target engine_tests plugin_tests display_tests orvex_fuzz_replays orvex_fuzzers \
                                          host_check shared_run_loop_check

stage "clang ASan+UBSan: tests"
# Each test program runs once, as a whole (ctest would start it once per test case).
"$asan/tests/engine_tests"
"$asan/tests/plugin_tests"
"$asan/tests/display_tests"
(cd "$asan" && ctest --output-on-failure -j "$jobs" -R '^fuzz_replay_|^host_check$|^shared_run_loop_check$')

# ---- 3. clang, ThreadSanitizer -------------------------------------------------------
# Only the plug-in test program, and of it only the test that drives the processor from
# host threads, the audio thread and the message thread at once.
stage "clang TSan: build"
tsan="$ORVEX_ROOT/build/clang-tsan"
orvex_configure_clang "$tsan" "thread"
cmake --build "$tsan" -j "$jobs" --target plugin_tests

stage "clang TSan: host-thread test"
"$tsan/tests/plugin_tests" --gtest_filter='HostThreadTests.*'

stage ""
echo "All tests passed."
