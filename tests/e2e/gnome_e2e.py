#!/usr/bin/env python3
"""Drives Kelvoro under GNOME Shell, on an X11 session and on a Wayland one.

Usage: gnome_e2e.py KELVORO SHOT_DIR x11|wayland

x11: gnome-shell --x11 on Xvfb. wayland: gnome-shell --wayland --headless with
one virtual monitor; the program is started as a GNOME Wayland session starts
it (XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY, the Shell's Xwayland in DISPLAY,
no QT_QPA_PLATFORM), and must choose X11 by itself, so that it runs through
Xwayland with mutter's own title bars; it is driven through that Xwayland.

The Shell runs as the unprivileged user nobody, in a private mount namespace
where a tmpfs hides /run/systemd (so GNOME does without logind), with a private
system bus and a private session bus, neither of which starts services. GNOME's
defaults apply (XDG_CURRENT_DESKTOP=GNOME), among them mutter's
attach-modal-dialogs=true, but for the user's input sources, which a keyfile
holds (GSETTINGS_BACKEND=keyfile) as Debian's ibus-mozc sets them up for a
Japanese user: Mozc, then the Japanese keyboard. The Shell starts ibus-daemon
itself, as it does where no systemd user unit runs IBus, is its panel and makes
Mozc its engine; the program gets QT_IM_MODULE=ibus, as in a GNOME session with
IBus, and finds the daemon through the address file the daemon wrote for the
display. Windows are
read and driven through X (xprop, xwininfo, xdotool, xclip); pictures come from
org.gnome.Shell.Screenshot.

The journey: the date window; View (Return) opens one editor, which belongs to
the date window yet is not attached to it by mutter: it has a frame and title
bar of its own, moves on its own, stays put when the date window moves, and
stays above the date window when that is activated; 体育館, Return and
"Bring a cap" typed, then Return, 半角/全角 (Mozc on) and "taiikukan", Space and
Return through Mozc: the editor must hold 体育館 on the third line; Save: its
確認 box (はい) and the saved box (保存しました！) belong to the editor; the notice
on disk is exactly 91 CC 88 E7 8A D9 0D 0A "Bring a cap" 0D 0A 91 CC 88 E7 8A D9
0D 0A; 終了 ends the program with status 0. Each window is shot with its
frame. Exits 77 when gnome-shell or another tool is missing, or without root.
"""

import ctypes
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import desktop as e2e  # noqa: E402
from support.desktop import RUN_AS, USER_ID, Failure, owned_folder, poll  # noqa: E402

SCREEN = (1280, 1024)
START_SECONDS = 60.0  # the Shell's start, on a busy machine
TYPED_LINES = ["体育館", "Bring a cap"]  # typed as they are; then Mozc's word on a line of its own
SAVED_BYTES = (bytes.fromhex("91 CC 88 E7 8A D9 0D 0A") + b"Bring a cap\r\n"
               + bytes.fromhex("91 CC 88 E7 8A D9 0D 0A"))
# The user's input sources, as Debian's ibus-mozc sets them up for a Japanese GNOME user.
INPUT_SOURCES = f"[('ibus', '{e2e.MOZC_ENGINE}'), ('xkb', 'jp')]"
UNICODE_KEYSYM = 0x1000000  # plus a code point: the keysym of that character
ZENKAKU_HANKAKU = 0xFF2A  # the keysym of 半角/全角, which turns Mozc on
EDITOR_SETTLE_SECONDS = 0.5  # View's pressed look lasts 100 ms; a second editor would come within it
MOVE_BY = 40  # pixels a window is asked to move by, to see whether it moves on its own
TITLE_BAR_LEAST = 20  # frame pixels above a window with a title bar
CLOCK_AREA = (160, 94, 480, 40)  # the date window's clock, in its inside (its layout table)
SAVE_AREA = (722, 20, 101, 53)  # around 保存 below the editor's menu bar, in its inside (its layout table)
CLOCK_SECONDS = 5.0  # a tick each second; the pictures take their time on a busy machine

# A bus that starts no services (the Shell asks for many: volume monitors, the calendar,
# the accessibility bus; none is needed here) and that root, which drives the journey,
# may use besides its owner.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

CLONE_NEWNS = 0x00020000


