"""What the end-to-end, share and Wine journeys share: waiting, processes, the unprivileged user,
buses, X.

A journey imports it as `from support import desktop as e2e`, with tests/ on its path.

Waiting and commands
    WAIT_SECONDS, POLL_SECONDS   the default deadline of a wait, and its step
    Failure                      what a journey raises when a check fails
    poll(what, probe, timeout)   probe()'s first true result, or Failure after timeout
    run(args, env, data, check)  a short command with a deadline; Failure on a non-zero exit
    session_env(home, runtime, **more)  PATH, HOME, XDG_RUNTIME_DIR, LANG=C.UTF-8, and more
    missing_tools(tools)         those neither on PATH nor an executable path
    skip(what, missing)          prints "SKIP: what needs ..." and returns 77 (ctest's skip code)
    run_journey(name, prefix, body, logs, for_user)
                                 body(workdir) in a fresh work folder: PASS (0) or FAIL with the
                                 named logs (1); the folder is removed after
    print_logs(workdir, names)   those logs in workdir that exist, to stderr

Ending processes, every one by its PID
    end_processes(processes)             Popen objects, last started first: SIGTERM, then SIGKILL
    marked_processes(entry, uid)         PIDs whose environment holds entry ("NAME=value")
    end_marked_processes(entry, uid)     ends those: SIGTERM, then SIGKILL
    end_user_processes(uid, home)        ends the user's processes with HOME=home
    children(parent)                     (PID, arguments) of each process whose parent is parent
    child_named(parent, name)            the PID of parent's child that runs the program name, or None

The unprivileged user (programs that refuse root: sway, Mozc)
    USER_ID, GROUP_ID, RUN_AS    nobody, nogroup, and the setpriv prefix that runs a command as them
    owned_folder(path, mode)     makes a folder the user owns
    user_copy(program, workdir)  a copy of program under workdir/bin that the user can run

Services: processes a journey runs beside the program (a context manager)
    Services(log_path, env, run_as, leftovers, uid)
        start()                  a subclass starts its processes here; __enter__ calls it
        spawn(args, **popen)     starts a process as run_as in env, output to the log, ended on exit
        command(*args, data, check)  runs a short command as run_as in env
        start_session_bus()      a private D-Bus session bus; its address goes into env
        on_bus(name)             whether a name has an owner on that bus
        dbus_call(dest, path, method, *args, check)  a method call with dbus-send
        start_accessibility_bus()  the AT-SPI bus launcher on the session bus, once it answers
    On exit: the processes it spawned, then those whose environment holds leftovers (owned by
    uid when given), then the log is closed.

The program
    Program(program, folder, env, workdir, run_as)
                                 the program started as run_as in folder, its output to
                                 workdir/kelvoro.log; process, log_path, box_title, alive() (fails
                                 once it has ended), close(); a context manager that kills it

X (Xvfb and openbox) and the program in it
    X_TOOLS                      what XSession and Kelvoro use
    XSession(workdir)            Services: Xvfb on a free display, openbox; env for X clients;
                                 x(), key(), type(), click(), title(), transient_for(), stacking(),
                                 window_types(), has_icon(), active_window(), clipboard(), shot(),
                                 pixels(), screen_shot(), shot_on_failure()
    Kelvoro(session, program, folder, scale, home, run_as, extra_env)
                                 a Program in that X server, driven by keys and clicks;
                                 text_area() reads the focused text area's whole text
    image_info, check_not_blank, save_shot   screenshots that must not be blank

Japanese through Mozc (IBus or fcitx5)
    MOZC_ENGINE, MOZC_ROMAJI, MOZC_WORD   IBus's name of Mozc, what is typed, what it becomes
    ibus_engine(command)         the engine ibus-daemon has, by `ibus engine` run through command
    wait_mozc_process(daemon)    waits for ibus-daemon (daemon() gives its PID) to start Mozc's engine
    convert_with_mozc(session)   with Mozc on: the romaji, Space to convert, Return to commit

The program's own names and files
    DATE_TITLE, EDITOR_TITLE, CONFIRM_TITLE, application_title(program)
    today(), notice_name(day), previous_year(day), cp932_file(lines)
    wait_exit(process, how)      the program must end with status 0 after how
"""

