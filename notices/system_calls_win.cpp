// The Windows half of the notice units' system calls; see system_calls_win.h.

#include "system_calls.h"
#include "testing_win.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace notices::sys {
namespace {

std::wstring wide(const char *utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring text(length > 0 ? length : 1, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), length);
    text.resize(text.find(L'\0'));
    return text;
}

std::string narrow(const wchar_t *text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(length > 0 ? length : 1, '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(utf8.find('\0'));
    return utf8;
}

// A path as the Win32 file calls take it. One past MAX_PATH (a notice deep
// in a share's folders, with the names a save adds) gets the "\\?\" prefix,
// which lifts that limit also where the system's long-path setting is off;
// such a path takes "\" only.
std::wstring widePath(const char *utf8)
{
    std::wstring path = wide(utf8);
    constexpr size_t kShortEnough = MAX_PATH - 12; // a folder's own limit
    if (path.size() < kShortEnough || path.rfind(L"\\\\?\\", 0) == 0)
        return path;
    for (wchar_t &character : path)
        if (character == L'/')
            character = L'\\';
    if (path.size() > 2 && path[1] == L':' && path[2] == L'\\')
        return L"\\\\?\\" + path;
    if (path.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + path.substr(2);
    return path; // a relative path: as it is
}

int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_DELETE_PENDING: // being removed: gone for every later look
        return ENOENT;
    // A server that is down, gone or stops answering: an error, never "no notice".
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_SEM_TIMEOUT:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_REM_NOT_LIST:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NETWORK_BUSY:
    case ERROR_BAD_NET_RESP:
    case ERROR_VC_DISCONNECTED:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_NO_NETWORK:
        return EIO;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION: // held open by another program
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_INVALID_NAME: // a name the file system refuses
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_SUPPORTED:
        return ENOTSUP;
    default: // a dropped connection, a device error
        return EIO;
    }
}

int fail(DWORD error = GetLastError())
{
    errno = errnoOf(error);
    return -1;
}

// The folders open as descriptors, for the *at calls.
std::mutex folderLock;
std::map<int, std::string> &openFolders()
{
    static std::map<int, std::string> folders;
    return folders;
}

// The file systems seen, by volume serial number.
std::map<dev_t, std::string> &fileSystems()
{
    static std::map<dev_t, std::string> types;
    return types;
}

std::string joined(int folder, const char *name)
{
    if (folder == AT_FDCWD)
        return name;
    std::lock_guard<std::mutex> guard(folderLock);
    const auto found = openFolders().find(folder);
    return found == openFolders().end() ? std::string() : found->second + "\\" + name;
}

// The fault a test asked for: the call numbered failAt fails with failWith.
std::atomic<long> failAt{0};
std::atomic<long> callsMade{0};
std::atomic<int> failWith{EIO};
std::atomic<unsigned long> failWithWindowsError{0}; // when set, errno as it maps

// Every rename fails with this errno while it is set.
std::atomic<int> renamesFailWith{0};

// A client's cache of "no such file", as a test asks for it.
std::atomic<bool> staleMisses{false};

// Tries that a test has Windows refuse, as a file held for a moment would.
std::atomic<int> refusedTries[2] = {0, 0};
std::atomic<unsigned long> refusedWith[2] = {0, 0};

// True when this try of which is to be refused; sets the Windows error.
bool refused(Try which)
{
    std::atomic<int> &left = refusedTries[static_cast<int>(which)];
    for (int now = left.load(); now > 0;)
        if (left.compare_exchange_weak(now, now - 1)) {
            SetLastError(refusedWith[static_cast<int>(which)].load());
            return true;
        }
    return false;
}

// Another program holding a file for a moment (a save's move aside or its
// flush, an antivirus or an indexer scanning a file just closed) makes
// Windows refuse it with a sharing violation: such a call is tried again
// for about a second, 20 times 50 ms.
constexpr int kBusyRetries = 20;
constexpr DWORD kBusyPause = 50;

// True when a look at path should answer from that cache: its base name
// does not start with ".", so it is no temporary and no lock.
bool missedByCache(const char *path)
{
    if (!staleMisses.load())
        return false;
    const std::string name(path);
    const size_t slash = name.find_last_of("\\/");
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return !base.empty() && base.front() != '.';
}

bool faulted()
{
    if (failAt.load() == 0)
        return false;
    if (++callsMade != failAt.load())
        return false;
    const DWORD windowsError = failWithWindowsError.load();
    errno = windowsError != 0 ? errnoOf(windowsError) : failWith.load();
    return true;
}

