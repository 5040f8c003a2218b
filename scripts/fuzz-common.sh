# SPDX-License-Identifier: MIT
# Shared by scripts/test-fuzz.sh and scripts/fuzz-long.sh: builds the libFuzzer
# targets in build-fuzz and writes their seed corpora. Sourced, not run.

# Absolute, since fuzz_run works in a folder of its own.
FUZZ_BUILD=${FUZZ_BUILD:-$(pwd)/build-fuzz}
FUZZ_TARGETS="fuzz_lz fuzz_run fuzz_map fuzz_bsp fuzz_png"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ is needed for the fuzz targets" >&2
    exit 1
fi
# A build folder made when fuzz/ was a project of its own is set up afresh;
# its corpora stay.
if grep -qs '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/fuzz$' "$FUZZ_BUILD/CMakeCache.txt"; then
    rm -rf "$FUZZ_BUILD/CMakeCache.txt" "$FUZZ_BUILD/CMakeFiles"
fi
# The whole tree with the fuzz option: the targets and the units they call,
# all with the fuzzer's coverage and the sanitizers.
cmake -S . -B "$FUZZ_BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORLAN_FUZZ=ON -DVORLAN_TESTS=OFF -DVORLAN_WERROR=ON >/dev/null
if ! cmake --build "$FUZZ_BUILD" -j "${FUZZ_JOBS:-4}" --target $FUZZ_TARGETS fuzz_seeds \
    >"$FUZZ_BUILD/build.log" 2>&1; then
    cat "$FUZZ_BUILD/build.log"
    exit 1
fi

# Seeds: the built-in map, and the maps of the installed Freedoom WADs. Their
# data stays in the build folder.
GAMEWADS=""
for w in /usr/share/games/doom/freedoom1.wad /usr/share/games/doom/freedoom2.wad; do
    if [ -f "$w" ]; then
        GAMEWADS="$GAMEWADS $w"
    fi
done
rm -rf "$FUZZ_BUILD/seeds"
mkdir -p "$FUZZ_BUILD/seeds/lz" "$FUZZ_BUILD/seeds/run" "$FUZZ_BUILD/seeds/map" "$FUZZ_BUILD/seeds/bsp" \
    "$FUZZ_BUILD/seeds/png" "$FUZZ_BUILD/artifacts"
# shellcheck disable=SC2086
"$FUZZ_BUILD/fuzz_seeds" "$FUZZ_BUILD/seeds" $GAMEWADS

# The run folders of fuzz_run, on a memory filesystem when there is one;
# removed at the end with those of killed workers.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    FUZZ_RUN_DIR=$(mktemp -d /dev/shm/vorlan-fuzz-runs-XXXXXX)
else
    FUZZ_RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vorlan-fuzz-runs-XXXXXX")
fi
export FUZZ_RUN_DIR
trap 'rm -rf "$FUZZ_RUN_DIR"' EXIT

# Options per target: input length cap, and a memory cap well above what any
# input of that length can justify, so a blind allocation from a damaged
# count or size shows up as a failure.
fuzz_options() {
    case "$1" in
    fuzz_lz) echo "-max_len=16384 -malloc_limit_mb=256 -timeout=30" ;;
    fuzz_run) echo "-max_len=32768 -malloc_limit_mb=64 -timeout=30" ;;
    fuzz_map) echo "-max_len=131072 -malloc_limit_mb=64 -timeout=30" ;;
    fuzz_bsp) echo "-max_len=131072 -malloc_limit_mb=256 -timeout=30" ;;
    fuzz_png) echo "-max_len=16384 -malloc_limit_mb=256 -timeout=30" ;;
    esac
}

fuzz_seed_dir() {
    case "$1" in
    fuzz_lz) echo "$FUZZ_BUILD/seeds/lz" ;;
    fuzz_run) echo "$FUZZ_BUILD/seeds/run" ;;
    fuzz_map) echo "$FUZZ_BUILD/seeds/map" ;;
    fuzz_bsp) echo "$FUZZ_BUILD/seeds/bsp" ;;
    fuzz_png) echo "$FUZZ_BUILD/seeds/png" ;;
    esac
}