import contextlib
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import processes
from .notice_texts import cp932_file  # noqa: F401  (the journeys' e2e.cp932_file)

WAIT_SECONDS = 15.0
POLL_SECONDS = 0.05


# Waiting and commands.
class Failure(Exception):
    pass


def poll(what, probe, timeout=WAIT_SECONDS):
    """Returns probe()'s first true result; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(POLL_SECONDS)


def run(args, env, data=None, check=True):
    """Runs a short command with its output captured; fails on a non-zero exit when check."""
    done = subprocess.run(args, env=env, input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=WAIT_SECONDS)
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(args)} failed: {done.stderr.decode(errors='replace').strip()}")
    return done


def session_env(home, runtime, **more):
    """The plain environment a journey gives its sessions' processes: PATH, HOME, XDG_RUNTIME_DIR,
    LANG=C.UTF-8, and the variables in more."""
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8", **more}


def missing_tools(tools):
    """The tools that are neither on PATH nor an executable path."""
    return [tool for tool in tools if not shutil.which(tool) and not os.access(tool, os.X_OK)]


def skip(what, missing):
    """Says what is missing and returns ctest's skip code."""
    print(f"SKIP: {what} needs {', '.join(missing)} (scripts/lib.sh installs them)")
    return 77


def print_logs(workdir, names):
    """Copies the logs of a failed run to stderr, those that exist."""
    for name in names:
        log = os.path.join(workdir, name)
        if os.path.exists(log):
            with open(log, errors="replace") as text:
                sys.stderr.write(f"--- {name}\n{text.read()}")


def run_journey(name, prefix, body, logs=(), for_user=False):
    """Runs body(workdir) in a fresh work folder and returns the exit code: 0 after "PASS: name",
    1 after "FAIL: name: why" and the logs. for_user: the unprivileged user may pass through it."""
    workdir = os.path.realpath(tempfile.mkdtemp(prefix=prefix))
    if for_user:
        os.chmod(workdir, 0o711)
    try:
        body(workdir)
        print(f"PASS: {name}")
        return 0
    except Failure as failure:
        print(f"FAIL: {name}: {failure}", file=sys.stderr)
        print_logs(workdir, logs)
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


# Ending processes.
def end_processes(processes):
    """Ends the processes a journey started, last started first: SIGTERM, then SIGKILL."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
        try:
            process.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def marked_processes(entry, uid=None):
    """PIDs of the processes with entry ("NAME=value") in their environment, owned by uid if
    given: what a journey's daemons started and left behind (Xwayland, mozc_server, ...)."""
    return processes.marked(entry, uid)


def end_marked_processes(entry, uid=None):
    """Ends marked_processes(entry, uid) by PID: SIGTERM, then SIGKILL for those still there."""
    for wanted in (signal.SIGTERM, signal.SIGKILL):
        for pid in marked_processes(entry, uid):
            try:
                os.kill(pid, wanted)
            except ProcessLookupError:
                pass
        try:
            poll("the journey's helper processes to end", lambda: not marked_processes(entry, uid))
            return
        except Failure:
            continue


def end_user_processes(uid, home):
    """Ends the user's processes that have this home in their environment."""
    end_marked_processes(f"HOME={home}", uid)


def children(parent):
    """(PID, arguments) of each process whose parent is parent."""
    return [(pid, processes.cmdline(pid) or [""]) for pid in processes.children(parent)]


def child_named(parent, name):
    """The PID of parent's child that runs the program name, or None."""
    return next((pid for pid, args in children(parent) if os.path.basename(args[0]) == name), None)


