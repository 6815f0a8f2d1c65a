#!/usr/bin/env bash
# Builds the unit and widget tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan and runs them; any finding fails.
# Qt's own libraries are not instrumented; lsan-qt.supp names the leaks that
# are Qt's and fontconfig's own, never ours.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

build="$KELVORO_ROOT/build-asan"
(cd "$KELVORO_ROOT" && cmake --preset sanitizers >/dev/null)
cmake --build "$build" -j"$(nproc)" 2>&1 | keep_talking "the sanitizer build"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$KELVORO_ROOT/scripts/test.d/lsan-qt.supp:print_suppressions=0"
cd "$build"
# Fails when no test carries the labels, so a lost label cannot pass silently.
ctest -L '^(unit|widget)$' --no-tests=error --output-on-failure -j"$(nproc)" 2>&1 | ctest_progress
