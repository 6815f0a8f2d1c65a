#!/usr/bin/env python3
"""kelvoro.exe carries its icon and its manifest as resources.

Usage: exe_resources.py KELVORO_EXE ICON_PNG

Explorer shows the icon of the executable's first icon group; Windows reads
the manifest (resource 1 of type 24) when it starts the program: it must say
that the program is long-path aware and asks for no elevation.
"""

import re
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24


def resources(data):
    """{type id: [(name id, data bytes)]} of the PE file's resources (first language of each)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    for index in range(sections):
        name, _, virtual, _, raw = struct.unpack_from("<8sIIII", data, table + 40 * index)
        if name.rstrip(b"\0") == b".rsrc":
            break
    else:
        return {}

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, raw + offset + 12)
        for k in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, raw + offset + 16 + 8 * k)
            yield ident, target

    found = {}
    for kind, to_names in entries(0):
        for name, to_languages in entries(to_names & 0x7FFFFFFF):
            _, leaf = next(entries(to_languages & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, raw + leaf)
            found.setdefault(kind, []).append((name, data[raw + rva - virtual:raw + rva - virtual + size]))
    return found


def main(exe_path, png_path):
    with open(exe_path, "rb") as exe:
        data = exe.read()
    with open(png_path, "rb") as png:
        icon = png.read()
    failures = []
    found = resources(data)
    if not found.get(RT_GROUP_ICON):
        failures.append("kelvoro.exe has no icon group")
    if not any(icon == image for _, image in found.get(RT_ICON, [])):
        failures.append("kelvoro.exe's icon is not the program's")
    manifests = [text for name, text in found.get(RT_MANIFEST, []) if name == 1]
    if not manifests:
        failures.append("kelvoro.exe carries no manifest")
    else:
        text = manifests[0].decode()
        if not re.search(r"<longPathAware[^>]*>\s*true\s*</longPathAware>", text):
            failures.append("the manifest does not make the program long-path aware")
        if 'level="asInvoker"' not in text:
            failures.append("the manifest does not run the program as its user")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if not failures:
        print("PASS: kelvoro.exe carries its icon and a long-path-aware manifest")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
