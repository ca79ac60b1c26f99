#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and every test program, and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
orvex_install_packages

build="$ORVEX_ROOT/build/tests"
cmake -S "$ORVEX_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=ON
cmake --build "$build" -j "$(orvex_jobs)"
cd "$build"
ctest --output-on-failure -j "$(orvex_jobs)"
