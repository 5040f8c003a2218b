#!/bin/sh
# SPDX-License-Identifier: MIT
# Speed and memory of vorlan against its peers, on Freedoom's game WADs.
#
#   bench/run.sh [path/to/vorlan]
#
# Installs nothing. Needs /usr/bin/time, gzip, pigz, lz4, zstd, cmp, a C++
# compiler (for the small programs bench/pairtime.cpp and bench/mapwad.cpp)
# and freedoom2.wad (Debian's freedoom package; FREEDOOM2=path overrides,
# FREEDOOM1 likewise); it names every one that is missing.
#
# Every timing is side by side: pairtime runs vorlan and its peer in turn
# (vorlan, peer, vorlan, peer, ...) for PAIRS rounds (default 11, at least 9)
# after one untimed round, and a row's ratio is the median of the rounds'
# ratios. Every command writes a real file in the same folder: vorlan its
# temporary file, fsync'd, renamed and its folder fsync'd, the peers theirs
# (`pigz -1 -c IN > file`, `lz4 -1 -f IN file`, ...), plainly except in the
# two -DECODE rows, whose peers sync their file too. Each output is removed
# before each run, outside the timing. vorlan gets /dev/null as standard
# input, so its key waits return at once, and its trace lines go to
# /dev/null. VORLAN_THREADS is unset for the runs with the default thread
# count.
#
# Rows (cores: the online CPUs; the first four are targets on 8 or more
# cores and information below that):
#   -ENCODE freedoom2.wad            vs pigz -1 -c > file        <= 0.80
#   -ENCODE freedoom2.wad            vs lz4 -1 -f IN file        <= 1.00
#   -DECODE of that output           vs lz4 -d -f of lz4 -1's, then
#                                    sync of that file           <= 0.80
#   -DECODE of that output           vs dd of its own output
#                                    bytes, conv=fdatasync: a
#                                    durable copy                <= 1.10
#   speed-up of the default over VORLAN_THREADS=1 on -ENCODE   >= 0.6 x min(cores, 8)
#   VORLAN_THREADS=1 -ENCODE         vs gzip -1 -c > file        <= 0.65
#   -ENCODE                          vs zstd -1 -T0 (information)
#   scaling of -ENCODE over VORLAN_THREADS=1, 2, 4, 8, 16 (information)
#   the same bytes from 1, 2, 4, 8, 16 workers and the default under -ENCODE,
#   from 1 and the default under -DECODE
#   -PC2PSX, -DOOM2FINAL, -FINAL2DOOM on the largest Freedoom map (its own
#   texture and flat names in the name files, so every lookup finds its
#   name) vs cp of the same input file                          <= 3
#   peak memory of -ENCODE freedoom2.wad, default threads        <= 48 MiB
#   the same on a 256 MiB WAD of many lumps (freedoom2's, over and over):
#   at most 8 MiB above the last row
#   peak memory of VORLAN_THREADS=1 -ENCODE vs 3 x largest lump + 4 MiB
#   plain copy: -PC2PSX on the map with a 256 MiB extra lump against the map
#   alone; constant memory means the peaks differ by less than 1 MiB.
# Exits 1 when any row fails, 2 when something it needs is missing.

set -eu
. "$(dirname "$0")/common.sh"
PAIRS=${PAIRS:-11}
if [ "$PAIRS" -lt 9 ]; then
    PAIRS=9
fi
bench_vorlan "${1:-}"

missing=""
for tool in gzip pigz lz4 zstd cp dd sync cmp nproc "$CXX"; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -x /usr/bin/time ] || missing="$missing /usr/bin/time(package time)"
[ -n "$FREEDOOM2" ] && [ -f "$FREEDOOM2" ] || missing="$missing freedoom2.wad(package freedoom)"
[ -z "$missing" ] || fail_setup "missing:$missing"

bench_work vorlan-bench

cores=$(nproc)
big_machine=0
if [ "$cores" -ge 8 ]; then
    big_machine=1
fi


