#pragma once
// What the date window and the editor share, and its one writer:
// - SelectedDate, the date whose notice is open: set by CheckNoticeFile
//   (View), read by the editor's date field and by Save;
// - NoticePath, the notice path of the last look-up: set by CheckNoticeFile,
//   read by View, and by Save to name it when the folder is gone;
// - Form1, the editor that View made last: set by View.

#include "tdatetime.h"

#include <QPointer>

#include <string>

class TForm1;

extern TDateTime SelectedDate;    // zero until the first View
extern std::string NoticePath;    // empty unless the last look-up found the working directory
extern QPointer<TForm1> Form1;    // null once that editor is gone

// Stores the date picked in the date window in SelectedDate and looks for
// its notice in the working directory: 0 when an entry exists at the notice
// path, -1 when none does. NoticePath is set when the working directory exists,
// and cleared when it does not.
// The same open reads the notice: its bytes go to *bytes when that is given.
// Throws "ﾌｧｲﾙ %s は開けません" when the entry cannot be read whole or the
// look-up fails.
int CheckNoticeFile(TDateTime pickedDate, std::string *bytes = nullptr);
