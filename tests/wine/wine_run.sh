#!/bin/bash
# Runs a program of the Windows build under Wine. It is CTest's
# CMAKE_CROSSCOMPILING_EMULATOR, and the Wine tests start programs with it.
#
#   wine_run.sh EXE [ARGS...]       runs EXE; its output, then its exit code
#   wine_run.sh --prepare [BUILD]   makes the Wine prefix ready (test fixture)
#   wine_run.sh --cleanup [BUILD]   ends the prefix's wineserver and every
#                                   process still running in the prefix
#
# BUILD is the Windows build tree (the folder of its CMakeCache.txt); for EXE
# it is found above the program. Settings from the environment:
#   KELVORO_WINEPREFIX   the prefix (default BUILD/wineprefix, or
#                        /tmp/kelvoro-wine-UID/prefix outside a build tree)
#   KELVORO_WINDOWS_QT   Qt for Windows (default: the Qt6_DIR of the build's
#                        CMakeCache.txt)
#   KELVORO_WINE_EXEC=1  EXE replaces this script (same PID, for a test that
#                        finds the program's windows and ends it by PID);
#                        its output then goes where this script's goes
#   KELVORO_WINEDEBUG    WINEDEBUG for the program (default -all)
#
# The program gets LANG=ja_JP.UTF-8 (ANSI code page 932, as at the school).
# Wine hides the host's QT_* variables from Windows programs; each one is
# passed on as WINEQT_*, which Wine gives the program as QT_*. A QtTest
# program writes its log to a file (its output into a pipe is lost under
# Wine), which is printed after it ends.
#
# One wineserver serves the prefix and stays 30 s after its last program
# (wineserver -p30), with the prefix's services started apart from any test,
# so that programs start fast and no service holds a test's output open.
# The program's output goes to files that are printed once it has ended, for
# the same reason.

set -u

say() { echo "wine_run.sh: $*" >&2; }

# The folder of the nearest CMakeCache.txt at or above $1, or nothing.
build_dir_above() {
    local dir
    dir=$(cd "$1" 2>/dev/null && pwd -P) || return 0
    while [ -n "$dir" ]; do
        if [ -f "$dir/CMakeCache.txt" ]; then
            echo "$dir"
            return 0
        fi
        [ "$dir" = / ] && return 0
        dir=$(dirname "$dir")
    done
}

cache_value() { # NAME: its value in the build's CMakeCache.txt
    [ -n "$build" ] && sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1
}

# Qt for Windows: the variable, or the folder Qt6_DIR (QT/lib/cmake/Qt6) points into.
find_qt() {
    local qt=${KELVORO_WINDOWS_QT:-} dir entry
    if [ -z "$qt" ]; then
        dir=$(cache_value Qt6_DIR)
        [ -n "$dir" ] && qt=$(cd "$dir/../../.." 2>/dev/null && pwd -P)
    fi
    if [ -z "$qt" ]; then
        for entry in $(cache_value CMAKE_PREFIX_PATH | tr ';' ' '); do
            [ -f "$entry/bin/Qt6Core.dll" ] && qt=$entry && break
        done
    fi
    echo "$qt"
}

# The MinGW-w64 run-time DLLs: libstdc++ and libgcc beside the compiler,
# libwinpthread and zlib in the target's lib folder.
find_mingw_dlls() {
    local compiler found
    compiler=$(cache_value CMAKE_CXX_COMPILER)
    found=$("${compiler:-x86_64-w64-mingw32-g++-posix}" -print-file-name=libstdc++-6.dll 2>/dev/null)
    if [ -f "$found" ]; then
        dirname "$found"
    else
        ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix 2>/dev/null | tail -n 1
    fi
    echo /usr/x86_64-w64-mingw32/lib
}

windows_path() { # a Unix path as Wine's drive Z: (the root) names it
    local path=$1
    echo "Z:${path//\//\\}"
}

