#!/usr/bin/env python3
"""Checks the Kelvoro Debian package's fields and files without installing it.

Usage: check_contents.py DEB_FOLDER
"""

import glob
import gzip
import os
import subprocess
import sys
import tempfile

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def field(deb, name):
    return subprocess.run(["dpkg-deb", "--field", deb, name], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.strip()


def relations(text):
    """'a (>= 1), b | c' -> {'a': 'a (>= 1)', 'b | c': 'b | c'}: each relation by its names."""
    found = {}
    for relation in filter(None, (part.strip() for part in text.split(","))):
        names = " | ".join(alternative.split()[0] for alternative in relation.split("|"))
        found[names] = relation
    return found


def check_fields(deb):
    depends = relations(field(deb, "Depends"))
    # The window fonts' faces, Qt's Japanese texts and platform plugins, and the
    # linked libraries that dpkg-shlibdeps found.
    for package in ("fonts-ipafont-gothic", "fonts-ipafont-mincho", "fonts-motoya-l-maruberi",
                    "fonts-motoya-l-cedar", "qt6-translations-l10n", "qt6-qpa-plugins", "libc6", "libstdc++6",
                    "libqt6core6", "libqt6gui6", "libqt6widgets6"):
        check(package in depends, f"Depends lacks {package}: {sorted(depends)}")
    check(">=" in depends.get("libqt6core6", ""), "libqt6core6 has no version from dpkg-shlibdeps")
    # An input method, and Qt's Wayland plugin for Wayland desktops (Xwayland serves without it).
    check(relations(field(deb, "Recommends")) == {"ibus-mozc | fcitx5-mozc": "ibus-mozc | fcitx5-mozc",
                                                  "qt6-wayland": "qt6-wayland"},
          f"Recommends is {field(deb, 'Recommends')!r}")
    check(field(deb, "Package") == "kelvoro" and field(deb, "Architecture") == "amd64", "name or architecture")
    check(os.path.basename(deb) == f"kelvoro_{field(deb, 'Version')}_amd64.deb", f"file name {deb}")
    description = field(deb, "Description")
    for words in ("dpkg-reconfigure locales", "localedef -i ja_JP -f UTF-8 ja_JP.UTF-8", "~/今日の連絡"):
        check(words in description, f"the description does not say {words!r}")


def check_files(deb):
    listing = subprocess.run(["dpkg-deb", "--contents", deb], stdout=subprocess.PIPE, text=True,
                             check=True).stdout.splitlines()
    entries = {}
    for line in listing:
        mode, owner, _size, _day, _time, path = line.split(None, 5)
        entries[path.split(" -> ")[0].lstrip(".")] = (mode, owner)
    expected = {
        "/usr/bin/kelvoro": "-rwxr-xr-x",
        "/usr/bin/kelvoro-launcher": "-rwxr-xr-x",
        "/usr/share/applications/kelvoro.desktop": "-rw-r--r--",
        "/usr/share/icons/hicolor/48x48/apps/kelvoro.png": "-rw-r--r--",
        "/usr/share/icons/hicolor/scalable/apps/kelvoro.svg": "-rw-r--r--",
        "/usr/share/man/man1/kelvoro.1.gz": "-rw-r--r--",
        "/usr/share/man/man1/kelvoro-launcher.1.gz": "lrwxrwxrwx",
        "/usr/share/doc/kelvoro/copyright": "-rw-r--r--",
        "/usr/share/doc/kelvoro/changelog.gz": "-rw-r--r--",
    }
    for path, mode in expected.items():
        if check(path in entries, f"{path} is not in the package"):
            check(entries[path][0] == mode, f"{path} has mode {entries[path][0]}, expected {mode}")
    for path, (_mode, owner) in entries.items():
        check(owner == "root/root", f"{path} belongs to {owner}")
        check(path.startswith("/usr/"), f"{path} lies outside /usr")


def check_pages(deb):
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "--extract", deb, root], check=True)
        page = os.path.join(root, "usr/share/man/man1/kelvoro.1.gz")
        with gzip.open(page, "rt", encoding="utf-8") as text:
            source = text.read()
        for words in ("今日の連絡", "ln \\-s", "dpkg\\-reconfigure locales", ".TXT"):
            check(words in source, f"the manual page does not mention {words!r}")
        shown = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=dict(os.environ, MANWIDTH="80"))
        check(shown.returncode == 0 and not shown.stderr.strip(), f"man warns: {shown.stderr.strip()}")
        with open(os.path.join(root, "usr/share/applications/kelvoro.desktop"), encoding="utf-8") as entry:
            lines = entry.read().splitlines()
        check('Exec="/usr/bin/kelvoro-launcher"' in lines, "the desktop entry does not start /usr/bin/kelvoro-launcher")
        with open(os.path.join(root, "usr/share/doc/kelvoro/copyright"), encoding="utf-8") as copyright_file:
            check(copyright_file.readline().startswith("Format: "), "copyright is not in the machine-readable format")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    debs = glob.glob(os.path.join(sys.argv[1], "kelvoro_*_amd64.deb"))
    if len(debs) != 1:
        sys.exit(f"expected one kelvoro_*_amd64.deb in {sys.argv[1]}, found {debs}")
    check_fields(debs[0])
    check_files(debs[0])
    check_pages(debs[0])
    for failure in failures:
        print("FAIL:", failure)
    print(f"{os.path.basename(debs[0])}: {len(failures)} problem(s)")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