# The unprivileged user.
USER_ID = 65534  # nobody
GROUP_ID = 65534  # nogroup
RUN_AS = ("setpriv", f"--reuid={USER_ID}", f"--regid={GROUP_ID}", "--clear-groups")


def owned_folder(path, mode=0o700):
    """Makes the folder, owned by the user."""
    os.mkdir(path, mode)
    os.chown(path, USER_ID, GROUP_ID)
    return path


def user_copy(program, workdir):
    """A copy of program in workdir/bin, which the user can reach wherever the build folder lies
    (CI's may be under /root); workdir must be run_journey's for_user folder."""
    os.mkdir(os.path.join(workdir, "bin"), 0o755)
    return shutil.copy(program, os.path.join(workdir, "bin", os.path.basename(program)))


# Services.
class Services:
    """Processes a journey runs beside the program, with one log, ended by PID on exit.

    run_as: a command prefix for everything it runs, such as RUN_AS. leftovers: an environment
    entry ("NAME=value") that marks what its processes start on their own and leave behind; those
    are ended too, the ones owned by uid when uid is given."""

    def __init__(self, log_path, env=None, run_as=(), leftovers=None, uid=None):
        self.env = env
        self.run_as = tuple(run_as)
        self.leftovers = leftovers
        self.uid = uid
        self.processes = []
        self.log = open(log_path, "ab")

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def start(self):
        pass

    def __exit__(self, *exc):
        end_processes(self.processes)
        if self.leftovers:
            end_marked_processes(self.leftovers, self.uid)
        self.log.close()

    def spawn(self, args, **popen):
        """Starts a process as run_as in env, its output to the log unless popen says otherwise."""
        popen.setdefault("env", self.env)
        popen.setdefault("stdout", self.log)
        popen.setdefault("stderr", self.log)
        process = subprocess.Popen([*self.run_as, *args], **popen)
        self.processes.append(process)
        return process

    def command(self, *args, data=None, check=True):
        """Runs a short command as run_as in env (see run)."""
        return run([*self.run_as, *args], self.env, data=data, check=check)

    def start_session_bus(self):
        """A private D-Bus session bus at $XDG_RUNTIME_DIR/bus; its address goes into env."""
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                          f"--address=unix:path={self.env['XDG_RUNTIME_DIR']}/bus"], stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        bus.stdout.close()
        if not address:
            raise Failure("dbus-daemon did not print its address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        return address

    def dbus_call(self, dest, path, method, *args, check=False):
        """dbus-send --print-reply on the session bus; args as dbus-send takes them ("string:x")."""
        return self.command("dbus-send", "--session", "--print-reply", f"--dest={dest}", path, method, *args,
                            check=check)

    def on_bus(self, name):
        """Whether the name has an owner on the session bus."""
        done = self.dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              f"string:{name}")
        return b"boolean true" in done.stdout

    def start_accessibility_bus(self):
        """The AT-SPI bus launcher on the session bus, once it gives the accessibility bus's address."""
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        poll("the AT-SPI bus", lambda: self.dbus_call("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.a11y.Bus.GetAddress").returncode == 0)


# X.
X_TOOLS = ("Xvfb", "openbox", "xdotool", "xclip", "xprop", "import", "identify")


