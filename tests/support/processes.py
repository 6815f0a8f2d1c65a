"""Processes, found by PID in /proc: never by name, so that a test touches only what it started."""

import collections
import os


def read_text(path):
    """A /proc file's text, or "" once the process is gone."""
    try:
        with open(path, "rb") as file:
            return file.read().decode(errors="replace")
    except OSError:
        return ""


def parents():
    """{parent PID: [child PIDs]} of every process now."""
    found = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = read_text(f"/proc/{entry}/stat").rsplit(")", 1)
            if len(fields) == 2 and len(fields[1].split()) > 1:
                found[int(fields[1].split()[1])].append(int(entry))
    return found


def children(pid):
    """PIDs of pid's direct children."""
    return parents()[pid]


def descendants(pid, include_self=False):
    """PIDs of pid's children, grandchildren and so on."""
    tree = parents()
    found, queue = [], [pid]
    while queue:
        for child in tree[queue.pop()]:
            found.append(child)
            queue.append(child)
    return ([pid] if include_self else []) + found


def comm(pid):
    return read_text(f"/proc/{pid}/comm").strip()


def cmdline(pid):
    """The process's arguments; [] once it is gone."""
    return read_text(f"/proc/{pid}/cmdline").split("\0")[:-1]


def marked(entry, uid=None):
    """PIDs of the processes with entry ("NAME=value") in their environment, owned by uid if
    given, this one left out: what a test's daemons started and left behind."""
    marker = entry.encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            if uid is not None and os.stat(f"/proc/{name}").st_uid != uid:
                continue
            with open(f"/proc/{name}/environ", "rb") as environ:
                if marker in environ.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            continue
    return found


def tcp_connections(pid):
    """(local port, remote port) of every TCP socket the process holds."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        return []
    connections = []
    for table in ("tcp", "tcp6"):
        for line in read_text(f"/proc/{pid}/net/{table}").splitlines()[1:]:
            fields = line.split()
            if len(fields) > 9 and fields[9] in inodes:
                connections.append((int(fields[1].rsplit(":", 1)[1], 16), int(fields[2].rsplit(":", 1)[1], 16)))
    return connections
