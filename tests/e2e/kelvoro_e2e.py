#!/usr/bin/env python3
"""Drives Kelvoro as a person would, from outside, in a private X server.

Usage: kelvoro_e2e.py KELVORO SHOT_DIR JOURNEY
       kelvoro_e2e.py INSTALLED_DESKTOP_ENTRY SHOT_DIR desktop_entry

Starts Xvfb on a free display with openbox as window manager, starts the
program in a fresh folder with LANG=ja_JP.UTF-8, and runs one journey with
xdotool (keys and clicks), xclip (clipboard) and ImageMagick (screenshots).
Every wait polls with a deadline; a journey ends by pressing the date
window's Exit button and expects exit code 0.
"""

import datetime
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WAIT_SECONDS = 15.0
POLL_SECONDS = 0.05
CLOCK_SECONDS = 2.0

DATE_TITLE = "Kelvoro"
EDITOR_TITLE = "連絡事項表示記入"
CONFIRM_TITLE = "確認"

# Layout points in the client area at scale 1 (the windows' layout tables).
CLOCK_AREA = (160, 94, 480, 40)  # Label2 of the date window
EDITOR_CLOCK_AREA = (232, 20, 230, 50)  # Label1 of the editor, below the menu bar
EXIT_BUTTON = (580, 60)          # centre of the date window's 終了
FILE_MENU = (40, 8)              # ファイル in the editor's menu bar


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
    done = subprocess.run(args, env=env, input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=WAIT_SECONDS)
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(args)} failed: {done.stderr.decode(errors='replace').strip()}")
    return done


