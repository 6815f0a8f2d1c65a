#!/usr/bin/env python3
"""The simulation's clients (tests/sim) checked against the real ones.

Usage: share_client_calls.py CLIENT_CALLS CLIENT_CALLS_SIM

client_calls (tests/sim/client_calls.cpp) runs a table of short call
sequences through notices::sys and prints one line for each: what it saw and
the files it left. Here it runs on the real system in a local folder, through
sshfs (PCs A and B), through smbnetfs and through GVfs (PCs A and B) of a share
bed (tests/support/share_bed.py), each in a new empty folder, twice; its
simulated build runs the same table for the modelled client of each
(client_calls_sim ext4|sshfs|smbnetfs, several seeds each, no faults).

For every client and sequence the real line must be the only line of the
model, or, where the model deliberately differs or a real client answers
otherwise than the model, the line that KNOWN_DIFFERENCES gives, with why.
Prints the comparison, then PASS or FAIL. Exit code 77 when the bed cannot be
made here.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import share_bed  # noqa: E402

# Each real client: its name, the bed's mounts of its PCs A and B (None: a
# folder on this machine's disk), and the client that models it.
CLIENTS = (
    ("local", None, None, "ext4"),
    ("sshfs", "sshfs A", "sshfs B", "sshfs"),
    ("smbnetfs", "smbnetfs", "smbnetfs", "smbnetfs"),  # the bed has one smbnetfs mount
    ("GVfs", "GVfs A", "GVfs B", "smbnetfs"),
)
ROUNDS = 2
SIM_SEEDS = 16

STALE_SSHFS = ("sshfs keeps what it learnt of a path for about 20 s: after another PC wrote into the file in place, "
               "its old size (and with it the end of a plain read, also for a forced statx of an open descriptor), "
               "and a listing; the model's client answers every call from the share (its stale listings are a "
               "fault, and faults are off here). A direct read (what the notices read through on FUSE) gets the "
               "new text, and a file put in the place by a rename, as the notices do, is seen afresh "
               "(open_after_other_replaced).")
GVFS_NOT_SMBNETFS = "the model's SMB client is smbnetfs; GVfs is not modelled apart"

# (client, sequence): (the real line, why it differs from the model's).
KNOWN_DIFFERENCES = {
    ("sshfs", "exclusive_create_existing"): (
        "put=ok exclusive=EEXIST | files x='old'",
        "sshfs answers EPERM only to the loser of two creates at once, which a serial sequence never is; "
        "the model answers either EEXIST or EPERM to any exclusive create of a name that exists, so that "
        "the lock meets both"),
    ("sshfs", "exclusive_create_other_made"): (
        "A.size=ENOENT B.put=ok A.exclusive=EEXIST | files x='B'",
        "as exclusive_create_existing: the kernel looked the name up again and answered EEXIST itself"),
    ("sshfs", "read_after_other_wrote"): (
        "put=ok A.read='short' B.write=ok A.read='short' A.direct='longer text' A.synced=5 A.read='short' "
        "A.reopen='longe' | files f='longer text'",
        STALE_SSHFS),
    ("sshfs", "size_after_other_wrote"): (
        "put=ok A.size=5 B.write=ok A.size=5 A.synced=5 | files f='longer text'",
        STALE_SSHFS),
    ("sshfs", "listing_after_other_made"): (
        "put=ok A.list=absent B.put=ok A.list=absent A.size=1 | files d='d' n='n'",
        STALE_SSHFS),
    ("GVfs", "rename_noreplace_new"): (
        "put=ok renameat2=ok | files t='new'",
        GVFS_NOT_SMBNETFS + ": GVfs takes RENAME_NOREPLACE (a look-up and a rename in gvfsd), smbnetfs refuses "
        "it with EINVAL; the notices ask GVfs for it and never smbnetfs"),
    ("GVfs", "rename_onto_other_holds_open"): (
        "put=ok put=ok B.open=ok A.rename=EEXIST B.read='old' | files s='new' t='old'",
        GVFS_NOT_SMBNETFS + ": where the server refuses to remove the name (B holds it open), GVfs's rename "
        "answers EEXIST, smbnetfs's EBUSY"),
    ("GVfs", "read_after_other_wrote"): (
        "put=ok A.read='short' B.write=EOPNOTSUPP A.read='short' A.direct='short' A.synced=5 A.read='short' "
        "A.reopen='short' | files f='short'",
        GVFS_NOT_SMBNETFS + ": GVfs writes no file in place (the notices only ever write new files)"),
    ("GVfs", "size_after_other_wrote"): (
        "put=ok A.size=5 B.write=EOPNOTSUPP A.size=5 A.synced=5 | files f='short'",
        GVFS_NOT_SMBNETFS + ": GVfs writes no file in place (the notices only ever write new files)"),
}


def parse(output):
    """{sequence: [results]} of client_calls's lines "name<TAB>results"."""
    lines = {}
    for line in output.splitlines():
        name, _, result = line.partition("\t")
        lines.setdefault(name, []).append(result)
    return lines


