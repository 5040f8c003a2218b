#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan and runs the whole test suite there.
#
# The tool ends every run with status 1, which is also the sanitizers' default
# status, so a report in a child run would pass for a normal end. Reports
# therefore end the process with status 86, which no test accepts, and stop at
# the first error. VORLAN_SANITIZED=1 tells the tests with long loops over
# random inputs to take fewer rounds, since everything runs several times
# slower here.
set -e
cd "$(dirname "$0")/.."
JOBS=${SANITIZE_JOBS:-4}

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLAN_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$JOBS"

ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"
LSAN_OPTIONS="exitcode=86"
VORLAN_SANITIZED=1
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS VORLAN_SANITIZED

cd build-asan
ctest --output-on-failure -j "$JOBS"