class XSession(Services):
    """Xvfb on a display number it picks itself, plus openbox; env is for their clients."""

    def __init__(self, workdir):
        super().__init__(os.path.join(workdir, "x.log"))
        self.workdir = workdir

    def start(self):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "2560x1600x24", "-nolisten", "tcp",
                    "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as display_pipe:
            number = display_pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not report a display number")
        runtime = os.path.join(self.workdir, "runtime")
        os.mkdir(runtime, 0o700)
        # No session bus: without one, libdbus would start a daemon of its own for the X
        # display (autolaunch), which nothing ends. Tests that need a bus start their own.
        self.env = session_env(self.workdir, runtime, DISPLAY=f":{number}",
                               DBUS_SESSION_BUS_ADDRESS=f"unix:path={runtime}/no-bus")
        self.spawn(["openbox"])
        # Windows mapped before the window manager runs are not managed.
        poll("the window manager", lambda: b"window id" in self.x(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False).stdout)

    # X helpers.
    def x(self, *args, data=None, check=True):
        return self.command(*args, data=data, check=check)

    def key(self, *keys):
        self.x("xdotool", "key", "--clearmodifiers", *keys)

    def type(self, text):
        self.x("xdotool", "type", "--clearmodifiers", "--delay", "20", text)

    def click(self, window, point, scale=1):
        self.x("xdotool", "mousemove", "--window", window, str(point[0] * scale), str(point[1] * scale),
               "click", "1")

    def title(self, window):
        out = self.x("xprop", "-id", window, "-notype", "_NET_WM_NAME", check=False).stdout.decode()
        match = re.search(r'= "(.*)"', out)
        return match.group(1) if match else None

    def transient_for(self, window):
        """The window that this one belongs to (WM_TRANSIENT_FOR), as xdotool names windows."""
        out = self.x("xprop", "-id", window, "WM_TRANSIENT_FOR", check=False).stdout.decode()
        match = re.search(r"window id # (0x[0-9a-f]+)", out)
        return str(int(match.group(1), 16)) if match else None

    def stacking(self):
        """The managed windows from bottom to top."""
        out = self.x("xprop", "-root", "_NET_CLIENT_LIST_STACKING", check=False).stdout.decode()
        return [str(int(number, 16)) for number in re.findall(r"0x[0-9a-f]+", out)]

    def window_types(self, window):
        return self.x("xprop", "-id", window, "-notype", "_NET_WM_WINDOW_TYPE", check=False).stdout.decode()

    def has_icon(self, window, size):
        out = self.x("xprop", "-id", window, "_NET_WM_ICON", check=False).stdout.decode()
        return f"Icon ({size} x {size})" in out

    def active_window(self):
        done = self.x("xdotool", "getactivewindow", check=False)
        return done.stdout.decode().strip() if done.returncode == 0 else None

    def clipboard(self, selection="clipboard"):
        done = self.x("xclip", "-o", "-selection", selection, "-t", "UTF8_STRING", check=False)
        return done.stdout.decode() if done.returncode == 0 else None

    def shot(self, window, path):
        self.x("import", "-window", window, path)

    def pixels(self, window, crop):
        done = self.x("import", "-window", window, "-crop", f"{crop[2]}x{crop[3]}+{crop[0]}+{crop[1]}",
                      "+repage", "rgb:-")
        return done.stdout

    def screen_shot(self, path):
        """The whole screen to path, as well as it goes: for a journey that failed."""
        self.x("import", "-window", "root", path, check=False)

    @contextlib.contextmanager
    def shot_on_failure(self, path):
        """Shoots the screen to path when a Failure leaves the block, to see what went wrong."""
        try:
            yield
        except Failure:
            self.screen_shot(path)
            raise


# Japanese through Mozc.
MOZC_ENGINE = "mozc-jp"  # Mozc's engine as IBus names it
MOZC_ROMAJI = "taiikukan"
MOZC_WORD = "体育館"  # what Mozc makes of MOZC_ROMAJI first


def ibus_engine(command):
    """The engine ibus-daemon gives its input contexts; command(*args, check) runs `ibus` as the
    daemon's user, with its home and display, where the daemon's address is."""
    return command("ibus", "engine", check=False).stdout.decode().strip()


def wait_mozc_process(daemon):
    """Waits for ibus-daemon to start Mozc's engine process: keys sent before are not its to see.
    daemon() gives the daemon's PID, or None while there is none yet."""
    def started():
        pid = daemon()
        return pid and child_named(pid, "ibus-engine-mozc")
    poll("ibus-daemon to start the Mozc engine process", started)


