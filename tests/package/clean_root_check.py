#!/usr/bin/env python3
"""Installs the Kelvoro package into a fresh minimal Debian root and removes it again.

Usage: clean_root_check.py DEB_FOLDER WORK_FOLDER

Builds the root with mmdebstrap (variant apt, unshare mode, so nothing stays
mounted whatever happens) from the Debian archive this machine's apt uses,
then runs in_root.sh inside it: apt-get install ./kelvoro_*.deb with every
dependency from the archive, the program started offscreen, apt-get purge and
a look for leftovers. Downloaded packages are kept in WORK_FOLDER/apt-cache
for the next run. Exits 77 (skip) with the reason when the archive or
mmdebstrap cannot be had.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
# Well inside CTest's limit for this test, so that mmdebstrap is ended by us
# (SIGTERM lets it clean up) and not killed.
TIME_LIMIT = 1500


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def codename():
    with open("/etc/os-release") as release:
        for line in release:
            if line.startswith("VERSION_CODENAME="):
                return line.split("=", 1)[1].strip().strip('"')
    return None


def one_line_entries(path):
    """(uri, suite, components) of each binary entry of a one-line sources.list file."""
    entries = []
    with open(path) as sources:
        for line in sources:
            line = re.sub(r"\[[^]]*\]", " ", line.split("#", 1)[0]).split()
            if len(line) >= 4 and line[0] == "deb":
                entries.append((line[1], line[2], line[3:]))
    return entries


def deb822_entries(path):
    """(uri, suite, components) of each binary entry of a deb822 .sources file."""
    entries = []
    with open(path) as sources:
        stanzas = re.split(r"\n\s*\n", sources.read())
    for stanza in stanzas:
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0].isspace() and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                key = key.strip().lower()
                fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes").lower() == "no":
            continue
        for uri in fields.get("uris", "").split():
            for suite in fields.get("suites", "").split():
                entries.append((uri, suite, fields.get("components", "").split()))
    return entries


def archive_entries(release):
    """The entries of this machine's apt sources that serve its own Debian release."""
    entries = []
    paths = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*"))
    for path in paths:
        if not os.path.isfile(path):
            continue
        if path.endswith(".list"):
            entries += one_line_entries(path)
        elif path.endswith(".sources"):
            entries += deb822_entries(path)
    # bookworm, bookworm-updates, bookworm-security; not third-party suites.
    return [entry for entry in entries if re.fullmatch(re.escape(release) + r"(-[a-z]+)?", entry[1])
            and entry[2]]


def reachable(uri, suite, folder):
    """Whether the archive answers, asked through apt's own downloader and settings."""
    target = os.path.join(folder, "InRelease")
    probe = subprocess.run(["timeout", "60", "/usr/lib/apt/apt-helper", "download-file",
                            f"{uri.rstrip('/')}/dists/{suite}/InRelease", target],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return probe.returncode == 0, probe.stdout.strip()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    deb_folder, work = (os.path.abspath(argument) for argument in sys.argv[1:])
    debs = glob.glob(os.path.join(deb_folder, "kelvoro_*_amd64.deb"))
    if len(debs) != 1:
        sys.exit(f"expected one kelvoro_*_amd64.deb in {deb_folder}, found {debs}")
    deb = debs[0]
    if not shutil.which("mmdebstrap"):
        skip("mmdebstrap is not installed (scripts/test installs it)")
    release = codename()
    entries = archive_entries(release) if release else []
    if not entries:
        skip(f"no apt source of this machine serves Debian '{release}'")

    os.makedirs(work, exist_ok=True)
    cache = os.path.join(work, "apt-cache")
    os.makedirs(cache, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=work) as scratch:
        os.chmod(scratch, 0o755)  # apt's download user reads the root's lists through it
        answered, said = reachable(entries[0][0], entries[0][1], scratch)
        if not answered:
            last_words = " / ".join(said.splitlines()[-2:])
            skip(f"the Debian archive of this machine's apt sources does not answer: {last_words}")
        mirrors = [f"deb {uri} {suite} {' '.join(components)}" for uri, suite, components in entries]
        print("archive:", *mirrors, sep="\n  ")

        command = [
            "mmdebstrap", "--mode=unshare", "--variant=apt", "--format=null",
            "--skip=essential/unlink",
            f"--setup-hook=mkdir -p \"$1\"/var/cache/apt/archives/",
            f"--setup-hook=sync-in {cache} /var/cache/apt/archives/",
            f"--customize-hook=copy-in {deb} {os.path.join(HERE, 'in_root.sh')} /tmp/",
            # Keep what apt fetched before the checks run, so a failing check still fills the cache.
            "--customize-hook=chroot \"$1\" apt-get install -y -q --no-install-recommends --download-only "
            f"/tmp/{os.path.basename(deb)} xvfb xauth xdotool >/dev/null",
            f"--customize-hook=sync-out /var/cache/apt/archives {cache}",
            f"--customize-hook=chroot \"$1\" sh /tmp/in_root.sh /tmp/{os.path.basename(deb)}",
            release, "/dev/null", *mirrors,
        ]
        started = time.monotonic()
        process = subprocess.Popen(command, env=dict(os.environ, TMPDIR=scratch), stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        output = []
        try:
            output.append(process.communicate(timeout=TIME_LIMIT)[0])
        except subprocess.TimeoutExpired:
            process.terminate()
            output.append(process.communicate(timeout=120)[0])
            print("".join(output))
            sys.exit(f"FAIL: the clean root took longer than {TIME_LIMIT} s")
        elapsed = time.monotonic() - started
    text = "".join(output)
    # mmdebstrap's own progress lines start with "I: "; the checks' lines are what matters.
    print("\n".join(line for line in text.splitlines() if not line.startswith("I: ")))
    print(f"clean root: {elapsed:.0f} s, mmdebstrap exit status {process.returncode}")
    if process.returncode != 0:
        sys.exit("FAIL: the package did not install, start and purge cleanly in a fresh root")


if __name__ == "__main__":
    main()
