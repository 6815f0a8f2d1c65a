# Qt 6 for Windows, cross-built with MinGW-w64 from Debian's own qt6-base
# source (the version of the installed qt6-base-dev, whose host tools it
# uses), and kept in a cache outside the checkout so that later runs on this
# machine reuse it. Sourced by scripts/lib.sh; ensure_windows_qt sets
# WINDOWS_QT to the installed tree.

# The cache of Windows builds; remove it to take back its space (about 80 MB).
KELVORO_CACHE=${KELVORO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvoro}

# What the build is configured with; part of the cache key, as is the patch.
WINDOWS_QT_OPTIONS=(-release -opensource -confirm-license -xplatform win32-g++ -qt-host-path /usr
  -nomake examples -nomake tests -no-opengl -no-dbus -no-feature-sql -no-feature-network
  -no-feature-printsupport -no-feature-concurrent -no-feature-xml -no-feature-tabletevent
  -no-feature-direct2d -system-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz
  -no-feature-fontconfig -no-icu
  # Parts of Qt the program and its tests never use, left out to build faster.
  -no-gif -no-libjpeg -no-feature-graphicsview -no-feature-pdf -no-feature-textodfwriter
  -no-feature-textmarkdownreader -no-feature-textmarkdownwriter -no-feature-mdiarea -no-feature-wizard
  -no-feature-colordialog -no-feature-fontdialog)

windows_qt_key() {
  local version
  version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
  printf '%s-win64-%s\n' "${version//[^A-Za-z0-9.+-]/_}" \
    "$(cat "$KELVORO_ROOT/scripts/windows/qt-6.4-direct2d.patch" <(printf '%s\n' "${WINDOWS_QT_OPTIONS[@]}") |
      sha256sum | cut -c1-12)"
}

# Fetches the qt6-base source through a private source list made from the
# machine's own (deb lines turned into deb-src), so no system file changes.
fetch_qt_source() {
  local into=$1 version=$2 apt_dir=$1/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d" "$apt_dir/archives/partial"
  : >"$apt_dir/sources.list"
  if [ -e /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources.list"
  fi
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  local options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives" -o APT::Sandbox::User=root)
  run_talking "Qt's source: apt-get update" "$into/apt-update.log" apt-get -q "${options[@]}" update || {
    cat "$into/apt-update.log"
    return 1
  }
  (cd "$into" && run_talking "Qt's source: the download" apt-source.log \
    apt-get -q "${options[@]}" source --download-only "qt6-base=$version") || {
    cat "$into/apt-source.log"
    return 1
  }
  (cd "$into" && run_talking "Qt's source: unpacking" dpkg-source.log dpkg-source --no-check -x qt6-base_*.dsc qtbase) ||
    { cat "$into/dpkg-source.log"; return 1; }
}

# True when Qt for Windows is built and kept in the cache.
windows_qt_cached() { [ -e "$KELVORO_CACHE/qt-$(windows_qt_key)/.complete" ]; }

ensure_windows_qt() {
  local key prefix work version started
  key=$(windows_qt_key)
  prefix=$KELVORO_CACHE/qt-$key
  WINDOWS_QT=$prefix
  if [ -e "$prefix/.complete" ]; then
    step "Qt for Windows: cached in $prefix"
    return 0
  fi
  version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
  step "Qt for Windows: building Qt $version with MinGW-w64 (about 15 minutes, once; kept in $prefix)"
  started=$SECONDS
  rm -rf "$prefix"
  work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoro-qt-win.XXXXXX")
  (
    set -e
    fetch_qt_source "$work" "$version"
    cd "$work/qtbase"
    patch -p1 --quiet <"$KELVORO_ROOT/scripts/windows/qt-6.4-direct2d.patch"
    mkdir "$work/build"
    cd "$work/build"
    run_talking "Qt for Windows: configure" "$work/configure.log" \
      "$work/qtbase/configure" -prefix "$prefix" "${WINDOWS_QT_OPTIONS[@]}" -- \
      -G Ninja -DCMAKE_TOOLCHAIN_FILE="$KELVORO_ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake ||
      { tail -60 "$work/configure.log"; exit 1; }
    cmake --build . --parallel "$(nproc)" 2>&1 | tee "$work/build.log" |
      awk '/Linking CXX (shared library|executable)/ { print; fflush() }' | keep_talking "Qt for Windows" ||
      { grep -B2 -A12 -m3 'error' "$work/build.log"; exit 1; }
    cmake --install . >"$work/install.log" 2>&1 || { tail -30 "$work/install.log"; exit 1; }
  ) || {
    rm -rf "$work" "$prefix"
    echo "Qt for Windows did not build" >&2
    return 1
  }
  rm -rf "$work"
  touch "$prefix/.complete"
  step "Qt for Windows: built in $(((SECONDS - started) / 60)) min, $(du -sh "$prefix" | cut -f1)"
}