// Calls put (a Win32 call that puts a file under a new name, true when
// done), and again while Windows refuses it with a sharing violation or
// "access denied", as a scan of the file makes it; never on "already
// exists", which is the answer. 0, or -1 with errno and the last Windows
// error set.
int retryingBusy(const std::function<bool()> &put)
{
    for (int attempt = 0;; ++attempt) {
        if (!refused(Try::Put) && put())
            return 0;
        const DWORD error = GetLastError();
        if (attempt == kBusyRetries || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) {
            fail(error);
            SetLastError(error);
            return -1;
        }
        Sleep(kBusyPause);
    }
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

timespec timeOf(const FILETIME &time)
{
    // 100 ns steps since 1601, to seconds and nanoseconds since 1970.
    const int64_t ticks = (static_cast<int64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime) - 116444736000000000LL;
    timespec converted{};
    converted.tv_sec = static_cast<time_t>(ticks / 10000000);
    converted.tv_nsec = static_cast<long>(ticks % 10000000) * 100;
    return converted;
}

std::string fileSystemType(HANDLE handle)
{
    wchar_t name[MAX_PATH + 1] = {};
    std::string type;
    if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
        for (wchar_t *c = name; *c; ++c)
            *c = static_cast<wchar_t>(towlower(*c));
        type = narrow(name);
    }
    FILE_REMOTE_PROTOCOL_INFO remote{};
    if (GetFileInformationByHandleEx(handle, FileRemoteProtocolInfo, &remote, sizeof remote))
        type = "remote." + (type.empty() ? std::string("smb") : type);
    return type;
}

int attributesOf(HANDLE handle, Attributes *info)
{
    BY_HANDLE_FILE_INFORMATION found;
    if (!GetFileInformationByHandle(handle, &found))
        return fail();
    *info = {};
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Windows cannot replace a read-only, hidden or system file by a new one.
    const bool locked = (found.dwFileAttributes &
                         (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    info->st_mode = (folder ? S_IFDIR : S_IFREG) | 0444 | (locked ? 0 : 0222);
    info->st_size = static_cast<int64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    info->st_mtim = timeOf(found.ftLastWriteTime);
    info->st_dev = static_cast<dev_t>(found.dwVolumeSerialNumber);
    info->st_ino = static_cast<uint64_t>(found.nFileIndexHigh) << 32 | found.nFileIndexLow;
    std::lock_guard<std::mutex> guard(folderLock);
    if (fileSystems().count(info->st_dev) == 0)
        fileSystems()[info->st_dev] = fileSystemType(handle);
    return 0;
}

} // namespace

int open(const char *path, int flags, int)
{
    if (faulted())
        return -1;
    if (!(flags & (O_CREAT | O_DIRECTORY)) && missedByCache(path)) {
        errno = ENOENT;
        return -1;
    }
    const std::wstring name = widePath(path);
    const bool folder = (flags & O_DIRECTORY) != 0;
    DWORD access = GENERIC_READ;
    if ((flags & O_ACCMODE) == O_WRONLY)
        access = GENERIC_WRITE;
    else if ((flags & O_ACCMODE) == O_RDWR)
        access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) && (flags & O_EXCL))
        disposition = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC))
        disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT)
        disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    const DWORD sharing =
        (flags & kDenyWriters) ? FILE_SHARE_READ | FILE_SHARE_DELETE : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Every read of a notice or a temporary (View, the calendar's look, a
    // save's check, recovery) waits out a writer that holds it for a moment.
    const bool reading = !folder && access == GENERIC_READ && disposition == OPEN_EXISTING;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0;; ++attempt) {
        handle = reading && refused(Try::OpenToRead)
                     ? INVALID_HANDLE_VALUE
                     : CreateFileW(name.c_str(), folder ? FILE_READ_ATTRIBUTES : access, sharing, nullptr,
                                   disposition, FILE_ATTRIBUTE_NORMAL | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0),
                                   nullptr);
        if (handle != INVALID_HANDLE_VALUE || !reading || attempt == kBusyRetries ||
            GetLastError() != ERROR_SHARING_VIOLATION)
            break;
        Sleep(kBusyPause);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A name that is there, or still being removed while another
        // program holds it open, refuses a new file with "access denied".
        if (error == ERROR_ACCESS_DENIED && disposition == CREATE_NEW) {
            const bool there = GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES ||
                               GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_DELETE_PENDING;
            if (there)
                return fail(ERROR_FILE_EXISTS);
        }
        return fail(error);
    }
    if (folder) {
        BY_HANDLE_FILE_INFORMATION found;
        if (!GetFileInformationByHandle(handle, &found) || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            CloseHandle(handle);
            return fail(ERROR_DIRECTORY);
        }
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | ((flags & O_ACCMODE) == O_RDONLY ? _O_RDONLY : 0));
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return -1;
    }
    if (folder) {
        std::lock_guard<std::mutex> guard(folderLock);
        openFolders()[fd] = path;
    }
    return fd;
}

