#!/usr/bin/python3
"""PCs imaged without sysprep share one MachineGuid: their ids must differ all the same.

Usage: machine_id.py WINE_RUN WINDOWS_NOTICE_HELPER PREFIX

Two Windows PCs cloned from one image: two copies of the Wine prefix PREFIX
(so one MachineGuid), each with a wineserver of its own started in a UTS
namespace of its own, whose host name Wine gives as the computer's name. The
Windows build's notice_helper reports each PC's id: they must differ, and one
PC asked twice in the same boot keeps its id. (How the id is made from the
MachineGuid, the name and the boot is checked in tst_notice_files_win.)
Exit code 0 (pass), 1 (fail) or 77 (no UTS namespace here: needs root).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import wine  # noqa: E402


def machine_id(wine_run, helper, prefix, host, folder):
    """The id notice_helper.exe reports on the PC of prefix, named host."""
    env = dict(os.environ, KELVORO_WINEPREFIX=prefix)
    done = subprocess.run(["unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', host,
                           wine_run, helper, "machine", folder],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    lines = done.stdout.decode(errors="replace").replace("\r\n", "\n").split("\n")
    if done.returncode != 0 or lines[:1] != ["ok"] or len(lines) < 2:
        raise RuntimeError(f"{host}: exit {done.returncode}: {lines} {done.stderr.decode(errors='replace')[-300:]}")
    return lines[1]


def left_out(folder, names):
    """What a copy of the prefix leaves out: the running wineserver's files, and what is in the
    temporary folders, where the Wine tests that run beside this one make and remove files."""
    if os.path.basename(folder).lower() == "temp":
        return names
    return shutil.ignore_patterns("wineserver", "*.lock", "server-*")(folder, names)


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    wine_run, helper, prefix = sys.argv[1:]
    if os.geteuid() != 0:
        print("SKIP: a UTS namespace of its own needs root here")
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        pcs = {}
        for host in ("staffroom-pc-01", "staffroom-pc-02"):
            pcs[host] = os.path.join(scratch, host)
            shutil.copytree(prefix, pcs[host], symlinks=True, ignore=left_out)
        try:
            first = machine_id(wine_run, helper, pcs["staffroom-pc-01"], "staffroom-pc-01", scratch)
            again = machine_id(wine_run, helper, pcs["staffroom-pc-01"], "staffroom-pc-01", scratch)
            second = machine_id(wine_run, helper, pcs["staffroom-pc-02"], "staffroom-pc-02", scratch)
        finally:
            for copy in pcs.values():
                wine.end_prefix(copy)
    print(f"staffroom-pc-01: {first} (asked again: {again}); staffroom-pc-02: {second}")
    failures = []
    for host, found in (("staffroom-pc-01", first), ("staffroom-pc-02", second)):
        if not re.fullmatch(r"[0-9a-f]{16}", found):
            failures.append(f"{host}'s id is {found!r}, not 16 hex digits")
    if first != again:
        failures.append("one PC's id changed between two programs of the same boot")
    if first == second:
        failures.append("two PCs cloned from one image share an id")
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
