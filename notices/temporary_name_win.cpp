// The Windows half of temporary_name.cpp: what tells this boot of this PC
// apart from every other.

#include "machine_id_win.h"
#include "temporary_name.h"

#include <windows.h>
#include <winternl.h>

#include <cstdio>

namespace notices {
namespace {

// The PC's own MachineGuid, set when Windows was installed (Wine makes one
// per prefix, whose processes share one pid space).
std::wstring machineGuid()
{
    wchar_t guid[64] = {};
    DWORD size = sizeof guid;
    // A 64-bit program reads the 64-bit view, where Windows keeps it.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ, nullptr, guid, &size) != ERROR_SUCCESS)
        return {};
    return guid;
}

// The PC's name on the network. PCs imaged without sysprep share one
// MachineGuid, but a network never has two PCs of one name at once.
std::wstring computerName()
{
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, name, &size)) {
        size = sizeof name / sizeof name[0];
        if (!GetComputerNameW(name, &size))
            return {};
    }
    return std::wstring(name, size);
}

// When this boot began, in 100 ns steps of the clock as it was then.
long long bootTime()
{
    struct TimeOfDay {
        LARGE_INTEGER bootTime;
        LARGE_INTEGER currentTime;
        LARGE_INTEGER timeZoneBias;
        ULONG timeZoneId;
        ULONG reserved;
        ULONGLONG bootTimeBias;
        ULONGLONG sleepTimeBias;
    } timeOfDay{};
    using Query = LONG(WINAPI *)(int, void *, ULONG, ULONG *);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    constexpr int kSystemTimeOfDayInformation = 3;
    if (!query || query(kSystemTimeOfDayInformation, &timeOfDay, sizeof timeOfDay, nullptr) != 0)
        return 0;
    return BootStartOf(timeOfDay.bootTime.QuadPart, timeOfDay.bootTimeBias);
}

} // namespace

// Two CRC-32s, of the MachineGuid with the computer's name, and of both with
// the boot's start: all processes of one boot share one pid space on Windows.
std::string MachineIdOf(const std::wstring &machineGuid, const std::wstring &computerName, long long boot)
{
    const std::wstring named = machineGuid + L"/" + computerName;
    if (named.size() < 2 || boot == 0)
        return {};
    const std::string_view namedBytes(reinterpret_cast<const char *>(named.data()), named.size() * sizeof(wchar_t));
    std::string withBoot(namedBytes);
    withBoot.append(reinterpret_cast<const char *>(&boot), sizeof boot);
    char id[17];
    std::snprintf(id, sizeof id, "%08x%08x", static_cast<unsigned>(Crc32(namedBytes)),
                  static_cast<unsigned>(Crc32(withBoot)));
    return id;
}

long long BootStartOf(long long bootTime, unsigned long long bootTimeBias)
{
    // Each step of the system clock (a time sync, a resume that reads the
    // clock again) moves the kernel's BootTime with it and adds the step to
    // BootTimeBias, so that their difference stays the boot's first reading.
    // (The time now less the time since boot, from QueryUnbiasedInterruptTime
    // or GetTickCount64, would move with every step too.)
    return bootTime - static_cast<long long>(bootTimeBias);
}

std::string machineId() { return MachineIdOf(machineGuid(), computerName(), bootTime()); }

} // namespace notices
