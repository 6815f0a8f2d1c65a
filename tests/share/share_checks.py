#!/usr/bin/env python3
"""Checks of notice files on a staff-room share, run inside share_bed.sh.

Usage: share_bed.sh share_checks.py NOTICE_HELPER CHECK
       share_bed.sh share_checks.py NOTICE_HELPER lost_update KELVORO

The bed exports the server-side folder and three client views of it
(smbnetfs, sshfs A, sshfs B). Every save goes through a client with the real
notices library (notice_helper) or the real program; every result is read in
the server-side folder. Each check prints what it measured, then PASS or the
list of failures (exit 1).

Checks: saves, kills, two_pcs, read_only, symlink, lost_update.
"""

import collections
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time

NOTICE = "2010-04-09.TXT"
KILLS_PER_MOUNT = 25
TWO_PC_SECONDS = 5.0
HELPER_SECONDS = 60.0

LINES_FIRST = ["朝会は体育館で８時４０分から", "持ち物：上履き、ﾊﾝｶﾁ", "", "Ver 1.0 の説明会 (3F)"]
LINES_SECOND = ["校庭に集合", "全校集会は中止です", "ｱｲｳｴｵ 半角カナ", "最後の行"]


def cp932_file(lines):
    return b"".join(line.encode("cp932") + b"\r\n" for line in lines)


class Checks:
    def __init__(self, helper):
        self.helper = helper
        self.server = os.environ["SHARE_SERVER_DIR"]
        self.bed = os.environ["SHARE_BED_DIR"]
        self.mounts = {
            "smbnetfs": os.environ["SHARE_SMBNETFS_DIR"],
            "sshfs A": os.environ["SHARE_SSHFS_A_DIR"],
            "sshfs B": os.environ["SHARE_SSHFS_B_DIR"],
        }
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
                state = ("missing" if data is None else "text 0" if data == references[0]
                         else "text 1" if data == references[1] else f"torn ({len(data)} bytes)")
                outcomes[state] += 1
                most_left = max(most_left, len(self.temporaries()))
                self.expect(state in ("text 0", "text 1"), f"{mount_name}: after kill {kill + 1} the notice is {state}")
            left_before = self.temporaries()
            final = self.write_large(path, 0)
            left = self.temporaries()
            self.report(f"{mount_name}: one save {save_seconds:.2f} s; {KILLS_PER_MOUNT} kills: "
                        f"{dict(outcomes)}; helper said {dict(helper_lines)}; temporaries after a kill: at most "
                        f"{most_left}, {len(left_before)} before the final save; final save: {final}, "
                        f"temporaries left: {len(left)}")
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
        for first_name, second_name in (("sshfs A", "sshfs B"), ("smbnetfs", "sshfs A")):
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
            # Samba's client library (smbnetfs) replaces a file by removing it and
            # then renaming the new one into its place, so for a moment in each of
            # its saves the server has no notice; a View then finds none, and the
            # Save after it asks before it overwrites. Never anything but a
            # complete text, though; through sshfs the replacement is atomic.
            allowed = {"complete", "missing"} if "smbnetfs" in pair else {"complete"}
            self.expect(set(seen) <= allowed, f"{pair}: the server's notice was seen {dict(seen)}")
            self.expect(data in references, f"{pair}: at the end the notice is not one of the texts")
            self.expect(not left, f"{pair}: temporaries left: {left}")

    # d. A notice made read-only on the server just after a PC looked at it.
    def check_read_only(self):
        for mount_name, mount in self.mounts.items():
            self.clear_server()
            self.put_on_server(cp932_file(LINES_FIRST))
            path = os.path.join(mount, NOTICE)
            looked = self.read(path)
            os.stat(path)  # fills the client's attribute cache, as a file manager would
            os.chmod(self.server_path(), 0o444)
            outcome = self.write(path, LINES_SECOND)
            data = self.server_bytes()
            mode = stat.S_IMODE(os.lstat(self.server_path()).st_mode) if data is not None else None
            self.report(f"{mount_name}: read {looked}, chmod 444 on the server, save at once: {outcome}; server "
                        f"{'unchanged' if data == cp932_file(LINES_FIRST) else 'CHANGED'}, "
                        f"{'no notice' if mode is None else f'mode {mode:o}'}")
            expected = f"error ﾌｧｲﾙ {path} を作成できません"
            self.expect(outcome == expected, f"{mount_name}: saving over a notice made read-only: {outcome}")
            self.expect(data == cp932_file(LINES_FIRST), f"{mount_name}: the read-only notice was changed")
            self.expect(mode == 0o444, f"{mount_name}: the read-only notice's mode became "
                        f"{'nothing' if mode is None else f'{mode:o}'}")
            self.expect(not self.temporaries(), f"{mount_name}: temporaries left: {self.temporaries()}")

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


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ("saves", "kills", "two_pcs", "read_only", "symlink", "lost_update"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    helper, check = os.path.abspath(sys.argv[1]), sys.argv[2]
    if check == "lost_update":
        import share_lost_update
        return share_lost_update.main(sys.argv[3:])
    checks = Checks(helper)
    getattr(checks, "check_" + check)()
    if checks.failures:
        print(f"FAIL: {check}: {len(checks.failures)} failed expectations", file=sys.stderr)
        return 1
    print(f"PASS: {check}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
