#!/bin/sh
# SPDX-License-Identifier: MIT
# Speed and memory of vorlan against its peers, on Freedoom's game WADs.
#
#   bench/run.sh [path/to/vorlan]
#
# Installs nothing. Needs hyperfine, /usr/bin/time, gzip, lz4, a C++
# compiler (for the small input builder bench/mapwad.cpp) and freedoom2.wad
# (Debian's freedoom package; FREEDOOM2=path overrides, FREEDOOM1 likewise).
# RUNS sets the runs per command (default 10, at least 5); each time is the
# median. Prints one row per target and exits 1 when any row fails.
#
# Rows:
#   -ENCODE freedoom2.wad           vs gzip -1 -c freedoom2.wad     <= 0.5 x
#   -DECODE of that output          vs lz4 -d -c of lz4 -1 output   <= 1.5 x
#   -PC2PSX, -DOOM2FINAL, -FINAL2DOOM on the largest Freedoom map (its own
#   texture and flat names in the name files, so every lookup finds its
#   name) vs cp of the same input file                             <= 3 x
#   peak memory of -ENCODE          vs 3 x largest lump + 4 MiB
#   plain copy: -PC2PSX on the map with a 256 MiB extra lump against the map
#   alone; constant memory means the peaks differ by less than 1 MiB.
# vorlan always gets /dev/null as standard input, so its key waits return at
# once, and its trace lines go to /dev/null.

set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
RUNS=${RUNS:-10}
if [ "$RUNS" -lt 5 ]; then
    RUNS=5
fi

fail_setup() {
    echo "bench: $*" >&2
    exit 2
}

vorlan=${1:-}
if [ -z "$vorlan" ]; then
    for candidate in "$root/build-perf/vorlan" "$root/build/vorlan"; do
        if [ -x "$candidate" ]; then
            vorlan=$candidate
            break
        fi
    done
fi
[ -n "$vorlan" ] && [ -x "$vorlan" ] || fail_setup "no vorlan binary; build it or pass its path"
vorlan=$(cd "$(dirname "$vorlan")" && pwd)/$(basename "$vorlan")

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
[ -n "$FREEDOOM2" ] && [ -f "$FREEDOOM2" ] || fail_setup "freedoom2.wad not found (package freedoom)"

for tool in hyperfine gzip lz4 cp; do
    command -v "$tool" >/dev/null 2>&1 || fail_setup "$tool is missing"
done
[ -x /usr/bin/time ] || fail_setup "/usr/bin/time is missing (package time)"
CXX=${CXX:-c++}
command -v "$CXX" >/dev/null 2>&1 || fail_setup "no C++ compiler ($CXX)"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
"$CXX" -O2 -std=c++17 -o "$work/mapwad" "$here/mapwad.cpp"

# Median wall time in seconds of one command, run in the current folder.
# A second argument names the file that the command writes: it is removed
# before every run and outside the timing, so that no run pays for freeing
# the previous run's file when its output replaces it.
median() {
    prepare="true"
    if [ $# -gt 1 ]; then
        prepare="rm -f $2"
    fi
    hyperfine -N -i --warmup 2 --runs "$RUNS" --style none --prepare "$prepare" \
        --export-csv "$work/t.csv" "$1" >/dev/null 2>&1 </dev/null
    awk -F, 'NR == 2 { print $4 }' "$work/t.csv"
}

# Peak resident memory in KiB of one command: the largest of three runs.
peak() {
    best=0
    for _ in 1 2 3; do
        # shellcheck disable=SC2086
        /usr/bin/time -f %M -o "$work/m.txt" $1 >/dev/null 2>&1 </dev/null || true
        kib=$(tail -n 1 "$work/m.txt")
        if [ "$kib" -gt "$best" ]; then
            best=$kib
        fi
    done
    echo "$best"
}

failed=0
row() { # name ours peer limit rss
    awk -v name="$1" -v ours="$2" -v peer="$3" -v limit="$4" -v rss="$5" 'BEGIN {
        ratio = ours / peer
        verdict = (ratio <= limit) ? "PASS" : "FAIL"
        printf "%-34s %9.1f ms %9.1f ms %7.2f  <= %-5.2f %9.1f MiB  %s\n",
            name, ours * 1000, peer * 1000, ratio, limit, rss / 1024, verdict
        exit (verdict == "PASS") ? 0 : 1
    }' || failed=1
}

