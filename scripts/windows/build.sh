# Cross-builds Kelvoro and its tests for Windows into build-windows/, against
# the cached Qt for Windows (scripts/windows/qt.sh). The tests there run under
# Wine through tests/wine/wine_run.sh. Sourced by scripts/lib.sh.

source "$KELVORO_ROOT/scripts/windows/qt.sh"

# configure_and_build_windows [DIR]: sets WINDOWS_BUILD.
configure_and_build_windows() {
  WINDOWS_BUILD=${1:-$KELVORO_ROOT/build-windows}
  ensure_windows_qt
  KELVORO_WINDOWS_QT=$WINDOWS_QT KELVORO_PRESET=windows configure_and_build "$WINDOWS_BUILD"
}
