# Shared by scripts/run and scripts/test: installing what a fresh Debian 12
# machine lacks, and configuring and building.

KELVORO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Packages to build and run the program.
RUN_PACKAGES=(cmake g++ make pkg-config qt6-base-dev qt6-qpa-plugins libgl-dev zlib1g-dev fontconfig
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
# The share test bed (tests/share): a Samba server mounted with smbnetfs and by two GVfs PCs (each its
# own D-Bus session), sshd mounted twice with sshfs; smbclient sets DOS attributes as a Windows PC does.
TEST_PACKAGES+=(samba smbclient smbnetfs sshfs fuse3 openssh-server openssh-client gvfs gvfs-backends gvfs-fuse dbus
  dbus-bin libglib2.0-bin)
# The accessibility journey reads the windows through AT-SPI on a private D-Bus session.
TEST_PACKAGES+=(python3-pyatspi at-spi2-core dbus-daemon dbus-bin)
# The GNOME journeys: GNOME Shell (its X11 and headless Wayland sessions), its screenshots
# asked for over D-Bus from Debian's python3 (python3-gi).
TEST_PACKAGES+=(gnome-shell python3-gi)
# The Windows build (scripts/windows/): MinGW-w64 and zlib for it, Ninja, dpkg-dev to unpack Qt's
# source; Wine to run its tests; NSIS and zip for scripts/package-windows.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev ninja-build dpkg-dev wine64 wine nsis zip unzip)
TEST_PACKAGES+=("${WINDOWS_PACKAGES[@]}")
# pe_imports FILE: the DLLs a Windows program or DLL imports, in lower case.
pe_imports() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]'
}

# The DLLs every Windows 10 and 11 has (packaging/windows/system-dlls.txt),
# between spaces: any other import must ship.
windows_system_dlls() {
  printf ' %s ' "$(grep -v '^#' "$KELVORO_ROOT/packaging/windows/system-dlls.txt" | tr '\n' ' ')"
}

# Packages to build the Debian package (scripts/package) and try it in a clean root.
PACKAGING_PACKAGES=(dpkg-dev file lintian mmdebstrap)
TEST_PACKAGES+=("${PACKAGING_PACKAGES[@]}")

# The clock of the set-up: every step prints the time since the first script
# of this run started (scripts/test's own steps share it).
: "${KELVORO_STARTED:=$(date +%s)}"
export KELVORO_STARTED

elapsed() {
  local seconds=$(($(date +%s) - KELVORO_STARTED))
  printf '%d:%02d' $((seconds / 60)) $((seconds % 60))
}

# Prints one step of the set-up with its time: "[1:05] Building Kelvoro".
step() {
  printf '[%s] %s\n' "$(elapsed)" "$*"
}

# How long a step may stay silent before a line says it is still at work.
KELVORO_QUIET_SECONDS=30

# run_talking WHAT LOG COMMAND...: runs COMMAND with its output into LOG, and
# says every KELVORO_QUIET_SECONDS that WHAT is still at work; returns its status.
run_talking() {
  local what=$1 log=$2 pid last=$SECONDS
  shift 2
  "$@" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    if ((SECONDS - last >= KELVORO_QUIET_SECONDS)); then
      step "$what: still at work"
      last=$SECONDS
    fi
  done
  wait "$pid"
}

# keep_talking WHAT: passes its input through, and when nothing has come for
# KELVORO_QUIET_SECONDS says that WHAT is still at work, so that a long
# compile or test never looks like a hang.
keep_talking() {
  local what=$1 line status
  while true; do
    IFS= read -r -t "$KELVORO_QUIET_SECONDS" line && status=0 || status=$?
    if [ "$status" -eq 0 ]; then
      printf '%s\n' "$line"
    elif [ "$status" -gt 128 ]; then
      [ -z "$line" ] || printf '%s\n' "$line"
      step "$what: still at work"
    else
      [ -z "$line" ] || printf '%s\n' "$line"
      return 0
    fi
  done
}

missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' || echo "$package"
  done
}

# The installed packages, one a line, sorted.
installed_packages() {
  dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' | sed -n 's/^installed //p' | sort
}