echo "machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | sed 's/.*: //')," \
    "load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo "vorlan: $vorlan"
echo "input: $FREEDOOM2 ($(wc -c <"$FREEDOOM2") bytes), $RUNS runs per command, medians"
echo
printf "%-34s %12s %12s %7s  %-8s %13s  %s\n" "row" "vorlan" "peer" "ratio" "target" "max RSS" ""

# Compression modes: empty name files, as the modes need both to exist.
mkdir "$work/lz"
cd "$work/lz"
: >TEXTURES.txt
: >FLATS.txt
cp "$FREEDOOM2" in.wad
"$vorlan" -ENCODE in.wad enc.wad >/dev/null </dev/null || true
lz4 -1 -q -f in.wad in.lz4

t_enc=$(median "$vorlan -ENCODE in.wad out.wad" out.wad)
t_gzip=$(median "gzip -1 -c in.wad")
m_enc=$(peak "$vorlan -ENCODE in.wad out.wad")
row "-ENCODE vs gzip -1" "$t_enc" "$t_gzip" 0.5 "$m_enc"

t_dec=$(median "$vorlan -DECODE enc.wad dec.wad" dec.wad)
t_lz4=$(median "lz4 -d -c in.lz4")
m_dec=$(peak "$vorlan -DECODE enc.wad dec.wad")
row "-DECODE vs lz4 -d" "$t_dec" "$t_lz4" 1.5 "$m_dec"

# Map modes on the largest map, with its own WAD's names.
mkdir "$work/map"
cd "$work/map"
if [ -n "$FREEDOOM1" ] && [ -f "$FREEDOOM1" ]; then
    chosen=$("$work/mapwad" map pc.wad "$FREEDOOM1" "$FREEDOOM2")
else
    chosen=$("$work/mapwad" map pc.wad "$FREEDOOM2")
fi
source_wad=$(echo "$chosen" | sed 's/^.* of \(.*\), [0-9]* bytes of lumps$/\1/')
"$work/mapwad" names "$source_wad" TEXTURES.txt FLATS.txt >/dev/null
"$vorlan" -PC2PSX pc.wad psx.wad >/dev/null </dev/null || true
"$vorlan" -DOOM2FINAL psx.wad final.wad >/dev/null </dev/null || true

for mode in PC2PSX DOOM2FINAL FINAL2DOOM; do
    case $mode in
    PC2PSX) input=pc.wad ;;
    DOOM2FINAL) input=psx.wad ;;
    FINAL2DOOM) input=final.wad ;;
    esac
    t_mode=$(median "$vorlan -$mode $input out.wad" out.wad)
    t_cp=$(median "cp $input copy.wad" copy.wad)
    m_mode=$(peak "$vorlan -$mode $input out.wad")
    row "-$mode vs cp" "$t_mode" "$t_cp" 3 "$m_mode"
done

# Memory rows.
largest=$("$work/mapwad" largest "$FREEDOOM2")
limit_kib=$(((3 * largest + 4 * 1024 * 1024) / 1024))
awk -v m="$m_enc" -v l="$limit_kib" -v big="$largest" 'BEGIN {
    verdict = (m < l) ? "PASS" : "FAIL"
    printf "%-34s %9.1f MiB < %.1f MiB (largest lump %d bytes)  %s\n",
        "-ENCODE peak memory", m / 1024, l / 1024, big, verdict
    exit (verdict == "PASS") ? 0 : 1
}' || failed=1

"$work/mapwad" big pc.wad big.wad 256
m_small=$(peak "$vorlan -PC2PSX pc.wad out.wad")
m_big=$(peak "$vorlan -PC2PSX big.wad out.wad")
awk -v s="$m_small" -v b="$m_big" 'BEGIN {
    verdict = (b - s < 1024) ? "PASS" : "FAIL"
    printf "%-34s %9.1f MiB with a 256 MiB lump, %.1f MiB without  %s\n",
        "plain copy memory", b / 1024, s / 1024, verdict
    exit (verdict == "PASS") ? 0 : 1
}' || failed=1

echo
echo "map: $chosen"
exit "$failed"