class Keymap:
    """The X server's key map through libX11, to give characters keys of their own.

    xdotool types a character that has no key by mapping a spare keycode to it for a moment;
    a client that reads the new map after the key has been mapped to the next character gets
    the wrong one (or none), and under mutter that happens often. Keys mapped before the
    program starts are in the map it reads at start, and xdotool then uses them as they are."""

    def __init__(self, env):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int)]
        self.x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        self.x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                               ctypes.POINTER(ctypes.c_int)]
        self.x.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                  ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # libX11 finds the display's cookie through XAUTHORITY in this process's environment.
        if "XAUTHORITY" in env:
            os.environ["XAUTHORITY"] = env["XAUTHORITY"]
        self.display = self.x.XOpenDisplay(env["DISPLAY"].encode())
        if not self.display:
            raise Failure(f"cannot open X display {env['DISPLAY']}")

    def close(self):
        self.x.XCloseDisplay(self.display)

    def table(self):
        """Keycode -> its keysyms, and the number of keysyms per keycode."""
        low, high, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        self.x.XDisplayKeycodes(self.display, low, high)
        count = high.value - low.value + 1
        syms = self.x.XGetKeyboardMapping(self.display, low.value, count, per)
        table = {low.value + code: [syms[code * per.value + column] for column in range(per.value)]
                 for code in range(count)}
        self.x.XFree(syms)
        return table, per.value

    def unmapped(self, keysyms):
        """The keysyms that no key has."""
        table, _ = self.table()
        mapped = {sym for syms in table.values() for sym in syms}
        return [sym for sym in dict.fromkeys(keysyms) if sym not in mapped]

    def missing(self, text):
        """The characters of text that have no key."""
        return [chr(sym - UNICODE_KEYSYM) for sym in self.unmapped(character_keysyms(text))]

    def map_keys(self, text, keysyms=()):
        """Maps each non-ASCII character of text, and each of the keysyms, that has no key to a
        spare keycode, in every column."""
        table, per = self.table()
        spare = [code for code, syms in sorted(table.items(), reverse=True) if not any(syms)]
        needed = self.unmapped([*character_keysyms(text), *keysyms])
        if len(needed) > len(spare):
            raise Failure(f"the key map has {len(spare)} spare keycodes for {len(needed)} keys")
        for code, sym in zip(spare, needed):
            self.x.XChangeKeyboardMapping(self.display, code, per, (ctypes.c_ulong * per)(*[sym] * per), 1)
        self.x.XSync(self.display, 0)


def character_keysyms(text):
    """The keysyms of text's non-ASCII characters."""
    return [UNICODE_KEYSYM + ord(character) for character in text if not character.isascii()]


