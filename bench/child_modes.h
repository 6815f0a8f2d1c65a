#pragma once
// The benchmark program started again as a child process, to measure a
// whole process: start-up to the first paint, idle CPU and peak memory.
// The child writes "ready" on stdout once its windows have painted.

namespace bench {

enum class ChildMode {
    Program,          // the date window, as main() starts it
    ProgramWithEditor,// the date window, then View on today's notice in the working directory
    BareWindow,       // a Qt window of the date window's size with one label a 1 s timer rewrites
    BareTwoWindows,   // two such windows, each with its own label and timer; the second
                      // also holds notice.utf8 in a focused QPlainTextEdit
    BarePlainText,    // a window of the editor's size with a QPlainTextEdit holding notice.utf8
    BareCaptions,     // a plain Qt window showing the date window's captions in the same fonts,
                      // with plain QLabels, QPushButtons and a QDateEdit where its table puts them
};

// "program", "program-editor", "bare", "bare-two", "bare-plaintext", "bare-captions".
const char *ChildModeName(ChildMode mode);
bool ParseChildMode(const char *name, ChildMode *mode);

// Runs the child; with exitWhenPainted it ends right after the first paint.
int RunChild(int argc, char *argv[], ChildMode mode, bool exitWhenPainted);

} // namespace bench
