#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds vorlan and runs the map modes on the sample map samples/square.wad:
# the PC Doom map to PSX Doom, its leaves built for the console, that to PSX
# Final Doom, that back to PSX Doom, and that back to the PC map it came
# from, and a picture of the map with its leaves (square.png). The work
# happens in a new temporary folder (or the folder given as the first
# argument), which is left in place so the outputs can be looked at.
# VORLAN_BUILD_DIR names another build folder than build/.
#
# vorlan ends every run with exit status 1, a finished one too, so its status
# is not taken as failure: this script exits 0 when all six outputs exist
# and square_pc.wad is square.wad again.
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
BUILD=${VORLAN_BUILD_DIR:-build}

echo "== building vorlan in $BUILD/"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target vorlan -j "$JOBS" >/dev/null
case $BUILD in
/*) VORLAN="$BUILD/vorlan" ;;
*) VORLAN="$ROOT/$BUILD/vorlan" ;;
esac

if [ -n "$1" ]; then
    WORK=$1
    mkdir -p "$WORK"
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/vorlan-demo-XXXXXX")
fi
cp samples/square.wad samples/TEXTURES.txt samples/FLATS.txt "$WORK"/
cd "$WORK"
rm -f square_psx.wad square_leafs.wad square_final.wad square_back.wad square_pc.wad square.png
echo "== working in $WORK: square.wad ($(wc -c <square.wad) bytes), TEXTURES.txt, FLATS.txt"

# One conversion, unattended: stdin from /dev/null answers every key wait.
convert() {
    echo
    echo "\$ vorlan $1 $2 $3 </dev/null"
    "$VORLAN" "$1" "$2" "$3" </dev/null | sed 's/^/    /' || true
    if [ -f "$3" ]; then
        echo "-> $3: $(wc -c <"$3") bytes"
    else
        echo "-> $3 was not written"
    fi
}

convert -PC2PSX square.wad square_psx.wad
convert -LEAFS square_psx.wad square_leafs.wad
convert -DOOM2FINAL square_leafs.wad square_final.wad
convert -FINAL2DOOM square_final.wad square_back.wad
convert -PSX2PC square_back.wad square_pc.wad
convert -PNG square_leafs.wad square.png

echo
for f in square_psx.wad square_leafs.wad square_final.wad square_back.wad square_pc.wad square.png; do
    if [ ! -f "$f" ]; then
        echo "FAILED: $f is missing"
        exit 1
    fi
done
if ! cmp -s square.wad square_pc.wad; then
    echo "FAILED: square_pc.wad is not square.wad"
    exit 1
fi
echo "OK: all six outputs are in $WORK, and square_pc.wad is square.wad again"
