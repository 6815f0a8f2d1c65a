// notice_helper: one notice-file operation in a process of its own, so that
// the tests can run it with dropped privileges, under a file-size limit, or
// kill it in the middle of a save.
//
//   notice_helper [--fsize BYTES] read PATH
//       prints "ok", then every line as hex of its UTF-8 bytes, one a line
//   notice_helper [--fsize BYTES] write PATH
//       writes the lines read from stdin (each ended by LF); prints "ok"
//   notice_helper save-loop PATH FIRST
//       prints "saving", then saves the two large notices in turn, starting
//       with number FIRST (0 or 1), and prints "saved" after each, until killed
//
// A NoticeError prints "error" and its message on the next line, exit code 1.

#include "notice_file.h"
#include "notice_texts.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/resource.h>

namespace {

int usage()
{
    std::cerr << "usage: notice_helper [--fsize BYTES] read|write PATH | save-loop PATH FIRST\n";
    return 2;
}

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    return hex;
}

notices::LineList linesFromStdin()
{
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    notices::LineList lines;
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

[[noreturn]] void saveForever(const std::string &path, int first)
{
    const notices::LineList texts[] = {notice_texts::LargeNotice(0), notice_texts::LargeNotice(1)};
    std::cout << "saving" << std::endl;
    for (int round = 0;; ++round) {
        notices::WriteNoticeLines(path, texts[(first + round) % 2]);
        std::cout << "saved" << std::endl;
    }
}

} // namespace

int main(int argc, char **argv)
{
    int next = 1;
    if (argc > next + 1 && std::strcmp(argv[next], "--fsize") == 0) {
        // Like the program, which ignores SIGXFSZ: a write past the limit then fails with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[next + 1], nullptr, 10);
        const rlimit fileSize{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            std::perror("setrlimit");
            return 2;
        }
        next += 2;
    }
    if (argc < next + 2)
        return usage();
    const std::string command = argv[next];
    const std::string path = argv[next + 1];
    if (argc != next + (command == "save-loop" ? 3 : 2))
        return usage();

    try {
        if (command == "read") {
            const notices::LineList lines = notices::ReadNoticeLines(path);
            std::cout << "ok\n";
            for (const std::string &line : lines)
                std::cout << toHex(line) << '\n';
        } else if (command == "write") {
            notices::WriteNoticeLines(path, linesFromStdin());
            std::cout << "ok\n";
        } else if (command == "save-loop") {
            saveForever(path, std::atoi(argv[next + 2]) == 1 ? 1 : 0);
        } else {
            return usage();
        }
    } catch (const notices::NoticeError &error) {
        std::cout << "error\n" << error.what() << '\n';
        return 1;
    }
    return 0;
}
