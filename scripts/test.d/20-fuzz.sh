#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# short, bounded time from the committed seed corpus. A crash, a sanitizer
# finding or a failed check fails the run; the input that did it is kept in
# build-fuzz/findings/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

seconds=${KELVORO_FUZZ_SECONDS:-30}
build="$KELVORO_ROOT/build-fuzz"
(cd "$KELVORO_ROOT" && cmake --preset fuzz >/dev/null)
cmake --build "$build" -j"$(nproc)" 2>&1 | keep_talking "the fuzzing build"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$build/findings"
for target in read_notice round_trip; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  echo "fuzz_$target: ${seconds}s"
  # New inputs go to a scratch corpus in the build folder; the seeds stay as committed.
  "$build/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
    "$work" "$KELVORO_ROOT/fuzz/corpus/$target" 2>"$build/fuzz_$target.log" | keep_talking "fuzz_$target" \
    || { tail -n 60 "$build/fuzz_$target.log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz_$target.log" || true
done
