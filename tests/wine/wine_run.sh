#!/bin/bash
# Runs a program of the Windows build under Wine: the build's
# CMAKE_CROSSCOMPILING_EMULATOR, and how the Wine tests start programs.
#
#   wine_run.sh EXE [ARGS...]   runs EXE; its output, then its exit code
#
# The prefix, its wineserver and the program's environment (Japanese Windows,
# code page 932; Qt's and MinGW's DLLs on WINEPATH) come from
# tests/support/wine.py, which also makes and ends the prefix for the tests.
# Settings from the environment:
#   KELVORO_WINEPREFIX   the prefix (default: wineprefix in the build tree)
#   KELVORO_WINDOWS_QT   Qt for Windows (default: the build's Qt6_DIR)
#   KELVORO_WINE_EXEC=1  EXE replaces this script (same PID, for a test that
#                        finds the program's windows and ends it by PID);
#                        its output then goes where this script's goes
#   KELVORO_WINEDEBUG    WINEDEBUG for the program (default -all)
#
# Wine hides the host's QT_* variables from Windows programs; each one is
# passed on as WINEQT_*, which Wine gives the program as QT_*. A QtTest
# program writes its log to a file (its output into a pipe is lost under
# Wine), which is printed after it ends. The program's output goes to files
# that are printed once it has ended, so that no Wine service holds it open.

set -u

if [ $# -eq 0 ] || [ ! -f "$1" ]; then
    echo "usage: wine_run.sh EXE [ARGS...]" >&2
    exit 2
fi
exe=$1
shift
needs_qt=
grep -qa 'Qt6Core.dll' "$exe" && needs_qt=qt
environment=$(/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../support/wine.py" environment \
    "$(dirname "$exe")" $needs_qt)
status=$?
if [ $status -ne 0 ]; then
    echo "$environment"
    exit $status
fi
eval "$environment"

# The host's QT_* as WINEQT_*, unless already given so.
while IFS='=' read -r name _; do
    case "$name" in
    QT_*)
        [ -z "${!name+x}" ] && continue
        wine_name=WINE$name
        [ -z "${!wine_name+x}" ] && export "$wine_name=${!name}"
        ;;
    esac
done < <(env)

if [ "${KELVORO_WINE_EXEC:-0}" = 1 ]; then
    exec "$KELVORO_WINE" "$exe" "$@"
fi

# A QtTest program logs to a file, unless the arguments choose the output or ask
# for a listing (which goes to standard output whatever the log is).
output=$(mktemp -d /tmp/kelvoro-wine-run.XXXXXX)
trap 'rm -rf "$output"' EXIT
log=
if grep -qa 'Qt6Test.dll' "$exe"; then
    log=$output/qtest.txt
    for argument in "$@"; do
        case "$argument" in
        -o | -o* | -functions | -datatags | -help | --help) log= && break ;;
        esac
    done
fi
arguments=("$@")
[ -n "$log" ] && arguments+=(-o "Z:${log//\//\\},txt")

"$KELVORO_WINE" "$exe" "${arguments[@]}" >"$output/stdout" 2>"$output/stderr"
status=$?
tr -d '\r' <"$output/stdout"
[ -n "$log" ] && [ -f "$log" ] && tr -d '\r' <"$log"
# Wine's "not implemented" notice about DPI awareness comes once per window.
grep -v -i 'dpi awareness' "$output/stderr" >&2
exit "$status"
