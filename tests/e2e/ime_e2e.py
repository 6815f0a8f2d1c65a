#!/usr/bin/env python3
"""Types Japanese into Kelvoro through a real input method with Mozc: IBus or fcitx5.

Usage: ime_e2e.py KELVORO SHOT_DIR [ibus|fcitx5]

In a private X server (desktop.XSession) with a Japanese 106-key
keyboard, starts a D-Bus session bus, the input method's daemon with Mozc
(ibus-daemon and its Mozc engine, or fcitx5 with its Mozc addon) and the
program, all as the unprivileged user nobody (Mozc refuses to run as root)
with a private home. Then, as a person would: turns Mozc on with 半角/全角,
types "taiikukan", converts with Space and commits with Return; the text
area must hold 体育館. Save writes the CP932 bytes 91 CC 88 E7 8A D9 0D 0A.
Last, digits typed into the date picker with Mozc still on must change its
date. IBus is the default. Exits 77 when the X tools are missing.
"""

import datetime
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import desktop as e2e  # noqa: E402
from support.desktop import GROUP_ID, RUN_AS, USER_ID, Failure, owned_folder, poll  # noqa: E402

SAVED_BYTES = bytes.fromhex("91 CC 88 E7 8A D9 0D 0A")
PICKER_YEAR = "2004"  # a leap year, so that today's month and day exist in it

COMMON_TOOLS = ("dbus-daemon", "dbus-send", "setpriv", "setxkbmap")


class InputMethod(e2e.Services):
    """A D-Bus session bus and an input method daemon with Mozc, run as the user, ended by PID."""

    NAME = None
    TOOLS = ()
    QT_IM_MODULE = None

    def __init__(self, session, home):
        # What the bus and the daemon start and may leave behind (ibus-portal, mozc_server, ...) has this home.
        super().__init__(os.path.join(session.workdir, "ime.log"), run_as=RUN_AS, leftovers=f"HOME={home}",
                         uid=USER_ID)
        self.session = session
        runtime = owned_folder(os.path.join(home, "runtime"))
        self.env = dict(session.env, HOME=home, XDG_RUNTIME_DIR=runtime, LANG="ja_JP.UTF-8",
                        XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")

    def start(self):
        self.start_session_bus()
        self.start_daemon()

    def start_daemon(self):
        raise NotImplementedError

    def turn_on(self, session):
        """Makes Mozc the input method of the focused text area, in Hiragana."""
        raise NotImplementedError


class IBus(InputMethod):
    """ibus-daemon with the Mozc engine."""

    NAME = "ibus"
    TOOLS = ("ibus-daemon", "ibus")
    QT_IM_MODULE = "ibus"

    def start_daemon(self):
        # In the foreground: ibus-daemon ends with the process that started it.
        daemon = self.spawn(["ibus-daemon", "--panel=disable", "--emoji-extension=disable", "--verbose"])

        def engines():
            if daemon.poll() is not None:
                raise Failure(f"ibus-daemon ended with {daemon.returncode}")
            return "mozc-jp" in self.command("ibus", "list-engine", check=False).stdout.decode()
        poll("ibus-daemon to list the Mozc engine", engines, timeout=30)
        self.daemon = daemon

    def turn_on(self, session):
        def selected():
            self.command("ibus", "engine", e2e.MOZC_ENGINE, check=False)
            return e2e.ibus_engine(self.command) == e2e.MOZC_ENGINE
        poll("the Mozc engine to be selected", selected)
        e2e.wait_mozc_process(lambda: self.daemon.pid)
        # Mozc starts in direct input; 半角/全角 turns it on.
        session.key("Zenkaku_Hankaku")


# fcitx5's input method group: the Japanese keyboard, and Mozc, which 半角/全角 switches to.
FCITX5_PROFILE = """\
[Groups/0]
Name=Default
Default Layout=jp
DefaultIM=mozc

[Groups/0/Items/0]
Name=keyboard-jp
Layout=

[Groups/0/Items/1]
Name=mozc
Layout=

[GroupOrder]
0=Default
"""
FCITX5_CONFIG = """\
[Hotkey/TriggerKeys]
0=Zenkaku_Hankaku
"""
# What a desktop session would add and the journey has no use for.
FCITX5_UNUSED_ADDONS = "ibusfrontend,fcitx4frontend,wayland,waylandim,notificationitem,kimpanel,clipboard"


class Fcitx5(InputMethod):
    """fcitx5 with its Mozc addon, reached by Qt 6 programs through fcitx5-frontend-qt6."""

    NAME = "fcitx5"
    TOOLS = ("fcitx5", "fcitx5-remote")
    QT_IM_MODULE = "fcitx"

    def start_daemon(self):
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "fcitx5")
        for path in (self.env["XDG_CONFIG_HOME"], folder):
            if not os.path.isdir(path):
                owned_folder(path)
        for name, text in (("profile", FCITX5_PROFILE), ("config", FCITX5_CONFIG)):
            with open(os.path.join(folder, name), "w") as config:
                config.write(text)
            os.chown(os.path.join(folder, name), USER_ID, GROUP_ID)
        daemon = self.spawn(["fcitx5", "--verbose=*=3", f"--disable={FCITX5_UNUSED_ADDONS}"])

        def ready():
            if daemon.poll() is not None:
                raise Failure(f"fcitx5 ended with {daemon.returncode}")
            return self.on_bus("org.fcitx.Fcitx5")
        poll("fcitx5 on the session bus", ready, timeout=30)

    def current(self):
        return self.command("fcitx5-remote", "-n", check=False).stdout.decode().strip()

    def turn_on(self, session):
        # The text area's input context has the Japanese keyboard until 半角/全角.
        try:
            poll("fcitx5 to give the text area its keyboard", lambda: self.current() in ("keyboard-jp", "mozc"))
        except Failure as failure:
            raise Failure(f"{failure}; fcitx5-remote -n says {self.current()!r}")
        # A key that arrives before fcitx5 has settled the text area's input context is lost
        # on a busy machine: press it again only while the keyboard is still the Japanese one.
        for attempt in range(3):
            if self.current() == "keyboard-jp":
                session.key("Zenkaku_Hankaku")
            try:
                poll("fcitx5 to switch the text area to Mozc", lambda: self.current() == "mozc", timeout=8)
                return
            except Failure as failure:
                if attempt == 2:
                    raise Failure(f"{failure}; fcitx5-remote -n says {self.current()!r}")


