#!/bin/sh
# Runs inside the clean Debian root: installs the package with apt, starts the
# program offscreen, then purges the package and looks for anything left.
# Usage: in_root.sh /path/to/kelvoro_<version>_amd64.deb
set -eu
deb=$1
export DEBIAN_FRONTEND=noninteractive
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

echo "== apt-get install $deb"
# Depends alone must be enough for the program to start; Recommends are left out.
apt-get install -y -q --no-install-recommends "$deb" >/tmp/apt-install.log 2>&1 || {
  cat /tmp/apt-install.log
  echo "FAIL: apt-get could not install the package"
  exit 1
}
grep -E '^(Setting up|Unpacking) ' /tmp/apt-install.log | grep -c '^Setting up' | sed 's/^/packages set up: /'
dpkg-query -W -f='${Status}\n' kelvoro | grep -q 'install ok installed' || fail "kelvoro is not installed"
dpkg -L kelvoro >/tmp/kelvoro.files

echo "== what the program needs at run time"
# The face names the window fonts are replaced by.
for face in IPAPGothic IPAPMincho MotoyaLMaru MotoyaLCedar; do
  found=$(fc-match -f '%{family}' "$face")
  case ",$found," in
    *",$face,"*) echo "font $face: $found" ;;
    *) fail "font $face is not installed (fc-match gives '$found')" ;;
  esac
done
[ -f /usr/share/qt6/translations/qtbase_ja.qm ] || fail "Qt's Japanese translation is missing"
[ -f /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so ] || fail "Qt's xcb platform plugin is missing"
if ldd /usr/bin/kelvoro /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so | grep 'not found'; then
  fail "libraries are missing"
fi

echo "== start from the launcher, offscreen, with no ja_JP locale generated"
locale -a | grep -qi '^ja_JP' && fail "this root has a Japanese locale; it is meant to lack one"
mkdir -p /tmp/home /tmp/runtime
chmod 700 /tmp/runtime
export XDG_RUNTIME_DIR=/tmp/runtime
HOME=/tmp/home LANG=ja_JP.UTF-8 QT_QPA_PLATFORM=offscreen kelvoro-launcher >/tmp/kelvoro.out 2>&1 &
pid=$!
# The program must still be running a few seconds after start; it has no
# command-line options, so ending it by SIGTERM is the way to stop it here.
seconds=0
while [ $seconds -lt 5 ] && kill -0 "$pid" 2>/dev/null; do
  sleep 1
  seconds=$((seconds + 1))
done
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  # 143: ended by SIGTERM (128 + 15), the signal sent; anything else is a crash.
  [ "$status" -eq 143 ] || fail "after SIGTERM the program exited with $status"
  echo "ran $seconds s, ended by SIGTERM (exit status $status)"
else
  status=0
  wait "$pid" || status=$?
  fail "the program ended by itself within $seconds s with exit status $status"
fi
[ -d "/tmp/home/今日の連絡" ] || fail "the launcher did not make ~/今日の連絡"
if [ -s /tmp/kelvoro.out ]; then
  echo "-- program output:"
  cat /tmp/kelvoro.out
fi

echo "== start under X: the date window maps"
# Only now is an X server added, so that nothing it brings along could have
# stood in for a missing dependency in the checks above.
if apt-get install -y -q --no-install-recommends xvfb xauth xdotool >/tmp/apt-x.log 2>&1; then
  Xvfb :7 -screen 0 1280x1024x24 -nolisten tcp >/tmp/xvfb.out 2>&1 &
  xvfb=$!
  # Start the program once the X server takes connections.
  tries=0
  until DISPLAY=:7 xdotool getdisplaygeometry >/dev/null 2>&1 || [ $tries -ge 100 ]; do
    sleep 0.2
    tries=$((tries + 1))
  done
  HOME=/tmp/home DISPLAY=:7 LANG=ja_JP.UTF-8 kelvoro-launcher >/tmp/kelvoro-x.out 2>&1 &
  pid=$!
  if window=$(DISPLAY=:7 timeout 30 xdotool search --sync --onlyvisible --name '^Kelvoro$' 2>/tmp/xdotool.err); then
    echo "date window $window: $(DISPLAY=:7 xdotool getwindowgeometry "$window" | tr -s ' \n' ' ')"
  else
    cat /tmp/xdotool.err /tmp/xvfb.out
    fail "no visible window named Kelvoro within 30 s"
  fi
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 143 ] || fail "under X, after SIGTERM the program exited with $status"
  else
    status=0
    wait "$pid" || status=$?
    fail "under X the program ended by itself with exit status $status"
  fi
  kill -TERM "$xvfb"
  wait "$xvfb" || true
  if [ -s /tmp/kelvoro-x.out ]; then
    echo "-- program output:"
    cat /tmp/kelvoro-x.out
  fi
else
  cat /tmp/apt-x.log
  fail "could not install an X server into the root"
fi

echo "== apt-get purge kelvoro"
apt-get purge -y -q kelvoro >/tmp/apt-purge.log 2>&1 || {
  cat /tmp/apt-purge.log
  fail "apt-get purge failed"
}
dpkg-query -W -f='${Status}\n' kelvoro 2>/dev/null | grep -q 'install ok installed' && fail "kelvoro is still installed"
ls /var/lib/dpkg/info/kelvoro.* >/dev/null 2>&1 && fail "dpkg still keeps kelvoro's control files"
left=0
while IFS= read -r path; do
  [ "$path" = "/." ] && continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    # A folder may stay only while another package owns it or it holds other files.
    if dpkg -S "$path" >/dev/null 2>&1 || [ -n "$(ls -A "$path")" ]; then
      continue
    fi
  elif [ ! -e "$path" ] && [ ! -L "$path" ]; then
    continue
  fi
  fail "left after purge: $path"
  left=$((left + 1))
done </tmp/kelvoro.files
echo "$(wc -l </tmp/kelvoro.files) paths listed before purge, $left left after it"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed in the clean root"
  exit 1
fi
echo "all checks passed in the clean root"