int openat(int folder, const char *name, int flags, int mode)
{
    const std::string path = joined(folder, name);
    if (path.empty()) {
        errno = EBADF;
        return -1;
    }
    return open(path.c_str(), flags, mode);
}

int close(int fd)
{
    {
        std::lock_guard<std::mutex> guard(folderLock);
        openFolders().erase(fd);
    }
    const int closed = ::_close(fd);
    return faulted() ? -1 : closed;
}

long long read(int fd, void *buffer, size_t size)
{
    if (faulted())
        return -1;
    DWORD got = 0;
    if (!ReadFile(handleOf(fd), buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)
            return 0;
        return fail(error);
    }
    return got;
}

long long write(int fd, const void *buffer, size_t size)
{
    if (faulted())
        return -1;
    DWORD written = 0;
    if (!WriteFile(handleOf(fd), buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &written, nullptr))
        return fail();
    return written;
}

long long lseek(int fd, long long offset, int whence)
{
    if (faulted())
        return -1;
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(handleOf(fd), distance, &position, method))
        return fail();
    return position.QuadPart;
}

int fsync(int fd)
{
    if (faulted())
        return -1;
    {
        std::lock_guard<std::mutex> guard(folderLock);
        if (openFolders().count(fd) != 0)
            return 0; // folders are made durable by MOVEFILE_WRITE_THROUGH
    }
    return FlushFileBuffers(handleOf(fd)) ? 0 : fail();
}

int fstat(int fd, Attributes *info) { return faulted() ? -1 : attributesOf(handleOf(fd), info); }

int stat(const char *path, Attributes *info)
{
    if (faulted())
        return -1;
    if (missedByCache(path)) {
        errno = ENOENT;
        return -1;
    }
    // Only its attributes are read: that open never collides with another's sharing.
    const HANDLE handle = CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail();
    const int result = attributesOf(handle, info);
    CloseHandle(handle);
    return result;
}

int lstat(const char *path, Attributes *info) { return stat(path, info); }

int fstatat(int folder, const char *name, Attributes *info, int)
{
    const std::string path = joined(folder, name);
    if (path.empty()) {
        errno = EBADF;
        return -1;
    }
    return stat(path.c_str(), info);
}

int faccessat(int, const char *, int, int) { return 0; } // the attributes already tell

int fchmod(int, unsigned) { return 0; }

int fchown(int, unsigned, unsigned) { return 0; }

int rename(const char *from, const char *to)
{
    if (faulted())
        return -1;
    if (renamesFailWith.load() != 0) {
        errno = renamesFailWith.load();
        return -1;
    }
    const std::wstring source = widePath(from), target = widePath(to);
    // Windows replaces no file that is open, even by another PC's View for
    // a moment: such a target is tried again for a second.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        const DWORD error = GetLastError();
        if (attempt == kBusyRetries || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
            GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES)
            return fail(error);
        Sleep(kBusyPause);
    }
}

