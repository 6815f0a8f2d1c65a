#!/usr/bin/python3
"""Wine for the Windows build's tests: finding it, the prefix they share, its
wineserver, and ending every process of a prefix by PID.

    wine.py prepare BUILD      makes BUILD's prefix (once), ends what an
                               earlier run left in it and starts its server
    wine.py cleanup BUILD      ends the prefix's wineserver and every process
                               still running in the prefix
    wine.py environment BUILD  for tests/wine/wine_run.sh: makes the prefix if
                               needed, starts its server if none runs, and
                               prints a program's environment as shell words
    wine.py tools              prints WINE=... and WINESERVER=...

BUILD is the Windows build tree, or a folder inside it. The prefix is
KELVORO_WINEPREFIX when set, else BUILD/wineprefix. Exit code 77 when Wine is
not installed.

One wineserver serves the prefix and stays 30 s after its last program
(wineserver -p30), with the prefix's services started apart from any test,
so that programs start fast and no service holds a test's output open.
"""

import fcntl
import os
import shlex
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import cmdline, marked, read_text  # noqa: E402

SKIP = 77


class Missing(Exception):
    pass


def tools():
    """(wine64, wineserver): Debian's, or the first on PATH; Missing when Wine is not installed."""
    def first(*candidates):
        for candidate in candidates:
            found = candidate if os.path.isabs(candidate) else shutil.which(candidate)
            if found and os.access(found, os.X_OK):
                return found
        return None
    wine = os.environ.get("KELVORO_WINE") or first("/usr/lib/wine/wine64", "wine64", "wine")
    server = first("/usr/lib/wine/wineserver", "wineserver")
    if not wine or not server:
        raise Missing("Wine is not installed (wine64 and wineserver are needed)")
    return wine, server


def build_above(path):
    """The folder of the nearest CMakeCache.txt at or above path, or None."""
    folder = os.path.realpath(path)
    while True:
        if os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
            return folder
        if folder == os.path.dirname(folder):
            return None
        folder = os.path.dirname(folder)


def cache_value(build, name):
    """NAME's value in the build's CMakeCache.txt, or ""."""
    if not build:
        return ""
    for line in read_text(os.path.join(build, "CMakeCache.txt")).splitlines():
        key, _, value = line.partition("=")
        if key.split(":")[0] == name:
            return value
    return ""


def prefix_of(build):
    prefix = os.environ.get("KELVORO_WINEPREFIX") or (
        os.path.join(build, "wineprefix") if build else f"/tmp/kelvoro-wine-{os.getuid()}/prefix")
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    return os.path.join(os.path.realpath(os.path.dirname(prefix)), os.path.basename(prefix))


