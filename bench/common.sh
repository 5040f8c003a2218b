# SPDX-License-Identifier: MIT
# What the timing scripts of bench/ share, read with ". bench/common.sh"
# after set -eu: where the tree is, the vorlan to time, the Freedoom WADs,
# a work folder with pairtime and mapwad built in it, and the two ways of
# measuring (pairs, peak). Each script checks the tools it needs itself.

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
unset VORLAN_THREADS

fail_setup() {
    echo "bench: $*" >&2
    exit 2
}

# bench_vorlan [PATH]: sets vorlan to PATH made absolute, or to the binary
# of build-perf/ or build/.
bench_vorlan() {
    vorlan=${1:-}
    if [ -z "$vorlan" ]; then
        for candidate in "$root/build-perf/vorlan" "$root/build/vorlan"; do
            if [ -x "$candidate" ]; then
                vorlan=$candidate
                break
            fi
        done
    fi
    if [ -z "$vorlan" ] || [ ! -x "$vorlan" ]; then
        fail_setup "no vorlan binary; build it or pass its path"
    fi
    vorlan=$(cd "$(dirname "$vorlan")" && pwd)/$(basename "$vorlan")
}

find_wad() {
    for dir in /usr/share/games/doom /usr/share/doom /usr/local/share/games/doom; do
        if [ -f "$dir/$1" ]; then
            echo "$dir/$1"
            return
        fi
    done
}
FREEDOOM2=${FREEDOOM2:-$(find_wad freedoom2.wad)}
FREEDOOM1=${FREEDOOM1:-$(find_wad freedoom1.wad)}
CXX=${CXX:-c++}

# bench_work NAME: sets work to a new folder, removed at the end, and builds
# mapwad and pairtime into it.
bench_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    trap 'exit 130' INT TERM
    "$CXX" -O2 -std=c++17 -I"$root" -o "$work/mapwad" "$here/mapwad.cpp" "$root/testlib/wadimage.cpp"
    "$CXX" -O2 -std=c++17 -o "$work/pairtime" "$here/pairtime.cpp"
}

# Times the commands side by side (pairtime's commands, separated by ::) and
# sets t1 t2 to the first two's medians in seconds and r2 to the median
# ratio of the first's time to the second's; the whole line is in
# $work/pairs.txt.
pairs() {
    "$work/pairtime" "$PAIRS" "$@" >"$work/pairs.txt" || fail_setup "a timed command failed"
    read -r t1 _ t2 r2 _ <"$work/pairs.txt"
}

# Peak resident memory in KiB of one command: the largest of three runs.
peak() {
    best=0
    for _ in 1 2 3; do
        /usr/bin/time -f %M -o "$work/m.txt" "$@" >/dev/null 2>&1 </dev/null || true
        kib=$(tail -n 1 "$work/m.txt")
        if [ "$kib" -gt "$best" ]; then
            best=$kib
        fi
    done
    echo "$best"
}
