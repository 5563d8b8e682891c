#!/usr/bin/env bash
# The demo: builds the programs (installing the Debian packages the build
# needs when run as root; otherwise prints the apt-get line and stops), makes
# a fresh demo board in ./demo-board and runs the door locally on this
# terminal against it. F10 or "Y" at the exit question ends it.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config libarchive-dev libzip-dev arj lrzsz)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
fi

# A plain build of its own, so the sanitizer build of the tests is left alone.
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREELHOUSE_TESTS=OFF >/dev/null
cmake --build build-demo -j "$(nproc)"

rm -rf demo-board
build-demo/bin/make_board demo-board
cd demo-board
exec ../build-demo/bin/reelhous /L