failed=0
# One row: name, vorlan's time, the peer's, the ratio, the comparison (<=,
# >=, or empty for none), the limit, and whether the limit binds here (1) or
# is information (0).
row() {
    awk -v name="$1" -v ours="$2" -v peer="$3" -v ratio="$4" -v op="$5" -v limit="$6" \
        -v binds="$7" 'BEGIN {
        met = (op == "<=") ? (ratio <= limit) : (ratio >= limit)
        verdict = !binds ? "info" : met ? "PASS" : "FAIL"
        target = (op == "") ? "" : sprintf("%s %.2f", op, limit)
        printf "%-46s %9.1f ms %9.1f ms %7.2f  %-8s  %s\n",
            name, ours * 1000, peer * 1000, ratio, target, verdict
        exit (verdict == "FAIL") ? 1 : 0
    }' || failed=1
}

# A memory row: name, what was measured (KiB), the limit (KiB), a note.
memrow() {
    awk -v name="$1" -v m="$2" -v l="$3" -v note="$4" 'BEGIN {
        verdict = (m <= l) ? "PASS" : "FAIL"
        printf "%-46s %9.1f MiB <= %.1f MiB%s  %s\n", name, m / 1024, l / 1024, note, verdict
        exit (verdict == "PASS") ? 0 : 1
    }' || failed=1
}

echo "machine: $cores CPUs, $(grep -m 1 'model name' /proc/cpuinfo | sed 's/.*: //')," \
    "load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo "vorlan: $vorlan"
echo "input: $FREEDOOM2 ($(wc -c <"$FREEDOOM2") bytes), $PAIRS alternated pairs per row, medians"
echo
printf "%-46s %12s %12s %7s  %-8s  %s\n" "row" "vorlan" "peer" "ratio" "target" ""

# Compression modes: empty name files, as the modes need both to exist.
mkdir "$work/lz"
cd "$work/lz"
: >TEXTURES.txt
: >FLATS.txt
cp "$FREEDOOM2" freedoom2.wad
"$vorlan" -ENCODE freedoom2.wad enc.wad >/dev/null </dev/null || true
lz4 -1 -q -f freedoom2.wad in.lz4
"$vorlan" -DECODE enc.wad decoded.wad >/dev/null </dev/null || true

enc="-r out.wad $vorlan -ENCODE freedoom2.wad out.wad"
enc1="-r out1.wad -e VORLAN_THREADS=1 $vorlan -ENCODE freedoom2.wad out1.wad"
dec="-r dec.wad $vorlan -DECODE enc.wad dec.wad"
# shellcheck disable=SC2086
{
    pairs $enc :: -r file -o file pigz -1 -c freedoom2.wad
    row "-ENCODE vs pigz -1 -c > file" "$t1" "$t2" "$r2" "<=" 0.80 "$big_machine"

    pairs $enc :: -r file lz4 -1 -q -f freedoom2.wad file
    row "-ENCODE vs lz4 -1 -f IN file" "$t1" "$t2" "$r2" "<=" 1.00 "$big_machine"

    pairs $dec :: -r file sh -c "lz4 -d -q -f in.lz4 file && sync file"
    row "-DECODE vs lz4 -d -f IN file && sync file" "$t1" "$t2" "$r2" "<=" 0.80 "$big_machine"

    pairs $dec :: -r file dd if=decoded.wad of=file bs=1M conv=fdatasync status=none
    row "-DECODE vs dd of its output conv=fdatasync" "$t1" "$t2" "$r2" "<=" 1.10 "$big_machine"

    pairs $enc1 :: $enc
    speedup_limit=$(awk -v c="$cores" 'BEGIN { printf "%.2f", 0.6 * (c < 8 ? c : 8) }')
    row "speed-up: default vs VORLAN_THREADS=1" "$t2" "$t1" "$r2" ">=" "$speedup_limit" 1

    pairs $enc1 :: -r file -o file gzip -1 -c freedoom2.wad
    row "VORLAN_THREADS=1 -ENCODE vs gzip -1 -c > file" "$t1" "$t2" "$r2" "<=" 0.65 1

    pairs $enc :: -r file zstd -1 -T0 -q -f freedoom2.wad -o file
    row "-ENCODE vs zstd -1 -T0 -f IN -o file" "$t1" "$t2" "$r2" "" 0 0
}