# apt_progress: reads apt's status lines (APT::Status-Fd) and prints one line
# for every 5 percent of the download and of the installation, and at least
# one every KELVORO_QUIET_SECONDS.
apt_progress() {
  local line pending= wait status kind percent message latest= shown=-1 phase= printed=$SECONDS
  while true; do
    wait=$((KELVORO_QUIET_SECONDS - (SECONDS - printed)))
    [ "$wait" -ge 1 ] || wait=1
    IFS= read -r -t "$wait" line && status=0 || status=$?
    if [ "$status" -gt 128 ]; then
      # A timeout keeps what came of an unfinished line.
      pending+=$line
      if [ $((SECONDS - printed)) -ge "$KELVORO_QUIET_SECONDS" ]; then
        step "apt: ${latest:-still at work}"
        latest=
        printed=$SECONDS
      fi
      continue
    elif [ "$status" -ne 0 ]; then
      return 0
    fi
    line=$pending$line
    pending=
    kind=${line%%:*}
    case $kind in
      dlstatus | pmstatus) ;;
      pmerror) step "apt: error: ${line#*:}"; printed=$SECONDS; continue ;;
      *) continue ;;
    esac
    # kind:item:percent:message; the message may hold colons itself.
    line=${line#*:}
    line=${line#*:}
    percent=${line%%:*}
    percent=${percent%%.*}
    case $percent in '' | *[!0-9]*) continue ;; esac
    message=${line#*:}
    if [ "$kind" != "$phase" ]; then
      phase=$kind
      shown=-1
    fi
    if [ "$kind" = dlstatus ]; then
      latest="downloading, ${percent}% ($message)"
    else
      latest="installing, ${percent}% ($message)"
    fi
    if [ "$shown" -lt 0 ] || [ "$percent" -ge $((shown + 5)) ] ||
      [ $((SECONDS - printed)) -ge "$KELVORO_QUIET_SECONDS" ]; then
      step "apt: $latest"
      latest=
      shown=$percent
      printed=$SECONDS
    fi
  done
}

# Packages that come with system services (Samba, the SSH server) must not
# leave them running or starting at boot on the machine that runs the tests.
# While apt works, a temporary policy-rc.d forbids every start; afterwards the
# services of the packages this installation brought in are disabled. Units of
# packages that were installed before are left as they were.
KELVORO_POLICY=/usr/sbin/policy-rc.d
KELVORO_POLICY_SAVED=/usr/sbin/policy-rc.d.kelvoro-saved

forbid_service_starts() {
  # A saved policy left by a run that was killed stays the one to restore.
  if { [ -e "$KELVORO_POLICY" ] || [ -L "$KELVORO_POLICY" ]; } && [ ! -e "$KELVORO_POLICY_SAVED" ]; then
    mv "$KELVORO_POLICY" "$KELVORO_POLICY_SAVED"
  fi
  printf '#!/bin/sh\n# Written by Kelvoro'"'"'s scripts/lib.sh while it installs packages.\nexit 101\n' >"$KELVORO_POLICY"
  chmod 755 "$KELVORO_POLICY"
}

allow_service_starts() {
  rm -f "$KELVORO_POLICY"
  if [ -e "$KELVORO_POLICY_SAVED" ] || [ -L "$KELVORO_POLICY_SAVED" ]; then
    mv "$KELVORO_POLICY_SAVED" "$KELVORO_POLICY"
  fi
}

# disable_services_of PACKAGE...: stops and disables the systemd units and
# SysV init scripts that these (newly installed) packages ship, as dpkg's
# file lists name them.
disable_services_of() {
  local package list path unit name
  for package in "$@"; do
    list=/var/lib/dpkg/info/$package.list
    [ -e "$list" ] || list=/var/lib/dpkg/info/${package%%:*}.list
    [ -e "$list" ] || continue
    { grep -E '^(/usr)?/lib/systemd/system/[^/@]+\.(service|socket|timer)$|^/etc/init\.d/[^/]+$' "$list" || true; } |
      while IFS= read -r path; do
        case $path in
          */systemd/system/*)
            unit=${path##*/}
            command -v systemctl >/dev/null || continue
            if [ -d /run/systemd/system ] && systemctl --quiet is-active "$unit" 2>/dev/null; then
              if systemctl stop "$unit" 2>/dev/null; then step "stopped $unit (from $package)"; fi
            fi
            if [ "$(systemctl is-enabled "$unit" 2>/dev/null)" = enabled ]; then
              if systemctl --quiet disable "$unit" 2>/dev/null; then step "disabled $unit (from $package)"; fi
            fi
            ;;
          *)
            name=${path##*/}
            if [ -x "$path" ] && ls /etc/rc[2-5].d/S??"$name" >/dev/null 2>&1; then
              if update-rc.d "$name" disable >/dev/null 2>&1; then
                step "disabled the init script $name (from $package)"
              fi
            fi
            ;;
        esac
      done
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
    step "Installing with apt-get: $missing"
    install_packages $missing
  fi
  ensure_japanese_locale
}