def run(args, what):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    if done.returncode != 0:
        raise share_bed.Failure(f"{what}: exit code {done.returncode}: {done.stderr.strip()}")
    return parse(done.stdout)


def main(bed, client_calls, client_calls_sim):
    failures = []
    models = {}
    for _, _, _, model in CLIENTS:
        if model not in models:
            models[model] = run([client_calls_sim, model, str(SIM_SEEDS)], f"client_calls_sim {model}")
    used = set()
    folder = 0
    for client, mount_a, mount_b, model in CLIENTS:
        print(f"== {client} (modelled as {model})", flush=True)
        seen = {}
        for _ in range(ROUNDS):
            folder += 1
            name = f"client-calls-{folder}"
            if mount_a is None:
                server = folder_a = folder_b = os.path.join(bed.folder, name)
            else:
                server = os.path.join(bed.server, name)
                folder_a, folder_b = (os.path.join(bed.mounts[mount], name) for mount in (mount_a, mount_b))
            os.mkdir(server)
            for sequence, results in run([client_calls, folder_a, folder_b, server], f"client_calls on {client}").items():
                seen.setdefault(sequence, []).extend(results)
        for sequence, simulated in models[model].items():
            real = seen.get(sequence, [])
            distinct = sorted(set(real))
            known = KNOWN_DIFFERENCES.get((client, sequence))
            if len(distinct) != 1:
                verdict = f"FAIL: the real client answered {len(distinct)} ways in {ROUNDS} rounds"
            elif known:
                used.add((client, sequence))
                if simulated == distinct:
                    verdict = "FAIL: the model agrees now; its known difference goes"
                elif distinct[0] != known[0]:
                    verdict = "FAIL: not the known real line"
                else:
                    verdict = "known difference"
            else:
                verdict = "same" if simulated == distinct else "FAIL: differs"
            print(f"  {sequence}: {verdict}", flush=True)
            if verdict != "same":
                for line in distinct:
                    print(f"    real:      {line}")
                for line in simulated:
                    print(f"    simulated: {line}")
            if known and verdict == "known difference":
                print(f"    why: {known[1]}")
            if verdict.startswith("FAIL"):
                failures.append(f"{client} {sequence}")
    for unused in sorted(set(KNOWN_DIFFERENCES) - used):
        failures.append(f"{unused[0]} {unused[1]}: a known difference that was not seen")
    if failures:
        print("FAIL: " + "; ".join(failures), file=sys.stderr)
        return 1
    print("PASS: client_calls")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    started = time.monotonic()
    programs = [os.path.abspath(path) for path in sys.argv[1:]]
    code = share_bed.run(lambda bed: main(bed, *programs))
    print(f"{time.monotonic() - started:.1f} s", flush=True)
    sys.exit(code)
