#!/bin/sh
# Runs a widget test as the unprivileged user nobody, so that permission
# bits stop the program itself and not only its own checks.
# Usage: run_unprivileged.sh TEST_BINARY [test functions...]
binary=$1
shift
if [ "$(id -u)" -ne 0 ]; then
  exec "$binary" "$@"
fi
if ! command -v setpriv >/dev/null 2>&1; then
  echo "SKIP: setpriv (util-linux) is not installed, cannot drop privileges"
  exit 77
fi
drop="setpriv --reuid=65534 --regid=65534 --clear-groups"
if ! $drop test -x "$binary"; then
  echo "SKIP: user nobody cannot reach $binary (a parent folder is closed to others)"
  exit 77
fi
export HOME=/tmp
unset XDG_RUNTIME_DIR
exec $drop "$binary" "$@"
