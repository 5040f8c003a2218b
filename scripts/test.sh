#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds vorlan and runs the whole test suite: the unit and end-to-end tests,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, then
# under ThreadSanitizer, short fuzzing runs, and the Windows build under wine.
set -e
cd "$(dirname "$0")/.."
JOBS=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVORLAN_WERROR=ON >/dev/null
cmake --build build -j "$JOBS"
(cd build && ctest --output-on-failure -j "$JOBS")

for extra in scripts/test-sanitize.sh scripts/test-tsan.sh scripts/test-fuzz.sh \
    scripts/test-windows.sh scripts/test-package.sh; do
    if [ -x "$extra" ]; then
        echo "== $extra"
        "$extra"
    fi
done
