#!/usr/bin/env python3
"""Checks of notice files on a staff-room share, each in a share bed of its own.

Usage: share_checks.py NOTICE_HELPER CHECK
       share_checks.py NOTICE_HELPER lost_update KELVORO
       share_checks.py NOTICE_HELPER hung_exit KELVORO

The bed (tests/support/share_bed.py) gives the server-side folder and five
client views of it (smbnetfs, GVfs A, GVfs B, sshfs A, sshfs B). Every save goes through a client with the real
notices library (notice_helper) or the real program; every result is read in
the server-side folder. Each check prints what it measured, then PASS or the
list of failures (exit 1).

Checks: saves, kills, two_pcs, read_only, symlink, stale_sizes, lost_update, hung_exit, cut, stopped.
Exit code 77 when the bed cannot be made here.
"""

import collections
import ctypes
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.notice_texts import cp932_file  # noqa: E402
from support.processes import comm, descendants, tcp_connections  # noqa: E402
from support import share_bed  # noqa: E402

NOTICE = "2010-04-09.TXT"
KILLS_PER_MOUNT = 25
TWO_PC_SECONDS = 5.0
HELPER_SECONDS = 60.0
# The clients that reach the server through Samba (the others through sshd).
SMB_CLIENTS = {"smbnetfs", "GVfs A", "GVfs B"}

LIBC = ctypes.CDLL(None, use_errno=True)
AT_EMPTY_PATH, AT_STATX_FORCE_SYNC, STATX_MODE = 0x1000, 0x2000, 0x0002

LINES_FIRST = ["朝会は体育館で８時４０分から", "持ち物：上履き、ﾊﾝｶﾁ", "", "Ver 1.0 の説明会 (3F)"]
LINES_SECOND = ["校庭に集合", "全校集会は中止です", "ｱｲｳｴｵ 半角カナ", "最後の行"]
LINES_THIRD = ["明日は遠足", "雨天の場合は延期"]
# How long a stopped PC stays stopped: longer than a lock stays fresh (30 s).
STOP_SECONDS = 40.0
# How long the cut holds back the server's reply to the delete, in microseconds.
CUT_DELAY_US = 3_000_000


