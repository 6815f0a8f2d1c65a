#!/usr/bin/env python3
"""A share that stops answering must not keep the program alive behind its closed windows.

Run by share_checks.py in a share bed: share_checks.py HELPER hung_exit KELVORO.
The program runs under Xvfb in GVfs PC A's mount. It views today's notice, adds a line
and saves. Just before the save, the smbd worker that serves PC A is made to hold every
removal for HUNG_SECONDS (strace's delay injection), as a server that stops answering:
the removal of the save's lock then hangs. The saved box comes, the editor closes and
終了 is pressed: the program must end within EXIT_LIMIT_SECONDS, the server must hold
the saved text, and the lock that could not be removed goes stale as designed.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import desktop as e2e  # noqa: E402
import share_lost_update as two_pcs  # noqa: E402

HUNG_SECONDS = 40
# The program waits 3 s at its exit for a lock's removal; the rest is X and the process's end.
EXIT_LIMIT_SECONDS = 8


def journey(checks, session, program, mount, server_path, texts):
    pc = e2e.Kelvoro(session, program, mount)
    trace = None
    try:
        editor = pc.open_editor()
        session.key("ctrl+End")
        session.type("From PC A")
        client = checks.client_process("GVfs A")
        worker = checks.smbd_worker_of(client)
        if client is None or worker is None:
            raise e2e.Failure(f"no client process ({client}) or smbd worker ({worker}) for GVfs A")
        trace = subprocess.Popen(["strace", "-f", "-p", str(worker), "-e", "trace=unlink,unlinkat",
                                  "-e", f"inject=unlink,unlinkat:delay_enter={HUNG_SECONDS * 1_000_000}",
                                  "-o", os.path.join(checks.bed, f"strace-hung-{worker}.log")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        trace.stderr.readline()  # "Process N attached"
        time.sleep(0.3)

        two_pcs.expect_box(two_pcs.next_box(pc, ["Tab", "space"]), e2e.CONFIRM_TITLE, two_pcs.SAVE_QUESTION, "Save")
        saved = two_pcs.expect_box(two_pcs.next_box(pc, ["Return"]), pc.box_title, two_pcs.SAVED, "はい")
        session.key("Return")
        pc.wait_gone(saved, "the saved box")
        pc.wait_gone(editor, "the editor")
        lock = os.path.join(os.path.dirname(server_path), "." + os.path.basename(server_path) + ".lock~")
        lock_left = os.path.lexists(lock)
        print(f"saved; smbd worker {worker} holds removals for {HUNG_SECONDS} s; the save's lock "
              f"{'is still on the server' if lock_left else 'was already removed'}", flush=True)

        two_pcs.activate(session, pc.date_window)
        pressed = time.monotonic()
        session.click(pc.date_window, e2e.EXIT_BUTTON)
        try:
            code = pc.process.wait(timeout=HUNG_SECONDS - 5)
        except subprocess.TimeoutExpired:
            raise e2e.Failure(f"the program did not end within {HUNG_SECONDS - 5} s of 終了 "
                              "while the share held the lock's removal")
        took = time.monotonic() - pressed
        print(f"終了 pressed: the program ended after {took:.1f} s with exit code {code}", flush=True)
        if code != 0:
            raise e2e.Failure(f"the program ended with exit code {code}")
        if took > EXIT_LIMIT_SECONDS:
            raise e2e.Failure(f"the program took {took:.1f} s to end, more than {EXIT_LIMIT_SECONDS} s")
        held = two_pcs.server_text(server_path)
        if held != texts["the saved text"]:
            raise e2e.Failure(f"the server holds {two_pcs.describe(held, texts)}, not the saved text")
        print("the server holds the saved text", flush=True)
    finally:
        if trace is not None and trace.poll() is None:
            trace.terminate()
            trace.wait()
        pc.close()


def main(checks, program):
    missing = e2e.missing_tools(e2e.X_TOOLS + ("strace",))
    if missing:
        return e2e.skip("the hung-exit check", missing)
    server_path = os.path.join(checks.server, e2e.notice_name(e2e.today()))
    texts = {
        "the original": e2e.cp932_file(e2e.NOTICE_LINES),
        "the saved text": e2e.cp932_file(e2e.NOTICE_LINES + ["From PC A"]),
    }
    with open(server_path, "wb") as notice:
        notice.write(texts["the original"])

    def body(workdir):
        with e2e.XSession(workdir) as session, \
                session.shot_on_failure(os.path.join(os.getcwd(), "hung-exit-failed.png")):
            journey(checks, session, program, checks.mounts["GVfs A"], server_path, texts)

    return e2e.run_journey("hung_exit", "kelvoro-share-hung-", body, logs=("kelvoro.log",))
