#!/usr/bin/env bash
# The README's pictures of the screens, made from the programs' own output:
# builds the programs, runs them on a pseudo-terminal against a fresh demo
# board (capture_screens), and renders each captured 80x25 screen of code
# page 437 characters and PC attributes with ansilove into docs/pictures/.
# Installs the Debian packages it needs when run as root; otherwise prints the
# apt-get line and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_packages.sh cmake ninja-build g++ pkg-config libarchive-dev libzip-dev libvterm-dev ansilove

# A plain build of its own, so the other build trees are left alone.
cmake -S . -B build-pictures -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREELHOUSE_TESTS=OFF >/dev/null
cmake --build build-pictures -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-pictures/bin/capture_screens "$work"

mkdir -p docs/pictures
for screen in "$work"/*.bin; do
  name=$(basename "$screen" .bin)
  ansilove -q -c 80 -o "docs/pictures/$name.png" "$screen"
  echo "wrote docs/pictures/$name.png"
done
