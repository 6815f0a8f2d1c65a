#!/usr/bin/env python3
"""Reads what the installer left in a Wine prefix, for check_installer.sh.

  installed_files.py lnk FILE.lnk          the shortcut's fields, one "name=value" a line
  installed_files.py reg FILE.reg KEY      the values of a registry key in Wine's
                                        system.reg or user.reg, "name=value" a line;
                                        exits 1 when the key is missing
"""

import re
import struct
import sys

# The flags in a .lnk file's header that say which parts follow it.
HAS_ID_LIST = 0x1
HAS_LINK_INFO = 0x2
HAS_NAME = 0x4
HAS_RELATIVE_PATH = 0x8
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80


def c_string(data, offset, unicode):
    if unicode:
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    end = data.index(b"\0", offset)
    return data[offset:end].decode("cp932", "replace")


def read_lnk(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise SystemExit(f"{path}: not a shell link")
    flags, = struct.unpack_from("<I", data, 20)
    fields = {}
    offset = 0x4C
    if flags & HAS_ID_LIST:
        size, = struct.unpack_from("<H", data, offset)
        offset += 2 + size
    if flags & HAS_LINK_INFO:
        info = data[offset:]
        size, header, info_flags, _, local_base, _, suffix = struct.unpack_from("<7I", info, 0)
        if info_flags & 1:  # VolumeIDAndLocalBasePath
            if header >= 0x24:
                local_unicode, suffix_unicode = struct.unpack_from("<2I", info, 28)
                fields["target"] = c_string(info, local_unicode, True) + c_string(info, suffix_unicode, True)
            else:
                fields["target"] = c_string(info, local_base, False) + c_string(info, suffix, False)
        offset += size
    unicode = bool(flags & IS_UNICODE)
    for flag, name in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relative_path"),
                       (HAS_WORKING_DIR, "working_dir"), (HAS_ARGUMENTS, "arguments"),
                       (HAS_ICON_LOCATION, "icon")):
        if flags & flag:
            count, = struct.unpack_from("<H", data, offset)
            offset += 2
            width = 2 if unicode else 1
            raw = data[offset:offset + count * width]
            text = raw.decode("utf-16-le") if unicode else raw.decode("cp932", "replace")
            # Wine counts the terminating NUL as a character.
            fields[name] = text.rstrip("\0")
            offset += count * width
    return fields


def unescape(text):
    """Wine's registry strings: \\\\, \\", \\n and \\xNNNN escapes."""
    def one(match):
        escape = match.group(1)
        if escape.startswith("x"):
            return chr(int(escape[1:], 16))
        return {"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(escape, escape)
    return re.sub(r"\\(x[0-9a-fA-F]{1,4}|.)", one, text)


def read_reg(path, key):
    wanted = key.lower().replace("\\", "\\\\")
    values = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                if values is not None:
                    break
                if line[1:].split("]")[0].lower() == wanted:
                    values = {}
                continue
            if values is None:
                continue
            match = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
            if not match:
                continue
            name, value = unescape(match.group(1)), match.group(2)
            if value.startswith('"') and value.endswith('"'):
                value = unescape(value[1:-1])
            elif value.startswith("dword:"):
                value = str(int(value[6:], 16))
            values[name] = value
    return values


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "lnk":
        fields = read_lnk(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "reg":
        fields = read_reg(sys.argv[2], sys.argv[3])
        if fields is None:
            return 1
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for name, value in fields.items():
        print(f"{name}={value}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