int renameNoReplace(int folder, const char *from, const char *to)
{
    if (faulted())
        return -1;
    const std::string source = folder == AT_FDCWD ? std::string(from) : joined(folder, from);
    const std::string target = folder == AT_FDCWD ? std::string(to) : joined(folder, to);
    if (source.empty() || target.empty()) {
        errno = EBADF;
        return -1;
    }
    const std::wstring from16 = widePath(source.c_str()), to16 = widePath(target.c_str());
    return retryingBusy([&] { return MoveFileExW(from16.c_str(), to16.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE; });
}

int hardLink(int folder, const char *from, const char *to)
{
    if (faulted())
        return -1;
    const std::string source = folder == AT_FDCWD ? std::string(from) : joined(folder, from);
    const std::string target = folder == AT_FDCWD ? std::string(to) : joined(folder, to);
    if (source.empty() || target.empty()) {
        errno = EBADF;
        return -1;
    }
    const std::wstring from16 = widePath(source.c_str()), to16 = widePath(target.c_str());
    if (retryingBusy([&] { return CreateHardLinkW(to16.c_str(), from16.c_str(), nullptr) != FALSE; }) == 0)
        return 0;
    switch (GetLastError()) {
    // FAT and exFAT, and servers or their file systems without hard links.
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_TOO_MANY_LINKS:
        errno = ENOTSUP;
        break;
    default:
        break;
    }
    return -1;
}

int moveAside(const char *from, const char *to)
{
    if (faulted())
        return -1;
    const std::wstring source = widePath(from), target = widePath(to);
    for (int attempt = 0;; ++attempt) {
        // Opened with no sharing at all: it fails while any other handle is open.
        const HANDLE file = CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
            auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
            rename->ReplaceIfExists = FALSE;
            rename->RootDirectory = nullptr;
            rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
            std::memcpy(rename->FileName, target.c_str(), target.size() * sizeof(wchar_t));
            const bool renamed = SetFileInformationByHandle(file, FileRenameInfo, rename,
                                                            static_cast<DWORD>(buffer.size()));
            const DWORD error = GetLastError();
            CloseHandle(file);
            return renamed ? 0 : fail(error);
        }
        const DWORD error = GetLastError();
        if (attempt == kBusyRetries || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            return fail(error);
        Sleep(kBusyPause);
    }
}

static std::mutex flushLock;
static std::string flushCalls;

int flushRenamed(const char *path)
{
    if (faulted())
        return -1;
    // MOVEFILE_WRITE_THROUGH only waits for moves made as copy and delete;
    // a rename within a volume is made durable by flushing the renamed file
    // through a handle opened for writing, which commits its entry too.
    std::string calls = "CreateFileW(GENERIC_WRITE)";
    const HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    int result = 0;
    if (handle == INVALID_HANDLE_VALUE) {
        result = fail();
    } else {
        calls += " FlushFileBuffers";
        if (!FlushFileBuffers(handle))
            result = fail();
        calls += " CloseHandle";
        CloseHandle(handle);
    }
    const std::lock_guard<std::mutex> guard(flushLock);
    flushCalls = calls;
    return result;
}

std::string LastFlushCalls()
{
    const std::lock_guard<std::mutex> guard(flushLock);
    return flushCalls;
}

long long bootMilliseconds() { return static_cast<long long>(GetTickCount64()); } // counts sleep too

void AnswerFromStaleCache(bool on) { staleMisses = on; }

int unlink(const char *path) { return faulted() ? -1 : DeleteFileW(widePath(path).c_str()) ? 0 : fail(); }

int unlinkat(int folder, const char *name, int)
{
    const std::string path = joined(folder, name);
    if (path.empty()) {
        errno = EBADF;
        return -1;
    }
    return unlink(path.c_str());
}

long long readlink(const char *, char *, size_t)
{
    errno = EINVAL; // nothing here is a symbolic link
    return -1;
}

struct Dir {
    HANDLE search = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found{};
    bool pending = true;
    DirEntry entry;
};

Dir *opendir(const char *path)
{
    if (faulted())
        return nullptr;
    auto *dir = new Dir;
    const std::wstring pattern = widePath(path) + L"\\*";
    dir->search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &dir->found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (dir->search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        delete dir;
        fail(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
        return nullptr;
    }
    return dir;
}

DirEntry *readdir(Dir *dir)
{
    if (faulted())
        return nullptr;
    if (!dir->pending && !FindNextFileW(dir->search, &dir->found)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_FILES)
            errno = 0;
        else
            fail(error);
        return nullptr;
    }
    dir->pending = false;
    if (staleMisses.load() && dir->found.cFileName[0] != L'.' && dir->found.cFileName[0] != L'\0' &&
        !(dir->found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return readdir(dir); // left out, as a cached listing would
    dir->entry.name = narrow(dir->found.cFileName);
    dir->entry.d_name = dir->entry.name.c_str();
    return &dir->entry;
}

int closedir(Dir *dir)
{
    FindClose(dir->search);
    delete dir;
    return 0;
}

char *getcwd(char *buffer, size_t size)
{
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring directory(length, L'\0');
    if (length == 0 || GetCurrentDirectoryW(length, directory.data()) == 0) {
        fail();
        return nullptr;
    }
    const std::string utf8 = narrow(directory.c_str());
    if (utf8.size() + 1 > size) {
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return buffer;
}

unsigned geteuid() { return 1; } // nobody here may ignore a read-only notice

int getpid() { return static_cast<int>(GetCurrentProcessId()); }

int kill(int pid, int)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EPERM : ESRCH;
        return -1;
    }
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    if (running)
        return 0;
    errno = ESRCH;
    return -1;
}

void FailCall(long number, int error)
{
    failWith = error;
    failWithWindowsError = 0;
    callsMade = 0;
    failAt = number;
}

void FailCallWithWindowsError(long number, unsigned long error)
{
    failWithWindowsError = error;
    callsMade = 0;
    failAt = number;
}

void FailRenames(int error) { renamesFailWith = error; }

void RefuseTries(Try which, int times, unsigned long error)
{
    refusedWith[static_cast<int>(which)] = error;
    refusedTries[static_cast<int>(which)] = times;
}

int TriesLeftToRefuse(Try which) { return refusedTries[static_cast<int>(which)].load(); }

long CallsMade() { return callsMade.load(); }

std::string fileSystemOf(dev_t volume)
{
    std::lock_guard<std::mutex> guard(folderLock);
    const auto found = fileSystems().find(volume);
    return found == fileSystems().end() ? std::string() : found->second;
}

} // namespace notices::sys
