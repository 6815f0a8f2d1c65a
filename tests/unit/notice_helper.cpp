// notice_helper: one notice-file operation in a process of its own, so that
// the tests can run it with dropped privileges, under a file-size limit, or
// kill it in the middle of a save.
//
// Options: --fsize BYTES limits the size of files it writes, --as BYTES its
// address space.
//
//   notice_helper [--fsize BYTES] read PATH
//       prints "ok", then every line as hex of its UTF-8 bytes, one a line
//   notice_helper [--fsize BYTES] write PATH
//       writes the lines read from stdin (each ended by LF); prints "ok"
//   notice_helper save-loop PATH FIRST
//       prints "saving", then saves the two large notices in turn, starting
//       with number FIRST (0 or 1), and prints "saved" after each, until killed
//   notice_helper save-each PATH FIRST SECONDS
//       like save-loop, but a failed save does not stop it: after every save
//       prints "saved" or "error <message>\t<errno name>"; stops after SECONDS
//       (0: until killed) and then prints "done"
//   notice_helper large PATH WHICH
//       saves large notice number WHICH (0 or 1), the texts of the loops
//   notice_helper view PATH
//       what View does: prints "none" when there is no notice (after
//       finishing a replace that was cut off), else as read
//   notice_helper save-asked PATH AS_READ
//       what Save does with the lines read from stdin, for an editor that
//       read the bytes in the file AS_READ ("-": found no notice); prints
//       "ok", or "asked" when it would ask before overwriting (then answers
//       no and writes nothing)
//   notice_helper marks FOLDER NAME...
//       prints "ok", then 1 or 0 for each NAME: whether the calendar marks it
//   notice_helper view-bytes PATH
//       what View finds: prints "none", or "ok " and the hex of the bytes
//   notice_helper machine FOLDER
//       prints "ok", then the id that this PC's temporaries and locks carry
//   notice_helper save-text PATH NEW AS_READ yes|no
//       what Save does with the bytes NEW (in hex), for an editor that read
//       the bytes AS_READ (in hex; "-": found no notice): prints "asked" for
//       each question (answered as given), then "saved" or "kept". No file
//       but the notice's is read, so that faults hit only the save's calls.
//
// A NoticeError prints "error" and its message on the next line, exit code 1.

#include "notice_file.h"
#include "notice_listing.h"
#include "notice_replace.h"
#include "notice_testing.h"
#include "notice_texts.h"
#include "temporary_name.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/resource.h>
#endif

