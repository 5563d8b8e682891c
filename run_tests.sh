#!/usr/bin/env bash
# The test command: installs the Debian packages the build needs (when run as
# root; otherwise prints the apt-get line and stops), builds with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, builds
# a ThreadSanitizer tree and runs the threaded units under it, then gives
# each fuzz target a short bounded run. A failing step does not stop the
# ones after it: the closing line counts every test, and the exit code is
# non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")"

# reelweb's browser tests run puppeteer-core under Node.js: Debian's npm
# (which brings nodejs) unless the machine has a Node.js with npm already.
node=()
command -v npm >/dev/null && command -v node >/dev/null || node=(npm)
scripts/install_packages.sh cmake ninja-build g++ clang libclang-rt-14-dev pkg-config \
  libgtest-dev libgmock-dev libbenchmark-dev libarchive-dev libzip-dev libvterm-dev lrzsz arj zip socat \
  libboost-dev libsodium-dev chromium "${node[@]}" || exit 1

jobs=$(nproc)
failed=0

# Every test, under the address and undefined-behaviour sanitizers.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREELHOUSE_SANITIZE=ON || exit 1
cmake --build build -j "$jobs" || exit 1
ctest --test-dir build --output-on-failure -j "$jobs" | tee build/ctest-summary.log || failed=1

# The units with threads of their own (the UART's receive thread and its
# transmitter's writer, the FOSSIL lines, the timer's tick and the idle wait
# that takes the ticks over, the serial link, input, dsz's relay) under
# ThreadSanitizer; any report fails the test that made it.
threaded='^(UartTest|UartTransmitter|UartDevicePath|FossilDriver|FossilLines|FossilSetting|FossilInterrupt|Timer|DosServicesTest|SerialLinkTest|CallerLineContract|InputTest|Dsz[A-Za-z]*)\.'
tsanLog=build-tsan/ctest-summary.log
if cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREELHOUSE_SANITIZE=thread &&
  cmake --build build-tsan -j "$jobs" --target platform_tests door_runtime_tests tools_tests dsz; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R "$threaded" | tee "$tsanLog" ||
    failed=1
else
  echo "ThreadSanitizer build failed" | tee "$tsanLog"
  failed=1
fi

# Fuzz smoke runs: each target a few seconds under the sanitizers.
if compgen -G "fuzz/*.cpp" >/dev/null; then
  if cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DREELHOUSE_FUZZ=ON -DREELHOUSE_SANITIZE=ON -DREELHOUSE_TESTS=OFF -DREELHOUSE_WERROR=ON &&
    cmake --build build-fuzz -j "$jobs"; then
    fuzz/smoke.sh build-fuzz/fuzz || failed=1
  else
    echo "fuzz build failed"
    failed=1
  fi
fi

# One closing line with the counts of both test runs, after the fuzz runs' output.
passed=0
failures=0
for log in build/ctest-summary.log "$tsanLog"; do
  counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
  if [[ -z $counts ]]; then
    # No summary: the run did not get that far; count it as one failure.
    failures=$((failures + 1))
    failed=1
    continue
  fi
  read -r f all <<<"$counts"
  passed=$((passed + all - f))
  failures=$((failures + f))
done
echo "tests: $passed passed, $failures failed"
exit "$failed"
