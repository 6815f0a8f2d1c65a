#!/usr/bin/env bash
# Cross-builds Kelvoro for Windows in build-windows, against a Qt for Windows
# that is built once from Debian's source and kept in a cache
# (scripts/windows/qt.sh), and runs the tests labelled wine there under Wine:
# the notice-file tables, the widget tests offscreen, a journey through Qt's
# windows plugin on Xvfb, and a Linux and a Windows PC saving one notice.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$KELVORO_ROOT/scripts/windows/build.sh"

ensure_packages "${WINDOWS_PACKAGES[@]}"
configure_and_build_windows "$KELVORO_ROOT/build-windows"

step "Running the tests under Wine (ctest -L wine)"
status=0
(cd "$WINDOWS_BUILD" && ctest -L wine --no-tests=error --output-on-failure -j"$(nproc)" --output-junit ctest-results.xml 2>&1) |
  ctest_progress || status=$?
ctest_counts "$WINDOWS_BUILD/ctest-results.xml"
exit "$status"
