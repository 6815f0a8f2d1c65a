#!/usr/bin/python3
"""PCs imaged without sysprep share one MachineGuid: their ids must differ all the same.

Usage: machine_id.py WINE_RUN WINDOWS_NOTICE_HELPER

Two Windows PCs of one Wine prefix (so of one MachineGuid, one boot) whose
computer names differ: the Windows build's notice_helper, each run in a UTS
namespace of its own with its own host name, which Wine gives programs as the
computer's name. Their ids must differ; one PC asked twice keeps its id.
Exit code 0 (pass), 1 (fail) or 77 (no UTS namespace here: needs root).
"""

import os
import re
import subprocess
import sys
import tempfile


def machine_id(wine_run, helper, host, folder):
    """The id notice_helper.exe reports on a PC named host."""
    done = subprocess.run(["unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', host,
                           wine_run, helper, "machine", folder],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    lines = done.stdout.decode(errors="replace").replace("\r\n", "\n").split("\n")
    if done.returncode != 0 or lines[:1] != ["ok"] or len(lines) < 2:
        raise RuntimeError(f"{host}: exit {done.returncode}: {lines} {done.stderr.decode(errors='replace')[-300:]}")
    return lines[1]


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    wine_run, helper = sys.argv[1:]
    if os.geteuid() != 0:
        print("SKIP: a UTS namespace of its own needs root here")
        return 77
    with tempfile.TemporaryDirectory() as folder:
        first = machine_id(wine_run, helper, "staffroom-pc-01", folder)
        again = machine_id(wine_run, helper, "staffroom-pc-01", folder)
        second = machine_id(wine_run, helper, "staffroom-pc-02", folder)
    print(f"staffroom-pc-01: {first} (asked again: {again}); staffroom-pc-02: {second}")
    failures = []
    for host, found in (("staffroom-pc-01", first), ("staffroom-pc-02", second)):
        if not re.fullmatch(r"[0-9a-f]{16}", found):
            failures.append(f"{host}'s id is {found!r}, not 16 hex digits")
    if first != again:
        failures.append("one PC's id changed between two programs of the same boot")
    if first == second:
        failures.append("two PCs with one MachineGuid and different computer names share an id")
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
