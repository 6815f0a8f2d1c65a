#!/usr/bin/env python3
"""Two PCs, one notice: the later save must not silently drop the earlier one.

Run by share_checks.py in a share bed: share_checks.py HELPER lost_update KELVORO.
Two instances of the program under one Xvfb, one started in PC A's mount,
one in PC B's mount of the same server folder: once for the two sshfs
mounts, once for the two GVfs PCs. Both View today's
notice and add a line; A saves; B's save must then ask whether to overwrite:
いいえ keeps B's editor open with its text and the server keeps A's text;
saving again and answering はい puts B's text on the server.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import desktop as e2e  # noqa: E402

SAVE_QUESTION = "変更を保存しますか"
OVERWRITE_QUESTION = "この連絡事項は、開いてから後にほかの場所で変更されています。上書きしますか"
SAVED = "保存しました！"
MEMO_POINT = (480, 350)  # inside the editor's text area


def activate(session, window):
    session.x("xdotool", "windowactivate", "--sync", window, check=False)
    e2e.poll(f"window {window} to get the focus", lambda: session.active_window() == window)


def next_box(kelvoro, keys):
    """Presses keys; returns the program's next new box as (window, title, copied text)."""
    session = kelvoro.session
    known = kelvoro.windows()
    session.key(*keys)

    def probe():
        kelvoro.alive()
        for window in kelvoro.windows() - known:
            title = session.title(window)
            if title in (e2e.CONFIRM_TITLE, kelvoro.box_title) and session.active_window() == window:
                return window, title
        return None

    window, title = e2e.poll(f"a box after pressing {' '.join(keys)}", probe)
    # A message box copies its caption, text and buttons with Ctrl+C.
    before = session.clipboard()
    session.key("ctrl+c")
    e2e.poll("the box's text on the clipboard", lambda: (session.clipboard() or "") not in ("", before))
    return window, title, session.clipboard() or ""


def expect_box(box, title, text, what):
    window, shown_title, copied = box
    if shown_title != title or text not in copied:
        raise e2e.Failure(f"{what}: expected the box '{title}' saying {text!r}, got '{shown_title}': {copied!r}")
    return window


def server_text(path):
    try:
        with open(path, "rb") as notice:
            return notice.read()
    except FileNotFoundError:
        return None


def describe(data, texts):
    for name, text in texts.items():
        if data == text:
            return name
    return "nothing" if data is None else f"{len(data)} other bytes"


def journey(session, program, mount_a, mount_b, server_path, texts):
    original, text_a, text_b = texts["the original"], texts["A's text"], texts["B's text"]
    pc_a = e2e.Kelvoro(session, program, mount_a)
    pc_b = e2e.Kelvoro(session, program, mount_b)
    try:
        activate(session, pc_a.date_window)
        editor_a = pc_a.open_editor()
        session.key("ctrl+End")
        session.type("From PC A")
        activate(session, pc_b.date_window)
        editor_b = pc_b.open_editor()
        session.key("ctrl+End")
        session.type("From PC B")

        # A saves as usual.
        activate(session, editor_a)
        expect_box(next_box(pc_a, ["Tab", "space"]), e2e.CONFIRM_TITLE, SAVE_QUESTION, "A's Save")
        saved = expect_box(next_box(pc_a, ["Return"]), pc_a.box_title, SAVED, "A's はい")
        session.key("Return")
        pc_a.wait_gone(saved, "A's saved box")
        pc_a.wait_gone(editor_a, "A's editor")
        if server_text(server_path) != text_a:
            raise e2e.Failure(f"after A's save the server holds {describe(server_text(server_path), texts)}")
        print("A saved: the server holds A's text", flush=True)

        # B saves: asked whether to overwrite A's save; いいえ.
        activate(session, editor_b)
        expect_box(next_box(pc_b, ["Tab", "space"]), e2e.CONFIRM_TITLE, SAVE_QUESTION, "B's Save")
        overwrite = expect_box(next_box(pc_b, ["Return"]), e2e.CONFIRM_TITLE, OVERWRITE_QUESTION,
                               f"B's はい after A saved (the server holds {describe(server_text(server_path), texts)})")
        print("B's はい: the overwrite question appears", flush=True)
        session.key("n")
        pc_b.wait_gone(overwrite, "the overwrite question")
        pc_b.wait_active(editor_b, "B's editor")
        if server_text(server_path) != text_a:
            raise e2e.Failure(f"after いいえ the server holds {describe(server_text(server_path), texts)}")
        session.click(editor_b, MEMO_POINT)
        session.key("ctrl+Home", "ctrl+shift+End", "ctrl+c")
        pc_b.wait_clipboard("".join(line + "\n" for line in e2e.NOTICE_LINES) + "From PC B", "B's editor text")
        print("B's いいえ: B's editor stays open with its text; the server keeps A's text", flush=True)

        # B saves again and overwrites.
        expect_box(next_box(pc_b, ["Tab", "space"]), e2e.CONFIRM_TITLE, SAVE_QUESTION, "B's second Save")
        expect_box(next_box(pc_b, ["Return"]), e2e.CONFIRM_TITLE, OVERWRITE_QUESTION, "B's second はい")
        saved = expect_box(next_box(pc_b, ["y"]), pc_b.box_title, SAVED, "B's はい to overwriting")
        session.key("Return")
        pc_b.wait_gone(saved, "B's saved box")
        pc_b.wait_gone(editor_b, "B's editor")
        if server_text(server_path) != text_b:
            raise e2e.Failure(f"after B overwrote the server holds {describe(server_text(server_path), texts)}")
        print("B's second save, はい, はい: the server holds B's text", flush=True)
        if original == text_b:
            raise e2e.Failure("B's text equals the original")

        for pc in (pc_a, pc_b):
            activate(session, pc.date_window)
            pc.exit_with_button()
    finally:
        pc_a.close()
        pc_b.close()


def main(bed, program):
    missing = e2e.missing_tools(e2e.X_TOOLS)
    if missing:
        return e2e.skip("the lost-update check", missing)
    pairs = {
        "sshfs": (bed.mounts["sshfs A"], bed.mounts["sshfs B"]),
        "GVfs": (bed.mounts["GVfs A"], bed.mounts["GVfs B"]),
    }
    server_path = os.path.join(bed.server, e2e.notice_name(e2e.today()))
    texts = {
        "the original": e2e.cp932_file(e2e.NOTICE_LINES),
        "A's text": e2e.cp932_file(e2e.NOTICE_LINES + ["From PC A"]),
        "B's text": e2e.cp932_file(e2e.NOTICE_LINES + ["From PC B"]),
    }
    def body(workdir):
        with e2e.XSession(workdir) as session, \
                session.shot_on_failure(os.path.join(os.getcwd(), "lost-update-failed.png")):
            for kind, (mount_a, mount_b) in pairs.items():
                print(f"{kind}:", flush=True)
                with open(server_path, "wb") as notice:
                    notice.write(texts["the original"])
                journey(session, program, mount_a, mount_b, server_path, texts)

    return e2e.run_journey("lost_update", "kelvoro-share-x-", body, logs=("kelvoro.log",))
