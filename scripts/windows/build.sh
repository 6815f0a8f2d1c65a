# Cross-builds Kelvoro and its tests for Windows into build-windows/, against
# the cached Qt for Windows (scripts/windows/qt.sh). The tests there run under
# Wine through tests/wine/wine_run.sh. Sourced by scripts/lib.sh.

source "$KELVORO_ROOT/scripts/windows/qt.sh"

# configure_and_build_windows [DIR]: sets WINDOWS_BUILD.
configure_and_build_windows() {
  WINDOWS_BUILD=${1:-$KELVORO_ROOT/build-windows}
  ensure_windows_qt
  configure_and_build "$WINDOWS_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$KELVORO_ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$WINDOWS_QT" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$KELVORO_ROOT/tests/wine/wine_run.sh"
}
