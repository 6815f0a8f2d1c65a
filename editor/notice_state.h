#pragma once
// What the date window and the editor share: the date whose notice is open
// and the notice path found by the last look-up.

#include "tdatetime.h"

#include <string>

extern TDateTime SelectedDate; // zero until the first View
extern std::string NoticePath; // empty until a look-up found the working directory
