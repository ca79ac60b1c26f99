# Shared by the install and test scripts: installs the Debian packages that are missing.
set -euo pipefail

ORVEX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ORVEX_PACKAGES=(juce-modules-source cmake ninja-build g++ pkg-config libgtest-dev fonts-roboto-unhinted)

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
