#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds vorlan.exe with mingw-w64 and runs the end-to-end tests against it
# under wine: the same Linux test programs, the same expected bytes, with
# VORLAN_EXE pointing at vorlan.exe and VORLAN_RUNNER at wine.
#
# The test programs that run the binary (those that call RunVorlan or read
# VORLAN_EXE) are run whole; tests in them that check something wine cannot
# give (POSIX permission bits, resource limits, signals) skip themselves when
# VORLAN_RUNNER is set. Each program is split into gtest shards that run side
# by side.
#
# vorlan.exe runs with several workers: wine hands VORLAN_THREADS on to the
# Windows process's environment.
#
# Environment: JOBS (parallel shards, default 4), VORLAN_THREADS (workers of
# each vorlan.exe run, default 4), VORLAN_HOST_BUILD (the Linux build folder
# with the test programs, default build), VORLAN_WIN_BUILD (default
# build-win), CI (set: missing tools are an error, not a skip).
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-4}
HOST=${VORLAN_HOST_BUILD:-build}
WINBUILD=${VORLAN_WIN_BUILD:-build-win}

missing() {
    if [ -n "$CI" ]; then
        echo "test-windows: $1 is missing" >&2
        exit 1
    fi
    echo "test-windows: $1 is missing; skipping the Windows build"
    exit 0
}

command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 ||
    missing "x86_64-w64-mingw32-g++-posix (g++-mingw-w64-x86-64-posix)"
WINE=$(command -v wine || command -v wine64 || true)
[ -n "$WINE" ] || missing "wine (wine64)"
WINESERVER=$(command -v wineserver || true)

echo "== vorlan.exe"
cmake -S . -B "$WINBUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DVORLAN_TESTS=OFF -DVORLAN_WERROR=ON >/dev/null
cmake --build "$WINBUILD" -j "$JOBS"
EXE="$ROOT/$WINBUILD/vorlan.exe"
# Static: nothing but system DLLs may be needed beside it.
if x86_64-w64-mingw32-objdump -p "$EXE" | grep 'DLL Name' |
    grep -viE 'kernel32|msvcrt|shell32' >/dev/null; then
    echo "test-windows: vorlan.exe needs DLLs that Windows does not ship:" >&2
    x86_64-w64-mingw32-objdump -p "$EXE" | grep 'DLL Name' >&2
    exit 1
fi

echo "== Linux test programs ($HOST)"
cmake -S . -B "$HOST" -DCMAKE_BUILD_TYPE=Release -DVORLAN_WERROR=ON >/dev/null
cmake --build "$HOST" -j "$JOBS"

# A wine prefix of our own, made afresh: no display, no Mono or Gecko
# installers, no debug chatter.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vorlan-wine-XXXXXX")
export WINEPREFIX="$WORK/prefix"
mkdir "$WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The tests run a copy, which a rebuild of the build folder while they run
# cannot change under them.
cp "$EXE" "$WORK/vorlan.exe"
EXE="$WORK/vorlan.exe"

cleanup() {
    if [ -n "$WINESERVER" ]; then
        "$WINESERVER" -k >/dev/null 2>&1 || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start=$(date +%s)
# One server for every run, rather than one started and stopped per run.
if [ -n "$WINESERVER" ]; then
    "$WINESERVER" -p || true
fi
"$WINE" wineboot -i </dev/null >"$WORK/wineboot.log" 2>&1 || {
    cat "$WORK/wineboot.log" >&2
    echo "test-windows: wineboot failed" >&2
    exit 1
}
# A first run that must show the banner: the prefix works before any test
# depends on it.
if ! "$WINE" "$EXE" </dev/null 2>&1 | grep -q 'Presione una tecla'; then
    echo "test-windows: vorlan.exe does not run under $WINE" >&2
    "$WINE" "$EXE" </dev/null >&2 || true
    exit 1
fi
booted=$(date +%s)
echo "== wine prefix ready in $((booted - start)) s"

# The programs that run the binary (through the runner of tests/testrun.cpp:
# RunVorlan, StartVorlan, RunOnWad, or VorlanCommand).
programs=""
for source in tests/*_test.cpp; do
    name=$(basename "$source" .cpp)
    if grep -qE 'RunVorlan|StartVorlan|RunOnWad|VorlanCommand' "$source" && [ -x "$HOST/tests/$name" ]; then
        programs="$programs $name"
    fi
done
VORLAN_THREADS=${VORLAN_THREADS:-4}
echo "== under wine, VORLAN_THREADS=$VORLAN_THREADS:$programs"

export VORLAN_EXE="$EXE"
export VORLAN_RUNNER="$WINE"
export VORLAN_THREADS
mkdir "$WORK/logs"
# One shard of one test program, with its output in a log:
#   shard.sh NAME SHARD LOG    (its exit status is the program's)
cat >"$WORK/shard.sh" <<EOF
GTEST_TOTAL_SHARDS=$JOBS GTEST_SHARD_INDEX="\$2" "$ROOT/$HOST/tests/\$1" --gtest_brief=1 \\
    </dev/null >"\$3" 2>&1
EOF
for name in $programs; do
    i=0
    while [ "$i" -lt "$JOBS" ]; do
        echo "$name $i"
        i=$((i + 1))
    done
done | xargs -P "$JOBS" -n 2 sh -c '
    log="$0/logs/$1.$2"
    if sh "$0/shard.sh" "$1" "$2" "$log"; then
        echo ok >"$log.status"
    fi
' "$WORK" || true

# Every shard must have reported success; one that crashed or was never run
# counts as failed. A failed shard gets one more run: now and then a wine
# process has been seen to end without running the program at all (empty
# stdout, stdin untouched), which no second run repeated. Both runs are
# shown, so a fault that comes and goes in vorlan.exe itself stays visible.
failed=0
for name in $programs; do
    i=0
    while [ "$i" -lt "$JOBS" ]; do
        log="$WORK/logs/$name.$i"
        if [ "$(cat "$log.status" 2>/dev/null)" != ok ]; then
            echo "---- $name, shard $i of $JOBS: FAILED"
            cat "$log" 2>/dev/null || echo "(no output)"
            if sh "$WORK/shard.sh" "$name" "$i" "$log.again"; then
                echo "---- $name, shard $i of $JOBS: passed when run again (flaky)"
                cp "$log.again" "$log"
            else
                echo "---- $name, shard $i of $JOBS: FAILED again"
                cat "$log.again"
                failed=1
            fi
        fi
        i=$((i + 1))
    done
    passed=$(cat "$WORK"/logs/"$name".[0-9] "$WORK"/logs/"$name".[0-9][0-9] 2>/dev/null |
        sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' | awk '{ n += $1 } END { print n + 0 }')
    skipped=$(cat "$WORK"/logs/"$name".[0-9] "$WORK"/logs/"$name".[0-9][0-9] 2>/dev/null |
        sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}[.,].*/\1/p' | awk '{ n += $1 } END { print n + 0 }')
    echo "   $name: $passed passed, $skipped skipped"
done
done_at=$(date +%s)
echo "== wine runs took $((done_at - booted)) s"
if [ "$failed" -ne 0 ]; then
    echo "test-windows: tests failed against vorlan.exe under wine" >&2
    exit 1
fi
