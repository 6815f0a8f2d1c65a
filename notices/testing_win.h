#pragma once
// The fault hooks of system_calls_win.cpp, for the tests under Wine, which
// the program never calls (on Linux the tests' LD_PRELOAD shim does this).

#include <string>

namespace notices::sys {

// As SQLite's I/O error tests do: the call numbered number (from 1,
// counting the calls of system_calls_win.h that touch files) fails with
// error; 0 turns this off. CallsMade counts the calls since.
void FailCall(long number, int error);
long CallsMade();
// The same, failing as Windows' error code error would.
void FailCallWithWindowsError(long number, unsigned long error);
// Every rename fails with error until it is 0 again.
void FailRenames(int error);

// The Win32 calls that Windows refuses while another program holds a file
// for a moment: opening an existing file to read it, and putting a save's
// temporary in the notice's place (its hard link or its move).
enum class Try { OpenToRead = 0, Put = 1 };
// The next times tries of which are refused with Windows' error error
// before the Win32 call is made; each retry of a call counts as a try.
void RefuseTries(Try which, int times, unsigned long error);
// How many of those are still to be refused.
int TriesLeftToRefuse(Try which);

// While on, every look at a file by a name that does not start
// with "." (open, stat) answers "no such file", as a client that keeps such
// answers in a cache, and listings leave those names out.
void AnswerFromStaleCache(bool on);

// The Win32 calls the last flushRenamed made, in order.
std::string LastFlushCalls();

} // namespace notices::sys
