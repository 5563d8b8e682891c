#!/usr/bin/env bash
# The test command: installs the Debian packages the build needs (when run as
# root; otherwise prints the apt-get line and stops), builds with
# AddressSanitizer and UndefinedBehaviorSanitizer, runs every test, then gives
# each fuzz target a short bounded run.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install_packages.sh cmake ninja-build g++ clang libclang-rt-14-dev pkg-config \
  libgtest-dev libgmock-dev libbenchmark-dev libarchive-dev libzip-dev libvterm-dev lrzsz arj zip

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREELHOUSE_SANITIZE=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" | tee build/ctest-summary.log

# Fuzz smoke runs: each target a few seconds under the sanitizers.
if compgen -G "fuzz/*.cpp" >/dev/null; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DREELHOUSE_FUZZ=ON -DREELHOUSE_SANITIZE=ON -DREELHOUSE_TESTS=OFF
  cmake --build build-fuzz -j "$jobs"
  fuzz/smoke.sh build-fuzz/fuzz
fi

# One closing line with the counts, after the fuzz runs' output.
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' build/ctest-summary.log | tail -n 1)
if [[ -n $total ]]; then
  read -r failed all <<<"$total"
  echo "tests: $((all - failed)) passed, $failed failed"
fi