def private_mounts():
    """Gives this process, and all it starts, mounts of its own, with a tmpfs over /run/systemd:
    where that holds seats, GNOME looks for logind, which the journey does without."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        raise Failure(f"unshare(CLONE_NEWNS) failed: {os.strerror(ctypes.get_errno())}")
    # Nothing mounted from here on reaches the rest of the machine.
    e2e.run(["mount", "--make-rprivate", "/"], None)
    if os.path.isdir("/run/systemd"):
        e2e.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run/systemd"], None)


class Shell(e2e.XSession):
    """GNOME Shell as the user, with its buses and X server (Xvfb, or its own Xwayland).

    The X helpers (x, key, type, title, transient_for, stacking, active_window) are XSession's;
    they run as root with the session's DISPLAY and XAUTHORITY."""

    def __init__(self, workdir, home, mode):
        # Not XSession's own set-up (Xvfb with openbox): the same helpers on the Shell's display.
        # What the Shell starts and may leave behind (Xwayland, ibus-daemon) has this home.
        e2e.Services.__init__(self, os.path.join(workdir, "shell.log"), leftovers=f"HOME={home}", uid=USER_ID)
        self.workdir = workdir
        self.home = home
        self.mode = mode
        self.runtime = owned_folder(os.path.join(home, "runtime"))
        self.env = e2e.session_env(home, self.runtime, XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE=mode,
                                   GSETTINGS_BACKEND="keyfile")
        self.screenshots = None

    def start(self):
        # The Shell's first start tells, in a banner over the windows, that the screen cannot be
        # locked without GDM, unless this file says it was told before.
        data = self.home
        for part in (".local", "share", "gnome-shell"):
            data = owned_folder(os.path.join(data, part))
        with open(os.path.join(data, "lock-warning-shown"), "w"):
            pass
        # The user's settings, where the keyfile backend reads them: the input sources.
        settings = self.home
        for part in (".config", "glib-2.0", "settings"):
            settings = owned_folder(os.path.join(settings, part))
        keyfile = os.path.join(settings, "keyfile")
        with open(keyfile, "w") as text:
            text.write(f"[org/gnome/desktop/input-sources]\nsources={INPUT_SOURCES}\n")
        os.chown(keyfile, USER_ID, e2e.GROUP_ID)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.start_bus("system")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.start_bus("session")
        if self.mode == "x11":
            self.start_xvfb()
            shell = self.spawn([*RUN_AS, "gnome-shell", "--x11"])
        else:
            shell = self.spawn([*RUN_AS, "gnome-shell", "--wayland", "--headless", "--virtual-monitor",
                                f"{SCREEN[0]}x{SCREEN[1]}"])

        def started():
            if shell.poll() is not None:
                raise Failure(f"gnome-shell ended with {shell.returncode}")
            # The Shell shows its overview as the last step of starting, then logs this.
            return b"GNOME Shell started at" in self.read_log()
        poll("GNOME Shell to start", started, timeout=START_SECONDS)
        if self.mode == "wayland":
            self.find_xwayland(shell)
        poll("the window manager", lambda: b"window id" in self.x(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False).stdout)
        # The journey wants the desktop, not the overview.
        poll("the overview to close", self.leave_overview)
        self.screenshots = Screenshots(self.env["DBUS_SESSION_BUS_ADDRESS"])

    def __exit__(self, *exc):
        if self.screenshots:
            self.screenshots.close()
        super().__exit__(*exc)

    def start_bus(self, kind):
        """A private bus of this kind (system or session) as the user; returns its address.
        Not Services.start_session_bus: that bus would start the services the Shell asks for."""
        socket = os.path.join(self.runtime, f"{kind}-bus")
        config = os.path.join(self.home, f"{kind}-bus.conf")
        with open(config, "w") as text:
            text.write(BUS_CONFIG.format(kind=kind, socket=socket))
        bus = self.spawn([*RUN_AS, "dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile"])

        def listening():
            if bus.poll() is not None:
                raise Failure(f"the {kind} bus ended with {bus.returncode}")
            return os.path.exists(socket)
        poll(f"the {kind} bus", listening)
        return f"unix:path={socket}"

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        self.spawn([*RUN_AS, "Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                    "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as display_pipe:
            number = display_pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not report a display number")
        self.env["DISPLAY"] = f":{number}"

    def find_xwayland(self, shell):
        """The Shell's Xwayland, its child: its display and the auth file mutter wrote for it;
        and the Shell's Wayland socket."""
        def xwayland():
            return next((args for _, args in e2e.children(shell.pid)
                         if os.path.basename(args[0]) == "Xwayland" and "-auth" in args), None)
        args = poll("the Shell's Xwayland", xwayland)
        self.env["DISPLAY"] = next(arg for arg in args if arg.startswith(":"))
        self.env["XAUTHORITY"] = args[args.index("-auth") + 1]
        sockets = [name for name in os.listdir(self.runtime) if name.startswith("wayland-")
                   and not name.endswith(".lock")]
        if not sockets:
            raise Failure("the Shell has no Wayland socket")
        self.env["WAYLAND_DISPLAY"] = sockets[0]

    # IBus, which the Shell starts.
    def user_command(self, *args, check=True):
        """A short command as the user, in the session's environment."""
        return e2e.run([*RUN_AS, *args], self.env, check=check)

    def ibus_daemon(self):
        """The PID of the ibus-daemon that the session's clients reach: the one its address file
        for the display names (the Wayland one where there is one, as IBus and Qt look for it)."""
        display = self.env.get("WAYLAND_DISPLAY") or self.env["DISPLAY"].lstrip(":").split(".")[0]
        folder = os.path.join(self.home, ".config", "ibus", "bus")
        try:
            names = [name for name in os.listdir(folder) if name.endswith(f"-unix-{display}")]
            with open(os.path.join(folder, names[0])) as address:
                pid = int(re.search(r"^IBUS_DAEMON_PID=(\d+)$", address.read(), re.M).group(1))
        except (OSError, IndexError, AttributeError):
            return None
        return pid if os.path.exists(f"/proc/{pid}") else None

    def wait_mozc(self):
        """Waits for the Shell to make Mozc, the first input source, IBus's engine, and for Mozc's
        engine process; returns the daemon's arguments."""
        poll("GNOME Shell to make Mozc the IBus engine",
             lambda: e2e.ibus_engine(self.user_command) == e2e.MOZC_ENGINE, timeout=START_SECONDS)
        e2e.wait_mozc_process(self.ibus_daemon)
        with open(f"/proc/{self.ibus_daemon()}/cmdline", "rb") as cmdline:
            return cmdline.read().decode(errors="replace").split("\0")[:-1]

    def read_log(self):
        self.log.flush()
        with open(self.log.name, "rb") as log:
            return log.read()

    def leave_overview(self):
        """Asks the Shell to hide its overview; true once it says it is hidden."""
        self.dbus_call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties.Set",
                       "string:org.gnome.Shell", "string:OverviewActive", "variant:boolean:false")
        done = self.dbus_call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties.Get",
                              "string:org.gnome.Shell", "string:OverviewActive")
        return done.returncode == 0 and b"boolean false" in done.stdout

    # Windows as mutter manages them.
    def prop(self, window, name):
        return self.x("xprop", "-id", window, "-notype", name, check=False).stdout.decode()

    def frame_extents(self, window):
        """Left, right, top and bottom of the frame mutter drew around the window."""
        match = re.search(r"= (\d+), (\d+), (\d+), (\d+)", self.prop(window, "_NET_FRAME_EXTENTS"))
        return tuple(map(int, match.groups())) if match else None

    def frame(self, window):
        """The X window that holds this one on the root (mutter's frame), or None."""
        out = self.x("xwininfo", "-tree", "-id", window).stdout.decode()
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1)
        root = re.search(r"Root window id: (0x[0-9a-f]+)", out).group(1)
        return None if parent == root else str(int(parent, 16))

    def geometry(self, window):
        """The window's inside: left, top, width, height on the screen."""
        out = self.x("xwininfo", "-id", window).stdout.decode()
        return tuple(int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
                     for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def frame_rect(self, window):
        """The window with its frame, on the screen."""
        x, y, width, height = self.geometry(window)
        left, right, top, bottom = self.frame_extents(window) or (0, 0, 0, 0)
        return (x - left, y - top, width + left + right, height + top + bottom)

    # Pictures, as the Shell composes the screen.
    def picture(self, path, rect=None, what="the screen"):
        """The screen, or the part inside rect, to path as PNG; a part must not be blank."""
        inside = os.path.join(self.runtime, "shot.png")  # where the Shell, as the user, may write
        if os.path.exists(inside):
            os.unlink(inside)
        self.screenshots.take(inside, rect)
        if rect:
            e2e.check_not_blank(self, inside, what)
        shutil.copy(inside, path)

    def pixels(self, window, part):
        """What the Shell shows of a part (left, top, width, height) of the window's inside, as PNG bytes."""
        x, y = self.geometry(window)[:2]
        inside = os.path.join(self.runtime, "part.png")
        if os.path.exists(inside):
            os.unlink(inside)
        self.screenshots.take(inside, (x + part[0], y + part[1], part[2], part[3]))
        with open(inside, "rb") as png:
            return png.read()

    def window_picture(self, window, path, what):
        """The window with its frame, once the Shell shows it painted."""
        blank = {}

        def painted():
            try:
                self.picture(path, self.frame_rect(window), what)
                return True
            except Failure as failure:
                blank["why"] = failure
                return False
        try:
            poll(f"{what} to be painted", painted)
        except Failure:
            raise blank.get("why") or Failure(f"no picture of {what}")

    def screen_shot(self, path):
        """The whole screen, as well as it goes: for a journey that failed."""
        try:
            if self.screenshots:
                self.picture(path)
        except (Failure, OSError):
            pass


class Screenshots:
    """org.gnome.Shell.Screenshot on the session bus. The Shell takes pictures only for a few
    callers, known by their bus names: this connection owns one of them, org.gnome.Screenshot."""

    def __init__(self, address):
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.connection = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        owner = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          "(su)", ("org.gnome.Screenshot", 4))  # DBUS_NAME_FLAG_DO_NOT_QUEUE
        if owner != (1,):  # the primary owner
            raise Failure(f"could not own org.gnome.Screenshot on the session bus ({owner})")

    def call(self, name, path, interface, method, signature, args):
        return self.connection.call_sync(name, path, interface, method, self.GLib.Variant(signature, args), None,
                                         self.Gio.DBusCallFlags.NONE, int(e2e.WAIT_SECONDS * 1000), None).unpack()

    def take(self, path, rect=None):
        """The screen, or the area rect (x, y, width, height), to path."""
        target = ("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot")

        def taken():
            try:
                if rect:
                    return self.call(*target, "ScreenshotArea", "(iiiibs)", (*rect, False, path))[0]
                return self.call(*target, "Screenshot", "(bbs)", (False, False, path))[0]
            except self.GLib.Error as error:
                # The Shell learns who owns the name a moment after it changes.
                if "AccessDenied" in str(error):
                    return False
                raise Failure(f"GNOME Shell's screenshot failed: {error}")
        poll("GNOME Shell to take a screenshot", taken)

    def close(self):
        self.connection.close_sync(None)


