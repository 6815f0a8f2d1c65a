#!/usr/bin/env python3
"""Three PCs edit one notice for over a minute, under faults; then the whole
history is checked.

Usage: share_history.py NOTICE_HELPER

In a share bed of its own (tests/support/share_bed.py), PC1 reaches the share
through sshfs, PC2 through GVfs, PC3 through smbnetfs. Each loops:
View the notice, add a line of its own ("PC2 op 17"), Save as the editor does
(answering the overwrite question yes or no at random), and now and then look
at the calendar. Meanwhile a fault thread kills saving programs, kills the
PCs' clients and mounts them again, cuts the link to the server for a few
seconds or for longer than a lock stays fresh (through share_relay.py, so
KELVORO_SHARE_DELAY_MS must be set), stops a saving program for longer than
that (SIGSTOP, as a closed lid) and restarts smbd.

Every operation is logged with its start, end, PC, kind and result: on
stdout, and as JSON lines in share_history.log in the current folder (with
the faults, and the notice's lock as the server's folder shows it). Then
check() proves the history right from the log and the server's folder.
Exits 0 when every check passes, 1 with the failures otherwise, 77 when the
bed cannot be made here.

KELVORO_SHARE_SEED repeats the random choices of a run (its seed is printed
first; the timing of the PCs still differs). KELVORO_HISTORY_SECONDS sets how
long the PCs work (150 s by default).
"""

import collections
import json
import math
import os
import random
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support import share_bed  # noqa: E402
from support.processes import comm, descendants, read_text  # noqa: E402

NOTICE = "2010-04-09.TXT"
# The notice before anyone works on it, in CP932 as the program saves it.
INITIAL = "２０１０年４月９日（金）の連絡\r\n職員会議は１６時から（会議室）\r\n".encode("cp932")
RUN_SECONDS = float(os.environ.get("KELVORO_HISTORY_SECONDS", "150"))
# Longer than a lock stays fresh (30 s): another PC takes it over meanwhile.
LONG_CUT_SECONDS = (35.0, 60.0)
STOP_SECONDS = (35.0, 45.0)
# An operation still running after this long has hung: it is killed and reported.
OP_TIMEOUT = 100.0
# The PCs: name, the bed's mount it works in, its client.
PCS = (("PC1", "sshfs A", "sshfs"), ("PC2", "GVfs A", "GVfs"), ("PC3", "smbnetfs", "smbnetfs"))
CLIENT = {pc: client for pc, _, client in PCS}
SMB_PCS = ("PC2", "PC3")  # the PCs that reach the server through Samba; PC1 goes through sshd
FAULT_KINDS = ("kill save", "kill client", "cut link", "restart smbd", "long cut", "stop save")
# Set when the run ends early (ctest's SIGTERM): every thread stops.
STOP = threading.Event()


class Failure(Exception):
    """The bed cannot do what a fault needs: a problem of the test, not of the library."""


# ---------------------------------------------------------------------------
# Processes, found by PID in /proc.

def kill_pid(pid, signum=signal.SIGKILL):
    try:
        os.kill(pid, signum)
    except ProcessLookupError:
        pass


