# Cross-builds Kelvoro and its tests for Windows into build-windows/, against
# the cached Qt for Windows (scripts/windows/qt.sh). The tests there run under
# Wine through tests/wine/wine_run.sh. Sourced by scripts/lib.sh.

source "$KELVORO_ROOT/scripts/windows/qt.sh"

# configure_and_build_windows [DIR]: sets WINDOWS_BUILD.
configure_and_build_windows() {
  WINDOWS_BUILD=${1:-$KELVORO_ROOT/build-windows}
  ensure_windows_qt
  step "Building Kelvoro for Windows in $WINDOWS_BUILD"
  cmake -S "$KELVORO_ROOT" -B "$WINDOWS_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$KELVORO_ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$WINDOWS_QT" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$KELVORO_ROOT/tests/wine/wine_run.sh" >"$WINDOWS_BUILD.configure.log" 2>&1 ||
    { cat "$WINDOWS_BUILD.configure.log"; return 1; }
  rm -f "$WINDOWS_BUILD.configure.log"
  cmake --build "$WINDOWS_BUILD" --parallel "$(nproc)" 2>&1 | keep_talking "Building Kelvoro for Windows" |
    { grep -v '^\[[0-9]*/[0-9]*\] \(Building\|Automatic\|Linking\)' || true; }
}
