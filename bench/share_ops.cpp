// share_ops: one notice operation on a (network) folder, timed; prints the
// elapsed milliseconds on stdout. Run by bench/share_run, once per operation,
// so that every run starts with a fresh process as a PC's program would.
//
//   share_ops view PATH                what View does with the notice at PATH
//   share_ops save PATH ASREAD_FILE    what Save does with the bytes on stdin, for an
//                                      editor that opened the bytes in ASREAD_FILE
//                                      ("-": it found no notice); prints "asked" and
//                                      writes nothing when the notice changed elsewhere
//   share_ops marks DIR NAME...        what the calendar does: which NAMEs are in DIR
//   share_ops floor-view PATH          open, read to the end, close (`cat`)
//   share_ops floor-save PATH          a temporary beside PATH gets the bytes on stdin,
//                                      fsync, close, rename over PATH
//   share_ops floor-list DIR           open the folder, read every entry, close (`ls`)
//
// Files given as operands (ASREAD_FILE, stdin) are read before the clock starts.

#include "notice_file.h"
#include "notice_listing.h"
#include "notice_replace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The library calls of View and Save, in one place.
std::string viewNotice(const std::string &path)
{
    return notices::FindNotice(path).bytes;
}

// False when Save would first ask whether to overwrite a notice changed elsewhere.
bool saveNotice(const std::string &path, const std::optional<std::string> &asRead, const std::string &bytes)
{
    return notices::SaveNotice(path, asRead, bytes, [] { return false; });
}

std::string readAll(std::istream &in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

bool floorView(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    }
    return ::close(fd) == 0 && got == 0;
}

bool floorSave(const std::string &path, const std::string &bytes)
{
    const size_t slash = path.rfind('/');
    const std::string temporary = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." +
                                  path.substr(slash == std::string::npos ? 0 : slash + 1) + ".floor-" +
                                  std::to_string(::getpid()) + "~";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                         ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool floorList(const std::string &directory, size_t &entries)
{
    DIR *folder = ::opendir(directory.c_str());
    if (folder == nullptr)
        return false;
    entries = 0;
    while (::readdir(folder) != nullptr)
        ++entries;
    return ::closedir(folder) == 0;
}

int usage()
{
    std::cerr << "usage: share_ops view|floor-view PATH | save PATH ASREAD_FILE | floor-save PATH\n"
                 "       share_ops marks DIR NAME... | floor-list DIR\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    const std::string path = argv[2];

    // Operands from local files, before the clock starts.
    std::optional<std::string> asRead;
    std::string bytes;
    if (command == "save") {
        if (argc != 4)
            return usage();
        if (std::strcmp(argv[3], "-") != 0) {
            std::ifstream file(argv[3], std::ios::binary);
            if (!file)
                return usage();
            asRead = readAll(file);
        }
    }
    if (command == "save" || command == "floor-save")
        bytes = readAll(std::cin);
    const std::vector<std::string> names(argv + 3, argv + argc);

    std::string outcome = "ok";
    const auto start = std::chrono::steady_clock::now();
    try {
        if (command == "view") {
            outcome = std::to_string(viewNotice(path).size()) + " bytes";
        } else if (command == "save") {
            outcome = saveNotice(path, asRead, bytes) ? "saved" : "asked";
        } else if (command == "marks") {
            size_t marked = 0;
            for (const bool present : notices::NoticesPresent(path, names))
                marked += present ? 1 : 0;
            outcome = std::to_string(marked) + " marked";
        } else if (command == "floor-view") {
            outcome = floorView(path) ? "read" : "failed";
        } else if (command == "floor-save") {
            outcome = floorSave(path, bytes) ? "saved" : "failed";
        } else if (command == "floor-list") {
            size_t entries = 0;
            outcome = floorList(path, entries) ? std::to_string(entries) + " entries" : "failed";
        } else {
            return usage();
        }
    } catch (const notices::NoticeError &error) {
        outcome = std::string("error ") + error.what();
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\t%s\n", elapsed.count(), outcome.c_str());
    return outcome == "failed" || outcome.rfind("error", 0) == 0 ? 1 : 0;
}