def wait_until(condition, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


# ---------------------------------------------------------------------------
# The log: operations and faults, in memory for the check, on stdout, and in
# share_history.log.

class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.t0 = time.monotonic()
        self.ops = []
        self.faults = []
        self.outages = []  # (pc, start, end): the PC's client was down (killed, remounted, smbd restarting)
        self.pids = {}  # notice_helper PID -> "PC2 #17", to name a lock's holder
        self.next_id = 1
        self.file = open(path, "w", encoding="utf-8")

    def now(self):
        return time.monotonic() - self.t0

    def new_id(self):
        with self.lock:
            self.next_id += 1
            return self.next_id - 1

    def say(self, text):
        with self.lock:
            print(text, flush=True)

    def record(self, record, shown=None):
        with self.lock:
            self.file.write(json.dumps(record, ensure_ascii=False) + "\n")
            self.file.flush()
            if shown:
                print(shown, flush=True)

    def op(self, record):
        with self.lock:
            self.ops.append(record)
        self.record(record, f"[{record['start']:7.2f} {record['end']:7.2f}] {record['pc']} #{record['id']} "
                            f"{record['kind']}: {show_op(record)}")

    def fault(self, kind, start, target, detail):
        record = {"fault": kind, "start": round(start, 3), "end": round(self.now(), 3), "target": target,
                  "detail": detail}
        with self.lock:
            self.faults.append(record)
        self.record(record, f"[{record['start']:7.2f} {record['end']:7.2f}] FAULT {kind} ({target}): {detail}")

    def outage(self, pc, start):
        with self.lock:
            self.outages.append((pc, start, self.now()))


def describe(data, short=False):
    """A text in short: "initial"; "init+2.17+1.4" for the initial text with the lines of PC2's
    op 17 and then PC1's op 4 added ("new+..." without the initial text); short, only the last
    three added lines are named. Anything else by its first bytes."""
    if data is None:
        return "no notice"
    if data == INITIAL:
        return "initial"
    start, rest = ("init", data[len(INITIAL):]) if data.startswith(INITIAL) else ("new", data)
    lines = rest.decode("cp932", errors="replace").split("\r\n")
    if lines[-1] == "" and all(line.startswith("PC") and " op " in line for line in lines[:-1]):
        added = [line[2:].replace(" op ", ".") for line in lines[:-1]]
        if short and len(added) > 3:
            added = [f"({len(added) - 3} more)"] + added[-3:]
        return "+".join([start] + added)
    return f"OTHER {len(data)} bytes {data[:40]!r}"


def lines_of(data):
    return set(data.split(b"\r\n")) if data is not None else set()


def show_op(op):
    detail = f" ({op['detail']})" if op.get("detail") else ""
    if op["kind"] == "view":
        return (describe(bytes.fromhex(op["text"]), True) if op["result"] == "text" else op["result"]) + detail
    if op["kind"] == "marks":
        return op["result"] + detail
    over = describe(bytes.fromhex(op["as_read"]), True) if op["as_read"] is not None else "no notice"
    return f"{op['line']!r} after {over}, answer {op['answer']}: {'asked, ' * op['asked']}{op['result']}{detail}"


class Watcher(threading.Thread):
    """Logs each change of the notice's lock and of the number of its temporaries, as the server's
    folder (a local disk) shows them, naming the lock's holder; on stdout, a lock held 10 s or
    more. Only for reading the log: which save held up the others."""

    def __init__(self, server, log):
        super().__init__(name="watcher", daemon=True)
        self.server = server
        self.log = log

    def holder(self, name):
        words = read_text(os.path.join(self.server, name)).split()
        if len(words) < 2 or not words[1].isdigit():
            return f"{name} (no holder named)"
        return f"{name} of {self.log.pids.get(int(words[1]), 'pid ' + words[1])}"

    def run(self):
        seen, since, told = None, 0.0, False
        while not STOP.wait(0.2):
            try:
                names = os.listdir(self.server)
            except OSError:
                continue
            locks = [self.holder(name) for name in sorted(names) if "lock" in name]
            now = (locks, sum(1 for name in names if name.startswith("." + NOTICE + ".") and "lock" not in name))
            if now != seen:
                seen, since, told = now, self.log.now(), False
                self.log.record({"server": round(since, 3), "locks": now[0], "temporaries": now[1]})
            elif locks and not told and self.log.now() - since >= 10:
                told = True
                self.log.say(f"[{since:7.2f} {self.log.now():7.2f}] server: {', '.join(locks)}, for 10 s now")


# ---------------------------------------------------------------------------
# notice_helper: one View, Save or calendar listing per process.

class Helper:
    def __init__(self, path, scratch):
        self.path = path
        self.scratch = scratch
        self.hex_operands = self.takes_hex()

    def takes_hex(self):
        """Whether save-text takes the new and the as-read bytes as hex on its command line, or
        in files (both forms have been in use). Told apart by a file named "41" that holds "B":
        read as hex, that name is the text "A"."""
        probe = os.path.join(self.scratch, "probe.TXT")
        with open(os.path.join(self.scratch, "41"), "wb") as file:
            file.write(b"B\r\n")
        subprocess.run([self.path, "save-text", probe, "41", "-", "yes"], cwd=self.scratch,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        try:
            with open(probe, "rb") as file:
                saved = file.read()
        except OSError:
            saved = None
        if saved not in (b"A", b"B\r\n"):
            raise Failure(f"notice_helper save-text saved {saved!r}: it takes its operands in neither form")
        return saved == b"A"

    def save_args(self, path, new, as_read, answer, op_id):
        if self.hex_operands:
            operands = [new.hex(), "-" if as_read is None else as_read.hex()]
        else:
            operands = [os.path.join(self.scratch, f"new-{op_id}"), os.path.join(self.scratch, f"read-{op_id}")]
            for name, data in zip(operands, (new, as_read)):
                if data is not None:
                    with open(name, "wb") as file:
                        file.write(data)
            if as_read is None:
                operands[1] = "-"
        return [self.path, "save-text", path, *operands, answer]


# ---------------------------------------------------------------------------
# The bed's daemons (tests/support/share_bed.py), and the faults done to them.

class Bed:
    def __init__(self, share):
        self.share = share
        self.bed_dir = share.folder
        self.folders = {pc: share.mounts[mount] for pc, mount, _ in PCS}
        self.up = {pc: threading.Event() for pc in self.folders}  # cleared while a PC's client is redone
        for event in self.up.values():
            event.set()
        self.relays = share.relays  # "smb" / "ssh": the relay in front of smbd / sshd

    def sees_server(self, pc):
        """True when the PC's folder lists the server's files (the notice, or a save's files)."""
        try:
            return any(name.startswith((NOTICE, "." + NOTICE)) for name in os.listdir(self.folders[pc]))
        except OSError:
            return False

    def wait_sees_server(self, pc, seconds=30):
        return wait_until(lambda: self.sees_server(pc), seconds, 0.2)

    def kill_client(self, pc, away):
        """Kills a PC's client as a crash would (SIGKILL) and mounts the share again after away
        seconds, as the bed does."""
        if pc == "PC1":  # sshfs (its ssh goes with its group); mounted again with the same command
            old = self.share.sshfs["A"]
            old.end(signal.SIGKILL)
            new = self.share.start_again(old, away)
            wait_until(lambda: os.path.ismount(old.mount), 30)
            return f"sshfs {old.pid} killed, {new.pid} mounted"
        if pc == "PC2":  # GVfs: gvfsd-smb, which holds the connection; gio mounts the share again
            backends = [pid for pid in descendants(self.share.gvfs["A"].gvfsd.pid) if comm(pid) == "gvfsd-smb"]
            for pid in backends:
                kill_pid(pid)
            time.sleep(away)
            self.gio_mount()
            return f"gvfsd-smb {backends} killed, gio mount again"
        # smbnetfs with its workers; started again on its mount point.
        old = self.share.smbnetfs
        for pid in descendants(old.pid):
            kill_pid(pid)
        old.end(signal.SIGKILL)
        new = self.share.start_again(old, away)
        return f"smbnetfs {old.pid} killed, {new.pid} started"

    def gio_mount(self):
        """Mounts the share on GVfs PC A, answering the password prompt; tried three times."""
        for _ in range(3):
            self.share.gio_mount(self.share.gvfs["A"])
            if self.wait_sees_server("PC2", 10):
                return

    def cut(self, which, cut):
        """Cuts (or mends) the link to smbd and/or sshd: the relay holds every byte back."""
        for name in which:
            kill_pid(self.relays[name].pid, signal.SIGUSR1 if cut else signal.SIGUSR2)

    def restart_smbd(self):
        """smbd ended as an administrator restarts it (SIGTERM; its connections go) and started again."""
        old = self.share.smbd
        old.end(signal.SIGTERM)
        new = self.share.start_again(old)

        def listens():
            try:
                socket.create_connection(("127.0.0.1", self.share.smb_port), timeout=1).close()
                return True
            except OSError:
                return False
        if not wait_until(listens, 20):
            raise Failure("smbd does not listen again after its restart")
        return f"smbd {old.pid} ended, {new.pid} started"

    def end(self):
        """Mends the link; the bed unmounts and ends its daemons, those started again too."""
        for relay in self.relays.values():
            kill_pid(relay.pid, signal.SIGUSR2)


# ---------------------------------------------------------------------------
# A PC: View, add a line, Save, now and then the calendar, until time is up.

class PC(threading.Thread):
    def __init__(self, name, helper, bed, log, seed, deadline):
        super().__init__(name=name)
        self.pc = name
        self.folder = bed.folders[name]
        self.path = os.path.join(self.folder, NOTICE)
        self.helper = helper
        self.bed = bed
        self.log = log
        self.random = random.Random(f"{seed}-{name}")
        self.deadline = deadline
        self.lock = threading.Lock()
        self.current = None  # (kind, Popen, op id) while an operation runs; the fault thread reads it
        self.killed = set()  # op ids the fault thread killed
        self.saves = 0

    def run_helper(self, args, kind, op_id):
        """Runs one operation; returns its exit code, its stdout's lines with the time each came
        (the helper flushes "asked" at once), how it ended, and its PID."""
        # A process group of its own: when the kernel finds a group orphaned with a stopped member,
        # it sends the whole group SIGHUP, which would end a save the fault thread has stopped.
        process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, process_group=0)
        self.log.pids[process.pid] = f"{self.pc} #{op_id}"
        with self.lock:
            self.current = (kind, process, op_id)
        timed_out = []

        def time_out():
            timed_out.append(True)
            process.kill()
        hung = threading.Timer(OP_TIMEOUT, time_out)
        hung.start()
        errors = []
        drain = threading.Thread(target=lambda: errors.append(process.stderr.read()))
        drain.start()
        lines = [(self.log.now(), raw.decode(errors="replace").rstrip("\n")) for raw in process.stdout]
        process.wait()
        drain.join()
        hung.cancel()
        with self.lock:
            self.current = None
        if process.returncode == -signal.SIGKILL and op_id in self.killed:
            ended = "killed"  # by the fault thread, before its end
        elif timed_out:
            ended = "timeout"
        elif process.returncode < 0:
            ended = f"signal {-process.returncode}"  # a crash
        else:
            ended = "exited"
        if ended == "exited" and process.returncode not in (0, 1) and errors[0].strip():
            lines.append((self.log.now(), "stderr: " + errors[0].decode(errors="replace").strip()[-300:]))
        return process.returncode, lines, ended, process.pid

    def stop_current(self, kind, seconds):
        """SIGSTOP to this PC's running operation of that kind for seconds, then SIGCONT; its op id,
        or None when none runs."""
        with self.lock:
            if not self.current or kind != self.current[0] or self.current[1].poll() is not None:
                return None
            _, process, op_id = self.current
            process.send_signal(signal.SIGSTOP)
        try:
            STOP.wait(seconds)
        finally:
            kill_pid(process.pid, signal.SIGCONT)
        return op_id

    def kill_current(self, kind=None):
        """SIGKILL to this PC's running operation (of that kind); its op id, or None when none runs."""
        with self.lock:
            if not self.current or kind not in (None, self.current[0]):
                return None
            _, process, op_id = self.current
            if process.poll() is not None:
                return None
            self.killed.add(op_id)
            process.send_signal(signal.SIGKILL)
            return op_id

    def operation(self, kind, args, **fields):
        """Runs and logs one operation; its record, with "result" as parse(code, lines) says."""
        op_id = self.log.new_id()
        start = self.log.now()
        if callable(args):
            args = args(op_id)
        code, timed_lines, ended, pid = self.run_helper(args, kind, op_id)
        record = {"id": op_id, "pc": self.pc, "kind": kind, "start": round(start, 3), "end": round(self.log.now(), 3),
                  "pid": pid, **fields}
        # When each question came: the answer covers only the text found just before it.
        record["asked_at"] = [math.ceil(when * 1000) / 1000 for when, line in timed_lines if line == "asked"]
        record["asked"] = len(record["asked_at"])
        rest = [line for _, line in timed_lines if line != "asked"]
        first = rest[0] if rest else ""
        if ended != "exited":
            record["result"] = ended
        elif kind == "view" and code == 0 and first == "none":
            record["result"] = "none"
            # A View that finds no folder at all (its client is down) says "none" too: tell them apart.
            record["folder_seen"] = os.path.isdir(self.folder)
        elif kind == "view" and code == 0 and first.startswith("ok"):
            record["result"] = "text"
            record["text"] = first[2:].strip()
        elif kind == "save" and code == 0 and rest[-1:] in (["saved"], ["kept"]):
            record["result"] = rest[-1]
        elif kind == "marks" and code == 0:
            record["result"] = " ".join(rest)
            record["folder_seen"] = os.path.isdir(self.folder)
        else:
            record["result"] = "error"
            record["detail"] = " | ".join(rest)[:200]
        self.log.op(record)
        return record

    def view(self):
        return self.operation("view", [self.helper.path, "view-bytes", self.path])

    def marks(self):
        return self.operation("marks", [self.helper.path, "marks", self.folder, NOTICE])

    def save(self, as_read):
        self.saves += 1
        line = f"{self.pc} op {self.saves}"
        new = (as_read or b"") + line.encode("cp932") + b"\r\n"
        answer = self.random.choice(("yes", "no"))
        return self.operation("save", lambda op_id: self.helper.save_args(self.path, new, as_read, answer, op_id),
                              line=line, answer=answer, as_read=None if as_read is None else as_read.hex(),
                              new=new.hex())

    def run(self):
        while time.monotonic() < self.deadline and not STOP.is_set():
            self.bed.up[self.pc].wait(timeout=60)  # no new operation while its client is being redone
            if self.random.random() < 0.15:
                self.marks()
            seen = self.view()
            if seen["result"] == "text" or (seen["result"] == "none" and seen["folder_seen"]):
                time.sleep(self.random.uniform(0.0, 0.3))  # typing
                self.save(bytes.fromhex(seen["text"]) if seen["result"] == "text" else None)
            else:
                time.sleep(0.3)  # the editor could not open the day: try again
            time.sleep(self.random.uniform(0.0, 0.2))


# ---------------------------------------------------------------------------
# The fault thread: a fault every 2 to 5 s, one at a time; each kind and each
# client at least once (a shuffled first round), then at random.

class Faults(threading.Thread):
    def __init__(self, bed, pcs, log, seed, deadline):
        super().__init__(name="faults")
        self.bed = bed
        self.pcs = pcs
        self.log = log
        self.random = random.Random(f"{seed}-faults")
        self.deadline = deadline
        self.counts = collections.Counter()
        self.error = None
        self.can_cut = {"smb", "ssh"} <= set(bed.relays)

    def plan(self):
        first = [("kill save", None), ("restart smbd", None), ("stop save", None)]
        first += [("kill client", pc) for pc in self.pcs]
        first += [("cut link", None), ("long cut", None)] if self.can_cut else []
        self.random.shuffle(first)
        yield from first
        while True:
            kind = self.random.choices(FAULT_KINDS, weights=(35, 30, 20 if self.can_cut else 0, 15,
                                                             4 if self.can_cut else 0, 4))[0]
            yield kind, (self.random.choice(list(self.pcs)) if kind == "kill client" else None)

    def wait_for_save(self, names, seconds):
        """One of the PCs named that is saving now; waits up to seconds for one."""
        def saving():
            return [name for name in names if (self.pcs[name].current or ("",))[0] == "save"]
        wait_until(saving, seconds, 0.01)
        busy = saving()
        return self.random.choice(busy) if busy else None

    def kill_save(self, names, label):
        """SIGKILL to a saving notice_helper, at a random moment of its save."""
        start = self.log.now()
        pc = self.wait_for_save(names, 4.0)
        if pc is None:
            return
        time.sleep(self.random.uniform(0.0, 0.3))
        op_id = self.pcs[pc].kill_current("save")
        if op_id is not None:
            self.counts[label] += 1
            self.log.fault(label, start, pc, f"op #{op_id}")

    def kill_client(self, pc):
        """The PC's client killed, aimed at a save of that PC when one comes soon."""
        start = self.log.now()
        if self.wait_for_save([pc], 3.0):
            time.sleep(self.random.uniform(0.0, 0.2))
        self.bed.up[pc].clear()
        try:
            detail = self.bed.kill_client(pc, self.random.uniform(0.3, 1.5))
            back = self.bed.wait_sees_server(pc)
        finally:
            self.bed.up[pc].set()
            self.log.outage(pc, start)
        self.counts[f"kill client {pc} ({CLIENT[pc]})"] += 1
        self.log.fault("kill client", start, pc, detail + ("" if back else "; the PC does NOT see the server again"))

    def stop_save(self):
        """A saving notice_helper stopped (SIGSTOP) at a random moment of its save for longer than a
        lock stays fresh, as a PC whose lid is closed, and then continued."""
        start = self.log.now()
        pc = self.wait_for_save(list(self.pcs), 4.0)
        if pc is None:
            return
        time.sleep(self.random.uniform(0.0, 0.3))
        seconds = self.random.uniform(*STOP_SECONDS)
        op_id = self.pcs[pc].stop_current("save", seconds)
        if op_id is not None:
            self.counts["stop save"] += 1
            self.log.fault("stop save", start, pc, f"op #{op_id}, {seconds:.1f} s")

    def cut_link(self, seconds_range=(2.0, 5.0), label="cut link"):
        """The link to smbd, sshd or both cut for 2 to 5 s (or longer); half of the time the user of a
        PC behind the cut gives up meanwhile and ends the program, which hangs in its save."""
        start = self.log.now()
        which = self.random.choice((("smb",), ("ssh",), ("smb", "ssh")))
        seconds = self.random.uniform(*seconds_range)
        self.bed.cut(which, True)
        try:
            if self.random.random() < 0.5:
                behind = [pc for pc in self.pcs if ("smb" if pc in SMB_PCS else "ssh") in which]
                self.kill_save(behind, "kill save during a cut")
            time.sleep(max(0.0, start + seconds - self.log.now()))
        finally:
            self.bed.cut(which, False)
        self.counts[label] += 1
        self.log.fault(label, start, "+".join(which), f"{seconds:.1f} s")

    def restart_smbd(self):
        """smbd restarted; the SMB clients come back by themselves (a View meanwhile may find no
        folder, so that time counts as an outage of both)."""
        start = self.log.now()
        try:
            detail = self.bed.restart_smbd()
            lost = [pc for pc in SMB_PCS if not self.bed.wait_sees_server(pc)]
        finally:
            for pc in SMB_PCS:
                self.log.outage(pc, start)
        self.counts["restart smbd"] += 1
        self.log.fault("restart smbd", start, "smbd", detail + "".join(f"; {pc} does NOT see the server again"
                                                                         for pc in lost))

    def run(self):
        try:
            for kind, target in self.plan():
                pause = self.random.uniform(2.0, 5.0)
                if STOP.wait(min(pause, max(0.0, self.deadline - time.monotonic()))) or \
                        time.monotonic() >= self.deadline:
                    break
                if kind == "kill save":
                    self.kill_save(list(self.pcs), "kill save")
                elif kind == "kill client":
                    self.kill_client(target)
                elif kind == "cut link":
                    self.cut_link()
                elif kind == "long cut":
                    self.cut_link(LONG_CUT_SECONDS, "long cut")
                elif kind == "stop save":
                    self.stop_save()
                else:
                    self.restart_smbd()
        except Exception as error:  # reported as a failure by main(); the PCs go on without faults
            self.error = f"{type(error).__name__}: {error}"
            self.log.say(f"the fault thread stopped: {self.error}")


# ---------------------------------------------------------------------------
# The check of the history.

def check(log, final, listing, final_marks):
    """The failures that the log, the final notice (its bytes, or None) and the names in the
    server's folder prove."""
    failures = []
    saves = [op for op in log.ops if op["kind"] == "save"]
    views = [op for op in log.ops if op["kind"] == "view"]
    for op in saves:
        op["new_bytes"] = bytes.fromhex(op["new"])
        op["read_bytes"] = None if op["as_read"] is None else bytes.fromhex(op["as_read"])
        op["asked_yes"] = op["asked"] > 0 and op["answer"] == "yes"
    writers = collections.defaultdict(list)  # a text -> every save that tried to write it
    for op in saves:
        writers[op["new_bytes"]].append(op)

    def in_outage(op):
        return any(pc == op["pc"] and start <= op["end"] and op["start"] <= end for pc, start, end in log.outages)

    def show(op):
        return f"#{op['id']} {op['pc']} [{op['start']:.2f} {op['end']:.2f}]"

    # 2. Every View showed the initial text or the whole text of a save that had begun by then:
    # never a torn, mixed or made-up text, never an empty day. A View that found no notice is
    # passed over only when its PC's folder was gone, or its client down (killed, remounting,
    # smbd restarting): the program then finds no working folder, and the library is not asked.
    for op in views:
        if op["result"] == "text":
            text = bytes.fromhex(op["text"])
            if text != INITIAL and not any(writer["start"] <= op["end"] for writer in writers.get(text, [])):
                failures.append(f"2: View {show(op)} showed {describe(text)}, which no save had begun to write")
        elif op["result"] == "none" and op["folder_seen"] and not in_outage(op):
            failures.append(f"2: View {show(op)} found no notice, though the notice was never removed")
    if final is None:
        failures.append("2: at the end the server holds no notice")
    elif final != INITIAL and final not in writers:
        failures.append(f"2: at the end the server holds {describe(final)}, which no save wrote")

    # 3. A save answered no (kept) writes nothing: its text is never seen, unless the same bytes
    # were also written by a save that was not refused.
    refused = {op["new_bytes"] for op in saves if op["result"] == "kept"}
    refused -= {op["new_bytes"] for op in saves if op["result"] != "kept"}
    for op in views:
        if op["result"] == "text" and bytes.fromhex(op["text"]) in refused:
            failures.append(f"3: View {show(op)} showed {describe(bytes.fromhex(op['text']))}, whose save was "
                            "answered no (kept)")
    if final in refused:
        failures.append(f"3: the final notice is {describe(final)}, whose save was answered no (kept)")

    # 1. No line of a save reported saved is lost without a yes.
    # Each save writes the text its View showed plus a line of its own, and lines are unique,
    # so the final text names its chain: the save that wrote it, the save whose text that
    # save's View showed, and so on back to the initial text (or to a View of no notice).
    # Chain texts landed in chain order, and a text lands only once (a cut-off replace is
    # finished only when its text never landed; anything else would lose an update itself).
    # Let S be a save reported saved whose line is not in the final text: S's text landed
    # while S ran, and as the final text landed last, some chain save landed after S; let C
    # be the first. Then C may have landed after S began (it ended after S began, or it was
    # killed or failed: its committed temporary may have been put in place later), the chain
    # save before C may have landed before S ended, and no View showed that save's text once S
    # had ended (it would have been replaced by then, for good). Just before C landed the
    # notice held S's text or one that landed after it, not the text C's View showed (the
    # chain text before C). A save replaces, under the lock, only the text its check agreed
    # to: its View's, or the text found before its last question, answered yes. So C was
    # asked and said yes, and its last question came after S's text landed, so after S began
    # (the time a question reached this script is no earlier than the question).
    # A save whose View came before S is no excuse by itself: its check meets S's text and
    # asks again. Killed and failed saves are never S: they may not have landed at all.
    chain, text = [], final
    while text is not None and text != INITIAL and text in writers:
        chain.append(writers[text][0])
        text = chain[-1]["read_bytes"]
    chain.reverse()  # from the first save on the initial text (or on no notice) to the final text's
    root = text
    last_seen = collections.defaultdict(lambda: -math.inf)  # a text -> the latest start of a View of it
    for op in views:
        if op["result"] == "text":
            last_seen[bytes.fromhex(op["text"])] = max(last_seen[bytes.fromhex(op["text"])], op["start"])
    final_known = final is not None and (final == INITIAL or final in writers)
    final_lines = lines_of(final)
    for op in saves:
        if op["result"] != "saved" or op["line"].encode() in final_lines:
            continue
        if final_known:
            firsts = []  # the chain saves that may be the first to land after S
            for index, c in enumerate(chain):
                before = chain[index - 1] if index else None
                if ((c["result"] != "saved" or c["end"] > op["start"])
                        and (before is None or before["start"] < op["end"])
                        and last_seen[before["new_bytes"] if before else root] <= op["end"]):
                    firsts.append(c)
            excused = any(c["asked_yes"] and c["asked_at"][-1] > op["start"] for c in firsts)
        else:  # no chain to follow: any yes that did not hold the line
            firsts = [c for c in saves if op["line"].encode() not in lines_of(c["new_bytes"])
                      and (c["result"] != "saved" or c["end"] > op["start"])]
            excused = any(c["asked_yes"] for c in firsts)
        if not excused:
            failures.append(
                f"1: save {show(op)} was saved, but its line {op['line']!r} is not in the final notice, and no save "
                "that may have replaced it was asked about it and answered yes; the saves of the final text that "
                "may have been the first to land after it: "
                + (", ".join(f"{show(c)} {c['result']}, answer {c['answer']}, asked at {c['asked_at']}"
                             for c in firsts) or "none"))

    # 4. After the final calendar listing the server's folder holds the notice and nothing else:
    # no temporary, no lock, nothing moved aside. Samba keeps DOS attributes in extended
    # attributes and makes no files of its own in a share, so no name is passed over.
    if final_marks != ["ok 1"] * len(PCS):
        failures.append(f"4: the final calendar listings said {final_marks}, not that the day has a notice")
    extra = sorted(name for name in listing if name != NOTICE)
    if extra:
        failures.append(f"4: after the final calendar listing the server's folder also holds {extra}")

    # And: the calendar marks the day whenever its PC can see the folder; no operation hangs
    # or crashes.
    for op in log.ops:
        if op["kind"] == "marks" and op["result"] == "ok 0" and op["folder_seen"] and not in_outage(op):
            failures.append(f"marks: {show(op)} did not mark the day")
        if op["result"] == "timeout":
            failures.append(f"hang: {op['kind']} {show(op)} still ran after {OP_TIMEOUT:.0f} s")
        elif op["result"].startswith("signal"):
            failures.append(f"crash: {op['kind']} {show(op)} ended by {op['result']}")
    return failures


def summary(log, faults):
    """The counts printed at the end."""
    lines = []
    for pc, client in CLIENT.items():
        kinds = collections.Counter(op["kind"] for op in log.ops if op["pc"] == pc)
        lines.append(f"{pc} ({client}): {sum(kinds.values())} operations: {kinds['view']} views, "
                     f"{kinds['save']} saves, {kinds['marks']} calendar listings")
    lines.append("faults: " + ", ".join(f"{count} x {kind}" for kind, count in sorted(faults.counts.items())))
    saves = [op for op in log.ops if op["kind"] == "save"]
    results = collections.Counter(op["result"] for op in saves)
    others = "".join(f", {kind} {count}" for kind, count in results.items()
                     if kind not in ("saved", "kept", "error", "killed"))
    lines.append(f"saves: {len(saves)}: asked {sum(op['asked'] > 0 for op in saves)} "
                 f"(of them answered yes {sum(op['asked'] > 0 and op['answer'] == 'yes' for op in saves)}); "
                 f"saved {results['saved']}, kept {results['kept']}, errors {results['error']}, "
                 f"killed {results['killed']}{others}")
    views = collections.Counter(op["result"] if op["result"] != "none" or op["folder_seen"] else "none (no folder)"
                                for op in log.ops if op["kind"] == "view")
    lines.append("views: " + ", ".join(f"{count} {kind}" for kind, count in sorted(views.items())))
    return lines


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return share_bed.run(lambda share: history(share, os.path.abspath(sys.argv[1])))


def history(share, helper_path):
    began = time.monotonic()
    seed = os.environ.get("KELVORO_SHARE_SEED", str(time.time_ns() % 10**9))
    log = Log(os.path.abspath("share_history.log"))
    log.say(f"share_history: seed {seed} (KELVORO_SHARE_SEED={seed} repeats its choices); the PCs work for "
            f"{RUN_SECONDS:.0f} s; the log also goes to {log.file.name}")
    server = share.server
    with open(os.path.join(server, NOTICE), "wb") as notice:
        notice.write(INITIAL)
    scratch = os.path.join(share.folder, "history")
    os.makedirs(scratch, exist_ok=True)
    bed, pcs, failures = None, {}, []
    try:
        helper = Helper(helper_path, scratch)
        bed = Bed(share)
        if not {"smb", "ssh"} <= set(bed.relays):
            log.say("note: no relay in front of smbd and sshd (KELVORO_SHARE_DELAY_MS unset): no link is cut")
        deadline = time.monotonic() + RUN_SECONDS
        pcs = {name: PC(name, helper, bed, log, seed, deadline) for name in CLIENT}
        faults = Faults(bed, pcs, log, seed, deadline)
        Watcher(server, log).start()
        for thread in [*pcs.values(), faults]:
            thread.start()
        for thread in [faults, *pcs.values()]:
            thread.join()
        if faults.error:
            failures.append(f"the fault thread stopped: {faults.error}")

        # The end: every PC sees the server again, and requests that faults held back have
        # landed. Then the calendar lists the day on each PC, with nothing else at work.
        for pc in pcs:
            if not bed.wait_sees_server(pc, 60):
                failures.append(f"at the end {pc} does not see the server")
        time.sleep(2.0)
        final_marks = [pcs[pc].marks()["result"] for pc in pcs]
        try:
            with open(os.path.join(server, NOTICE), "rb") as notice:
                final = notice.read()
        except FileNotFoundError:
            final = None
        listing = os.listdir(server)
        log.say(f"the final notice: {describe(final)}")
        log.say(f"the server's folder: {sorted(listing)}")
        failures += check(log, final, listing, final_marks)
        log.say("counts:\n  " + "\n  ".join(summary(log, faults)))
    except Failure as error:
        failures.append(f"the bed: {error}")
    finally:
        STOP.set()
        for pc in pcs.values():
            pc.kill_current()
        if bed:
            bed.end()
        log.file.close()
    log.say(f"took {time.monotonic() - began:.0f} s (after the bed's setup)")
    if failures:
        print(f"FAIL: share_history: {len(failures)} failed checks", file=sys.stderr)
        for failure in failures:
            print("  " + failure, file=sys.stderr)
        return 1
    print("PASS: share_history")
    return 0


if __name__ == "__main__":
    sys.exit(main())