class XSession:
    """Xvfb on a display number it picks itself, plus openbox."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.processes = []
        self.env = None
        self.server_log = None

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.__exit__()
            raise

    def start(self):
        read_end, write_end = os.pipe()
        self.server_log = open(os.path.join(self.workdir, "x.log"), "wb")
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "2560x1600x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=self.server_log, stderr=self.server_log)
        self.processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as display_pipe:
            number = display_pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not report a display number")
        runtime = os.path.join(self.workdir, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": f":{number}",
            "HOME": self.workdir,
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8",
            # No session bus: without one, libdbus would start a daemon of its own for the X
            # display (autolaunch), which nothing ends. Tests that need a bus start their own.
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={runtime}/no-bus",
        }
        self.processes.append(subprocess.Popen(["openbox"], env=self.env, stdout=self.server_log,
                                               stderr=self.server_log))
        # Windows mapped before the window manager runs are not managed.
        poll("the window manager", lambda: b"window id" in run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], self.env, check=False).stdout)
        return self

    def __exit__(self, *exc):
        end_processes(self.processes)
        if self.server_log:
            self.server_log.close()

    # X helpers.
    def x(self, *args, data=None, check=True):
        return run(list(args), self.env, data=data, check=check)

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
        done = run(["import", "-window", window, "-crop", f"{crop[2]}x{crop[3]}+{crop[0]}+{crop[1]}",
                    "+repage", "rgb:-"], self.env)
        return done.stdout


class Clipboard:
    """Owns the X clipboard with the given text until closed."""

    def __init__(self, session, text):
        self.session = session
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


def user_processes(uid, home):
    """PIDs of the user's processes with this home in their environment: what a journey's
    daemons started and left behind (Xwayland, mozc_server, ...)."""
    marker = f"HOME={home}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.stat(f"/proc/{entry}").st_uid != uid:
                continue
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if marker in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def end_user_processes(uid, home):
    """Ends user_processes(uid, home) by PID: SIGTERM, then SIGKILL for those still there."""
    for wanted in (signal.SIGTERM, signal.SIGKILL):
        for pid in user_processes(uid, home):
            try:
                os.kill(pid, wanted)
            except ProcessLookupError:
                pass
        try:
            poll("the journey's helper processes to end", lambda: not user_processes(uid, home))
            return
        except Failure:
            continue


def print_logs(workdir, names):
    """Copies the logs of a failed run to stderr, those that exist."""
    for name in names:
        log = os.path.join(workdir, name)
        if os.path.exists(log):
            with open(log, errors="replace") as text:
                sys.stderr.write(f"--- {name}\n{text.read()}")


def application_title(program):
    """Caption of the plain and error boxes: the file name up to its first ".", lower case after the first letter."""
    name = os.path.basename(program).split(".")[0]
    return name[:1] + name[1:].lower()


class Kelvoro:
    def __init__(self, session, program, folder, scale=1, home=None, run_as=(), extra_env=None):
        """run_as: a command that runs the program in its place (the same process), such as setpriv."""
        self.session = session
        self.box_title = application_title(program)
        self.folder = folder
        self.scale = scale
        env = dict(session.env, LANG="ja_JP.UTF-8", QT_QPA_PLATFORM="xcb", HOME=home or session.env["HOME"])
        if scale != 1:
            env["QT_SCALE_FACTOR"] = str(scale)
        env.update(extra_env or {})
        self.log = open(os.path.join(session.workdir, "kelvoro.log"), "ab")
        self.process = subprocess.Popen([*run_as, program], cwd=folder, env=env, stdout=self.log,
                                        stderr=self.log)
        self.date_window = self.wait_window(DATE_TITLE)

    def windows(self):
        done = self.session.x("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), check=False)
        return set(done.stdout.decode().split())

    def alive(self):
        return self.process.poll() is None

    def wait_window(self, title, known=()):
        """A newly shown window of the program with this title, once it has the focus."""
        def probe():
            if not self.alive():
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
        try:
            code = self.process.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after 終了 was pressed")
        if code != 0:
            raise Failure(f"the program ended with exit code {code}")

    def close(self):
        if self.alive():
            self.process.kill()
            self.process.wait()
        self.log.close()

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


# Notice files.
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


NOTICE_LINES = ["朝会は体育館で８時４０分から", "持ち物：上履き、ﾊﾝｶﾁ", "", "Ver 1.0 の説明会 (3F)"]


def cp932_file(lines):
    return b"".join(line.encode("cp932") + b"\r\n" for line in lines)


# Journeys.
def journey_start_clock(session, kelvoro, shot_dir):
    """The date window appears and its clock changes within two seconds, then again."""
    window = kelvoro.date_window
    for tick in ("first", "second"):
        before = session.pixels(window, CLOCK_AREA)
        poll(f"the {tick} change of the clock", lambda: session.pixels(window, CLOCK_AREA) != before,
             timeout=CLOCK_SECONDS)
    save_shot(session, shot_dir, window, "date-window.png", "the date window")
    if not session.has_icon(window, 48):
        raise Failure("the date window shows no 48x48 icon")


def journey_copy_notice(session, kelvoro, shot_dir):
    """View today's CP932 notice, select it all with the keyboard, copy it to the X clipboard."""
    path = os.path.join(kelvoro.folder, notice_name(today()))
    with open(path, "wb") as notice:
        notice.write(cp932_file(NOTICE_LINES))
    editor = kelvoro.open_editor()
    before = session.pixels(editor, EDITOR_CLOCK_AREA)
    poll("the editor's clock to change", lambda: session.pixels(editor, EDITOR_CLOCK_AREA) != before,
         timeout=CLOCK_SECONDS)
    save_shot(session, shot_dir, editor, "editor-window.png", "the editor")
    if not session.has_icon(editor, 48):
        raise Failure("the editor shows no 48x48 icon")
    session.key("ctrl+Home", "ctrl+shift+End", "ctrl+c")
    kelvoro.wait_clipboard("".join(line + "\n" for line in NOTICE_LINES), "the copied notice")
    kelvoro.file_exit(editor)
    with open(path, "rb") as notice:
        if notice.read() != cp932_file(NOTICE_LINES):
            raise Failure("viewing and copying changed the notice file")