find_wine() {
    wine=${KELVORO_WINE:-}
    [ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
    [ -z "$wine" ] && wine=$(command -v wine64 || command -v wine || true)
    wineserver=$(command -v wineserver || true)
    [ -z "$wineserver" ] && [ -x /usr/lib/wine/wineserver ] && wineserver=/usr/lib/wine/wineserver
    if [ ! -x "$wine" ] || [ -z "$wineserver" ]; then
        echo "SKIP: Wine is not installed (wine64 and wineserver are needed)"
        exit 77
    fi
    if ! command -v flock >/dev/null; then
        echo "SKIP: flock (util-linux) is not installed"
        exit 77
    fi
}

set_prefix() {
    if [ -n "${KELVORO_WINEPREFIX:-}" ]; then
        prefix=$KELVORO_WINEPREFIX
    elif [ -n "$build" ]; then
        prefix=$build/wineprefix
    else
        prefix=/tmp/kelvoro-wine-$(id -u)/prefix
    fi
    mkdir -p "$(dirname "$prefix")"
    prefix=$(cd "$(dirname "$prefix")" && pwd -P)/$(basename "$prefix")
}

# The environment of every Wine process. No Mono, Gecko or menu entries:
# the tests need none of them, and wineboot would otherwise ask for them.
wine_environment() {
    export WINEPREFIX=$prefix
    export WINEDEBUG=${KELVORO_WINEDEBUG:--all}
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export WINEARCH=win64
    export LANG=ja_JP.UTF-8
    unset LC_ALL LANGUAGE
}

lock_prefix() {
    exec 9>"$prefix.lock"
    flock 9
}

unlock_prefix() {
    flock -u 9
    exec 9>&-
}

# Makes the prefix once; the lock keeps parallel tests from making it
# together, and a mark inside it says it is complete.
prepare_prefix() {
    local started ms attempt
    [ -f "$prefix/.kelvoro-ready" ] && return 0
    lock_prefix
    if [ ! -f "$prefix/.kelvoro-ready" ]; then
        started=$(date +%s%N)
        # Tried twice: once in a fresh-clone run wineboot gave up within
        # 20 ms, and the same prefix was then made at the first try. What it
        # said is shown when it fails.
        for attempt in 1 2; do
            rm -rf "$prefix"
            (wine_environment && "$wine" wineboot.exe --init && "$wineserver" -w) </dev/null >"$prefix.log" 2>&1
            [ -f "$prefix/system.reg" ] && break
            say "wineboot did not make the prefix $prefix (try $attempt); it said:"
            tail -n 20 "$prefix.log" >&2
        done
        rm -f "$prefix.log"
        [ -f "$prefix/system.reg" ] || exit 1
        touch "$prefix/.kelvoro-ready"
        ms=$((($(date +%s%N) - started) / 1000000))
        say "made the Wine prefix $prefix in $((ms / 1000)).$(printf %03d $((ms % 1000))) s"
    fi
    unlock_prefix
}

# This (sub)shell and the processes above it.
ancestors() {
    local pid=$BASHPID
    while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
        echo "$pid"
        pid=$(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null)
    done
}

# PIDs of processes whose environment holds WINEPREFIX=$prefix, but this
# script, its callers and the commands it runs itself; with a name, only
# those whose command line starts with it.
prefix_processes() {
    local file pid parent callers own
    callers=" $(ancestors | tr '\n' ' ') "
    own=" $$ $BASHPID "
    for file in $(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${file#/proc/}
        pid=${pid%/environ}
        parent=$(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null) || continue
        [[ "$callers" == *" $pid "* || "$own" == *" $parent "* ]] && continue
        if [ -n "${1:-}" ]; then
            tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | head -n 1 | grep -qF "$1" || continue
        fi
        echo "$pid"
    done
}

# A wineserver that stays 30 s after the last program, and the services that
# wineboot starts, all with no test's output: a service started by a test's
# program would keep that test's output open as long as the server runs.
start_server() {
    [ -n "$(prefix_processes 'services.exe')" ] && return 0
    lock_prefix
    if [ -z "$(prefix_processes 'services.exe')" ]; then
        (
            wine_environment
            setsid -w "$wineserver" -p30 </dev/null >/dev/null 2>&1
            setsid -w "$wine" wineboot.exe </dev/null >/dev/null 2>&1
        )
    fi
    unlock_prefix
}

# Ends the prefix's wineserver (which ends its Windows processes) and then
# anything of the prefix still alive, each by its PID.
cleanup_prefix() {
    local pids round
    if [ -d "$prefix" ]; then
        WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1
        WINEPREFIX=$prefix timeout 10 "$wineserver" -w >/dev/null 2>&1
    fi
    for round in TERM TERM TERM KILL; do
        pids=$(prefix_processes)
        [ -z "$pids" ] && return 0
        # shellcheck disable=SC2086
        kill -s $round $pids 2>/dev/null
        sleep 1
    done
    pids=$(prefix_processes)
    if [ -n "$pids" ]; then
        say "processes of $prefix survived: $pids"
        return 1
    fi
}

case "${1:-}" in
--prepare | --cleanup)
    mode=$1
    build=$(build_dir_above "${2:-.}")
    find_wine
    set_prefix
    if [ "$mode" = --prepare ]; then
        prepare_prefix
        # Each test run starts with no server left from an earlier one.
        cleanup_prefix && start_server
    else
        cleanup_prefix
    fi
    exit $?
    ;;
"" | -h | --help)
    sed -n '2,/^$/s/^# \{0,1\}//p' "$0"
    exit 2
    ;;
esac

exe=$1
shift
if [ ! -f "$exe" ]; then
    say "no program $exe"
    exit 1
fi
build=$(build_dir_above "$(dirname "$exe")")
find_wine
set_prefix
prepare_prefix

qt=$(find_qt)
dlls=()
if [ -n "$qt" ] && [ -f "$qt/bin/Qt6Core.dll" ]; then
    dlls+=("$(windows_path "$qt/bin")")
elif grep -qa 'Qt6Core.dll' "$exe"; then
    say "Qt for Windows not found (set KELVORO_WINDOWS_QT, or Qt6_DIR in the build's CMakeCache.txt)"
    exit 1
fi
while read -r dir; do
    dlls+=("$(windows_path "$dir")")
done < <(find_mingw_dlls)
WINEPATH=$(IFS=';' && echo "${dlls[*]}")
export WINEPATH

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
start_server
wine_environment

if [ "${KELVORO_WINE_EXEC:-0}" = 1 ]; then
    exec "$wine" "$exe" "$@"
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
[ -n "$log" ] && arguments+=(-o "$(windows_path "$log"),txt")

"$wine" "$exe" "${arguments[@]}" >"$output/stdout" 2>"$output/stderr"
status=$?
tr -d '\r' <"$output/stdout"
[ -n "$log" ] && [ -f "$log" ] && tr -d '\r' <"$log"
# Wine's "not implemented" notice about DPI awareness comes once per window.
grep -v -i 'dpi awareness' "$output/stderr" >&2
exit "$status"
