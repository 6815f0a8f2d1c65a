#pragma once
// How a Windows PC's id is made (temporary_name_win.cpp).

#include <string>

namespace notices {

// The id of a Windows PC, as 16 hex digits, from its MachineGuid, its
// computer's name and when its boot began: PCs imaged without sysprep share
// a MachineGuid, but never a name on one network. Empty when nothing is known.
std::string MachineIdOf(const std::wstring &machineGuid, const std::wstring &computerName, long long bootTime);

// When a boot began, from SystemTimeOfDayInformation's BootTime and
// BootTimeBias: the same for the whole boot, however the clock was set since.
long long BootStartOf(long long bootTime, unsigned long long bootTimeBias);

} // namespace notices
