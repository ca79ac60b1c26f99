#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and every test program, and runs every test:
#   1. with gcc: the plug-in, the unit tests and the VST3 host test;
#   2. with clang under AddressSanitizer and UndefinedBehaviorSanitizer: the unit tests, then
#      every fuzz target for a fixed number of runs from its seed corpus with a fixed seed;
#   3. with clang under ThreadSanitizer: the host-thread test.
# Any failure, sanitizer finding or fuzzer crash stops the script with a non-zero exit.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
orvex_install_packages
jobs="$(orvex_jobs)"

# Fixed so that a CI run is repeatable; scripts/fuzz.sh explores further. The run counts
# give each target roughly half a minute on one core.
fuzz_seed=1
fuzz_runs() {
    case "$1" in
        engine_script) echo 300 ;;
        host_state) echo 2000 ;;
        preset_file) echo 6000 ;;
        *) echo 200000 ;;
    esac
}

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
# The test programs and the fuzz targets share one build, so JUCE compiles once for both;
# no VST3 bundle, host test, benchmark or resource table is built here.
orvex_sanitizer_options

stage "clang ASan+UBSan: build"
asan="$ORVEX_ROOT/build/clang-asan"
orvex_configure_clang "$asan" "address;undefined" -DORVEX_BUILD_FUZZERS=ON
cmake --build "$asan" -j "$jobs" --target engine_tests plugin_tests orvex_fuzzers

stage "clang ASan+UBSan: tests"
# Each program runs once, as a whole (ctest would start it once per test case).
"$asan/tests/engine_tests"
"$asan/tests/plugin_tests"

stage "clang ASan+UBSan: fuzz targets, fixed runs"
for target in "${ORVEX_FUZZ_TARGETS[@]}"; do
    runs="$(fuzz_runs "$target")"
    rm -rf "$asan/fuzz-corpus/$target"
    echo "-- fuzz_$target: $runs runs, seed $fuzz_seed"
    orvex_fuzz "$asan" "$target" -seed="$fuzz_seed" -runs="$runs" > "$asan/fuzz-$target.log" 2>&1 \
        || { tail -n 60 "$asan/fuzz-$target.log"; echo "fuzz_$target failed: see $asan/fuzz-$target.log"; exit 1; }
    grep -E "^(Done|stat::number_of_executed_units)" "$asan/fuzz-$target.log" || true
done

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