class Program(e2e.Kelvoro):
    """The program as the session starts it, as the user: no QT_QPA_PLATFORM, it chooses.
    Driven through X as e2e.Kelvoro drives it, on the Shell's display."""

    def __init__(self, shell, program, folder):
        # Not Kelvoro's own start, which asks Qt for xcb and waits for the date window.
        self.session = shell
        self.scale = 1
        # QT_IM_MODULE as a GNOME session with IBus gives its programs.
        e2e.Program.__init__(self, program, folder, dict(shell.env, LANG="ja_JP.UTF-8", QT_IM_MODULE="ibus"),
                             shell.workdir, RUN_AS)

    def platform(self):
        """The Qt platform plugin that the program loaded (xcb, wayland-generic...), from its memory map:
        its code, mapped executable. Qt also maps every plugin's file for a moment to read its metadata."""
        self.alive()
        try:
            with open(f"/proc/{self.process.pid}/maps") as maps:
                found = re.search(r"^\S+ r-xp .*/platforms/libq([\w-]+)\.so$", maps.read(), re.M)
        except OSError:
            return None
        return found and found.group(1)


def describe(shell, mode, window, what):
    """Prints how mutter manages the window: its frame, place, owner and state."""
    print(f"{mode}: {what}: X window {window} {shell.title(window)!r}, frame {shell.frame(window)} with extents "
          f"(left, right, top, bottom) {shell.frame_extents(window)}, inside {shell.geometry(window)}, "
          f"transient for {shell.transient_for(window)}, {shell.prop(window, '_NET_WM_WINDOW_TYPE').strip()}, "
          f"{shell.prop(window, '_NET_WM_STATE').strip()}")


