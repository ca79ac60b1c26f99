#!/usr/bin/env bash
# Installs what is missing, builds a Release ORVEX.vst3 and installs it into ~/.vst3.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
orvex_install_packages

build="$ORVEX_ROOT/build/release"
cmake -S "$ORVEX_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=OFF
cmake --build "$build" --target ORVEX_VST3 -j "$(orvex_jobs)"

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/ORVEX.vst3"
cp -R "$build/ORVEX_artefacts/Release/VST3/ORVEX.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/ORVEX.vst3"