# install_packages PACKAGE...: apt-get update and install with a progress line
# at least every KELVORO_QUIET_SECONDS, no service started, and the services of
# the packages it brought in disabled. apt's full output goes to a log that is
# shown when apt fails.
install_packages() {
  local log before status=0
  log=$(mktemp /tmp/kelvoro-apt.XXXXXX)
  before=$(mktemp /tmp/kelvoro-packages.XXXXXX)
  installed_packages >"$before"
  (
    trap 'allow_service_starts; rm -f "$log" "$before" "$before.new"' EXIT
    trap 'exit 130' INT TERM HUP
    export DEBIAN_FRONTEND=noninteractive
    forbid_service_starts
    step "apt: reading the package lists"
    apt-get -q -o DPkg::Lock::Timeout=1200 update 2>&1 | tee -a "$log" | keep_talking "apt-get update"
    step "apt: installing"
    apt-get -q -y --no-install-recommends -o DPkg::Lock::Timeout=1200 -o APT::Status-Fd=3 \
      install "$@" 3>&1 >>"$log" 2>&1 | apt_progress || status=$?
    # Also after a failure: what did get installed leaves no service enabled.
    installed_packages | comm -13 "$before" - >"$before.new"
    step "apt: $(wc -l <"$before.new") packages installed; disabling the services they bring"
    # shellcheck disable=SC2046
    disable_services_of $(cat "$before.new")
    if [ "$status" -ne 0 ]; then
      tail -n 40 "$log" >&2
      echo "apt-get install failed (exit $status); its last lines are above" >&2
      exit "$status"
    fi
    step "apt: done"
  )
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

# configure_and_build BUILD_DIR [cmake options...]: configures with
# KELVORO_PRESET (CMakePresets.json; default linux) and builds; KELVORO_BUILD_TARGET,
# when set, builds only that target.
configure_and_build() {
  local build_dir=$1
  shift
  step "Configuring $build_dir"
  (cd "$KELVORO_ROOT" && cmake --preset "${KELVORO_PRESET:-linux}" -B "$build_dir" "$@" >/dev/null)
  step "Building in $build_dir"
  cmake --build "$build_dir" -j"$(nproc)" ${KELVORO_BUILD_TARGET:+--target "$KELVORO_BUILD_TARGET"} 2>&1 |
    keep_talking "the build"
}

# ctest_progress: passes ctest's output through, and when it has printed
# nothing for KELVORO_QUIET_SECONDS names the tests still running, with how
# long each has run (ctest prints a test only when it ends).
ctest_progress() {
  local line status name now running
  local -A started=()
  while true; do
    IFS= read -r -t "$KELVORO_QUIET_SECONDS" line && status=0 || status=$?
    if [ "$status" -eq 0 ]; then
      printf '%s\n' "$line"
      if [[ $line =~ ^\ *Start\ +[0-9]+:\ ([^ ]+) ]]; then
        started[${BASH_REMATCH[1]}]=$(date +%s)
      elif [[ $line =~ Test\ +\#[0-9]+:\ ([^ ]+)\  ]]; then
        unset "started[${BASH_REMATCH[1]}]"
      fi
    elif [ "$status" -gt 128 ]; then
      [ -z "$line" ] || printf '%s\n' "$line"
      now=$(date +%s)
      running=
      for name in "${!started[@]}"; do
        running+="${running:+, }$name $(((now - started[$name]) / 60)):$(printf '%02d' $(((now - started[$name]) % 60)))"
      done
      step "ctest: still running ${running:-(between tests)}"
    else
      [ -z "$line" ] || printf '%s\n' "$line"
      return 0
    fi
  done
}

# ctest_counts JUNIT: prints why each skipped test skipped, then one line that
# counts the passed, skipped and failed tests of a ctest run (its
# --output-junit file) and names the skipped ones.
ctest_counts() {
  python3 "$KELVORO_ROOT/scripts/ctest_counts.py" "$1"
}
