"""Notice files as the program writes them: CP932, CR LF after every line."""


def cp932_file(lines):
    return b"".join(line.encode("cp932") + b"\r\n" for line in lines)