def check_title_bar(shell, window, what, others=()):
    """The window has a frame of its own, not shared with others, with a title bar above it."""
    extents = shell.frame_extents(window)
    if not extents or extents[2] < TITLE_BAR_LEAST:
        raise Failure(f"the {what} has no title bar of its own: frame extents {extents}")
    frame = shell.frame(window)
    if frame is None or frame in {shell.frame(other) for other in others}:
        raise Failure(f"the {what} has no frame of its own")


def position(shell, window):
    return shell.geometry(window)[:2]


def check_not_attached(shell, editor, date):
    """mutter attaches a modal dialog to the window it belongs to (attach-modal-dialogs): the
    dialog then moves with that window, and cannot be moved on its own. The editor must move on
    its own, and stay where it is when the date window moves."""
    start = position(shell, editor)
    left, top = shell.frame_rect(editor)[:2]
    shell.x("xdotool", "windowmove", editor, str(left + MOVE_BY), str(top + MOVE_BY))
    try:
        poll("the editor to move", lambda: position(shell, editor) != start)
    except Failure:
        raise Failure("mutter attached the editor to the date window: it cannot be moved on its own")
    moved = position(shell, editor)
    date_start = position(shell, date)
    left, top = shell.frame_rect(date)[:2]
    shell.x("xdotool", "windowmove", date, str(left + MOVE_BY), str(top + MOVE_BY))
    poll("the date window to move", lambda: position(shell, date) != date_start)
    if position(shell, editor) != moved:
        raise Failure("mutter attached the editor to the date window: it moved with the date window")
    return start, moved


