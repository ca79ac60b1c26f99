#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for a given time, starting from its seed corpus in tests/fuzz/corpus/ and
# its findings in tests/fuzz/findings/, with a dictionary from tests/fuzz/dictionaries/.
#
#   scripts/fuzz.sh [seconds per target, default 300] [target...]
#
# Targets: engine_script host_state preset_file parameter_text (default: all).
# What a run learns stays in build/clang-asan/fuzz-corpus/<target>/ for the next run. A crash
# or broken property stops that target and leaves its input in build/clang-asan/fuzz-artifacts/<target>/:
# reproduce it with build/clang-asan/tests/fuzz/fuzz_<target> <file>, mend it, and add the
# file to tests/fuzz/findings/<target>/, where every test run replays it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
orvex_install_packages

seconds="${1:-300}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${ORVEX_FUZZ_TARGETS[@]}")

# The fuzz targets link the resource tables of the gcc build.
orvex_configure_gcc > /dev/null
cmake --build "$ORVEX_GCC_BUILD" -j "$(orvex_jobs)" --target ORVEXAssets ORVEXPresets

asan="$ORVEX_ROOT/build/clang-asan"
orvex_configure_clang "$asan" "address;undefined" -DORVEX_BUILD_FUZZERS=ON > /dev/null
cmake --build "$asan" -j "$(orvex_jobs)" --target orvex_fuzzers
orvex_sanitizer_options

failed=()
for target in "${targets[@]}"; do
    echo "==== fuzz_$target for $seconds s"
    orvex_fuzz "$asan" "$target" -max_total_time="$seconds" || failed+=("$target")
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "Findings in: ${failed[*]} (inputs in $asan/fuzz-artifacts/)"
    exit 1
fi
echo "No findings."