def environment(prefix):
    """What every Wine process of the tests runs with. No Mono, Gecko or menu entries: the tests
    need none of them, and wineboot would otherwise ask for them. Japanese Windows (code page 932)."""
    env = {key: value for key, value in os.environ.items() if key not in ("LC_ALL", "LANGUAGE")}
    env.update(WINEPREFIX=prefix, WINEDEBUG=os.environ.get("KELVORO_WINEDEBUG", "-all"),
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", WINEARCH="win64", LANG="ja_JP.UTF-8")
    return env


class PrefixLock:
    """Keeps parallel tests from making the prefix or starting its server together."""

    def __init__(self, prefix):
        self.path = prefix + ".lock"

    def __enter__(self):
        self.file = open(self.path, "w")
        fcntl.flock(self.file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        self.file.close()


def ancestors():
    pid, found = os.getpid(), set()
    while pid > 1:
        found.add(pid)
        fields = read_text(f"/proc/{pid}/stat").rsplit(")", 1)
        pid = int(fields[1].split()[1]) if len(fields) == 2 else 0
    return found


def prefix_processes(prefix, name=None):
    """PIDs of the processes of the prefix (WINEPREFIX=prefix in their environment), this one and
    its callers left out; with a name, only those whose program path holds it."""
    callers = ancestors()
    found = [pid for pid in marked("WINEPREFIX=" + prefix) if pid not in callers]
    if name:
        found = [pid for pid in found if name in (cmdline(pid)[:1] or [""])[0]]
    return found


def make_prefix(prefix):
    """Makes the prefix once; a mark inside it says it is complete."""
    ready = os.path.join(prefix, ".kelvoro-ready")
    if os.path.exists(ready):
        return
    wine, server = tools()
    with PrefixLock(prefix):
        if os.path.exists(ready):
            return
        started = time.monotonic()
        # Tried twice: once in a fresh-clone run wineboot gave up within 20 ms, and the same
        # prefix was then made at the first try. What it said is shown when it fails.
        for attempt in (1, 2):
            shutil.rmtree(prefix, ignore_errors=True)
            done = subprocess.run(["sh", "-c", '"$0" wineboot.exe --init && "$1" -w', wine, server],
                                  env=environment(prefix), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
            if os.path.exists(os.path.join(prefix, "system.reg")):
                break
            said = done.stdout.decode(errors="replace").splitlines()[-20:]
            print(f"wine.py: wineboot did not make the prefix {prefix} (try {attempt}); it said:",
                  *said, sep="\n", file=sys.stderr)
        else:
            raise RuntimeError(f"no Wine prefix in {prefix}")
        open(ready, "w").close()
        print(f"wine.py: made the Wine prefix {prefix} in {time.monotonic() - started:.3f} s", file=sys.stderr)


def start_server(prefix):
    """A wineserver that stays 30 s after the last program, and the services that wineboot
    starts, all with no test's output: a service started by a test's program would keep that
    test's output open as long as the server runs."""
    if prefix_processes(prefix, "services.exe"):
        return
    wine, server = tools()
    with PrefixLock(prefix):
        if prefix_processes(prefix, "services.exe"):
            return
        quiet = dict(env=environment(prefix), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True)
        subprocess.run([server, "-p30"], **quiet)
        subprocess.run([wine, "wineboot.exe"], **quiet)


def end_prefix(prefix):
    """Ends the prefix's wineserver (which ends its Windows processes) and then anything of the
    prefix still alive, each by its PID. Returns the PIDs that survived."""
    _, server = tools()
    if os.path.isdir(prefix):
        quiet = dict(env=dict(os.environ, WINEPREFIX=prefix), stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        subprocess.run([server, "-k"], **quiet)
        try:
            subprocess.run([server, "-w"], timeout=10, **quiet)
        except subprocess.TimeoutExpired:
            pass
    for signal_number in (15, 15, 15, 9):
        pids = prefix_processes(prefix)
        if not pids:
            return []
        for pid in pids:
            try:
                os.kill(pid, signal_number)
            except ProcessLookupError:
                pass
        time.sleep(1)
    return prefix_processes(prefix)


def qt_bin(build):
    """Qt for Windows's bin folder: KELVORO_WINDOWS_QT, or where the build's Qt6_DIR
    (QT/lib/cmake/Qt6) or CMAKE_PREFIX_PATH points."""
    candidates = [os.environ.get("KELVORO_WINDOWS_QT", "")]
    qt6_dir = cache_value(build, "Qt6_DIR")
    if qt6_dir:
        candidates.append(os.path.join(qt6_dir, "..", "..", ".."))
    candidates += cache_value(build, "CMAKE_PREFIX_PATH").split(";")
    for qt in filter(None, candidates):
        if os.path.isfile(os.path.join(qt, "bin", "Qt6Core.dll")):
            return os.path.realpath(os.path.join(qt, "bin"))
    return None


def mingw_dll_folders(build):
    """The MinGW-w64 run-time DLLs: libstdc++ and libgcc beside the compiler, libwinpthread and
    zlib in the target's lib folder."""
    compiler = cache_value(build, "CMAKE_CXX_COMPILER") or "x86_64-w64-mingw32-g++-posix"
    try:
        found = subprocess.run([compiler, "-print-file-name=libstdc++-6.dll"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True).stdout.strip()
    except OSError:
        found = ""
    if os.path.isfile(found):
        folders = [os.path.dirname(found)]
    else:
        gcc = "/usr/lib/gcc/x86_64-w64-mingw32"
        posix = sorted(name for name in os.listdir(gcc) if name.endswith("-posix")) if os.path.isdir(gcc) else []
        folders = [os.path.join(gcc, posix[-1])] if posix else []
    return folders + ["/usr/x86_64-w64-mingw32/lib"]


def windows_path(path):
    """A Unix path as Wine's drive Z: (the root) names it."""
    return "Z:" + path.replace("/", "\\")


def program_environment(build, prefix, needs_qt):
    """The variables a program of the build runs with: the prefix's, and WINEPATH to Qt's and
    MinGW's DLLs."""
    wine, _ = tools()
    qt = qt_bin(build)
    if needs_qt and not qt:
        raise RuntimeError("Qt for Windows not found (set KELVORO_WINDOWS_QT, or Qt6_DIR in the build's "
                           "CMakeCache.txt)")
    folders = ([qt] if qt else []) + mingw_dll_folders(build)
    env = environment(prefix)
    words = {key: env[key] for key in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "WINEARCH", "LANG")}
    words.update(WINEPATH=";".join(windows_path(folder) for folder in folders), KELVORO_WINE=wine)
    return words


def main(arguments):
    if not arguments or arguments[0] not in ("prepare", "cleanup", "environment", "tools"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    command = arguments[0]
    try:
        if command == "tools":
            wine, server = tools()
            print(f"WINE={shlex.quote(wine)}\nWINESERVER={shlex.quote(server)}")
            return 0
        build = build_above(arguments[1] if len(arguments) > 1 else ".")
        prefix = prefix_of(build)
        if command == "cleanup":
            survivors = end_prefix(prefix)
            if survivors:
                print(f"wine.py: processes of {prefix} survived: {survivors}", file=sys.stderr)
            return 1 if survivors else 0
        make_prefix(prefix)
        if command == "prepare":
            # Each test run starts with no server left from an earlier one.
            if end_prefix(prefix):
                return 1
            start_server(prefix)
            return 0
        start_server(prefix)
        needs_qt = len(arguments) > 2 and arguments[2] == "qt"
        for key, value in program_environment(build, prefix, needs_qt).items():
            print(f"export {key}={shlex.quote(value)}")
        print("unset LC_ALL LANGUAGE")
        return 0
    except Missing as missing:
        print(f"SKIP: {missing}")
        return SKIP
    except RuntimeError as error:
        print(f"wine.py: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
