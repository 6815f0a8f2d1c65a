#!/usr/bin/env python3
"""What a screen reader gets from Kelvoro, through AT-SPI, and the journey by keyboard alone.

Usage: a11y_e2e.py KELVORO SHOT_DIR

In a private X server (desktop.XSession), starts a private D-Bus session
bus and the AT-SPI bus launcher on it, and the program with
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1. Reading the accessibility tree with
pyatspi, as Orca does, it checks the roles and names of both windows and both
message boxes, the notice text, and the date picker's value and text as the
date changes, with the events a screen reader is sent then (printed as
EVENT lines). The drop-down calendar must be the picker's child with its days
named in full. The journey itself goes by keys only (xdotool): View, type,
Alt+F (must type nothing), Save, Yes, OK, Exit. Everything started is ended
by PID. Exits 77 when the tools are missing.
"""

import datetime
import importlib.util
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import desktop as e2e  # noqa: E402
from support.desktop import Failure, poll  # noqa: E402

TOOLS = ("dbus-daemon", "/usr/libexec/at-spi-bus-launcher")
EVENTS = ("object:property-change:accessible-value", "object:property-change:accessible-name",
          "object:text-changed:insert", "object:text-changed:delete", "object:state-changed:focused")


class AccessibilityBus(e2e.Services):
    """A private session bus and the AT-SPI bus launcher on it, ended by PID."""

    def __init__(self, session):
        # What the buses start (the AT-SPI bus, its registry) is known by this entry in its environment.
        marker = f"KELVORO_A11Y_RUN={session.workdir}"
        super().__init__(os.path.join(session.workdir, "a11y.log"), leftovers=marker)
        self.env = dict(session.env, KELVORO_A11Y_RUN=session.workdir, GSETTINGS_BACKEND="memory")

    def start(self):
        self.start_session_bus()
        self.start_accessibility_bus()


class Reader:
    """The screen reader's side: the tree of the program and the events it is sent."""

    def __init__(self, bus):
        # pyatspi finds the bus through the environment when it is imported.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = bus.env["DISPLAY"]
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.events = []
        pyatspi.Registry.registerEventListener(self.heard, *EVENTS)

    def heard(self, event):
        try:
            source = f"{event.source.getRoleName()} '{event.source.name}'"
        except Exception:
            source = "?"
        self.events.append((event.type, source, event.detail1, event.detail2, event.any_data))

    def pump(self):
        while self.context.iteration(False):
            pass

    def wait(self, what, probe, timeout=e2e.WAIT_SECONDS):
        def pumped():
            self.pump()
            try:
                return probe()
            except Exception:
                return None
        return poll(what, pumped, timeout)

    def application(self, pid):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == pid:
                return app
        return None

    def find(self, root, role, name=None):
        def matches(node):
            return node is not None and node.getRoleName() == role and (name is None or node.name == name)
        return self.pyatspi.findDescendant(root, matches, True)

    def find_all(self, root, role):
        return self.pyatspi.findAllDescendants(root, lambda node: node is not None and node.getRoleName() == role)

    def frame(self, app, name):
        for window in app:
            if window is not None and window.name == name and window.getState().contains(
                    self.pyatspi.STATE_SHOWING):
                return window
        return None

    @staticmethod
    def text_of(node):
        text = node.queryText()
        return text.getText(0, text.characterCount)

    def check(self, root, role, name):
        node = self.find(root, role, name)
        if node is None:
            names = [f"{n.getRoleName()} '{n.name}'" for n in self.pyatspi.findAllDescendants(root, lambda n: n is not None)]
            raise Failure(f"no {role} named {name!r} under {root.name!r}; found {names}")
        return node


def date_value(day):
    return day.year * 10000 + day.month * 100 + day.day


