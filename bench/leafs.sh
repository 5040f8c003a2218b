#!/bin/sh
# SPDX-License-Identifier: MIT
# Speed and memory of -LEAFS beside zdbsp -G, which builds a map's whole BSP
# and the GL subsectors that match it, on Freedoom's maps.
#
#   bench/leafs.sh [path/to/vorlan]
#
# Installs nothing. Needs zdbsp, /usr/bin/time, a C++ compiler (for
# bench/pairtime.cpp and bench/mapwad.cpp) and freedoom1.wad and
# freedoom2.wad (FREEDOOM1, FREEDOOM2 override their paths).
#
# Rows, each timed side by side by pairtime for PAIRS rounds (default 11)
# after an untimed one, the ratio the median of the rounds' ratios:
#   -LEAFS on the largest map (freedoom2's MAP12), made by -PC2PSX first,
#   against zdbsp -G -o on the PC map                       aim: <= 0.20
#   -LEAFS on every map of both WADs in turn, against zdbsp -G on each
#   (one sh loop each, so both pay the same for starting programs)
#   peak memory (/usr/bin/time %M, the largest of three runs) of -LEAFS and
#   of zdbsp -G on the largest map, beside the PSX map's size
#   -LEAFS and -PNG on 16,000 strips parted by a chain of 15,999 parallel
#   partitions, against the same strips parted by a balanced tree (the same
#   leaves): the time grows with the map, not with the tree's depth.
# vorlan writes its temporary file, fsync'd and renamed; zdbsp writes its
# output plainly. Exits 2 when something it needs is missing.

set -eu
. "$(dirname "$0")/common.sh"
PAIRS=${PAIRS:-11}
bench_vorlan "${1:-}"
missing=""
for tool in zdbsp "$CXX"; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -x /usr/bin/time ] || missing="$missing /usr/bin/time(package time)"
[ -n "$FREEDOOM2" ] && [ -f "$FREEDOOM2" ] || missing="$missing freedoom2.wad(package freedoom)"
[ -n "$FREEDOOM1" ] && [ -f "$FREEDOOM1" ] || missing="$missing freedoom1.wad(package freedoom)"
[ -z "$missing" ] || fail_setup "missing:$missing"

bench_work vorlan-leafs
cd "$work"
# -PC2PSX and -LEAFS look no name up; any name files will do. Every vorlan
# run ends with status 1, a finished one too.
cp "$root/samples/TEXTURES.txt" "$root/samples/FLATS.txt" .

# The largest map, and every map, as PC maps and as PSX maps.
chosen=$("$work/mapwad" map pc.wad "$FREEDOOM2")
"$vorlan" -PC2PSX pc.wad psx.wad </dev/null >/dev/null || true
[ -s psx.wad ] || fail_setup "-PC2PSX of the largest map failed"
mkdir maps
"$work/mapwad" maps maps "$FREEDOOM1" "$FREEDOOM2" >/dev/null
: >leafs.sh
: >zdbsp.sh
for map in maps/*.wad; do
    base=${map%.wad}
    "$vorlan" -PC2PSX "$map" "$base.psx" </dev/null >/dev/null || true
    echo "\"$vorlan\" -LEAFS \"$base.psx\" out.wad </dev/null >/dev/null" >>leafs.sh
    echo "zdbsp -G -o z.wad \"$map\" >/dev/null" >>zdbsp.sh
done
count=$(ls maps/*.wad | wc -l)


echo "largest map: $chosen"
pairs -r out.wad "$vorlan" -LEAFS psx.wad out.wad :: -r z.wad zdbsp -G -o z.wad pc.wad
printf '%-44s %9.4f s  zdbsp -G %9.4f s  ratio %.3f (aim <= 0.20)\n' \
    "-LEAFS on the largest map" "$t1" "$t2" "$r2"
pairs -r out.wad sh leafs.sh :: -r z.wad sh zdbsp.sh
printf '%-44s %9.4f s  zdbsp -G %9.4f s  ratio %.3f\n' "-LEAFS on all $count maps" "$t1" "$t2" "$r2"
leafskib=$(peak "$vorlan" -LEAFS psx.wad out.wad)
zdbspkib=$(peak zdbsp -G -o z.wad pc.wad)
mapkib=$(($(wc -c <psx.wad) / 1024))
printf '%-44s %6d KiB  zdbsp -G %6d KiB  PSX map %d KiB (%.1f x)\n' \
    "peak memory of -LEAFS on the largest map" "$leafskib" "$zdbspkib" "$mapkib" \
    "$(echo "$leafskib $mapkib" | awk '{print $1 / $2}')"

"$work/mapwad" strips chain 16000 chain.wad >/dev/null
"$work/mapwad" strips balanced 16000 balanced.wad >/dev/null
pairs -r out.wad "$vorlan" -LEAFS chain.wad out.wad :: -r out.wad "$vorlan" -LEAFS balanced.wad out.wad
printf '%-44s %9.4f s  balanced %9.4f s  ratio %.3f\n' "-LEAFS on a chain of 15,999 nodes" "$t1" "$t2" "$r2"
pairs -r out.png "$vorlan" -PNG chain.wad out.png :: -r out.png "$vorlan" -PNG balanced.wad out.png
printf '%-44s %9.4f s  balanced %9.4f s  ratio %.3f\n' "-PNG on a chain of 15,999 nodes" "$t1" "$t2" "$r2"
