#!/usr/bin/env python3
"""Drives Kelvoro under a real Wayland compositor: headless sway.

Usage: wayland_e2e.py KELVORO SHOT_DIR native|xwayland

sway refuses to run as root, so sway, the keyboard (wtype), the screenshots
(grim) and the program all run as the unprivileged user nobody, with a
private XDG_RUNTIME_DIR and home in a fresh work folder. sway has no input
devices (headless backend); a wtype process that only waits keeps a
virtual keyboard on the seat, and each typing wtype adds its keys. The
workspace lays windows out as tabs, so a window that does not belong to
another one is covered by it as soon as that one is focused.

native: the program is a Wayland client (QT_QPA_PLATFORM=wayland); the
editor's xdg_toplevel.set_parent is read from the client's WAYLAND_DEBUG log.
xwayland: the program is an X client of sway's Xwayland (QT_QPA_PLATFORM=xcb);
WM_TRANSIENT_FOR is read from sway's tree.

The journey: the date window appears; View opens the editor, which belongs to
the date window; 体育館 typed into it; sway focuses the date window, and the
editor must stay above it, pixel for pixel, while keys are typed; Save (its
boxes belong to the editor) writes 91 CC 88 E7 8A D9 0D 0A plus what reached
the editor while it was on top; Exit ends with status 0. Every process is
ended by its PID. Exits 77 when sway, wtype, grim, Xwayland or Qt's Wayland
plugin is missing.

A journey that ends in the known abort of Qt 6.4's Wayland client (a frame
callback destroyed on two threads as a window hides) says so and runs once
more, in a fresh folder; any other failure, or that abort twice, fails.
"""

import json
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import desktop as e2e  # noqa: E402
from support.desktop import RUN_AS, USER_ID, Failure, owned_folder, poll  # noqa: E402

TYPED = "体育館"
SAVED_BYTES = bytes.fromhex("91 CC 88 E7 8A D9")  # then what reached the editor, and CR LF
TYPED_AT_DATE_WINDOW = "zz"
# Every key the journey types, as keysym names.
KEYS = ("Return", "Tab", "space", "z", *(f"U{ord(character):04X}" for character in TYPED))

# The text area's lower part, in the editor's content (layout points, below its clock).
TEXT_AREA_PART = (60, 200, 600, 300)

SWAY_CONFIG = """\
output HEADLESS-1 resolution 1600x1200 position 0 0
workspace_layout tabbed
focus_on_window_activation urgent
xwayland {xwayland}
"""

# Qt's Wayland platform plugin (qt6-wayland).
WAYLAND_PLUGINS = ("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so",
                   "/usr/lib/aarch64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so")