def journey_paste_and_save(session, kelvoro, shot_dir):
    """Paste from the X clipboard, type a line, Tab to 保存, confirm and check the file. The editor
    belongs to the date window and stays above it when that is activated; its boxes belong to it."""
    editor = kelvoro.open_editor()
    kelvoro.check_owner(editor, kelvoro.date_window, "the editor", "the date window")
    clipboard = Clipboard(session, "校庭に集合\n")
    try:
        session.key("ctrl+v")
        session.type("Bring a cap")
    finally:
        clipboard.close()
    # Activating the date window leaves the editor above it, with the focus.
    session.x("xdotool", "windowactivate", kelvoro.date_window, check=False)
    poll("the editor to stay above the date window and keep the focus",
         lambda: session.active_window() == editor and
         session.stacking().index(editor) > session.stacking().index(kelvoro.date_window))
    confirmation = kelvoro.press_for_window(["Tab", "space"], CONFIRM_TITLE)
    kelvoro.check_owner(confirmation, editor, "the confirmation box", "the editor")
    saved_box = kelvoro.press_for_window(["Return"], kelvoro.box_title)
    kelvoro.check_owner(saved_box, editor, "the saved box", "the editor")
    session.key("ctrl+c")
    poll("the saved box's text on the clipboard", lambda: "保存しました！" in (session.clipboard() or ""))
    session.key("Return")
    kelvoro.wait_gone(saved_box, "the saved box")
    kelvoro.wait_gone(editor, "the editor")
    if confirmation in kelvoro.windows():
        raise Failure("the confirmation box is still shown")
    kelvoro.wait_active(kelvoro.date_window, "the date window")
    expected = cp932_file(["校庭に集合", "Bring a cap"])
    path = os.path.join(kelvoro.folder, notice_name(today()))
    if kelvoro.notices() != [notice_name(today())]:
        raise Failure(f"the folder holds {kelvoro.notices()}")
    with open(path, "rb") as notice:
        written = notice.read()
    if written != expected:
        raise Failure(f"the saved notice holds {written!r}, expected {expected!r}")


def journey_view_without_file(session, kelvoro, shot_dir):
    """View last year's date, which has no file, then ファイル > 終了 writes nothing."""
    kelvoro.pick_previous_year()
    editor = kelvoro.open_editor()
    # Memo1 -> 保存 -> the date field; Ctrl+Insert copies the date field's text.
    session.key("Tab", "Tab", "ctrl+Insert")
    kelvoro.wait_clipboard("設定日：" + previous_year(today()).strftime("%Y/%m/%d"), "the editor's date field")
    kelvoro.file_exit(editor)
    if kelvoro.notices():
        raise Failure(f"ファイル > 終了 wrote {kelvoro.notices()}")


def journey_directory_error(session, kelvoro, shot_dir):
    """A directory named as today's notice: the error box, then the date window still works."""
    name = notice_name(today())
    os.mkdir(os.path.join(kelvoro.folder, name))
    error_box = kelvoro.press_for_window(["Return"], kelvoro.box_title)
    kelvoro.check_owner(error_box, kelvoro.date_window, "View's error box", "the date window")
    # A message box copies its title, text and buttons with Ctrl+C.
    session.key("ctrl+c")
    message = f"ﾌｧｲﾙ {os.path.join(kelvoro.folder, name)} は開けません."
    poll(f"the error box text {message!r} on the clipboard", lambda: message in (session.clipboard() or ""))
    session.key("Return")
    kelvoro.wait_gone(error_box, "the error box")
    kelvoro.wait_active(kelvoro.date_window, "the date window")
    # Still usable: View for another date opens one editor, and only one.
    kelvoro.pick_previous_year()
    known = kelvoro.windows()
    editor = kelvoro.open_editor()
    editors = [w for w in kelvoro.windows() if session.title(w) == EDITOR_TITLE]
    if editors != [editor] or known - kelvoro.windows():
        raise Failure(f"expected one editor after the failed View, found {editors}")
    kelvoro.file_exit(editor)
    if kelvoro.notices() != [name]:
        raise Failure(f"the folder holds {kelvoro.notices()}")