namespace {

int usage()
{
    std::cerr << "usage: notice_helper [--fsize BYTES] read|write|view PATH | save-loop PATH FIRST\n"
                 "       notice_helper save-each PATH FIRST SECONDS | large PATH WHICH\n"
                 "       notice_helper marks FOLDER NAME...\n";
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

// Saves the two large notices in turn and reports every outcome; the errno
// name is that of the last failed call, a hint at what the library met.
int saveEach(const std::string &path, int first, double seconds)
{
    const notices::LineList texts[] = {notice_texts::LargeNotice(0), notice_texts::LargeNotice(1)};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::cout << "saving" << std::endl;
    for (int round = 0; seconds <= 0 || std::chrono::steady_clock::now() < end; ++round) {
        errno = 0;
        try {
            notices::WriteNoticeLines(path, texts[(first + round) % 2]);
            std::cout << "saved" << std::endl;
        } catch (const notices::NoticeError &error) {
            [[maybe_unused]] const int lastErrno = errno;
#ifdef _WIN32
            const char *errnoName = nullptr; // the C runtime names no errno
#else
            const char *errnoName = lastErrno != 0 ? strerrorname_np(lastErrno) : nullptr;
#endif
            std::cout << "error " << error.what() << '\t' << (errnoName != nullptr ? errnoName : "-")
                      << std::endl;
        }
    }
    std::cout << "done" << std::endl;
    return 0;
}

std::string fromHex(std::string_view hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

int whichNotice(const char *text) { return std::atoi(text) == 1 ? 1 : 0; }

} // namespace

int main(int argc, char **argv)
{
    int next = 1;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); // lines end in LF, as the tests read them
#else // the limits are Linux's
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
    if (argc > next + 1 && std::strcmp(argv[next], "--as") == 0) {
        // Less address space than a file that must not be read whole.
        // AddressSanitizer reserves far more for itself, so there it is left out.
#if !defined(__SANITIZE_ADDRESS__)
        const rlim_t limit = std::strtoull(argv[next + 1], nullptr, 10);
        const rlimit space{limit, limit};
        if (setrlimit(RLIMIT_AS, &space) != 0) {
            std::perror("setrlimit");
            return 2;
        }
#endif
        next += 2;
    }
#endif
    if (argc < next + 2)
        return usage();
    const std::string command = argv[next];
    const std::string path = argv[next + 1];
    const int operands = command == "save-text"   ? 4
                         : command == "save-each" ? 3
                         : command == "save-loop" || command == "large" || command == "save-asked" ? 2
                                                                                               : 1;
    if (command != "marks" && argc != next + 1 + operands)
        return usage();

    try {
        if (command == "machine") {
            std::cout << "ok\n" << notices::ThisMachine() << '\n';
            return 0;
        }
        if (command == "marks") {
            const std::vector<std::string> names(argv + next + 2, argv + argc);
            const std::vector<bool> marks = notices::NoticesPresent(path, names);
            std::cout << "ok\n";
            for (const bool marked : marks)
                std::cout << (marked ? 1 : 0) << '\n';
            return 0;
        }
        if (command == "read" || command == "view") {
            notices::LineList lines;
            if (command == "view") {
                const notices::FoundNotice found = notices::FindNotice(path);
                if (!found.exists) {
                    std::cout << "none\n";
                    return 0;
                }
                lines = notices::SplitNoticeLines(notices::DecodeNoticeBytes(found.bytes));
            } else {
                lines = notices::ReadNoticeLines(path);
            }
            std::cout << "ok\n";
            for (const std::string &line : lines)
                std::cout << toHex(line) << '\n';
        } else if (command == "write") {
            notices::WriteNoticeLines(path, linesFromStdin());
            std::cout << "ok\n";
        } else if (command == "save-asked") {
            const std::string asReadPath = argv[next + 2];
            std::optional<std::string> asRead;
            if (asReadPath != "-") {
                std::ifstream file(asReadPath, std::ios::binary);
                asRead = std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            }
            bool asked = false;
            notices::SaveNotice(path, asRead, notices::EncodeNoticeLines(linesFromStdin()), [&] {
                asked = true;
                return false;
            });
            std::cout << (asked ? "asked\n" : "ok\n");
        } else if (command == "view-bytes") {
            const notices::FoundNotice found = notices::FindNotice(path);
            std::cout << (found.exists ? "ok " + toHex(found.bytes) : std::string("none")) << std::endl;
        } else if (command == "save-text") {
            const std::optional<std::string> asRead =
                std::strcmp(argv[next + 3], "-") == 0 ? std::nullopt : std::optional<std::string>(fromHex(argv[next + 3]));
            const bool yes = std::strcmp(argv[next + 4], "yes") == 0;
            const bool saved = notices::SaveNotice(path, asRead, fromHex(argv[next + 2]), [yes] {
                std::cout << "asked" << std::endl;
                return yes;
            });
            std::cout << (saved ? "saved" : "kept") << std::endl;
        } else if (command == "save-loop") {
            saveForever(path, whichNotice(argv[next + 2]));
        } else if (command == "save-each") {
            return saveEach(path, whichNotice(argv[next + 2]), std::strtod(argv[next + 3], nullptr));
        } else if (command == "large") {
            notices::WriteNoticeLines(path, notice_texts::LargeNotice(whichNotice(argv[next + 2])));
            std::cout << "ok\n";
        } else {
            return usage();
        }
    } catch (const notices::NoticeError &error) {
        std::cout << "error\n" << error.what() << '\n';
        return 1;
    }
    return 0;
}
