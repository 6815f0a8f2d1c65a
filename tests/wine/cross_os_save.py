#!/usr/bin/python3
"""A Linux PC and a Windows PC share one notices folder.

Usage: cross_os_save.py LINUX_NOTICE_HELPER WINE_RUN WINDOWS_NOTICE_HELPER

The Linux PC is the Linux build's notice_helper, the Windows PC the Windows
build's notice_helper run under Wine (wine_run.sh); both do View and Save as the
editor does. Both open the same notice; the first to save writes it, and the
second's save must ask (the notice was changed elsewhere) instead of
overwriting. Both must also read the same notice as the same lines, and leave
nothing in the folder but the notice. Exit code 0 (pass), 1 (fail) or 77
(a tool is missing).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import wine  # noqa: E402
from support.notice_texts import cp932_file  # noqa: E402

NAME = "2026-12-15.TXT"
SECONDS = 120


class Failure(Exception):
    pass


class Pc:
    """One PC: a program that runs notice_helper's commands in the shared folder."""

    def __init__(self, name, command, folder, env=None):
        self.name = name
        self.command = command
        self.folder = folder
        self.env = env
        self.seconds = []

    def run(self, *args):
        started = time.monotonic()
        done = subprocess.run([*self.command, *args], cwd=self.folder, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=SECONDS)
        self.seconds.append(time.monotonic() - started)
        if done.returncode == 77:
            print(done.stdout.decode(errors="replace").strip())
            sys.exit(77)
        # One word or hex string a line; an empty line is an empty line of the notice.
        output = done.stdout.decode(errors="replace").replace("\r\n", "\n").split("\n")
        if output and output[-1] == "":
            output.pop()
        if done.returncode != 0:
            raise Failure(f"{self.name}: {' '.join(args[:1])} ended with {done.returncode}: {output} "
                          f"{done.stderr.decode(errors='replace').strip()}")
        return output

    def view_bytes(self):
        """What View finds: the notice's bytes, or None."""
        output = self.run("view-bytes", NAME)
        if output == ["none"]:
            return None
        if len(output) != 1 or not output[0].startswith("ok "):
            raise Failure(f"{self.name}: view-bytes printed {output}")
        return bytes.fromhex(output[0][3:])

    def view_lines(self):
        output = self.run("view", NAME)
        if not output or output[0] != "ok":
            raise Failure(f"{self.name}: view printed {output}")
        return [bytes.fromhex(line).decode() for line in output[1:]]

    def save(self, new, as_read, answer):
        """Save of new by an editor that read as_read (None: no notice); the questions asked and the outcome."""
        output = self.run("save-text", NAME, new.hex(), "-" if as_read is None else as_read.hex(), answer)
        if not output or output[-1] not in ("saved", "kept") or any(word != "asked" for word in output[:-1]):
            raise Failure(f"{self.name}: save-text printed {output}")
        return output


def notice_bytes(folder):
    path = os.path.join(folder, NAME)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as notice:
        return notice.read()


def check_folder(folder, expected, what):
    names = sorted(os.listdir(folder))
    if names != [NAME]:
        raise Failure(f"{what}: the folder holds {names}")
    found = notice_bytes(folder)
    if found != expected:
        raise Failure(f"{what}: the notice holds {found!r}, expected {expected!r}")


def both_open_then_save(folder, first, second, start):
    """Both PCs view the notice (start: its bytes, or None for none), first saves, then second."""
    path = os.path.join(folder, NAME)
    if os.path.exists(path):
        os.remove(path)
    if start is not None:
        with open(path, "wb") as notice:
            notice.write(start)
    seen_first, seen_second = first.view_bytes(), second.view_bytes()
    if seen_first != start or seen_second != start:
        raise Failure(f"View found {seen_first!r} on {first.name} and {seen_second!r} on {second.name}, "
                      f"expected {start!r}")
    first_text = cp932_file([f"{first.name} の連絡", "体育館に集合"])
    second_text = cp932_file([f"{second.name} の連絡", "校庭に集合"])
    what = f"{first.name} saves first, then {second.name} ({'new notice' if start is None else 'existing notice'})"
    if first.save(first_text, seen_first, "no") != ["saved"]:
        raise Failure(f"{what}: {first.name}'s save asked, though nothing had changed")
    check_folder(folder, first_text, what)
    outcome = second.save(second_text, seen_second, "no")
    if outcome != ["asked", "kept"]:
        raise Failure(f"{what}: {second.name}'s save printed {outcome}, expected it to ask and keep the notice")
    check_folder(folder, first_text, what + ", answered no")
    outcome = second.save(second_text, seen_second, "yes")
    if outcome != ["asked", "saved"]:
        raise Failure(f"{what}: answered yes, {second.name}'s save printed {outcome}")
    check_folder(folder, second_text, what + ", answered yes")
    print(f"ok    {what}: asked, kept when answered no, overwrote when answered yes")


def same_lines(folder, writer, reader):
    """A notice that writer saves (a line of each CP932 case) reads the same on both PCs."""
    lines = ["朝会は体育館で８時４０分から", "表ソ¥500", "①≒纊ⅰ", "ｱﾝﾃｽ～－―∥￠￡￢", "\ue000", "", "Bring a cap"]
    path = os.path.join(folder, NAME)
    if os.path.exists(path):
        os.remove(path)
    # ¥ is written as 0x5C (the notices' fonts show it so), the rest as CP932.
    expected = cp932_file([line.replace("¥", "\\") for line in lines])
    if writer.save(expected, None, "no") != ["saved"]:
        raise Failure(f"{writer.name} asked when saving a new notice")
    check_folder(folder, expected, f"{writer.name} saved the CP932 cases")
    for pc in (writer, reader):
        read = pc.view_lines()
        if read != lines:
            raise Failure(f"{pc.name} reads {read}, expected {lines}")
    print(f"ok    a notice {writer.name} saved reads as the same lines on both")


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    linux_helper, wine_run, windows_pc = sys.argv[1:]
    if not os.access(linux_helper, os.X_OK):
        print(f"SKIP: no Linux build's notice_helper at {linux_helper} (build it, or set KELVORO_LINUX_BUILD)")
        return 77
    try:
        wine.tools()
    except wine.Missing as missing:
        print(f"SKIP: {missing}")
        return 77
    folder = os.path.realpath(tempfile.mkdtemp(prefix="kelvoro-cross-os."))
    linux = Pc("Linux", [linux_helper], folder, dict(os.environ, LANG="C.UTF-8"))
    windows = Pc("Windows", [wine_run, windows_pc], folder)
    try:
        both_open_then_save(folder, linux, windows, cp932_file(["朝会のお知らせ"]))
        both_open_then_save(folder, windows, linux, cp932_file(["朝会のお知らせ"]))
        both_open_then_save(folder, linux, windows, None)
        both_open_then_save(folder, windows, linux, None)
        same_lines(folder, windows, linux)
        same_lines(folder, linux, windows)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for pc in (linux, windows):
        print(f"{pc.name}: {len(pc.seconds)} runs, {sum(pc.seconds):.1f} s, slowest {max(pc.seconds):.2f} s")
    print("PASS: a save on one system is asked on the other")
    return 0


if __name__ == "__main__":
    sys.exit(main())