def journey(session, program, workdir, shot_dir):
    folder = os.path.join(workdir, "notices")
    os.mkdir(folder)
    today = datetime.date.today()
    with open(os.path.join(folder, e2e.notice_name(today)), "wb") as notice:
        notice.write(e2e.cp932_file(["朝会は体育館で"]))
    with AccessibilityBus(session) as bus:
        reader = Reader(bus)
        extra_env = {"DBUS_SESSION_BUS_ADDRESS": bus.env["DBUS_SESSION_BUS_ADDRESS"],
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"}
        with e2e.Kelvoro(session, program, folder, extra_env=extra_env) as kelvoro, \
                session.shot_on_failure(os.path.join(shot_dir, "failed-accessibility.png")):
            app = reader.wait("the program on the AT-SPI bus", lambda: reader.application(kelvoro.process.pid))
            date_window = reader.wait("the date window", lambda: reader.frame(app, e2e.DATE_TITLE))
            if date_window.getRoleName() != "frame":
                raise Failure(f"the date window is a {date_window.getRoleName()}")
            for role, name in (("push button", "閲覧"), ("push button", "終了"), ("spin button", "日付"),
                               ("label", "今日の連絡"), ("label", "設定日")):
                reader.check(date_window, role, name)
            picker = reader.check(date_window, "spin button", "日付")

            # The picker's date, then a change of it by the keyboard.
            def shown(day):
                value = picker.queryValue()
                return (int(value.currentValue) == date_value(day) and
                        reader.text_of(picker) == day.strftime("%Y/%m/%d"))
            reader.wait("the picker to show today as value and text", lambda: shown(today))
            value = picker.queryValue()
            if (int(value.minimumValue), int(value.maximumValue)) != (16010101, 99991231):
                raise Failure(f"the picker's range is {value.minimumValue}..{value.maximumValue}")
            session.key("Tab")  # View -> the picker, its year part
            reader.wait("the picker to have the focus", lambda: picker.getState().contains(reader.pyatspi.STATE_FOCUSED))
            reader.pump()
            steps = []
            day = today
            for _ in range(2):
                del reader.events[:]
                session.key("Down")
                day = e2e.previous_year(day)
                reader.wait(f"the picker to show {day}", lambda: shown(day))
                # What Orca is told: the new value (read back as yyyymmdd) and the new text.
                text = day.strftime("%Y/%m/%d")
                reader.wait("the value change event", lambda: any(
                    e[0] == "object:property-change:accessible-value" and e[1] == "spin button '日付'"
                    for e in reader.events))
                reader.wait(f"the text change event inserting {text}", lambda: any(
                    e[0] == "object:text-changed:insert" and e[1] == "spin button '日付'" and e[4] == text
                    for e in reader.events))
                steps.append(list(reader.events))
            for number, events in enumerate(steps, 1):
                for event in events:
                    print(f"EVENT date change {number}: {event[0]} from {event[1]} detail {event[2]},{event[3]} "
                          f"data {event[4]!r}")

            # The calendar: the picker's child while open, its days named in full.
            session.key("F4")
            calendar = reader.wait("the calendar under the picker", lambda: picker.getChildAtIndex(0))
            if calendar.name != "カレンダー":
                raise Failure(f"the picker's child is {calendar.getRoleName()} {calendar.name!r}")
            table = reader.check(calendar, "table", f"{day.year}年{day.month}月")
            expected = f"{day.year}年{day.month}月{day.day}日 " + "月火水木金土日"[day.weekday()] + "曜日"
            names = [cell.name for cell in reader.find_all(table, "table cell")]
            if expected not in names:
                raise Failure(f"no day cell named {expected!r}; cells: {names}")
            del reader.events[:]
            session.key("Right")
            tomorrow_name = "{0.year}年{0.month}月{0.day}日 ".format(day + datetime.timedelta(days=1))
            reader.wait("the focus event of the next day's cell", lambda: any(
                e[0].startswith("object:state-changed:focused") and e[2] == 1 and tomorrow_name in e[1]
                for e in reader.events))
            for event in reader.events:
                print(f"EVENT calendar Right: {event[0]} from {event[1]} detail {event[2]}")
            session.key("Escape")
            reader.wait("the calendar to close", lambda: picker.childCount == 0)
            session.key("Up", "Up")  # back to this year
            reader.wait("the picker to show today again", lambda: shown(today))

            # Keyboard only: View, type, Save, Yes, OK, Exit.
            session.key("shift+Tab")
            editor_window = kelvoro.open_editor()
            editor = reader.wait("the editor", lambda: reader.frame(app, e2e.EDITOR_TITLE))
            memo = reader.check(editor, "text", "本文")
            reader.check(editor, "push button", "保存")
            date_field = reader.check(editor, "text", "入力欄")
            if reader.text_of(date_field) != "設定日：" + today.strftime("%Y/%m/%d"):
                raise Failure(f"the date field reads {reader.text_of(date_field)!r}")
            reader.wait("the notice text", lambda: reader.text_of(memo) == "朝会は体育館で\n")
            session.key("ctrl+End")
            session.type("Bring a cap")
            session.key("alt+f", "alt+e")
            session.key("Escape")  # leaves the menu bar, had Alt opened it
            reader.wait("the typed text", lambda: reader.text_of(memo) == "朝会は体育館で\nBring a cap")
            confirmation = kelvoro.press_for_window(["Tab", "space"], e2e.CONFIRM_TITLE)
            box = reader.wait("the confirmation box", lambda: reader.frame(app, e2e.CONFIRM_TITLE))
            reader.check(box, "label", "変更を保存しますか")
            for name in ("はい(Y)", "いいえ(N)", "ｷｬﾝｾﾙ"):
                reader.check(box, "push button", name)
            print(f"BOX {box.getRoleName()} '{box.name}'")
            saved = kelvoro.press_for_window(["Return"], kelvoro.box_title)
            box = reader.wait("the saved box", lambda: reader.frame(app, kelvoro.box_title))
            reader.check(box, "label", "保存しました！")
            reader.check(box, "push button", "OK")
            print(f"BOX {box.getRoleName()} '{box.name}'")
            kelvoro.close_saved_box(saved, editor_window, confirmation)
            with open(os.path.join(folder, e2e.notice_name(today)), "rb") as notice:
                written = notice.read()
            if written != e2e.cp932_file(["朝会は体育館で", "Bring a cap"]):
                raise Failure(f"the saved notice holds {written!r}")
            # View has the focus again; Exit is two steps on.
            session.key("Tab", "Tab", "Return")
            e2e.wait_exit(kelvoro.process, "終了 by keyboard")


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    program, shot_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
    missing = e2e.missing_tools(("Xvfb", "openbox", "xdotool", "xprop", "import", "dbus-send") + TOOLS)
    # Not imported yet: pyatspi takes its bus from the environment when imported.
    if importlib.util.find_spec("pyatspi") is None:
        missing.append("python3-pyatspi")
    if missing:
        return e2e.skip("the accessibility journey", missing)
    os.makedirs(shot_dir, exist_ok=True)

    def body(workdir):
        with e2e.XSession(workdir) as session:
            journey(session, program, workdir, shot_dir)
    return e2e.run_journey("accessibility", "kelvoro-a11y-", body, ("kelvoro.log", "a11y.log", "x.log"))


if __name__ == "__main__":
    sys.exit(main())