# Scaling: every worker count in turn against one worker.
runs="$enc1"
for n in 2 4 8 16; do
    runs="$runs :: -r out$n.wad -e VORLAN_THREADS=$n $vorlan -ENCODE freedoom2.wad out$n.wad"
done
# shellcheck disable=SC2086
pairs $runs
scaling=$(awk '{
    for (i = 1; i <= 5; i++)
        printf "%s %d: %.1f ms %.2fx", (i == 1 ? "" : ","), 2 ^ (i - 1), $(2 * i - 1) * 1000, $(2 * i)
}' "$work/pairs.txt")
printf "%-46s%s  info\n" "scaling: -ENCODE, VORLAN_THREADS" "$scaling"

# The same bytes whatever the thread count (the scaling runs' outputs too).
same="PASS"
VORLAN_THREADS=1 "$vorlan" -ENCODE freedoom2.wad out1.wad >/dev/null </dev/null || true
"$vorlan" -ENCODE freedoom2.wad out.wad >/dev/null </dev/null || true
VORLAN_THREADS=1 "$vorlan" -DECODE enc.wad dec1.wad >/dev/null </dev/null || true
"$vorlan" -DECODE enc.wad dec.wad >/dev/null </dev/null || true
cmp -s out1.wad out.wad || same="FAIL"
cmp -s out1.wad enc.wad || same="FAIL"
cmp -s dec1.wad dec.wad || same="FAIL"
for n in 2 4 8 16; do
    cmp -s out1.wad "out$n.wad" || same="FAIL"
done
printf "%-46s %s\n" "same bytes whatever the worker count" \
    "-ENCODE (1, 2, 4, 8, 16, default) $(wc -c <out.wad) bytes, -DECODE (1, default) $(wc -c <dec.wad) bytes  $same"
[ "$same" = PASS ] || failed=1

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
"$vorlan" -PC2PSX pc.wad psx.wad >/dev/null 2>&1 </dev/null || true
"$vorlan" -DOOM2FINAL psx.wad final.wad >/dev/null 2>&1 </dev/null || true

for mode in PC2PSX DOOM2FINAL FINAL2DOOM; do
    case $mode in
    PC2PSX) input=pc.wad ;;
    DOOM2FINAL) input=psx.wad ;;
    FINAL2DOOM) input=final.wad ;;
    esac
    pairs -r out.wad "$vorlan" "-$mode" "$input" out.wad :: -r copy.wad cp "$input" copy.wad
    row "-$mode vs cp" "$t1" "$t2" "$r2" "<=" 3 1
done

# Memory rows.
cd "$work/lz"
m_enc=$(peak "$vorlan" -ENCODE freedoom2.wad out.wad)
memrow "-ENCODE peak memory, default threads" "$m_enc" $((48 * 1024)) ""

many=$("$work/mapwad" many freedoom2.wad many.wad 256)
m_many=$(peak "$vorlan" -ENCODE many.wad out.wad)
rm -f many.wad out.wad
memrow "-ENCODE peak memory, 256 MiB WAD" "$m_many" $((m_enc + 8 * 1024)) \
    " (freedoom2 + 8 MiB; $(echo "$many" | cut -d ' ' -f 1) lumps)"

largest=$("$work/mapwad" largest freedoom2.wad)
m_enc1=$(peak env VORLAN_THREADS=1 "$vorlan" -ENCODE freedoom2.wad out.wad)
memrow "-ENCODE peak memory, VORLAN_THREADS=1" "$m_enc1" \
    $(((3 * largest + 4 * 1024 * 1024) / 1024)) " (3 x largest lump of $largest bytes + 4 MiB)"

cd "$work/map"
"$work/mapwad" big pc.wad big.wad 256
m_small=$(peak "$vorlan" -PC2PSX pc.wad out.wad)
m_big=$(peak "$vorlan" -PC2PSX big.wad out.wad)
awk -v s="$m_small" -v b="$m_big" 'BEGIN {
    verdict = (b - s < 1024) ? "PASS" : "FAIL"
    printf "%-46s %9.1f MiB with a 256 MiB lump, %.1f MiB without  %s\n",
        "plain copy memory", b / 1024, s / 1024, verdict
    exit (verdict == "PASS") ? 0 : 1
}' || failed=1

echo
echo "map: $chosen"
exit "$failed"