def open_editor(shell, program):
    """Presses View, which has the focus in the date window: one editor opens and gets the focus."""
    known = program.windows()
    shell.key("Return")

    def opened():
        program.alive()
        active = shell.active_window()
        return active if active not in known and shell.title(active) == e2e.EDITOR_TITLE else None
    editor = poll("the editor to open and get the focus", opened)
    # A second one would come within View's 100 ms pressed look.
    time.sleep(EDITOR_SETTLE_SECONDS)
    editors = sorted(window for window in program.windows() - known if shell.title(window) == e2e.EDITOR_TITLE)
    if editors != [editor]:
        raise Failure(f"one press of Return on 閲覧 opened {len(editors)} editors {editors}")
    return editor


def with_keys(text, keymap):
    """The text, once every character of it has a key of its own (see Keymap)."""
    missing = keymap.missing(text)
    if missing:
        raise Failure(f"the key map lost the keys of {''.join(missing)}")
    return text


def journey(shell, program, folder, shot_dir, mode, keymap):
    chosen = poll("the program to load a Qt platform plugin", program.platform)
    print(f"{mode}: the program runs on Qt's {chosen} platform")
    if chosen != "xcb":
        through = ", through the Shell's Xwayland" if mode == "wayland" else ""
        raise Failure(f"the program chose Qt's {chosen} platform, not xcb (X11{through})")

    date = program.date_window = program.wait_window(e2e.DATE_TITLE)
    describe(shell, mode, date, "date window")
    check_title_bar(shell, date, "date window")
    # The picture shows the time, not the clock's name before its first tick.
    before = shell.pixels(date, CLOCK_AREA)
    poll("the clock's first tick", lambda: shell.pixels(date, CLOCK_AREA) != before, timeout=CLOCK_SECONDS)
    shell.window_picture(date, os.path.join(shot_dir, f"gnome-{mode}-date-window.png"), "the date window")

    editor = open_editor(shell, program)
    describe(shell, mode, editor, "editor")
    program.check_owner(editor, date, "the editor", "the date window")
    check_title_bar(shell, editor, "editor", [date])
    start, moved = check_not_attached(shell, editor, date)
    print(f"{mode}: the editor is not attached: it moved on its own from {start} to {moved}, and stayed "
          f"there when the date window moved")
    shell.x("xdotool", "windowactivate", editor, check=False)
    poll("the editor to have the focus", lambda: shell.active_window() == editor)
    shell.type(with_keys(TYPED_LINES[0], keymap))
    shell.key("Return")
    shell.type(TYPED_LINES[1])
    shell.key("Return")
    # Mozc starts in direct input; 半角/全角 turns it on.
    if keymap.unmapped([ZENKAKU_HANKAKU]):
        raise Failure("the key map lost the key of 半角/全角")
    shell.key("Zenkaku_Hankaku")
    e2e.convert_with_mozc(shell)
    # The new notice's text area had one empty line, which stays below what was typed.
    expected = "\n".join([*TYPED_LINES, e2e.MOZC_WORD, ""])
    try:
        poll("Mozc's word in the editor", lambda: program.text_area() == expected)
    except Failure:
        raise Failure(f"the editor holds {shell.clipboard()!r}, expected {expected!r}")
    shell.key("ctrl+End")
    print(f"{mode}: typed through Mozc: the editor holds {expected!r}")
    shell.window_picture(editor, os.path.join(shot_dir, f"gnome-{mode}-ibus.png"), "the editor with Mozc's word")

    # Activating the date window leaves the editor above it.
    shell.x("xdotool", "windowactivate", date, check=False)
    poll("the editor to stay above the date window", lambda: shell.active_window() in (date, editor) and
         shell.stacking().index(editor) > shell.stacking().index(date))
    active = {date: "the date window", editor: "the editor"}[shell.active_window()]
    print(f"{mode}: the date window activated: {active} has the focus, the editor stays above it")
    shell.picture(os.path.join(shot_dir, f"gnome-{mode}-screen.png"))
    shell.x("xdotool", "windowactivate", editor, check=False)
    poll("the editor to get the focus back", lambda: shell.active_window() == editor)
    shell.window_picture(editor, os.path.join(shot_dir, f"gnome-{mode}-editor.png"), "the editor")

    # 保存 (Tab from the text), 確認 -> はい, the saved box -> OK. The text area's keys wait for
    # IBus, others do not: Space waits for Tab to move the focus to 保存, or it could go to Mozc,
    # or its press reach 保存 after its release.
    before = shell.pixels(editor, SAVE_AREA)
    shell.key("Tab")
    poll("保存 to show the focus", lambda: shell.pixels(editor, SAVE_AREA) != before)
    confirmation = program.press_for_window(["space"], e2e.CONFIRM_TITLE)
    describe(shell, mode, confirmation, "confirmation box")
    program.check_owner(confirmation, editor, "the confirmation box", "the editor")
    shell.window_picture(confirmation, os.path.join(shot_dir, f"gnome-{mode}-confirm.png"), "the confirmation box")
    saved = program.press_for_window(["Return"], program.box_title)
    describe(shell, mode, saved, "saved box")
    program.check_owner(saved, editor, "the saved box", "the editor")
    # A message box copies its title, text and buttons with Ctrl+C.
    shell.key("ctrl+c")
    poll("the saved box's text on the clipboard", lambda: "保存しました！" in (shell.clipboard() or ""))
    program.close_saved_box(saved, editor, confirmation)

    names = sorted(os.listdir(folder))
    if names != [e2e.notice_name(e2e.today())]:
        raise Failure(f"the folder holds {names}, not {e2e.notice_name(e2e.today())}")
    with open(os.path.join(folder, names[0]), "rb") as notice:
        written = notice.read()
    print(f"{mode}: saved {names[0]}: {written.hex(' ')}")
    if written != SAVED_BYTES:
        raise Failure(f"the saved notice holds {written.hex(' ')}, expected {SAVED_BYTES.hex(' ')}")

    # 閲覧 has the focus again: Tab, Tab to 終了.
    shell.key("Tab", "Tab", "Return")
    e2e.wait_exit(program.process, "終了 was pressed")


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("x11", "wayland"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    program, shot_dir, mode = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    missing = e2e.missing_tools(["gnome-shell", "dbus-daemon", "dbus-send", "setpriv", "mount", "xdotool", "xprop",
                                 "xwininfo", "xclip", "identify", "ibus-daemon", "ibus",
                                 "Xvfb" if mode == "x11" else "Xwayland"])
    try:
        import gi  # the Shell's screenshots go through it
        del gi
    except ImportError:
        missing.append("python3-gi")
    if missing:
        return e2e.skip("the GNOME journey", missing)
    if os.geteuid() != 0:
        print("SKIP: the GNOME journey mounts a tmpfs over /run/systemd, which needs root")
        return 77
    os.makedirs(shot_dir, exist_ok=True)

    def body(workdir):
        started = time.monotonic()
        private_mounts()
        home = owned_folder(os.path.join(workdir, "home"))
        folder = owned_folder(os.path.join(home, "notices"), 0o755)
        reachable = e2e.user_copy(program, workdir)
        with Shell(workdir, home, mode) as shell:
            print(f"{mode}: GNOME Shell ready after {time.monotonic() - started:.1f} s")
            daemon = shell.wait_mozc()
            print(f"{mode}: Mozc is IBus's engine after {time.monotonic() - started:.1f} s, in the Shell's "
                  f"{' '.join(daemon)}")
            # After the Shell has set the keyboard for the input sources, which would undo these keys.
            keymap = Keymap(shell.env)
            try:
                keymap.map_keys("".join(TYPED_LINES), [ZENKAKU_HANKAKU])
                kelvoro = Program(shell, reachable, folder)
                try:
                    with shell.shot_on_failure(os.path.join(shot_dir, f"failed-gnome-{mode}.png")):
                        journey(shell, kelvoro, folder, shot_dir, mode, keymap)
                finally:
                    kelvoro.close()
            finally:
                keymap.close()
        print(f"{mode}: the journey took {time.monotonic() - started:.1f} s")
    return e2e.run_journey(f"gnome {mode}", "kelvoro-gnome-", body, ("kelvoro.log", "shell.log"), for_user=True)


if __name__ == "__main__":
    sys.exit(main())