def journey_exit_button(session, kelvoro, shot_dir):
    """終了 alone: nothing but the exit code is checked, by the common ending."""
    if kelvoro.notices():
        raise Failure(f"starting wrote {kelvoro.notices()}")


def window_rect(session, window):
    """The window's left, top, width and height on the screen."""
    out = session.x("xdotool", "getwindowgeometry", "--shell", window).stdout.decode()
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def journey_calendar(session, kelvoro, shot_dir):
    """F4 drops down the picker's calendar, with this month's notices in bold (saved after the
    program started), Esc closes it; Alt+Down, Right and Enter pick tomorrow, which View then opens."""
    day = today()
    for number in sorted({3, 8, 14, 17, 22, day.day}):
        with open(os.path.join(kelvoro.folder, notice_name(day.replace(day=number))), "wb") as notice:
            notice.write(cp932_file(NOTICE_LINES[:1]))
    # The picture shows the clock, not its "Label2" before the first tick.
    before = session.pixels(kelvoro.date_window, CLOCK_AREA)
    poll("the clock's first tick", lambda: session.pixels(kelvoro.date_window, CLOCK_AREA) != before,
         timeout=CLOCK_SECONDS)
    session.key("Tab")  # View -> the date picker
    known = kelvoro.windows()
    session.key("F4")
    popup = poll("the calendar to drop down", lambda: next(iter(kelvoro.windows() - known), None))
    # The picker's window with the calendar over it, as the screen shows them.
    save_shot(session, shot_dir, popup, "calendar-popup.png", "the calendar")
    left, top, width, height = window_rect(session, kelvoro.date_window)
    p_left, p_top, p_width, p_height = window_rect(session, popup)
    right, bottom = max(left + width, p_left + p_width), max(top + height, p_top + p_height)
    crop = (left, top, right - left, min(bottom, p_top + p_height + 24) - top)
    path = os.path.join(shot_dir, "calendar.png")
    session.x("import", "-window", "root", "-crop", f"{crop[2]}x{crop[3]}+{crop[0]}+{crop[1]}", "+repage", path)
    check_not_blank(session, path, "the date window with its calendar")
    session.key("Escape")
    kelvoro.wait_gone(popup, "the calendar")
    kelvoro.wait_active(kelvoro.date_window, "the date window")

    known = kelvoro.windows()
    session.key("alt+Down")
    popup = poll("the calendar to drop down again", lambda: next(iter(kelvoro.windows() - known), None))
    session.key("Right", "Return")
    kelvoro.wait_gone(popup, "the calendar")
    session.key("shift+Tab")  # back to View
    editor = kelvoro.open_editor()
    session.key("Tab", "Tab", "ctrl+Insert")
    tomorrow = day + datetime.timedelta(days=1)
    kelvoro.wait_clipboard("設定日：" + tomorrow.strftime("%Y/%m/%d"), "the editor's date field")
    kelvoro.file_exit(editor)


JOURNEYS = {
    "start_clock": journey_start_clock,
    "copy_notice": journey_copy_notice,
    "paste_and_save": journey_paste_and_save,
    "view_without_file": journey_view_without_file,
    "directory_error": journey_directory_error,
    "exit_button": journey_exit_button,
    "calendar": journey_calendar,
}


