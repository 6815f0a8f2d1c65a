#!/usr/bin/env python3
"""The share benchmark's measurements, run by bench/share_run in a share bed of
its own (tests/support/share_bed.py).

Usage: share_measure.py SHARE_OPS RESULTS_MD

With the bed's relay in front of smbd and sshd (KELVORO_SHARE_DELAY_MS) and
sshfs printing its requests (-o sshfs_debug): a 2 KiB CP932 notice in a
folder of 2,200 notices; through sshfs, GVfs and smbnetfs, RUNS runs each of
Kelvoro's View, Save and calendar marks and of their floors (`cat`, a
temporary + fsync + rename, `ls`), side by side; the medians, their ratios
and the SFTP requests per operation (sshfs). Prints the table and writes it
into RESULTS_MD as the section SECTION (replacing an earlier one).
"""

import datetime
import errno
import os
import re
import statistics
import subprocess
import sys
import textwrap
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from support import share_bed  # noqa: E402

# Even, so that each operation comes first in as many runs as its floor: the clients slow down
# every few operations (smbnetfs every third), which an odd count gives to one side.
RUNS = int(os.environ.get("KELVORO_SHARE_RUNS", "16"))
FOLDER_NOTICES = 2200
NOTICE_BYTES = 2048
FIRST_DAY = datetime.date(2004, 4, 1)
TARGET_DAY = FIRST_DAY + datetime.timedelta(days=FOLDER_NOTICES // 2)
SECTION = "## Notices on a share over a slow link"
SETTLE_SECONDS = 0.3  # after every operation: requests a close sends later are counted with it
REQUEST = re.compile(r"^\[\d+\] [A-Z]")


def notice_name(day):
    return day.strftime("%Y-%m-%d") + ".TXT"


def notice_text(variant):
    """About 2 KiB of CP932 with CR LF, one of two variants."""
    lines, size, number = [], 0, 0
    while size < NOTICE_BYTES:
        number += 1
        line = (f"{number}．{'朝会' if variant == 0 else '全校集会'}は体育館で８時４０分から。"
                f"持ち物：上履き、ﾊﾝｶﾁ、筆記用具（{variant}）")
        lines.append(line.encode("cp932") + b"\r\n")
        size += len(lines[-1])
    return b"".join(lines)


def calendar_names(day):
    """The 42 days of the calendar page that shows day."""
    first = day.replace(day=1)
    start = first - datetime.timedelta(days=(first.weekday() + 1) % 7)  # weeks start on Sunday
    return [notice_name(start + datetime.timedelta(days=offset)) for offset in range(42)]


class Bench:
    def __init__(self, share_ops, bed):
        self.share_ops = share_ops
        self.server = bed.server
        self.bed = bed.folder
        self.clients = {
            "sshfs": (bed.mounts["sshfs A"], bed.sshfs["A"].log_path),
            "GVfs": (bed.mounts["GVfs A"], None),
            "smbnetfs": (bed.mounts["smbnetfs"], None),
        }
        self.texts = [notice_text(0), notice_text(1)]
        self.name = notice_name(TARGET_DAY)

    def prepare_folder(self):
        for offset in range(FOLDER_NOTICES):
            day = FIRST_DAY + datetime.timedelta(days=offset)
            with open(os.path.join(self.server, notice_name(day)), "wb") as notice:
                notice.write(self.texts[offset % 2])
        with open(os.path.join(self.server, self.name), "wb") as notice:
            notice.write(self.texts[0])

    def server_bytes(self):
        with open(os.path.join(self.server, self.name), "rb") as notice:
            return notice.read()

    def run(self, log, args, data=None):
        """Runs share_ops; returns (milliseconds, outcome, SFTP requests or None)."""
        offset = os.path.getsize(log) if log else 0
        done = subprocess.run([self.share_ops, *args], input=data, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        time.sleep(SETTLE_SECONDS)
        out = done.stdout.decode(errors="replace").strip()
        if done.returncode != 0 or "\t" not in out:
            raise RuntimeError(f"share_ops {' '.join(args)}: {out} {done.stderr.decode(errors='replace')}")
        milliseconds, outcome = out.split("\t", 1)
        requests = None
        if log:
            with open(log, "rb") as text:
                text.seek(offset)
                requests = sum(1 for line in text.read().decode(errors="replace").splitlines()
                               if REQUEST.match(line))
        return float(milliseconds), outcome, requests

    def measure(self, client):
        folder, log = self.clients[client]
        path = os.path.join(folder, self.name)
        as_read = os.path.join(self.bed, "as-read")
        figures = {key: [] for key in ("view", "floor-view", "save", "floor-save", "marks", "floor-list")}
        counts = {key: [] for key in figures}
        names = calendar_names(TARGET_DAY)

        def record(key, result, expect=None):
            milliseconds, outcome, requests = result
            if expect is not None and not outcome.startswith(expect):
                raise RuntimeError(f"{client} {key}: {outcome}")
            figures[key].append(milliseconds)
            if requests is not None:
                counts[key].append(requests)

        def save():
            now = self.server_bytes()
            with open(as_read, "wb") as copy:
                copy.write(now)
            other = self.texts[1] if now == self.texts[0] else self.texts[0]
            record("save", self.run(log, ["save", path, as_read], other), "saved")
            if self.server_bytes() != other:
                raise RuntimeError(f"{client}: the save's text is not on the server")

        def floor_save():
            now = self.server_bytes()
            record("floor-save", self.run(log, ["floor-save", path], self.texts[1] if now == self.texts[0]
                                          else self.texts[0]), "saved")

        def fresh_listing():
            # A file made and removed through the client: its cached listing of the folder is gone,
            # so both listings start alike.
            probe = os.path.join(folder, ".bench-probe")
            with open(probe, "wb"):
                pass
            # smbnetfs may still hold the new file open on the server for a moment (EBUSY).
            for attempt in range(50):
                try:
                    os.unlink(probe)
                    break
                except OSError as error:
                    if error.errno != errno.EBUSY or attempt == 49:
                        raise
                    time.sleep(0.1)
            time.sleep(SETTLE_SECONDS)

        def marks():
            fresh_listing()
            record("marks", self.run(log, ["marks", folder, *names]), "42 marked")

        def floor_list():
            fresh_listing()
            record("floor-list", self.run(log, ["floor-list", folder]))

        pairs = (
            (lambda: record("view", self.run(log, ["view", path]), f"{len(self.server_bytes())} bytes"),
             lambda: record("floor-view", self.run(log, ["floor-view", path]), "read")),
            (save, floor_save),
            (marks, floor_list),
        )
        for run in range(RUNS):
            # Kelvoro first in even runs, the floor first in odd ones.
            for kelvoro, floor in pairs:
                for operation in ((kelvoro, floor) if run % 2 == 0 else (floor, kelvoro)):
                    operation()
        median = {key: statistics.median(values) for key, values in figures.items()}
        requests = {key: statistics.median(values) for key, values in counts.items() if values}
        return median, requests


def table(results):
    rows = ["| Client | Operation | Kelvoro | Floor, same run | Ratio | SFTP requests (Kelvoro / floor) |",
            "|---|---|---:|---:|---:|---:|"]
    for client, (median, requests) in results.items():
        for operation, floor, floor_name in (("View", "floor-view", "`cat`"),
                                             ("Save", "floor-save", "temporary + fsync + rename"),
                                             ("Calendar marks", "floor-list", "`ls`")):
            key = {"View": "view", "Save": "save", "Calendar marks": "marks"}[operation]
            count = (f"{requests[key]:g} / {requests[floor]:g}" if key in requests else "—")
            rows.append(f"| {client} | {operation} | {median[key]:.1f} ms | {floor_name}: {median[floor]:.1f} ms "
                        f"| {median[key] / median[floor]:.2f}× | {count} |")
    return "\n".join(rows)


def write_results(path, text):
    with open(path, encoding="utf-8") as results:
        content = results.read()
    start = content.find(SECTION)
    if start >= 0:
        # The section's own "###" notes on the figures are kept after the new table.
        following = min((at for at in (content.find("\n### ", start), content.find("\n## ", start + len(SECTION)))
                         if at >= 0), default=-1)
        content = content[:start] + text + ("" if following < 0 else "\n" + content[following + 1:])
    else:
        content = content.rstrip("\n") + "\n\n" + text
    with open(path, "w", encoding="utf-8") as results:
        results.write(content.rstrip("\n") + "\n")


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return share_bed.run(lambda bed: measure(Bench(os.path.abspath(sys.argv[1]), bed)))


def measure(bench):
    bench.prepare_folder()
    load = os.getloadavg()[0]
    results = {}
    for client in bench.clients:
        print(f"{client}: {RUNS} runs of each operation", flush=True)
        results[client] = bench.measure(client)
    delay = os.environ.get("KELVORO_SHARE_DELAY_MS", "0")
    body = table(results)
    print(body)
    about = textwrap.fill(
        f"Every client reaches a private smbd or sshd on 127.0.0.1 through a relay that delays each direction "
        f"by {delay} ms (a {2 * int(delay)} ms round trip; the kernel has no netem). The notice is "
        f"{len(bench.texts[0]):,} bytes of CP932 in a folder of {FOLDER_NOTICES:,} notices. Each figure is the "
        f"median of {RUNS} runs, timed inside one `share_ops` process per operation, Kelvoro's and the floor's "
        "in turn in the same run. View is the existence check and the read; Save is the changed-elsewhere check "
        "and the safe replace; the calendar marks the 42 days of a month's page from one listing, after the "
        "client's cached listing was dropped (as for `ls`). SFTP requests are counted from "
        "`sshfs -o sshfs_debug`, with those a close sends just after the operation returned.", 80)
    text = (f"{SECTION}\n\nOne run of `bench/share_run`, {datetime.date.today():%d %B %Y}, on {os.cpu_count()} "
            f"cores; load average {load:.1f} when it started.\n\n{about}\n\n{body}\n")
    write_results(sys.argv[2], text)
    print(f"written into {sys.argv[2]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
