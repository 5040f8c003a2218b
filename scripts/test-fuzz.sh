#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the fuzz targets and runs each briefly, so they keep building and
# working. FUZZ_SECONDS sets the time per target (default 30).
set -e
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh

SECONDS_EACH=${FUZZ_SECONDS:-30}
for t in $FUZZ_TARGETS; do
    corpus="$FUZZ_BUILD/corpus-ci/$t"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    echo "== $t for ${SECONDS_EACH}s"
    # shellcheck disable=SC2046
    "$FUZZ_BUILD/$t" $(fuzz_options "$t") -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
        -artifact_prefix="$FUZZ_BUILD/artifacts/$t-" "$corpus" "$(fuzz_seed_dir "$t")" \
        >"$FUZZ_BUILD/$t-ci.log" 2>&1 || {
        tail -n 60 "$FUZZ_BUILD/$t-ci.log"
        echo "$t failed; the input is in $FUZZ_BUILD/artifacts" >&2
        exit 1
    }
    grep -E '^stat::number_of_executed_units' "$FUZZ_BUILD/$t-ci.log" || true
done