def shoot_both_windows(session, program, workdir, scale):
    """Date window and editor at one scale: their sizes and content boxes."""
    folder = os.path.join(workdir, f"scale{scale}")
    os.mkdir(folder)
    kelvoro = Kelvoro(session, program, folder, scale)
    try:
        date_shot = save_shot(session, workdir, kelvoro.date_window, f"date-{scale}.png", "the date window")
        editor = kelvoro.open_editor()
        editor_shot = save_shot(session, workdir, editor, f"editor-{scale}.png", "the editor")
        kelvoro.file_exit(editor)
        kelvoro.exit_with_button()
    finally:
        kelvoro.close()
    return {"date window": date_shot, "editor": editor_shot}


def density(session, program, workdir):
    """With QT_SCALE_FACTOR=2 both windows and what they hold are twice as large."""
    normal = shoot_both_windows(session, program, workdir, 1)
    double = shoot_both_windows(session, program, workdir, 2)
    for what in normal:
        width, height, box = normal[what]
        width2, height2, box2 = double[what]
        if (width2, height2) != (2 * width, 2 * height):
            raise Failure(f"the {what} is {width2}x{height2} at scale 2, {width}x{height} at scale 1")
        # Text is hinted at each size, so the content may differ by a few pixels.
        for name, one, two in zip(("left", "top", "width", "height"), box, box2):
            if abs(two - 2 * one) > 6:
                raise Failure(f"the {what}'s content {name} is {two} at scale 2, {one} at scale 1")


def desktop_entry(session, entry, workdir):
    """The installed desktop entry's command starts the program in ~/今日の連絡."""
    with open(entry, encoding="utf-8") as text:
        command = next(line.split("=", 1)[1] for line in text if line.startswith("Exec="))
    launcher = shlex.split(command)[0]
    home = os.path.join(workdir, "home")
    os.mkdir(home)
    folder = os.path.join(home, "今日の連絡")
    kelvoro = Kelvoro(session, launcher, home, home=home)
    try:
        started_in = os.readlink(f"/proc/{kelvoro.process.pid}/cwd")
        if started_in != folder:
            raise Failure(f"the desktop entry started the program in {started_in}, not {folder}")
        program = os.readlink(f"/proc/{kelvoro.process.pid}/exe")
        if os.path.basename(program) != "kelvoro":
            raise Failure(f"the desktop entry's process runs {program}")
        kelvoro.exit_with_button()
    finally:
        kelvoro.close()


def main():
    special = ("density", "desktop_entry")
    if len(sys.argv) != 4 or (sys.argv[3] not in JOURNEYS and sys.argv[3] not in special):
        print(__doc__.strip(), "\nJourneys:", ", ".join(list(JOURNEYS) + list(special)), file=sys.stderr)
        return 2
    program, shot_dir, journey = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    missing = [tool for tool in ("Xvfb", "openbox", "xdotool", "xclip", "xprop", "import", "identify")
               if not shutil.which(tool)]
    if missing:
        print(f"SKIP: the end-to-end tests need {', '.join(missing)} (scripts/lib.sh installs them)")
        return 77
    os.makedirs(shot_dir, exist_ok=True)
    workdir = os.path.realpath(tempfile.mkdtemp(prefix="kelvoro-e2e-"))
    try:
        with XSession(workdir) as session:
            if journey == "density":
                density(session, program, workdir)
            elif journey == "desktop_entry":
                desktop_entry(session, program, workdir)
            else:
                folder = os.path.join(workdir, "notices")
                os.mkdir(folder)
                kelvoro = Kelvoro(session, program, folder)
                try:
                    JOURNEYS[journey](session, kelvoro, shot_dir)
                    kelvoro.exit_with_button()
                except Failure:
                    # The screen as it was, to see what went wrong.
                    session.x("import", "-window", "root", os.path.join(shot_dir, f"failed-{journey}.png"),
                              check=False)
                    raise
                finally:
                    kelvoro.close()
        print(f"PASS: {journey}")
        return 0
    except Failure as failure:
        print(f"FAIL: {journey}: {failure}", file=sys.stderr)
        print_logs(workdir, ("kelvoro.log", "x.log"))
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