class Sway(e2e.Services):
    """Headless sway as the user, its idle keyboard, and the tools that talk to it."""

    def __init__(self, workdir, home, xwayland):
        # What sway starts (Xwayland, the report command) and may leave behind has this home.
        super().__init__(os.path.join(workdir, "sway.log"), run_as=RUN_AS, leftovers=f"HOME={home}", uid=USER_ID)
        self.workdir = workdir
        self.home = home
        self.xwayland = xwayland
        self.runtime = owned_folder(os.path.join(home, "runtime"))
        # LANG is C.UTF-8: wtype reads its text as UTF-8.
        self.env = e2e.session_env(home, self.runtime, SWAYSOCK=os.path.join(self.runtime, "sway-ipc.sock"),
                                   WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        self.display = None

    def start(self):
        config = os.path.join(self.home, "sway.config")
        with open(config, "w") as text:
            text.write(SWAY_CONFIG.format(xwayland="enable" if self.xwayland else "disable"))
        sway = self.spawn(["sway", "--config", config])

        def ready():
            if sway.poll() is not None:
                raise Failure(f"sway ended with {sway.returncode}")
            sockets = [name for name in os.listdir(self.runtime) if name.startswith("wayland-")
                       and not name.endswith(".lock")]
            return sockets and self.msg("-t", "get_version", check=False).returncode == 0 and sockets[0]
        self.env["WAYLAND_DISPLAY"] = poll("sway to listen", ready)
        # A keyboard on the seat for the whole journey: the program binds it once.
        self.spawn(["wtype", "-s", "3600000", "-p", "Shift_L"])
        poll("the seat's keyboard", lambda: '"keyboard"' in self.msg("-t", "get_inputs").stdout.decode())
        if self.xwayland:
            # sway sets DISPLAY for what it starts; one short command reports it.
            report = os.path.join(self.runtime, "display")
            self.msg("exec", f"echo $DISPLAY > {report}")
            self.display = poll("sway's Xwayland display",
                                lambda: os.path.exists(report) and open(report).read().strip())

    def msg(self, *args, check=True):
        return e2e.run(["swaymsg", *args], self.env, check=check)

    def type(self, *args):
        """wtype with these arguments. Each wtype brings its own keymap, made of the keys it
        names in their order, and Xwayland takes a new keymap in while keys arrive: so every
        wtype names all the journey's keys first, by releasing them (which types nothing)."""
        self.command("wtype", *(part for key in KEYS for part in ("-p", key)), *args)

    def views(self):
        """The windows sway shows: name, shell, focused, visible, floating, rect, X window and
        WM_TRANSIENT_FOR (Xwayland only), pid."""
        found = []

        def walk(node, floating):
            if node.get("pid") is not None:
                found.append({
                    "name": node.get("name"), "shell": node.get("shell"), "focused": node.get("focused"),
                    "visible": node.get("visible"), "floating": floating, "rect": node.get("rect"),
                    "window": node.get("window"), "pid": node.get("pid"),
                    "transient_for": (node.get("window_properties") or {}).get("transient_for"),
                })
            for child in node.get("nodes", []):
                walk(child, floating)
            for child in node.get("floating_nodes", []):
                walk(child, True)
        walk(json.loads(self.msg("-t", "get_tree", "-r").stdout), False)
        return found

    def view(self, name):
        return next((view for view in self.views() if view["name"] == name), None)

    def wait_focused(self, name, alive):
        def probe():
            alive()
            view = self.view(name)
            return view if view and view["focused"] else None
        return poll(f"window '{name}' to have the focus", probe)

    def wait_gone(self, name):
        poll(f"window '{name}' to close", lambda: self.view(name) is None)

    def focus(self, name):
        self.msg(f'[title="^{name}$"] focus')
        return self.wait_focused(name, lambda: None)

    def settled_grab(self, rect):
        """The screen inside rect once two grabs in a row agree: what the program was still
        painting (keys just typed, a change of focus) is on screen."""
        last = [self.grab(rect)]

        def agreed():
            now = self.grab(rect)
            same, last[0] = now == last[0], now
            return same and now
        return poll("the screen to settle", agreed)

    def grab(self, rect, path=None):
        """The screen inside rect (x, y, width, height) as PPM bytes, or written to path as PNG."""
        geometry = f"{rect[0]},{rect[1]} {rect[2]}x{rect[3]}"
        if path:
            self.command("grim", "-g", geometry, os.path.join(self.runtime, "shot.png"))
            shutil.copy(os.path.join(self.runtime, "shot.png"), path)
            return None
        return self.command("grim", "-t", "ppm", "-g", geometry, "-").stdout


def toplevel_parents(log_path):
    """From a WAYLAND_DEBUG=client log: each xdg_toplevel's title and the title of the toplevel
    given to set_parent before it (None without one), in order of their titles."""
    titles, parents, seen = {}, {}, []
    with open(log_path, errors="replace") as log:
        for line in log:
            if "-> xdg_surface@" in line and ".get_toplevel(new id xdg_toplevel@" in line:
                toplevel = line.split("xdg_toplevel@")[1].split(")")[0]
                parents.pop(toplevel, None)
                titles.pop(toplevel, None)
            elif "-> xdg_toplevel@" in line and ".set_parent(" in line:
                toplevel = line.split("xdg_toplevel@")[1].split(".")[0]
                argument = line.split(".set_parent(")[1].split(")")[0]
                parents[toplevel] = titles.get(argument.split("@")[-1]) if argument != "nil" else None
            elif "-> xdg_toplevel@" in line and ".set_title(" in line:
                toplevel = line.split("xdg_toplevel@")[1].split(".")[0]
                title = line.split('.set_title("')[1].rsplit('")', 1)[0]
                if toplevel not in titles:
                    seen.append((title, parents.get(toplevel)))
                titles[toplevel] = title
    return seen


class Program(e2e.Program):
    """The program as the user, a Wayland client or an X client of sway's Xwayland."""

    def __init__(self, sway, program, folder, xwayland):
        self.sway = sway
        self.xwayland = xwayland
        env = dict(sway.env, LANG="ja_JP.UTF-8", DBUS_SESSION_BUS_ADDRESS="disabled:")
        if xwayland:
            env.update(QT_QPA_PLATFORM="xcb", DISPLAY=sway.display)
            del env["WAYLAND_DISPLAY"]
        else:
            env.update(QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="client")
        super().__init__(program, folder, env, sway.workdir, RUN_AS)

    def owner_of(self, view, owner):
        """The window that view belongs to, as the compositor was told: its title."""
        if self.xwayland:
            if view["transient_for"] is None:
                return None
            return next((other["name"] for other in self.sway.views() if other["window"] == view["transient_for"]),
                        f"X window {view['transient_for']}")
        self.log.flush()
        return dict(toplevel_parents(self.log_path)).get(view["name"])


def content_rect(view, part):
    rect = view["rect"]
    return (rect["x"] + part[0], rect["y"] + part[1], part[2], part[3])


def journey(sway, program, folder, shot_dir, mode):
    date = sway.wait_focused(e2e.DATE_TITLE, program.alive)
    print(f"{mode}: date window at {date['rect']} ({'floating' if date['floating'] else 'tiled'}), "
          "its layout asks for (191, 112)")

    sway.type("-k", "Return")  # View has the focus
    editor = sway.wait_focused(e2e.EDITOR_TITLE, program.alive)
    owner = program.owner_of(editor, e2e.DATE_TITLE)
    print(f"{mode}: editor at {editor['rect']}, floating={editor['floating']}, belongs to {owner!r}")
    if owner != e2e.DATE_TITLE:
        raise Failure(f"the editor belongs to {owner!r}, not to the date window")
    sway.type(TYPED)

    # The compositor gives the date window the focus: the editor stays above it.
    part = content_rect(editor, TEXT_AREA_PART)
    before = sway.settled_grab(part)
    sway.focus(e2e.DATE_TITLE)
    editor = sway.view(e2e.EDITOR_TITLE)
    if not editor or not editor["visible"]:
        raise Failure(f"focusing the date window hid the editor: {editor}")
    after = sway.settled_grab(part)
    sway.grab((0, 0, 1600, 1200), os.path.join(shot_dir, f"wayland-{mode}-date-window-focused.png"))
    if after != before:
        raise Failure("focusing the date window changed what the screen shows of the editor's text area")
    sway.type(TYPED_AT_DATE_WINDOW)
    if sway.settled_grab(part) != before:
        raise Failure("typing at the date window changed what the screen shows of the editor's text area")
    focused = next((view["name"] for view in sway.views() if view["focused"]), None)
    print(f"{mode}: after focusing the date window, sway's focus is on {focused!r}; the editor is visible "
          f"and its text area unchanged on screen")

    # Back to the editor: Save, 確認 -> はい, the saved box -> OK.
    sway.focus(e2e.EDITOR_TITLE)
    sway.type("-k", "Tab", "-k", "space")
    confirmation = sway.wait_focused(e2e.CONFIRM_TITLE, program.alive)
    sway.type("-k", "Return")
    saved = sway.wait_focused(program.box_title, program.alive)
    for box, name in ((confirmation, "the confirmation box"), (saved, "the saved box")):
        owner = program.owner_of(box, e2e.EDITOR_TITLE)
        if owner != e2e.EDITOR_TITLE:
            raise Failure(f"{name} belongs to {owner!r}, not to the editor")
    sway.type("-k", "Return")
    sway.wait_gone(program.box_title)
    sway.wait_gone(e2e.EDITOR_TITLE)
    sway.wait_focused(e2e.DATE_TITLE, program.alive)

    path = os.path.join(folder, e2e.notice_name(e2e.today()))
    with open(path, "rb") as notice:
        written = notice.read()
    reached = written[len(SAVED_BYTES):-2]
    print(f"{mode}: saved {written.hex(' ')}; typed at the date window, reached the editor (on top): {reached!r}")
    if not written.startswith(SAVED_BYTES) or not written.endswith(b"\r\n") or reached not in (
            b"", TYPED_AT_DATE_WINDOW.encode()):
        raise Failure(f"the saved notice holds {written.hex(' ')}, expected {SAVED_BYTES.hex(' ')} "
                      f"[{TYPED_AT_DATE_WINDOW.encode().hex(' ')}] 0d 0a")

    # 閲覧 has the focus again: Tab, Tab to 終了.
    sway.type("-k", "Tab", "-k", "Tab", "-k", "Return")
    e2e.wait_exit(program.process, "終了 was pressed")


# libwayland's assertion when a proxy is destroyed twice: Qt 6.4's Wayland client does so when a
# window hides as its frame callback arrives (the callback is destroyed on the GUI thread and on
# the frame thread). Kelvoro itself makes no Wayland calls.
QT_WAYLAND_ABORT = "wl_proxy_unref: "


def qt_wayland_abort(program):
    """True when the program ended by that abort of Qt's Wayland client."""
    if program.process.returncode != -6:
        return False
    with open(program.log_path, errors="replace") as log:
        return any(QT_WAYLAND_ABORT in line and "refcount > 0" in line for line in log)


def keep_messages(workdir):
    """The program's messages without the Wayland protocol trace, as kelvoro-messages.log."""
    path = os.path.join(workdir, "kelvoro.log")
    if os.path.exists(path):
        with open(path, errors="replace") as log, \
                open(os.path.join(workdir, "kelvoro-messages.log"), "w") as messages:
            messages.writelines(line for line in log if not line.startswith("["))


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("native", "xwayland"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    program, shot_dir, mode = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    missing = e2e.missing_tools(["sway", "swaymsg", "wtype", "grim", "setpriv"] +
                                (["Xwayland"] if mode == "xwayland" else []))
    if mode == "native" and not any(os.path.exists(plugin) for plugin in WAYLAND_PLUGINS):
        missing.append("Qt's Wayland plugin (qt6-wayland)")
    if missing:
        return e2e.skip("the Wayland journey", missing)
    os.makedirs(shot_dir, exist_ok=True)

    def body(workdir):
        home = owned_folder(os.path.join(workdir, "home"))
        reachable = e2e.user_copy(program, workdir)
        try:
            with Sway(workdir, home, xwayland=mode == "xwayland") as sway:
                for attempt in (1, 2):
                    folder = owned_folder(os.path.join(home, f"notices-{attempt}"), 0o755)
                    kelvoro = Program(sway, reachable, folder, xwayland=mode == "xwayland")
                    try:
                        journey(sway, kelvoro, folder, shot_dir, mode)
                        return
                    except Failure:
                        try:
                            sway.grab((0, 0, 1600, 1200), os.path.join(shot_dir, f"failed-wayland-{mode}.png"))
                        except Failure:
                            pass
                        kelvoro.close()
                        if attempt == 1 and qt_wayland_abort(kelvoro):
                            print(f"{mode}: the program aborted in Qt's Wayland client ({QT_WAYLAND_ABORT}: "
                                  "a frame callback destroyed twice, fixed in Qt 6.5); the journey runs once more")
                            os.rename(kelvoro.log_path, os.path.join(workdir, "kelvoro-first-try.log"))
                            continue
                        raise
                    finally:
                        kelvoro.close()
        except Failure:
            keep_messages(workdir)
            raise
    return e2e.run_journey(f"wayland {mode}", "kelvoro-wayland-", body, ("kelvoro-messages.log", "sway.log"),
                           for_user=True)


if __name__ == "__main__":
    sys.exit(main())
