#!/bin/sh
# Runs a widget test as the unprivileged user nobody, so that permission
# bits stop the program itself and not only its own checks.
# Usage: run_unprivileged.sh TEST_BINARY [test functions...]
#
# The test runs from a copy in a fresh folder under /tmp, which every user
# can reach, so the checkout may lie anywhere (under /root, for one). The
# test binaries link Kelvoro's libraries statically: the copy is all it needs.
binary=$1
shift
if [ "$(id -u)" -ne 0 ]; then
  # Already without root's powers: the test itself is what is wanted.
  exec "$binary" "$@"
fi
if ! command -v setpriv >/dev/null 2>&1; then
  echo "SKIP: setpriv (util-linux) is not installed, cannot drop privileges"
  exit 77
fi
copy_dir=$(mktemp -d /tmp/kelvoro-unprivileged.XXXXXX) || {
  echo "FAIL: no temporary folder under /tmp for the test's copy"
  exit 1
}
trap 'rm -rf "$copy_dir"' EXIT
trap 'exit 143' INT TERM HUP
chmod 755 "$copy_dir"
copy="$copy_dir/$(basename "$binary")"
cp "$binary" "$copy" && chmod 755 "$copy" || {
  echo "FAIL: could not copy $binary to $copy_dir"
  exit 1
}
drop="setpriv --reuid=65534 --regid=65534 --clear-groups"
if ! $drop test -x "$copy"; then
  echo "SKIP: user nobody cannot reach $copy (/tmp is closed to others)"
  exit 77
fi
cd "$copy_dir" || exit 1
export HOME=/tmp
unset XDG_RUNTIME_DIR
$drop "$copy" "$@"
status=$?
exit $status
