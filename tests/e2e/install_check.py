#!/usr/bin/env python3
"""Installs Kelvoro into a prefix and checks what a desktop needs from it.

Usage: install_check.py CMAKE BUILD_DIR PREFIX

Checks the installed files, the desktop entry (desktop-file-validate and its
keys), the icons' sizes, and that the launcher starts the program in
~/今日の連絡, making the folder when it is missing.
"""

import os
import shlex
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

FOLDER = "今日の連絡"
ENTRY = "share/applications/kelvoro.desktop"
ICON_PNG = "share/icons/hicolor/48x48/apps/kelvoro.png"
ICON_SVG = "share/icons/hicolor/scalable/apps/kelvoro.svg"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def read_entry(path):
    keys = {}
    with open(path, encoding="utf-8") as entry:
        group = None
        for line in entry:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key] = value
    return keys


def png_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


def check_files(prefix):
    for path, executable in (("bin/kelvoro", True), ("bin/kelvoro-launcher", True), (ENTRY, False),
                             (ICON_PNG, False), (ICON_SVG, False)):
        full = os.path.join(prefix, path)
        if check(os.path.isfile(full), f"{path} is not installed") and executable:
            check(os.stat(full).st_mode & stat.S_IXUSR, f"{path} is not executable")


def check_entry(prefix):
    path = os.path.join(prefix, ENTRY)
    validated = subprocess.run(["desktop-file-validate", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    check(validated.returncode == 0 and "error:" not in validated.stdout,
          f"desktop-file-validate rejects the entry: {validated.stdout.strip()}")
    keys = read_entry(path)
    expected = {"Type": "Application", "Name": "Kelvoro", "Name[ja]": "今日の連絡", "Icon": "kelvoro",
                "Terminal": "false"}
    for key, value in expected.items():
        check(keys.get(key) == value, f"{key} is {keys.get(key)!r}, expected {value!r}")
    check(keys.get("GenericName"), "the entry has no GenericName")
    categories = keys.get("Categories", "").split(";")
    check("Office" in categories and "Education" in categories, f"Categories are {categories}")
    command = shlex.split(keys.get("Exec", ""))
    check(command and command[0] == os.path.join(prefix, "bin/kelvoro-launcher"),
          f"Exec starts {command[:1]}, not the installed launcher")
    check(keys.get("TryExec") == os.path.join(prefix, "bin/kelvoro-launcher"), "TryExec is not the launcher")


def check_icons(prefix):
    check(png_size(os.path.join(prefix, ICON_PNG)) == (48, 48), f"{ICON_PNG} is not a 48x48 PNG")
    try:
        root = ElementTree.parse(os.path.join(prefix, ICON_SVG)).getroot()
        check(root.tag == "{http://www.w3.org/2000/svg}svg", f"{ICON_SVG} is not an SVG picture")
        check(root.get("viewBox") == "0 0 48 48", f"{ICON_SVG} is not drawn on a 48x48 grid")
    except ElementTree.ParseError as error:
        check(False, f"{ICON_SVG} is not well-formed: {error}")


def launcher_copy(prefix, workdir):
    """The installed launcher beside a stand-in program that reports its folder and arguments."""
    bin_dir = os.path.join(workdir, "bin")
    os.mkdir(bin_dir)
    shutil.copy(os.path.join(prefix, "bin/kelvoro-launcher"), bin_dir)
    stand_in = os.path.join(bin_dir, "kelvoro")
    with open(stand_in, "w") as script:
        script.write('#!/bin/sh\npwd > "$HOME/started-in"\nprintf "%s\\n" "$@" > "$HOME/arguments"\n')
    os.chmod(stand_in, 0o755)
    os.chmod(workdir, 0o755)
    # Desktops may start it through a link in another folder.
    link_dir = os.path.join(workdir, "links")
    os.mkdir(link_dir)
    os.symlink(os.path.join(bin_dir, "kelvoro-launcher"), os.path.join(link_dir, "kelvoro-launcher"))
    return os.path.join(bin_dir, "kelvoro-launcher"), os.path.join(link_dir, "kelvoro-launcher")


def check_launcher(prefix, workdir):
    launcher, link = launcher_copy(prefix, workdir)
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    # name, how it is started, home folder, folder already there, user, expected to start
    cases = [
        ("folder missing", launcher, "home one", False, [], True),
        ("folder present", launcher, "home two", True, [], True),
        ("through a link", link, "home three", False, [], True),
        ("home not writable, unprivileged", launcher, "home four", False, nobody, False),
        ("home writable, unprivileged", launcher, "home five", False, nobody, True),
    ]
    for name, command, home_name, present, user, starts in cases:
        if user and not shutil.which("setpriv"):
            print(f"SKIP launcher case '{name}': setpriv is missing")
            continue
        home = os.path.join(workdir, home_name)
        os.mkdir(home)
        if user and starts:
            os.chown(home, 65534, 65534)
        if present:
            os.mkdir(os.path.join(home, FOLDER))
        done = subprocess.run(user + [command, "--first", "2 words"], env={"HOME": home, "PATH": "/usr/bin:/bin"},
                              cwd="/", stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        started = os.path.exists(os.path.join(home, "started-in"))
        if not check(started == starts and (done.returncode == 0) == starts,
                     f"launcher, {name}: exit code {done.returncode}, program started: {started}: {done.stdout}"):
            continue
        if starts:
            with open(os.path.join(home, "started-in")) as folder:
                check(folder.read().strip() == os.path.join(home, FOLDER),
                      f"launcher, {name}: the program did not start in ~/{FOLDER}")
            with open(os.path.join(home, "arguments")) as arguments:
                check(arguments.read() == "--first\n2 words\n", f"launcher, {name}: arguments were not passed on")


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    cmake, build_dir, prefix = sys.argv[1:]
    if not shutil.which("desktop-file-validate"):
        print("SKIP: desktop-file-validate is missing (scripts/lib.sh installs desktop-file-utils)")
        return 77
    shutil.rmtree(prefix, ignore_errors=True)
    installed = subprocess.run([cmake, "--install", build_dir, "--prefix", prefix], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    if installed.returncode != 0:
        print(f"FAIL: cmake --install failed:\n{installed.stdout}")
        return 1
    check_files(prefix)
    check_entry(prefix)
    check_icons(prefix)
    workdir = tempfile.mkdtemp(prefix="kelvoro-launcher-")
    try:
        check_launcher(prefix, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"PASS: installed into {prefix}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