INPUT_METHODS = {method.NAME: method for method in (IBus, Fcitx5)}


def journey(session, kelvoro, ime, shot_dir):
    editor = kelvoro.open_editor()
    ime.turn_on(session)
    e2e.convert_with_mozc(session)
    expected = e2e.MOZC_WORD + "\n"
    try:
        poll("the converted word in the text area", lambda: kelvoro.text_area() == expected)
    except Failure:
        raise Failure(f"the text area holds {session.clipboard()!r}, expected {expected!r}")
    e2e.save_shot(session, shot_dir, editor, f"ime-{ime.NAME}-editor.png", "the editor with the converted word")

    # 保存 -> 確認 "変更を保存しますか" (はい is the default) -> "保存しました！" -> OK.
    session.key("ctrl+End")
    confirmation = kelvoro.press_for_window(["Tab", "space"], e2e.CONFIRM_TITLE)
    session.key("ctrl+c")
    poll("the confirmation text on the clipboard", lambda: "変更を保存しますか" in (session.clipboard() or ""))
    saved_box = kelvoro.press_for_window(["Return"], kelvoro.box_title)
    session.key("ctrl+c")
    poll("the saved box's text on the clipboard", lambda: "保存しました！" in (session.clipboard() or ""))
    kelvoro.close_saved_box(saved_box, editor, confirmation)
    path = os.path.join(kelvoro.folder, e2e.notice_name(e2e.today()))
    with open(path, "rb") as notice:
        written = notice.read()
    if written != SAVED_BYTES:
        raise Failure(f"the saved notice holds {written.hex(' ')}, expected {SAVED_BYTES.hex(' ')}")

    # The date picker with Mozc still on: digits go to the picker, not to Mozc.
    session.key("Tab")
    session.type(PICKER_YEAR)
    session.key("shift+Tab")
    try:
        editor = kelvoro.open_editor()
    except Failure as failure:
        # Digits held by the input method keep the picker's date and its focus,
        # and the Return meant for 閲覧 commits them instead.
        raise Failure(f"no editor after typing {PICKER_YEAR} into the date picker with Mozc on and pressing "
                      f"閲覧 ({failure}): did the digits go to the input method?")
    session.key("Tab", "Tab", "ctrl+Insert")
    today = e2e.today()
    wanted = "設定日：" + datetime.date(int(PICKER_YEAR), today.month, today.day).strftime("%Y/%m/%d")
    try:
        kelvoro.wait_clipboard(wanted, "the date typed into the picker")
    except Failure as failure:
        raise Failure(f"{failure} (the picker must take digits past the input method)")
    kelvoro.file_exit(editor)


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] not in INPUT_METHODS):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    program, shot_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
    method = INPUT_METHODS[sys.argv[3] if len(sys.argv) == 4 else "ibus"]
    missing = e2e.missing_tools(e2e.X_TOOLS)
    if missing:
        return e2e.skip("the input-method journey", missing)
    missing = e2e.missing_tools(COMMON_TOOLS + method.TOOLS)
    if missing:
        print(f"FAIL: the {method.NAME} journey needs {', '.join(missing)} (scripts/lib.sh installs them)",
              file=sys.stderr)
        return 1
    os.makedirs(shot_dir, exist_ok=True)

    def body(workdir):
        with e2e.XSession(workdir) as session:
            # A Japanese keyboard, which has the 半角/全角 key.
            session.x("setxkbmap", "-model", "jp106", "-layout", "jp")
            home = owned_folder(os.path.join(workdir, "home"))
            folder = owned_folder(os.path.join(home, "notices"), 0o755)
            reachable = e2e.user_copy(program, workdir)
            with method(session, home) as ime, \
                    e2e.Kelvoro(session, reachable, folder, home=home, run_as=RUN_AS,
                                extra_env={**ime.env, "QT_IM_MODULE": method.QT_IM_MODULE}) as kelvoro, \
                    session.shot_on_failure(os.path.join(shot_dir, f"failed-{method.NAME}.png")):
                journey(session, kelvoro, ime, shot_dir)
                kelvoro.exit_with_button()
    return e2e.run_journey(method.NAME, f"kelvoro-{method.NAME}-", body, ("kelvoro.log", "ime.log", "x.log"),
                           for_user=True)


if __name__ == "__main__":
    sys.exit(main())