def convert_with_mozc(session):
    """With Mozc on in Hiragana: types the romaji, converts it with Space and commits with Return."""
    session.type(MOZC_ROMAJI)
    session.key("space")
    session.key("Return")


# The program's own names and files.
DATE_TITLE = "Kelvoro"
EDITOR_TITLE = "連絡事項表示記入"
CONFIRM_TITLE = "確認"
# A notice the journeys put in place: full-width digits, half-width katakana, an empty line.
NOTICE_LINES = ["朝会は体育館で８時４０分から", "持ち物：上履き、ﾊﾝｶﾁ", "", "Ver 1.0 の説明会 (3F)"]


def application_title(program):
    """Caption of the plain and error boxes: the file name up to its first ".", lower case after the first letter."""
    name = os.path.basename(program).split(".")[0]
    return name[:1] + name[1:].lower()


def today():
    return datetime.date.today()


def notice_name(day):
    return day.strftime("%Y-%m-%d") + ".TXT"


def previous_year(day):
    # The date picker steps the year as QDate::addYears does: 29 February becomes 28 February.
    try:
        return day.replace(year=day.year - 1)
    except ValueError:
        return day.replace(year=day.year - 1, day=28)


def wait_exit(process, how):
    """The program must end after how ("終了 was pressed"), with status 0."""
    try:
        code = process.wait(timeout=WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure(f"the program did not end after {how}")
    if code != 0:
        raise Failure(f"the program ended with exit code {code}")


class Clipboard:
    """Owns the X clipboard with the given text until closed."""

    def __init__(self, session, text):
        self.process = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                        env=session.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.process.stdin.write(text.encode())
        self.process.stdin.close()
        poll("xclip to own the clipboard", lambda: session.clipboard() == text)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


class Program:
    """The program, started as run_as in folder with env, its output to workdir/kelvoro.log;
    killed on close if still running."""

    def __init__(self, program, folder, env, workdir, run_as=()):
        self.box_title = application_title(program)
        self.folder = folder
        self.log_path = os.path.join(workdir, "kelvoro.log")
        self.log = open(self.log_path, "ab")
        self.process = subprocess.Popen([*run_as, program], cwd=folder, env=env, stdout=self.log,
                                        stderr=self.log)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def alive(self):
        """Fails once the program has ended."""
        if self.process.poll() is not None:
            raise Failure(f"the program ended with {self.process.returncode}")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()


# The program under X. Layout points in the client area at scale 1 (the windows' layout tables).
EXIT_BUTTON = (580, 60)  # centre of the date window's 終了
FILE_MENU = (40, 8)      # ファイル in the editor's menu bar


class Kelvoro(Program):
    """The program in an XSession, started in folder; its date window has the focus once made."""

    def __init__(self, session, program, folder, scale=1, home=None, run_as=(), extra_env=None):
        """run_as: a command that runs the program in its place (the same process), such as setpriv."""
        self.session = session
        self.scale = scale
        env = dict(session.env, LANG="ja_JP.UTF-8", QT_QPA_PLATFORM="xcb", HOME=home or session.env["HOME"])
        if scale != 1:
            env["QT_SCALE_FACTOR"] = str(scale)
        env.update(extra_env or {})
        super().__init__(program, folder, env, session.workdir, run_as)
        try:
            self.date_window = self.wait_window(DATE_TITLE)
        except BaseException:
            self.close()
            raise

    def windows(self):
        done = self.session.x("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), check=False)
        return set(done.stdout.decode().split())

    def wait_window(self, title, known=()):
        """A newly shown window of the program with this title, once it has the focus."""
        def probe():
            if self.process.poll() is not None:
                raise Failure(f"the program ended with {self.process.returncode} while waiting for '{title}'")
            for window in self.windows() - set(known):
                if self.session.title(window) == title:
                    return window
            return None
        window = poll(f"window '{title}'", probe)
        poll(f"window '{title}' to get the focus", lambda: self.session.active_window() == window)
        return window

    def wait_gone(self, window, what):
        poll(f"{what} to close", lambda: window not in self.windows())

    def wait_active(self, window, what):
        poll(f"{what} to get the focus back", lambda: self.session.active_window() == window)

    def text_area(self):
        """The focused text area's whole text, by Ctrl+Home, Ctrl+Shift+End and Ctrl+C."""
        self.session.key("ctrl+Home", "ctrl+shift+End", "ctrl+c")
        return self.session.clipboard()

    def wait_clipboard(self, expected, what):
        try:
            poll(what, lambda: self.session.clipboard() == expected)
        except Failure:
            raise Failure(f"{what}: expected {expected!r}, clipboard holds {self.session.clipboard()!r}")

    def press_for_window(self, keys, title):
        """Presses the keys and waits for the new window with this title that they open."""
        known = self.windows()
        self.session.key(*keys)
        return self.wait_window(title, known)

    def open_editor(self):
        """Presses View, which has the focus in the date window; returns the editor."""
        return self.press_for_window(["Return"], EDITOR_TITLE)

    def check_owner(self, window, owner, what, owner_what):
        """The window belongs to owner for the window manager (WM_TRANSIENT_FOR)."""
        found = self.session.transient_for(window)
        if found != owner:
            raise Failure(f"{what} is transient for {found or 'no window'}, not for {owner_what} ({owner})")

    def close_saved_box(self, saved_box, editor, confirmation):
        """OK on the saved box: it and the editor close, the confirmation box is gone with them,
        and the date window has the focus again."""
        self.session.key("Return")
        self.wait_gone(saved_box, "the saved box")
        self.wait_gone(editor, "the editor")
        if confirmation in self.windows():
            raise Failure("the confirmation box is still shown")
        self.wait_active(self.date_window, "the date window")

    def file_exit(self, editor):
        """ファイル > 終了: a click opens the menu, the keyboard picks its one item."""
        known = self.windows()
        self.session.click(editor, FILE_MENU, self.scale)
        poll("the File menu", lambda: any("POPUP_MENU" in self.session.window_types(w)
                                          for w in self.windows() - known))
        self.session.key("Down", "Return")
        self.wait_gone(editor, "the editor")
        self.wait_active(self.date_window, "the date window")

    def pick_previous_year(self):
        """Moves the focus to the date picker, steps its year back and returns to View."""
        self.session.key("Tab", "Down", "shift+Tab")

    def exit_with_button(self):
        self.session.click(self.date_window, EXIT_BUTTON, self.scale)
        wait_exit(self.process, "終了 was pressed")

    def notices(self):
        return sorted(os.listdir(self.folder))


# Screenshots.
def image_info(session, path):
    """Width, height, number of colours and the box holding everything but the border colour."""
    out = session.x("identify", "-format", "%w %h %k %@", path).stdout.decode()
    width, height, colours, box = out.split()
    box_width, box_height, left, top = map(int, re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+)", box).groups())
    return int(width), int(height), int(colours), (left, top, box_width, box_height)


def check_not_blank(session, path, what):
    width, height, colours, box = image_info(session, path)
    if colours < 16 or box[2] < width // 4 or box[3] < height // 4:
        raise Failure(f"the screenshot of {what} looks blank: {colours} colours, content box {box} "
                      f"in {width}x{height}")
    return width, height, box


def save_shot(session, shot_dir, window, name, what):
    """Shoots the window once it has been painted; a window may be mapped a moment before."""
    path = os.path.join(shot_dir, name)
    result = {}

    def painted():
        session.shot(window, path)
        try:
            result["shot"] = check_not_blank(session, path, what)
        except Failure as blank:
            result["blank"] = blank
            return False
        return True

    try:
        poll(f"{what} to be painted", painted)
    except Failure:
        raise result.get("blank") or Failure(f"no screenshot of {what}")
    return result["shot"]
