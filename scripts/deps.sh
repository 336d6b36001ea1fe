#!/usr/bin/env bash
# Installs what building and testing Kivo needs on Debian 12: Debian packages with apt-get when
# run as root (otherwise prints the one command to run), then the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git curl ca-certificates
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev nlohmann-json3-dev libfmt-dev libsodium-dev libcurl4-openssl-dev libssl-dev
  libvterm-dev libbrotli-dev libicu-dev libnotify-dev dbus
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libgdk-pixbuf-2.0-dev xvfb xdotool
  gcc-aarch64-linux-gnu g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
  python3 xdg-utils
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing Debian packages. Run this once, then try again:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

# Node.js and npm build the page and compress its files. A machine may have them from another
# source than Debian (whose npm would then conflict): only missing ones are installed.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
  else
    echo "Node.js and npm are missing. Run this once, then try again:" >&2
    echo "  sudo apt-get install -y nodejs npm" >&2
    exit 1
  fi
fi

# The page's packages, when the page exists.
if [ -f ui/package.json ]; then
  (cd ui && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; })
fi
