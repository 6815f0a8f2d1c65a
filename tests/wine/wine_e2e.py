#!/usr/bin/python3
"""The Windows build's program under Wine, in a private X server, driven from outside.

Usage: wine_e2e.py KELVORO_EXE SHOT_DIR WINE_RUN PREFIX

Starts Xvfb with openbox (tests/e2e's XSession) and runs kelvoro.exe through
WINE_RUN (wine_run.sh) with Qt's qwindows platform in an empty folder: View
(today), a Japanese line pasted from the X clipboard and an ASCII line typed
with xdotool, 保存, はい, OK, 終了. Then the notice must hold exactly those
lines in CP932 with CR LF, and be the only thing in the folder. Screenshots
of the date window, the editor, the 確認 box and the saved box go to SHOT_DIR.

The Wine prefix PREFIX (KELVORO_WINEPREFIX when set) is used by this test
alone (ctest runs it serially): its wineserver and everything of it are ended
before and after, so that Wine's desktop and clipboard live on this X server.
Exit code 0 (pass), 1 (fail) or 77 (a tool is missing).
"""

import os
import sys
import time


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import desktop as e2e  # noqa: E402
from support import wine  # noqa: E402
from support.desktop import (CONFIRM_TITLE, Clipboard, Failure, Kelvoro, cp932_file, notice_name, poll,  # noqa: E402
                             save_shot, today)

JAPANESE_LINE = "朝会は体育館で表彰式ｱﾘ"  # 表 ends in 0x5C, ｱﾘ are half-width
ASCII_LINE = "Bring a cap"
# A Qt program's first start in a Wine prefix also loads the fonts.
FIRST_WINDOW_SECONDS = 60
# Wine gives the X focus back to the date window only now and then (see close_saved_box).
FOCUS_BACK_SECONDS = 3


class WineKelvoro(Kelvoro):
    """kelvoro.exe under Wine: wine_run.sh starts it and execs Wine in its place, so the process
    is the program's and its windows carry its PID (_NET_WM_PID)."""

    def __init__(self, session, program, folder, wine_run, prefix):
        self.started = time.monotonic()
        extra = {"QT_QPA_PLATFORM": "windows", "KELVORO_WINE_EXEC": "1", "KELVORO_WINEPREFIX": prefix}
        super().__init__(session, program, folder, run_as=(wine_run,), extra_env=extra)

    def wait_window(self, title, known=()):
        if not known:
            # The first window: Wine and Qt start, which takes longer than a box.
            poll(f"window '{title}' of the starting program",
                 lambda: self.alive() or any(self.session.title(w) == title for w in self.windows()),
                 timeout=FIRST_WINDOW_SECONDS)
        return super().wait_window(title, known)

    def close_saved_box(self, saved_box, editor, confirmation):
        """OK on the saved box: it and the editor close, and the confirmation box is gone with
        them. Under Wine with openbox the X focus stays on the closed box's window instead of
        going back to the date window (Windows gives it back), so only a note is printed then."""
        self.session.key("Return")
        self.wait_gone(saved_box, "the saved box")
        self.wait_gone(editor, "the editor")
        if confirmation in self.windows():
            raise Failure("the confirmation box is still shown")
        if self.windows() != {self.date_window}:
            raise Failure(f"after the save, the program shows {self.windows()}, not the date window alone")
        try:
            poll("the date window to get the focus back", lambda: self.session.active_window() == self.date_window,
                 timeout=FOCUS_BACK_SECONDS)
        except Failure:
            print(f"note: the X focus did not go back to the date window within {FOCUS_BACK_SECONDS} s "
                  "after the boxes closed")


def end_prefix(prefix, what):
    """Ends the prefix's wineserver and every process of the prefix, by PID."""
    survivors = wine.end_prefix(prefix)
    if survivors:
        raise Failure(f"{what}: processes of {prefix} survived: {survivors}")


def journey(session, kelvoro, shot_dir, timings):
    timings["first window"] = time.monotonic() - kelvoro.started
    time.sleep(1.2)  # the clock shows after its first tick, a second after the start
    save_shot(session, shot_dir, kelvoro.date_window, "wine-date-window.png", "the date window")

    editor = kelvoro.open_editor()
    kelvoro.check_owner(editor, kelvoro.date_window, "the editor", "the date window")
    # Japanese through the clipboard: Wine takes the X clipboard's UTF8_STRING as Unicode text.
    # (xdotool type does not do under Wine: it maps each character to the same spare key code
    # in turn, and Wine keeps the first mapping, so 朝会 came as 朝朝.)
    clipboard = Clipboard(session, JAPANESE_LINE + "\n")
    try:
        session.key("ctrl+v")
        session.type(ASCII_LINE)
    finally:
        clipboard.close()
    save_shot(session, shot_dir, editor, "wine-editor.png", "the editor")

    # Memo1 -> 保存, which Space presses.
    confirmation = kelvoro.press_for_window(["Tab", "space"], CONFIRM_TITLE)
    kelvoro.check_owner(confirmation, editor, "the confirmation box", "the editor")
    save_shot(session, shot_dir, confirmation, "wine-confirm-box.png", "the confirmation box")
    # はい is the default button.
    saved_box = kelvoro.press_for_window(["Return"], kelvoro.box_title)
    save_shot(session, shot_dir, saved_box, "wine-saved-box.png", "the saved box")
    kelvoro.close_saved_box(saved_box, editor, confirmation)

    kelvoro.exit_with_button()
    timings["journey"] = time.monotonic() - kelvoro.started

    name = notice_name(today())
    if kelvoro.notices() != [name]:
        raise Failure(f"the folder holds {kelvoro.notices()}, expected only {name}")
    with open(os.path.join(kelvoro.folder, name), "rb") as notice:
        written = notice.read()
    expected = cp932_file([JAPANESE_LINE, ASCII_LINE])
    if written != expected:
        raise Failure(f"the saved notice holds {written!r}, expected {expected!r}")


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    program, shot_dir, wine_run = (os.path.abspath(argument) for argument in sys.argv[1:4])
    prefix = os.path.abspath(os.environ.get("KELVORO_WINEPREFIX") or sys.argv[4])
    missing = e2e.missing_tools(e2e.X_TOOLS)
    try:
        wine.tools()
    except wine.Missing:
        missing.append("wine64")
    if missing:
        return e2e.skip("the Wine journey", missing)
    os.makedirs(shot_dir, exist_ok=True)
    timings = {}

    def body(workdir):
        # A server left by other tests would have its desktop on no display or another one.
        end_prefix(prefix, "ending the prefix's processes before the journey")
        try:
            with e2e.XSession(workdir) as session:
                folder = os.path.join(workdir, "notices")
                os.mkdir(folder)
                with WineKelvoro(session, program, folder, wine_run, prefix) as kelvoro, \
                        session.shot_on_failure(os.path.join(shot_dir, "wine-failed.png")):
                    journey(session, kelvoro, shot_dir, timings)
        finally:
            end_prefix(prefix, "ending the prefix's processes after the journey")

    code = e2e.run_journey("Wine journey: View, paste and type, 保存, はい, OK, 終了", "kelvoro-wine-e2e-",
                           body, ("kelvoro.log", "x.log"))
    for what, seconds in timings.items():
        print(f"{what}: {seconds:.1f} s")
    return code


if __name__ == "__main__":
    sys.exit(main())
