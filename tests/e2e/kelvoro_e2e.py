#!/usr/bin/env python3
"""Drives Kelvoro as a person would, from outside, in a private X server.

Usage: kelvoro_e2e.py KELVORO SHOT_DIR JOURNEY
       kelvoro_e2e.py INSTALLED_DESKTOP_ENTRY SHOT_DIR desktop_entry

Starts Xvfb on a free display with openbox as window manager, starts the
program in a fresh folder with LANG=ja_JP.UTF-8, and runs one journey with
xdotool (keys and clicks), xclip (clipboard) and ImageMagick (screenshots).
Every wait polls with a deadline; a journey ends by pressing the date
window's Exit button and expects exit code 0. The session and the program's
driver are support.desktop's XSession and Kelvoro.
"""

import datetime
import os
import shlex
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import desktop as e2e  # noqa: E402
from support.desktop import (CONFIRM_TITLE, EDITOR_TITLE, NOTICE_LINES, Clipboard, Failure, Kelvoro, check_not_blank,  # noqa: E402
                             cp932_file, notice_name, poll, previous_year, save_shot, today)

CLOCK_SECONDS = 2.0

# Layout points in the client area at scale 1 (the windows' layout tables).
CLOCK_AREA = (160, 94, 480, 40)  # Label2 of the date window
EDITOR_CLOCK_AREA = (232, 20, 230, 50)  # Label1 of the editor, below the menu bar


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
    kelvoro.close_saved_box(saved_box, editor, confirmation)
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


def journey_wait_note(session, kelvoro, shot_dir):
    """Another PC's save holds today's notice's lock, made 22 s before はい. After 保存 and はい the save
    waits for it to go stale: the windows go on painting and the editor's clock ticks, and after
    about a second a note says what is awaited (two screenshots a second apart show both). The
    save then ends by itself, with the saved box and the typed text in the notice."""
    path = os.path.join(kelvoro.folder, notice_name(today()))
    lock = os.path.join(kelvoro.folder, "." + notice_name(today()) + ".lock~")
    with open(lock, "w") as held:
        held.write("staff-room-pc 4242 0123456789abcdef\n")
    editor = kelvoro.open_editor()
    session.type("Bring a cap")
    kelvoro.press_for_window(["Tab", "space"], CONFIRM_TITLE)
    # The other PC made its lock 22 s before はい: the save waits about 8 s for it.
    made = time.time() - 22
    os.utime(lock, (made, made))
    known = kelvoro.windows()
    answered = time.monotonic()
    session.key("Return")
    note = kelvoro.wait_window(kelvoro.box_title, known)
    print(f"from はい to the note: {(time.monotonic() - answered) * 1000:.0f} ms", flush=True)
    session.x("xdotool", "windowactivate", "--sync", editor, check=False)
    first = os.path.join(shot_dir, "wait-note-1.png")
    session.screen_shot(first)
    before = session.pixels(editor, EDITOR_CLOCK_AREA)
    poll("the editor's clock to tick while the save waits",
         lambda: session.pixels(editor, EDITOR_CLOCK_AREA) != before, timeout=CLOCK_SECONDS)
    second = os.path.join(shot_dir, "wait-note-2.png")
    session.screen_shot(second)
    if note not in kelvoro.windows():
        raise Failure("the note was gone before the second screenshot")
    for shot in (first, second):
        check_not_blank(session, shot, "the screen while the save waits")
    saved_box = kelvoro.wait_window(kelvoro.box_title, known | {note})
    kelvoro.wait_gone(note, "the wait note")
    session.key("Return")
    kelvoro.wait_gone(saved_box, "the saved box")
    kelvoro.wait_gone(editor, "the editor")
    with open(path, "rb") as notice:
        if notice.read() != cp932_file(["Bring a cap"]):
            raise Failure("the notice does not hold the typed text")
    if os.path.exists(lock):
        raise Failure("the stale lock is still there")


JOURNEYS = {
    "start_clock": journey_start_clock,
    "copy_notice": journey_copy_notice,
    "paste_and_save": journey_paste_and_save,
    "view_without_file": journey_view_without_file,
    "directory_error": journey_directory_error,
    "exit_button": journey_exit_button,
    "calendar": journey_calendar,
    "wait_note": journey_wait_note,
}


def shoot_both_windows(session, program, workdir, scale):
    """Date window and editor at one scale: their sizes and content boxes."""
    folder = os.path.join(workdir, f"scale{scale}")
    os.mkdir(folder)
    with Kelvoro(session, program, folder, scale) as kelvoro:
        date_shot = save_shot(session, workdir, kelvoro.date_window, f"date-{scale}.png", "the date window")
        editor = kelvoro.open_editor()
        editor_shot = save_shot(session, workdir, editor, f"editor-{scale}.png", "the editor")
        kelvoro.file_exit(editor)
        kelvoro.exit_with_button()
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
    with Kelvoro(session, launcher, home, home=home) as kelvoro:
        started_in = os.readlink(f"/proc/{kelvoro.process.pid}/cwd")
        if started_in != folder:
            raise Failure(f"the desktop entry started the program in {started_in}, not {folder}")
        program = os.readlink(f"/proc/{kelvoro.process.pid}/exe")
        if os.path.basename(program) != "kelvoro":
            raise Failure(f"the desktop entry's process runs {program}")
        kelvoro.exit_with_button()


def main():
    special = ("density", "desktop_entry")
    if len(sys.argv) != 4 or (sys.argv[3] not in JOURNEYS and sys.argv[3] not in special):
        print(__doc__.strip(), "\nJourneys:", ", ".join(list(JOURNEYS) + list(special)), file=sys.stderr)
        return 2
    program, shot_dir, journey = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    missing = e2e.missing_tools(e2e.X_TOOLS)
    if missing:
        return e2e.skip("the end-to-end tests", missing)
    os.makedirs(shot_dir, exist_ok=True)

    def body(workdir):
        with e2e.XSession(workdir) as session:
            if journey == "density":
                density(session, program, workdir)
            elif journey == "desktop_entry":
                desktop_entry(session, program, workdir)
            else:
                folder = os.path.join(workdir, "notices")
                os.mkdir(folder)
                with Kelvoro(session, program, folder) as kelvoro, \
                        session.shot_on_failure(os.path.join(shot_dir, f"failed-{journey}.png")):
                    JOURNEYS[journey](session, kelvoro, shot_dir)
                    kelvoro.exit_with_button()
    return e2e.run_journey(journey, "kelvoro-e2e-", body, ("kelvoro.log", "x.log"))


if __name__ == "__main__":
    sys.exit(main())
