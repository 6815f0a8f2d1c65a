# Shared by scripts/run and scripts/test: installing what a fresh Debian 12
# machine lacks, and configuring and building.

KELVORO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Packages to build and run the program.
RUN_PACKAGES=(cmake g++ make pkg-config qt6-base-dev qt6-qpa-plugins libgl-dev fontconfig
  fonts-ipafont-gothic fonts-ipafont-mincho fonts-motoya-l-maruberi fonts-motoya-l-cedar locales
  qt6-translations-l10n)
# Packages the tests need on top.
TEST_PACKAGES=(xvfb xauth xdotool xclip x11-apps x11-utils imagemagick openbox desktop-file-utils python3
  util-linux strace clang-14 libclang-rt-14-dev llvm-14 libbenchmark-dev valgrind)
# The gaiji test makes its font with fontTools; the input-method journeys type through IBus and
# through fcitx5, each with Mozc, on a Japanese keyboard (setxkbmap).
TEST_PACKAGES+=(python3-fonttools ibus ibus-mozc mozc-server dbus-x11 x11-xkb-utils
  fcitx5 fcitx5-mozc fcitx5-frontend-qt6)
# The Wayland journeys: headless sway with its Xwayland, wtype and grim, and Qt's Wayland plugin.
TEST_PACKAGES+=(sway xwayland wtype grim qt6-wayland)
# The share test bed (tests/share): a Samba server mounted with smbnetfs, sshd mounted twice with sshfs.
TEST_PACKAGES+=(samba smbnetfs sshfs fuse3 openssh-server openssh-client)
# Packages to build the Debian package (scripts/package) and try it in a clean root.
PACKAGING_PACKAGES=(dpkg-dev file lintian mmdebstrap)
TEST_PACKAGES+=("${PACKAGING_PACKAGES[@]}")

missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' || echo "$package"
  done
}

# Installs missing packages with apt-get, or, without root, prints the line to run and stops.
ensure_packages() {
  local missing
  missing=$(missing_packages "$@" | tr '\n' ' ')
  missing=${missing% }
  if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "Kelvoro needs these Debian packages. Install them as root, then run this again:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends $missing" >&2
      exit 1
    fi
    echo "Installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing >/dev/null
  fi
  ensure_japanese_locale
}

# The ja_JP.UTF-8 locale, so that the program sees Japanese regional settings.
ensure_japanese_locale() {
  if locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
    return
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "Note: the ja_JP.UTF-8 locale is not generated; as root run: localedef -i ja_JP -f UTF-8 ja_JP.UTF-8" >&2
    return
  fi
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 >/dev/null 2>&1 || true
}

# configure_and_build BUILD_DIR [cmake options...]; KELVORO_BUILD_TARGET, when
# set, builds only that target.
configure_and_build() {
  local build_dir=$1
  shift
  cmake -S "$KELVORO_ROOT" -B "$build_dir" "$@" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)" ${KELVORO_BUILD_TARGET:+--target "$KELVORO_BUILD_TARGET"}
}
