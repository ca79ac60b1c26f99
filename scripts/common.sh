# Shared by the install, test and fuzz scripts: installs the Debian packages that are
# missing, and configures the clang builds that run under the sanitizers.
set -euo pipefail

ORVEX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# libfontconfig-dev lets the editor find system faces for the characters that its embedded
# fonts lack; fonts-wqy-microhei is such a face (Chinese, Japanese, Korean) for the tests.
# clang, its sanitizer and libFuzzer runtimes (libclang-rt-14-dev) and llvm-symbolizer
# (llvm-14, for readable sanitizer reports) serve the sanitizer builds and the fuzzers;
# patch applies patches/ to a copy of a framework file at configure time; locales holds the
# sources from which a test makes a locale that writes numbers with a decimal comma; xvfb is
# the X server that the tests needing real windows start for themselves, which they drive
# through Xlib and the XTest extension (libx11-dev, libxtst-dev).
ORVEX_PACKAGES=(juce-modules-source cmake ninja-build g++ pkg-config libgtest-dev fonts-roboto-unhinted
                libfontconfig-dev fonts-wqy-microhei clang libclang-rt-14-dev llvm-14 patch locales
                xvfb libx11-dev libxtst-dev)

# The fuzz targets, by the name of their seed corpus in tests/fuzz/corpus/.
ORVEX_FUZZ_TARGETS=(engine_script host_state preset_file parameter_text)

orvex_install_packages() {
    local missing=()
    for p in "${ORVEX_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

orvex_jobs() {
    nproc 2>/dev/null || echo 2
}

# The gcc build of the plug-in and every test (scripts/test.sh); the sanitizer builds link
# its resource tables.
ORVEX_GCC_BUILD="$ORVEX_ROOT/build/tests"

orvex_configure_gcc() {
    cmake -S "$ORVEX_ROOT" -B "$ORVEX_GCC_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=ON
}

# orvex_configure_clang <build dir> <sanitizers, e.g. "address;undefined"> [cmake options...]
# A build of the tests with clang, instrumented with the given sanitizers, that links the
# resource tables of the gcc build (build them there first). It is optimised at -O1 (JUCE's
# Release flags would add -O3): it compiles much faster, and the sanitizers' checks cost
# more than the optimisation would gain.
orvex_configure_clang() {
    local dir="$1" sanitizers="$2"
    shift 2
    cmake -S "$ORVEX_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" \
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          "-DORVEX_PREBUILT_RESOURCES=$ORVEX_GCC_BUILD" \
          -DORVEX_BUILD_TESTS=ON "-DORVEX_SANITIZERS=$sanitizers" "$@"
}

# How the sanitizers report: every finding stops the program with a non-zero exit and
# a symbolised stack. A finding inside JUCE or the system that is not ours goes, narrowly
# and with the reason, into tests/sanitizers/<asan|lsan|ubsan|tsan>.supp (lsan.supp: one, in glibc).
orvex_sanitizer_options() {
    local symbolizer
    symbolizer="$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || echo /usr/lib/llvm-14/bin/llvm-symbolizer)"
    local supp="$ORVEX_ROOT/tests/sanitizers"
    suppressions() { [ -f "$supp/$1.supp" ] && echo ":suppressions=$supp/$1.supp" || true; }

    export ASAN_SYMBOLIZER_PATH="$symbolizer"
    export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1$(suppressions asan)"
    export LSAN_OPTIONS="print_suppressions=0$(suppressions lsan)"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1$(suppressions ubsan)"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:external_symbolizer_path=$symbolizer$(suppressions tsan)"
}

# orvex_fuzz <build dir> <target> [libFuzzer options...]
# Runs one fuzz target from its seed corpus and its findings, with a dictionary of tokens
# where one helps. What it learns goes into a working corpus in the build dir (the files in
# the repository stay as they are); a crash is written to <build dir>/fuzz-artifacts/<target>/.
orvex_fuzz() {
    local dir="$1" target="$2"
    shift 2
    local work="$dir/fuzz-corpus/$target" artifacts="$dir/fuzz-artifacts/$target"
    local fuzz="$ORVEX_ROOT/tests/fuzz"
    mkdir -p "$work" "$artifacts"
    local maxLen=4096 dict=()
    case "$target" in
        engine_script) maxLen=512 ;;
        parameter_text) maxLen=64; dict=("-dict=$fuzz/dictionaries/text.dict") ;;
        host_state|preset_file) dict=("-dict=$fuzz/dictionaries/xml.dict") ;;
    esac
    local seeds=("$fuzz/corpus/$target")
    [ -d "$fuzz/findings/$target" ] && seeds+=("$fuzz/findings/$target")
    "$dir/tests/fuzz/fuzz_$target" -max_len="$maxLen" -timeout=60 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "${dict[@]}" "$@" "$work" "${seeds[@]}"
}
