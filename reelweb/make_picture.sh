#!/usr/bin/env bash
# The README's picture of reelweb's page, made from the programs' own output:
# builds the door, reelview and reelweb, runs the browser test that watches a
# caller's node in headless Chromium, and keeps the screenshot it takes of
# the page (the download panel on the watched node) as
# docs/pictures/reelweb.png. Installs the Debian packages it needs when run
# as root; otherwise prints the apt-get line and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

node=()
command -v npm >/dev/null && command -v node >/dev/null || node=(npm)
scripts/install_packages.sh cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libarchive-dev \
  libzip-dev libvterm-dev libboost-dev libsodium-dev chromium "${node[@]}"

# A build of its own, so the other build trees are left alone.
build=build-reelweb-pictures
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target reelweb_browser_tests reelview
tests/reelweb/install_puppeteer.sh "$build/reelweb-node"
test=TheListAndTheScreenFollowTheNodes
"$build/tests/reelweb_browser_tests" --gtest_filter="ReelwebBrowser.$test"
mkdir -p docs/pictures
cp "$build/test-artifacts/reelweb/$test-screen.png" docs/pictures/reelweb.png
echo "wrote docs/pictures/reelweb.png"