class Checks:
    def __init__(self, helper, bed):
        self.helper = helper
        self.share = bed
        self.server = bed.server
        self.bed = bed.folder
        self.mounts = dict(bed.mounts)
        self.failures = []

    # Reporting.
    def report(self, text):
        print(text, flush=True)

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
            self.report(f"  FAIL: {what}")
        return condition

    # The server-side folder.
    def server_path(self, name=NOTICE):
        return os.path.join(self.server, name)

    def server_bytes(self, name=NOTICE):
        try:
            with open(self.server_path(name), "rb") as notice:
                return notice.read()
        except FileNotFoundError:
            return None

    def put_on_server(self, data, name=NOTICE):
        path = self.server_path(name)
        if os.path.lexists(path):
            os.unlink(path)
        with open(path, "wb") as notice:
            notice.write(data)
        os.chmod(path, 0o644)

    def clear_server(self):
        for name in os.listdir(self.server):
            path = os.path.join(self.server, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)

    def temporaries(self, name=NOTICE):
        """Hidden temporaries of the notice in the server-side folder: .NAME.*~"""
        return sorted(entry for entry in os.listdir(self.server)
                      if entry.startswith("." + name + ".") and entry.endswith("~"))

    # notice_helper.
    def run_helper(self, *args, data=None):
        done = subprocess.run([self.helper, *args], input=data, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=HELPER_SECONDS)
        return done.returncode, done.stdout.decode(errors="replace")

    def write(self, path, lines):
        """Saves lines through the library; returns "ok" or "error <message>"."""
        code, out = self.run_helper("write", path, data="".join(line + "\n" for line in lines).encode())
        words = out.split("\n")
        if code == 0 and words[0] == "ok":
            return "ok"
        if words[0] == "error" and len(words) > 1:
            return "error " + words[1]
        return f"exit {code}: {out.strip()!r}"

    def read(self, path):
        code, out = self.run_helper("read", path)
        return out.split("\n")[0] if code == 0 else f"exit {code}"

    def large_references(self):
        """The two large notices of the save loops, as the library encodes them, on local disk."""
        folder = os.path.join(self.bed, "references")
        os.makedirs(folder, exist_ok=True)
        texts = []
        for which in (0, 1):
            path = os.path.join(folder, f"large{which}.TXT")
            code, out = self.run_helper("large", path, str(which))
            if code != 0:
                raise RuntimeError(f"notice_helper large failed: {out}")
            with open(path, "rb") as notice:
                texts.append(notice.read())
        return texts

    def start_loop(self, path, first, seconds):
        return subprocess.Popen([self.helper, "save-each", path, str(first), str(seconds)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    # a. New notice and a notice saved over.
    def check_saves(self):
        for mount_name, mount in self.mounts.items():
            self.clear_server()
            path = os.path.join(mount, NOTICE)
            for case, lines in (("a new notice", LINES_FIRST), ("over a notice", LINES_SECOND)):
                outcome = self.write(path, lines)
                data = self.server_bytes()
                left = self.temporaries()
                self.report(f"{mount_name}: save {case}: {outcome}; server holds "
                            f"{'nothing' if data is None else f'{len(data)} bytes'}"
                            f"{', exact' if data == cp932_file(lines) else ''}; temporaries left: {len(left)}")
                self.expect(outcome == "ok", f"{mount_name}: saving {case}: {outcome}")
                self.expect(data == cp932_file(lines),
                            f"{mount_name}: after saving {case} the server holds "
                            f"{'nothing' if data is None else repr(data[:80])}")
                self.expect(not left, f"{mount_name}: save {case} left temporaries {left}")

    # b. Saves killed at random moments.
    def check_kills(self):
        references = self.large_references()
        rng = random.Random(os.environ.get("KELVORO_SHARE_SEED", str(time.time_ns())))
        for mount_name, mount in self.mounts.items():
            self.clear_server()
            self.put_on_server(references[0])
            path = os.path.join(mount, NOTICE)
            # How long one save takes here, to kill within saves rather than between them.
            started = time.monotonic()
            outcome = self.write_large(path, 1)
            save_seconds = time.monotonic() - started
            self.expect(outcome == "ok", f"{mount_name}: the save before the kills: {outcome}")
            outcomes = collections.Counter()
            helper_lines = collections.Counter()
            most_left = 0
            for kill in range(KILLS_PER_MOUNT):
                loop = self.start_loop(path, kill % 2, 0)
                first = loop.stdout.readline().strip()
                time.sleep(rng.uniform(0.0, 2.5 * save_seconds))
                loop.send_signal(signal.SIGKILL)
                rest, _ = loop.communicate()
                for line in [first] + rest.splitlines():
                    helper_lines[line.split("\t")[0]] += 1
                # Requests the kill interrupted may still reach the server; let the mount finish them.
                time.sleep(0.2)
                data = self.server_bytes()
                if data is None:
                    # Cut between an SMB client's delete and its rename: the next View puts the
                    # complete temporary back in place.
                    self.run_helper("view", path)
                    data = self.server_bytes()
                    outcomes["restored by a View"] += 1
                state = ("missing" if data is None else "text 0" if data == references[0]
                         else "text 1" if data == references[1] else f"torn ({len(data)} bytes)")
                outcomes[state] += 1
                most_left = max(most_left, len(self.temporaries()))
                self.expect(state in ("text 0", "text 1"), f"{mount_name}: after kill {kill + 1} the notice is {state}")
            left_before = self.temporaries()
            final = self.write_large(path, 0)
            # A save does not look for leftovers; the calendar's listing removes them.
            self.run_helper("marks", mount, NOTICE)
            left = self.temporaries()
            self.report(f"{mount_name}: one save {save_seconds:.2f} s; {KILLS_PER_MOUNT} kills: "
                        f"{dict(outcomes)}; helper said {dict(helper_lines)}; temporaries after a kill: at most "
                        f"{most_left}, {len(left_before)} before the final save; final save: {final}, "
                        f"temporaries left after the calendar's listing: {len(left)}")
            self.expect(final == "ok", f"{mount_name}: the final save: {final}")
            self.expect(self.server_bytes() == references[0], f"{mount_name}: the final save's text is not on the server")
            self.expect(not left, f"{mount_name}: temporaries left after the final save: {left}")

    def write_large(self, path, which):
        code, out = self.run_helper("large", path, str(which))
        lines = out.split("\n")
        return "ok" if code == 0 else "error " + (lines[1] if len(lines) > 1 else out)

    # c. Two PCs saving the same notice at once.
    def check_two_pcs(self):
        references = self.large_references()
        for first_name, second_name in (("sshfs A", "sshfs B"), ("smbnetfs", "sshfs A"), ("GVfs A", "GVfs B"),
                                        ("GVfs A", "smbnetfs")):
            self.clear_server()
            self.put_on_server(references[0])
            seen = collections.Counter()
            stop = threading.Event()

            def watch():
                while not stop.is_set():
                    data = self.server_bytes()
                    seen["missing" if data is None else "complete" if data in references
                         else f"torn ({len(data)} bytes)"] += 1
                    time.sleep(0.01)

            watcher = threading.Thread(target=watch)
            watcher.start()
            loops = {name: self.start_loop(os.path.join(self.mounts[name], NOTICE), which, TWO_PC_SECONDS)
                     for which, name in enumerate((first_name, second_name))}
            outputs = {}
            try:
                for name, loop in loops.items():
                    outputs[name] = loop.communicate(timeout=TWO_PC_SECONDS + HELPER_SECONDS)
            finally:
                stop.set()
                watcher.join()
                for loop in loops.values():
                    if loop.poll() is None:
                        loop.kill()
                        loop.wait()
            pair = f"{first_name} + {second_name}"
            for name, loop in loops.items():
                out, err = outputs[name]
                lines = out.splitlines()
                saved = lines.count("saved")
                errors = collections.Counter(line[len("error "):] for line in lines if line.startswith("error "))
                other = [line for line in lines if line not in ("saving", "saved", "done")
                         and not line.startswith("error ")]
                self.report(f"{pair}: {name}: {saved} saved, {sum(errors.values())} errors"
                            + "".join(f"\n    {count} x {error}" for error, count in errors.items()))
                self.expect(loop.returncode == 0 and lines[-1:] == ["done"],
                            f"{pair}: {name}'s loop ended with {loop.returncode}: {err.strip()[-300:]}")
                self.expect(not other, f"{pair}: {name} reported {other[:3]}")
            data = self.server_bytes()
            left = self.temporaries()
            self.report(f"{pair}: the server's notice, sampled {sum(seen.values())} times: {dict(seen)}; "
                        f"at the end {'complete' if data in references else 'NOT complete'}; "
                        f"temporaries left: {len(left)}")
            # A save moves the notice aside before it puts its text in the free
            # place, so for a moment in each save the server has no notice (a
            # View then shows the text moved aside). Never anything but a
            # complete text, though.
            self.expect(set(seen) <= {"complete", "missing"}, f"{pair}: the server's notice was seen {dict(seen)}")
            self.expect(data in references, f"{pair}: at the end the notice is not one of the texts")
            self.expect(not left, f"{pair}: temporaries left: {left}")

    # A PC stopped (SIGSTOP, as a closed lid or a PC swapping hard) at a
    # random moment of its save for longer than a lock stays fresh, while
    # another PC takes the lock over and saves; then it goes on. Whoever was
    # told the text was saved still has it, unless the other answered yes
    # over it; the notice is one complete text; nothing else is left.
    def check_stopped(self):
        rng = random.Random(os.environ.get("KELVORO_SHARE_SEED", str(time.time_ns())))
        old, first, second = cp932_file(LINES_FIRST), cp932_file(LINES_SECOND), cp932_file(LINES_THIRD)
        name_of = {old: "the old text", first: "the stopped PC's text", second: "the other PC's text",
                   None: "no notice"}
        for stopped, other in (("sshfs A", "sshfs B"), ("GVfs A", "GVfs B"), ("smbnetfs", "sshfs A")):
            pair = f"{stopped} stopped, {other} saves"
            self.clear_server()
            self.put_on_server(old)
            stopped_path, other_path = (os.path.join(self.mounts[name], NOTICE) for name in (stopped, other))
            # How long one save takes here, to stop within a save rather than after it.
            started = time.monotonic()
            self.expect(self.save_text(stopped_path, old, old, "no") == "saved", f"{pair}: the save before")
            save_seconds = time.monotonic() - started
            self.put_on_server(old)
            # A process group of its own, so that no SIGHUP to an orphaned group ends it while stopped.
            save = subprocess.Popen([self.helper, "save-text", stopped_path, first.hex(), old.hex(), "no"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, process_group=0)
            at = rng.uniform(0.0, save_seconds)
            time.sleep(at)
            save.send_signal(signal.SIGSTOP)
            stopped_at = time.monotonic()
            try:
                other_outcome = self.save_text(other_path, second, old, "yes")
                other_took = time.monotonic() - stopped_at
                time.sleep(max(0.0, stopped_at + STOP_SECONDS - time.monotonic()))
            finally:
                save.send_signal(signal.SIGCONT)
            out, err = save.communicate(timeout=HELPER_SECONDS)
            lines = out.split()
            stopped_outcome = "error" if lines[:1] == ["error"] else " ".join(lines)
            marks = self.run_helper("marks", os.path.dirname(other_path), NOTICE)
            data, left = self.server_bytes(), self.temporaries()
            lock = os.path.lexists(self.server_path("." + NOTICE + ".lock~"))
            self.report(f"{pair}: stopped {at:.2f} s into its save (one takes {save_seconds:.2f} s) for "
                        f"{STOP_SECONDS:.0f} s; {stopped}: {stopped_outcome}; {other}: {other_outcome} after "
                        f"{other_took:.1f} s; the server holds {name_of.get(data, 'something else')}")
            told = {stopped: stopped_outcome in ("saved", "asked saved"),
                    other: other_outcome in ("saved", "asked saved")}
            self.expect(stopped_outcome in ("saved", "asked kept", "error"),
                        f"{pair}: {stopped} reported {stopped_outcome!r} ({err.strip()[-200:]})")
            self.expect(other_outcome in ("saved", "asked saved", "error"), f"{pair}: {other} reported {other_outcome!r}")
            if told[stopped]:
                self.expect(data == first or other_outcome == "asked saved",
                            f"{pair}: {stopped} was told saved, but the server holds {name_of.get(data, repr(data))}")
            if told[other]:
                self.expect(data == second, f"{pair}: {other} was told saved, but the server holds "
                            f"{name_of.get(data, repr(data))}")
            self.expect(data == old or (data == first and told[stopped]) or (data == second and told[other]),
                        f"{pair}: the server holds {name_of.get(data, repr(data))}")
            self.expect(marks[0] == 0 and marks[1].split() == ["ok", "1"], f"{pair}: the calendar said {marks}")
            self.expect(not left and not lock, f"{pair}: left beside the notice: {left}{' and the lock' if lock else ''}")

    def save_text(self, path, new, as_read, answer):
        """What Save does with new for an editor that read as_read: "saved", "asked saved",
        "asked kept" or "error"."""
        code, out = self.run_helper("save-text", path, new.hex(), as_read.hex(), answer)
        lines = out.split()
        return "error" if code != 0 or lines[:1] == ["error"] else " ".join(lines)

    # d. A notice made read-only on the server just after a PC looked at it,
    # both ways: as a Windows PC does it (the DOS read-only attribute, which
    # Samba keeps apart from the POSIX mode), and by chmod 444 on the server.
    def check_read_only(self):
        for way in ("setmode +r", "chmod 444"):
            for mount_name, mount in self.mounts.items():
                self.clear_server()
                self.put_on_server(cp932_file(LINES_FIRST))
                path = os.path.join(mount, NOTICE)
                looked = self.read(path)
                os.stat(path)  # fills the client's attribute cache, as a file manager would
                if way == "setmode +r":
                    self.smbclient(f"setmode {NOTICE} +r")
                else:
                    os.chmod(self.server_path(), 0o444)
                shown = self.shown_mode(path)
                outcome = self.write(path, LINES_SECOND)
                data = self.server_bytes()
                mode = stat.S_IMODE(os.lstat(self.server_path()).st_mode) if data is not None else None
                dos = self.dos_read_only()
                state = ("unchanged" if data == cp932_file(LINES_FIRST) else "the new text" if
                         data == cp932_file(LINES_SECOND) else "no notice" if data is None else "TORN")
                self.report(f"{way}: {mount_name}: read {looked}, the client shows mode "
                            f"{'nothing' if shown is None else f'{shown:o}'}; save at once: {outcome}; server {state}, "
                            f"{'' if mode is None else f'mode {mode:o}, '}DOS read-only {dos}")
                # Samba refuses to replace a file whose read-only attribute is set,
                # whichever SMB client asks; sshd knows no DOS attributes. A chmod
                # 444 counts where the client shows it; through Samba with its
                # default "map readonly = no" the clients see no change.
                must_refuse = (mount_name in SMB_CLIENTS if way == "setmode +r"
                               else shown is not None and shown & 0o222 == 0)
                if must_refuse:
                    expected = f"error ﾌｧｲﾙ {path} を作成できません"
                    self.expect(outcome == expected, f"{way}: {mount_name}: saving over a read-only notice: {outcome}")
                    self.expect(data == cp932_file(LINES_FIRST), f"{way}: {mount_name}: the read-only notice was changed")
                    if way == "chmod 444":
                        self.expect(mode == 0o444, f"{way}: {mount_name}: the read-only notice's mode became "
                                    f"{'nothing' if mode is None else f'{mode:o}'}")
                    else:
                        self.expect(dos == "set", f"{way}: {mount_name}: the read-only attribute became {dos}")
                else:
                    self.report(f"{way}: {mount_name}: the client does not show the notice read-only, so the save "
                                "is reported, not refused")
                    self.expect(state in ("unchanged", "the new text"), f"{way}: {mount_name}: the notice is {state}")
                self.expect(not self.temporaries(), f"{way}: {mount_name}: temporaries left: {self.temporaries()}")

    def smbclient(self, command):
        """Runs one smbclient command on the share, as a Windows PC's user would."""
        done = subprocess.run(["smbclient", "//127.0.0.1/notices", "-p", str(self.share.smb_port),
                               "-U", f"{self.share.smb_user}%{self.share.smb_password}",
                               "-c", command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"smbclient {command}: {done.stdout.decode(errors='replace')}")
        return done.stdout.decode(errors="replace")

    def dos_read_only(self):
        """'set' or 'clear': the notice's DOS read-only attribute, as Samba reports it."""
        if self.server_bytes() is None:
            return "-"
        out = self.smbclient(f"allinfo {NOTICE}")
        for line in out.splitlines():
            if line.startswith("attributes:"):
                return "set" if "R" in line.split()[1] else "clear"
        return "?"

    @staticmethod
    def shown_mode(path):
        """The notice's permission bits as the client shows them now: statx with a forced sync through
        an open file, as the library asks (sshfs answers a plain stat from its cache)."""
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        except OSError:
            return None
        try:
            buffer = ctypes.create_string_buffer(256)
            if LIBC.statx(fd, b"", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_MODE, buffer) != 0:
                return stat.S_IMODE(os.fstat(fd).st_mode)
            return stat.S_IMODE(int.from_bytes(buffer.raw[28:30], "little"))  # struct statx's stx_mode
        finally:
            os.close(fd)

    # e. The notice is a symbolic link to another file in the folder.
    def check_symlink(self):
        target = "notice-target.txt"
        for mount_name, mount in self.mounts.items():
            self.clear_server()
            self.put_on_server(cp932_file(LINES_FIRST), target)
            os.symlink(target, self.server_path())
            path = os.path.join(mount, NOTICE)
            try:
                shown = os.lstat(path)
                kind = ("a link to " + os.readlink(path) if stat.S_ISLNK(shown.st_mode)
                        else f"a regular file of {shown.st_size} bytes" if stat.S_ISREG(shown.st_mode)
                        else f"mode {shown.st_mode:o}")
            except OSError as error:
                kind = f"nothing ({error.strerror})"
            outcome = self.write(path, LINES_SECOND)
            is_link = os.path.islink(self.server_path())
            link_to = os.readlink(self.server_path()) if is_link else None
            target_data = self.server_bytes(target)
            result = (f"the link stays, its target holds the new text" if is_link and link_to == target
                      and target_data == cp932_file(LINES_SECOND) else
                      "the notice is gone" if not os.path.lexists(self.server_path()) else
                      "the link was replaced by a file" if not is_link else
                      f"the link stays, its target {'kept the old text' if target_data == cp932_file(LINES_FIRST) else 'holds other bytes'}")
            self.report(f"{mount_name}: the notice shows as {kind}; save: {outcome}; {result}")
            if kind.startswith("a link"):
                self.expect(outcome == "ok", f"{mount_name}: saving through the link: {outcome}")
                self.expect(is_link and link_to == target, f"{mount_name}: the link did not stay a link to {target}")
                self.expect(target_data == cp932_file(LINES_SECOND), f"{mount_name}: the link's target lacks the new text")
                self.expect(not self.temporaries() and not self.temporaries(target),
                            f"{mount_name}: temporaries left: {self.temporaries() + self.temporaries(target)}")
            else:
                self.report(f"{mount_name}: shows no link, so the save is reported, not checked")


    # g. Another PC changed the notice after this client last saw it, so the
    # kernel still holds the old size: View must show the server's text, also
    # from a held size of 0 and past what one read of the client answers.
    def check_stale_sizes(self):
        short = cp932_file(LINES_FIRST)
        longer = cp932_file(LINES_SECOND * 40)
        past_one_answer = cp932_file(LINES_SECOND * 700)  # about 40 KiB
        cases = (  # name, text the client saw, text now, how the server changed it
            ("grown in place", short, longer, "in place"),
            ("replaced by a longer text", short, longer, "renamed"),
            ("replaced by a shorter text", longer, short, "renamed"),
            ("same length, other text", cp932_file(LINES_FIRST[::-1]), short, "in place"),
            ("from empty", b"", longer, "in place"),
            ("emptied", longer, b"", "in place"),
            ("past one answer", short, past_one_answer, "renamed"),
        )
        for mount_name, mount in self.mounts.items():
            path = os.path.join(mount, NOTICE)
            for name, seen, now, how in cases:
                self.clear_server()
                self.put_on_server(seen)
                first = self.view_bytes(path)
                if not self.expect(first == seen, f"{mount_name}, {name}: the first View showed {first!r:.60}"):
                    continue
                if how == "in place":
                    with open(self.server_path(), "r+b") as notice:
                        notice.write(now)
                        notice.truncate(len(now))
                else:
                    with open(self.server_path() + ".new", "wb") as notice:
                        notice.write(now)
                    os.rename(self.server_path() + ".new", self.server_path())
                shown = self.view_bytes(path)
                self.expect(shown == now, f"{mount_name}, {name}: View showed "
                            f"{'an error or nothing' if shown is None else f'{len(shown)} bytes'} of {len(now)}")
            self.report(f"{mount_name}: {len(cases)} changes made behind the client, each viewed")

    def view_bytes(self, path):
        """The notice's bytes as View shows them; None for no notice or an error."""
        code, out = self.run_helper("view-bytes", path)
        words = out.split()
        if code != 0 or words[:1] != ["ok"] or len(words) > 2:
            return None
        return bytes.fromhex(words[1]) if len(words) == 2 else b""

    # f. The saving PC is cut off once it has moved the notice aside and
    # committed its text, before its rename puts that text in place (Samba's
    # clients can neither rename without replacing nor link, so a save commits
    # first): the smbd worker serving that client has its replies to renames
    # held back, and meanwhile the program and the client die. Then another
    # PC looks at the day.
    def check_cut(self):
        for saving, other in (("GVfs A", "GVfs B"), ("smbnetfs", "GVfs B")):
            self.cut_once(saving, other)

    def cut_once(self, saving, other):
        old, new = cp932_file(LINES_FIRST), cp932_file(LINES_SECOND)
        name_of = {old: "the old text", new: "the new text", cp932_file(LINES_THIRD): "the other PC's text",
                   None: "no notice"}
        self.clear_server()
        self.put_on_server(old)
        other_path = os.path.join(self.mounts[other], NOTICE)
        saving_path = os.path.join(self.mounts[saving], NOTICE)
        # The other PC opens the notice before the cut; the saving PC looks at it too, so that its
        # client holds a connection to the server.
        as_read = os.path.join(self.bed, "as-read")
        with open(as_read, "wb") as copy:
            copy.write(old)
        self.expect(self.read(other_path) == "ok", f"cut {saving}: {other} could not read the notice first")
        self.expect(self.read(saving_path) == "ok", f"cut {saving}: {saving} could not read the notice first")

        client = self.client_process(saving)
        worker = self.smbd_worker_of(client)
        if client is None or worker is None:
            self.expect(False, f"cut {saving}: no client process ({client}) or smbd worker ({worker}) found")
            return
        trace = subprocess.Popen(["strace", "-f", "-p", str(worker), "-e", "trace=renameat,renameat2,rename",
                                  "-e", f"inject=renameat,renameat2,rename:delay_exit={CUT_DELAY_US}",
                                  "-o", os.path.join(self.bed, f"strace-{worker}.log")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            trace.stderr.readline()  # "Process N attached"
            time.sleep(0.3)
            save = subprocess.Popen([self.helper, "write", saving_path], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            save.stdin.write("".join(line + "\n" for line in LINES_SECOND).encode())
            save.stdin.close()
            def committed():
                return any(not entry.endswith(".w~") and self.server_bytes(entry) == new
                           for entry in self.temporaries())
            deadline = time.monotonic() + 30
            while (os.path.lexists(self.server_path()) or not committed()) and save.poll() is None and \
                    time.monotonic() < deadline:
                time.sleep(0.005)
            cut = not os.path.lexists(self.server_path()) and committed()
            save.kill()
            # smbnetfs hands a request whose worker died to a new worker, which would finish the
            # rename: the whole client dies, as with a PC that loses its power.
            killed = [client] + ([self.share.smbnetfs.pid] if saving == "smbnetfs" else [])
            for pid in killed:
                os.kill(pid, signal.SIGKILL)
            save.wait()
            self.report(f"cut {saving}: smbd worker {worker} delays its replies to renames; the notice "
                        f"{'was moved aside and the new text committed, then' if cut else 'was NOT moved aside and the new text committed before'} the program "
                        f"({save.pid}) and the client ({', '.join(map(str, killed))}) were killed")
            self.expect(cut, f"cut {saving}: the save was not caught between its commit and its rename")
            try:
                trace.wait(timeout=CUT_DELAY_US / 1e6 + 10)
            except subprocess.TimeoutExpired:
                pass
        finally:
            if trace.poll() is None:
                trace.terminate()
                trace.wait()
        time.sleep(0.5)

        def holders():
            """What holds the new text on the server: the notice and/or temporaries."""
            found = [f"temporary {entry}" for entry in self.temporaries() if self.server_bytes(entry) == new]
            return (["the notice"] if self.server_bytes() == new else []) + found

        def survey(step, seen_new):
            data = self.server_bytes()
            where = holders()
            self.report(f"cut {saving}: after {step}: the server's notice: {name_of.get(data, 'OTHER BYTES')}; "
                        f"temporaries: {self.temporaries()}; the new text in: {where or 'nothing'}")
            # (e) Until a PC has seen the new text or the notice is whole again, the new text must
            # stay somewhere on the server: a temporary that is its only copy is never removed.
            if not seen_new and data not in (old, new):
                self.expect(where, f"cut {saving}: after {step} the new text is gone from the server, "
                            "though nobody ever saw it")
            return data

        survey("the cut", False)
        # (c) The calendar, before any View, marks the day.
        code, out = self.run_helper("marks", self.mounts[other], NOTICE)
        self.report(f"cut {saving}: {other}'s calendar marks the day: {out.split()[1:]}")
        self.expect(code == 0 and out.split() == ["ok", "1"], f"cut {saving}: {other}'s calendar does not mark the day")
        # (a) A View shows the complete old or new text, never an empty day.
        shown = self.view(other_path)
        self.report(f"cut {saving}: {other}'s View shows {shown}")
        self.expect(shown in ("the old text", "the new text"), f"cut {saving}: {other}'s View shows {shown}")
        seen_new = shown == "the new text"
        # (b) After that View the notice is back under its own name, no one having acted.
        data = survey(f"{other}'s View", seen_new)
        self.expect(data in (old, new), f"cut {saving}: after the View the server's notice is "
                    f"{name_of.get(data, 'other bytes')}")
        # (d) A Save from the other PC, which opened the old text before the cut, is asked first
        # unless the notice is the old text again.
        before = self.server_bytes()
        code, out = self.run_helper("save-asked", other_path, as_read,
                                    data="".join(line + "\n" for line in LINES_THIRD).encode())
        outcome = out.strip() if code == 0 else f"exit {code}: {out.strip()}"
        self.report(f"cut {saving}: {other}'s Save of what it opened before the cut: {outcome}")
        if before != old:
            self.expect(outcome == "asked", f"cut {saving}: {other}'s Save over a text it never saw was not "
                        f"asked first: {outcome}")
        survey(f"{other}'s Save", seen_new)
        # A day later: the other PC views the day again and saves what it sees; whatever sweep that
        # save does must not remove an only copy.
        for entry in self.temporaries():
            day_old = time.time() - 2 * 24 * 3600
            os.utime(self.server_path(entry), (day_old, day_old))
        shown = self.view(other_path)
        seen_new = seen_new or shown == "the new text"
        with open(as_read, "wb") as copy:
            copy.write(self.server_bytes() or b"")
        code, out = self.run_helper("save-asked", other_path, as_read if shown != "no notice" else "-",
                                    data="".join(line + "\n" for line in LINES_THIRD).encode())
        self.report(f"cut {saving}: a day later {other}'s View shows {shown}; its Save: {out.strip()}")
        survey(f"a day later, {other}'s View and Save", seen_new)
        self.restore_client(saving)

    def view(self, path):
        code, out = self.run_helper("view", path)
        lines = out.split("\n")
        if code != 0:
            return f"an error ({lines[1] if len(lines) > 1 else out.strip()})"
        if lines[0] == "none":
            return "no notice"
        shown = [bytes.fromhex(line).decode() for line in lines[1:] if line]
        return ("the old text" if shown == LINES_FIRST else "the new text" if shown == LINES_SECOND
                else f"{len(shown)} other lines")

    # Processes by PID: the client daemon that holds a PC's connection to Samba, and the smbd
    # child that serves it.
    def client_process(self, mount_name):
        if mount_name == "smbnetfs":
            candidates = descendants(self.share.smbnetfs.pid, include_self=True)
        else:
            gvfsd = self.share.gvfs[mount_name[-1]].gvfsd.pid
            candidates = [pid for pid in descendants(gvfsd) if comm(pid) == "gvfsd-smb"]
        port = self.share.smb_port
        for pid in candidates:
            if any(remote == port for _, remote in tcp_connections(pid)):
                return pid
        return None

    def smbd_worker_of(self, client):
        if client is None:
            return None
        port = self.share.smb_port
        client_ports = {local for local, remote in tcp_connections(client) if remote == port}
        for pid in descendants(self.share.smbd.pid):
            if any(local == port and remote in client_ports for local, remote in tcp_connections(pid)):
                return pid
        return None

    def restore_client(self, mount_name):
        """Mounts the share again on a GVfs PC whose gvfsd-smb was killed; smbnetfs starts a new
        worker of its own. Waits until the PC sees the server's files again."""
        if mount_name == "smbnetfs":
            self.share.smbnetfs.end(signal.SIGKILL)  # with its workers, in its process group
            self.share.start_again(self.share.smbnetfs)
        else:
            self.share.gio_mount(self.share.gvfs[mount_name[-1]])
        probe = ".cut-probe"
        with open(self.server_path(probe), "w") as file:
            file.write("probe")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                with open(os.path.join(self.mounts[mount_name], probe)) as file:
                    if file.read() == "probe":
                        break
            except OSError:
                pass
            time.sleep(0.2)
        else:
            self.expect(False, f"{mount_name} does not see the server again after the cut")
        os.unlink(self.server_path(probe))


CHECKS = ("saves", "kills", "two_pcs", "read_only", "symlink", "stale_sizes", "cut", "stopped")
# The checks that drive the real program (KELVORO) on Xvfb.
PROGRAM_CHECKS = ("lost_update", "hung_exit")


def main():
    check = sys.argv[2] if len(sys.argv) > 2 else None
    if not (check in CHECKS and len(sys.argv) == 3 or check in PROGRAM_CHECKS and len(sys.argv) == 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    helper = os.path.abspath(sys.argv[1])
    program = os.path.abspath(sys.argv[3]) if len(sys.argv) == 4 else None
    if check == "lost_update":
        import share_lost_update
        return share_bed.run(lambda bed: share_lost_update.main(bed, program))
    return share_bed.run(lambda bed: run_check(Checks(helper, bed), check, program))


def run_check(checks, check, program):
    if check == "hung_exit":
        import share_hung_exit
        return share_hung_exit.main(checks, program)
    getattr(checks, "check_" + check)()
    if checks.failures:
        print(f"FAIL: {check}: {len(checks.failures)} failed expectations", file=sys.stderr)
        return 1
    print(f"PASS: {check}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
