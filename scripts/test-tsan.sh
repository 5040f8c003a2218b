#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything with ThreadSanitizer (clang) in build-tsan and runs the
# whole test suite there: the tool itself, the test programs and every run of
# the binary that they start are instrumented, so a data race in a run with
# several workers fails the test that started it.
#
# As with the address sanitizer, the tool ends every run with status 1, so a
# report ends the process with status 86, which no test accepts, and stops at
# the first race. VORLAN_SANITIZED=1 tells the tests with long loops over
# random inputs to take fewer rounds and the tests that cap the address space
# (RLIMIT_AS) to go without the cap or skip: ThreadSanitizer maps its shadow
# memory up front, terabytes of address space, and no run starts under such a
# cap.
#
# Three tests are left out by name: they send a signal to a run that waits for
# a key, blocked in read(). ThreadSanitizer holds an asynchronous signal back
# until the thread next passes through one of its wrappers, and read() is
# not among the calls it treats as blocking; the tool's handlers are
# installed with SA_RESTART, so the kernel restarts the read and the run
# waits for its key for ever. The same tests run in the other builds.
#
# Environment: TSAN_JOBS (parallel tests, default 4), CXX_TSAN (the clang
# driver, default clang++), CI (set: a missing compiler is an error, not a
# skip).
set -e
cd "$(dirname "$0")/.."
JOBS=${TSAN_JOBS:-4}
CLANGXX=${CXX_TSAN:-clang++}

if ! command -v "$CLANGXX" >/dev/null 2>&1; then
    if [ -n "$CI" ]; then
        echo "test-tsan: $CLANGXX is missing (package clang)" >&2
        exit 1
    fi
    echo "test-tsan: $CLANGXX is missing (package clang); skipping"
    exit 0
fi

# The flags go in from here rather than through an option of the build: the
# sanitizer needs clang, and the rest of the build stays as it is.
flags="-fsanitize=thread -fno-omit-frame-pointer -g"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLAN_WERROR=ON \
    -DCMAKE_CXX_COMPILER="$CLANGXX" \
    -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j "$JOBS"

TSAN_OPTIONS="halt_on_error=1:exitcode=86:second_deadlock_stack=1:report_signal_unsafe=1"
VORLAN_SANITIZED=1
export TSAN_OPTIONS VORLAN_SANITIZED
# At start-up the runtime writes a 512 KiB file into $TMPDIR (else
# $TEST_TMPDIR, else /tmp) to map over the shadow of read-only code, and the
# write comes before main: a run under a file size limit below that (the
# write error tests) is killed by SIGXFSZ before the tool can ignore it. The
# runtime does without the file when it cannot create it, so TMPDIR goes
# (the tests' folders go to /tmp) and TEST_TMPDIR names a folder that does
# not exist.
unset TMPDIR
TEST_TMPDIR=/nonexistent/vorlan-tsan
export TEST_TMPDIR

cd build-tsan
ctest --output-on-failure -j "$JOBS" -E \
    '^(Console\.CtrlCAtAKeyWaitLeavesNothing|InPlace\.InterruptedRunLeavesNothing|OutputSafety\.EndingSignalsRemoveTheTemporary)$'
