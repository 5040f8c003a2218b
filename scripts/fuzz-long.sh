#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs every fuzz target for a while, all at the same time, each with a few
# worker processes that share its corpus.
#
#   scripts/fuzz-long.sh [SECONDS]     (default 600 per target)
#
# FUZZ_WORKERS sets the workers per target (default 2). The corpora grow in
# build-fuzz/corpus and are kept between runs; crashing inputs go to
# build-fuzz/artifacts. The logs are build-fuzz/<target>-long.log.
set -e
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh

SECONDS_EACH=${1:-600}
WORKERS=${FUZZ_WORKERS:-2}
pids=""
for t in $FUZZ_TARGETS; do
    corpus="$FUZZ_BUILD/corpus/$t"
    mkdir -p "$corpus"
    echo "== $t for ${SECONDS_EACH}s with $WORKERS workers"
    # shellcheck disable=SC2046
    "$FUZZ_BUILD/$t" $(fuzz_options "$t") -fork="$WORKERS" -max_total_time="$SECONDS_EACH" \
        -artifact_prefix="$FUZZ_BUILD/artifacts/$t-" "$corpus" "$(fuzz_seed_dir "$t")" \
        >"$FUZZ_BUILD/$t-long.log" 2>&1 &
    pids="$pids $!"
done

status=0
for p in $pids; do
    wait "$p" || status=1
done
for t in $FUZZ_TARGETS; do
    # The last status line of the fork mode's parent holds the total count of
    # executions after the "#".
    last=$(grep -E '^#[0-9]+' "$FUZZ_BUILD/$t-long.log" | tail -n 1)
    echo "$t: ${last:-no status line}"
done
if [ "$status" -ne 0 ]; then
    echo "a fuzz target failed; see build-fuzz/*-long.log and build-fuzz/artifacts" >&2
fi
exit "$status"
