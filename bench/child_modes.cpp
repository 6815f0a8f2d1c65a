/*
 * Runs one measured process: either the program's own windows or a plain Qt counterpart. RunChild
 * picks the set-up for a mode; each set-up makes its application and windows, installs a
 * FirstPaintWatcher on the application and enters the event loop. The watcher prints "ready" to
 * the waiting parent process and can end the child there. ChildModeName and ParseChildMode carry
 * the mode across the command line, so both sides must agree on the names.
 */
#include "child_modes.h"

#include "application.h"
#include "form1.h"
#include "fonts.h"
#include "form_top.h"
#include "notice_file.h"
#include "regional.h"

#include <QDateEdit>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace bench {
namespace {

// Reports "ready" once a window of the wanted kind has painted, after the
// rest of that paint pass (the children) has run too.
class FirstPaintWatcher : public QObject {
public:
    FirstPaintWatcher(std::function<bool(QWidget *)> wanted, bool exitWhenPainted)
        : m_wanted(std::move(wanted)), m_exitWhenPainted(exitWhenPainted)
    {
    }

protected:
    // Installed on the application, it sees events of all its widgets before they do. It returns
    // false, so painting goes on unchanged.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The test is made on the top-level window of the painted widget, so a child widget's
        // paint counts too. The cast relies on isWidgetType() being checked first.
        if (!m_reported && event->type() == QEvent::Paint && watched->isWidgetType() &&
            m_wanted(static_cast<QWidget *>(watched)->window())) {
            // Set at once, not in the timer, so the other paint events of the same pass do not
            // queue a second report.
            m_reported = true;
            QTimer::singleShot(0, [this] {
                std::fputs("ready\n", stdout);
                // Stdout is a pipe here and therefore buffered; without the flush the parent would
                // keep waiting, and _exit() would drop the text.
                std::fflush(stdout);
                if (m_exitWhenPainted)
                    ::_exit(0);
            });
        }
        return false;
    }

private:
    std::function<bool(QWidget *)> m_wanted;
    bool m_exitWhenPainted;
    bool m_reported = false;
};

// The table's sizes include caption and frame, while QWidget::resize() sets the inside alone. The
// date window's 712 x 697 thus loses two borders in width, and two borders and the caption in
// height.
QSize clientSize(const TFormLayout &layout)
{
    return {layout.Width - 2 * kFrameBorder, layout.Height - kCaptionHeight - 2 * kFrameBorder};
}

int runProgram(int argc, char *argv[], bool withEditor, bool exitWhenPainted)
{
    // As main() does.
    TApplication application(argc, argv);
    TForm_top dateWindow;
    application.SetMainForm(&dateWindow);
    dateWindow.DateTimePicker1->SetDate(TDateTime::Today());

    // With the editor wanted, the date window's earlier paint does not count. The watcher is a
    // local that must live until Run() returns, because its timer uses it.
    FirstPaintWatcher watcher(
        [withEditor](QWidget *window) { return withEditor ? qobject_cast<TForm1 *>(window) != nullptr
                                                          : qobject_cast<TForm_top *>(window) != nullptr; },
        exitWhenPainted);
    application.installEventFilter(&watcher);
    if (withEditor) {
        // Today's notice in the working directory, as View finds it.
        const std::string path =
            notices::MakeNoticePath(notices::CurrentWorkingDirectory(), DateToStr(TDateTime::Today()).toStdString());
        // QFile::copy() refuses to overwrite, so a notice left by an earlier child has to go
        // first.
        QFile::remove(QString::fromStdString(path));
        if (!QFile::copy(QStringLiteral("notice.txt"), QString::fromStdString(path)))
            return 2;
        // View blocks in the editor's modal loop, so it is queued to start inside Run(); called
        // directly it would hold up everything after it.
        QTimer::singleShot(0, &dateWindow, [&dateWindow] { dateWindow.BitBtn1Click(); });
    }
    return application.Run();
}

// A window with one label that a 1 s timer rewrites with the time.
struct BareWindow {
    // The order of the members matters: label is a child of window but not on the heap, so it must
    // be destroyed first, and members go in reverse order.
    QWidget window;
    QLabel label{QStringLiteral("今日の連絡"), &window};
    QTimer timer;
    explicit BareWindow(const QSize &size)
    {
        window.resize(size);
        QObject::connect(&timer, &QTimer::timeout, &label, [this] {
            label.setText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd H:mm:ss")));
        });
        // The first tick comes after a second, so the first paint shows the fixed caption.
        timer.start(1000);
    }
};

int runBareWindows(int argc, char *argv[], bool two, bool exitWhenPainted)
{
    QApplication application(argc, argv);
    BareWindow first(clientSize(TForm_top::Layout()));
    std::unique_ptr<BareWindow> second;
    QPlainTextEdit *textArea = nullptr;
    if (two) {
        // The second stands in for the editor: its text area holds the notice
        // and has the focus, so its caret blinks as the editor's does.
        second = std::make_unique<BareWindow>(clientSize(TForm1::Layout()));
        // Owned by the second window, which is destroyed before the application because it is
        // declared after it.
        textArea = new QPlainTextEdit(&second->window);
        textArea->setGeometry(32, 56, 913, 585);
        QFile file(QStringLiteral("notice.utf8"));
        if (file.open(QIODevice::ReadOnly))
            textArea->setPlainText(QString::fromUtf8(file.readAll()));
        textArea->setFocus();
    }
    // The window shown last decides when the child is ready, so with two windows both have been
    // shown by then.
    QWidget *last = two ? &second->window : &first.window;
    FirstPaintWatcher watcher([last](QWidget *shown) { return shown == last; }, exitWhenPainted);
    application.installEventFilter(&watcher);
    first.window.show();
    if (second)
        second->window.show();
    return application.exec();
}

int runBarePlainText(int argc, char *argv[], bool exitWhenPainted)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(clientSize(TForm1::Layout()));
    QPlainTextEdit edit(&window);
    edit.setGeometry(32, 56, 913, 585);
    QFile file(QStringLiteral("notice.utf8"));
    // Ends without "ready", which the parent reports as a child that did not start.
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    edit.setPlainText(QString::fromUtf8(file.readAll()));
    file.close();
    FirstPaintWatcher watcher([&window](QWidget *shown) { return shown == &window; }, exitWhenPainted);
    application.installEventFilter(&watcher);
    window.show();
    return application.exec();
}

// The date window's content with nothing of ours: the same captions, faces,
// sizes, weights and colours, but plain Qt widgets and no clock, layout
// table, accessible names or event handlers.
int runBareCaptions(int argc, char *argv[], bool exitWhenPainted)
{
    QApplication application(argc, argv);
    // Needed before the fonts are made, so that the table's faces are substituted here too.
    InstallFontSubstitutes();
    const TFormLayout &layout = TForm_top::Layout();
    QWidget window;
    window.resize(clientSize(layout));
    for (const TControlLayout &row : layout.Controls) {
        QWidget *control = nullptr;
        // The kind of widget follows from the row's name: "BitBtn1" becomes a button,
        // "DateTimePicker1" a date edit, and other names a label.
        if (std::strncmp(row.Name, "BitBtn", 6) == 0) {
            control = new QPushButton(row.Caption, &window);
        } else if (std::strncmp(row.Name, "DateTimePicker", 14) == 0) {
            auto *picker = new QDateEdit(QDate::currentDate(), &window);
            picker->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
            picker->setCalendarPopup(true);
            control = picker;
        } else {
            auto *label = new QLabel(row.Caption, &window);
            if (row.Border == TBorder::Sunken)
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            control = label;
        }
        QFont font(row.Font.Face);
        font.setPixelSize(row.Font.Height);
        font.setBold(row.Font.Bold);
        // Keeps Qt from fetching missing glyphs from other fonts.
        font.setStyleStrategy(QFont::NoFontMerging);
        control->setFont(font);
        QPalette palette = control->palette();
        // Labels draw with WindowText, the date edit with Text and buttons with ButtonText;
        // setting the three saves telling the widgets apart again.
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, row.Font.Color.Resolve());
        control->setPalette(palette);
        control->setGeometry(row.Left, row.Top, row.Width, row.Height);
    }
    FirstPaintWatcher watcher([&window](QWidget *shown) { return shown == &window; }, exitWhenPainted);
    application.installEventFilter(&watcher);
    window.show();
    return application.exec();
}

} // namespace

const char *ChildModeName(ChildMode mode)
{
    // A new mode needs a name here, an entry in ParseChildMode's list and a case in RunChild.
    switch (mode) {
    case ChildMode::Program: return "program";
    case ChildMode::ProgramWithEditor: return "program-editor";
    case ChildMode::BareWindow: return "bare";
    case ChildMode::BareTwoWindows: return "bare-two";
    case ChildMode::BarePlainText: return "bare-plaintext";
    case ChildMode::BareCaptions: return "bare-captions";
    }
    return "";
}

// Compares the name exactly with what ChildModeName gives for each mode. When nothing matches it
// returns false and leaves *mode untouched.
bool ParseChildMode(const char *name, ChildMode *mode)
{
    for (ChildMode candidate :
         {ChildMode::Program, ChildMode::ProgramWithEditor, ChildMode::BareWindow, ChildMode::BareTwoWindows,
          ChildMode::BarePlainText, ChildMode::BareCaptions}) {
        if (std::strcmp(name, ChildModeName(candidate)) == 0) {
            *mode = candidate;
            return true;
        }
    }
    return false;
}

// The result is the process's exit code; 2 stands for a set-up that could not run.
int RunChild(int argc, char *argv[], ChildMode mode, bool exitWhenPainted)
{
    switch (mode) {
    case ChildMode::Program: return runProgram(argc, argv, false, exitWhenPainted);
    case ChildMode::ProgramWithEditor: return runProgram(argc, argv, true, exitWhenPainted);
    case ChildMode::BareWindow: return runBareWindows(argc, argv, false, exitWhenPainted);
    case ChildMode::BareTwoWindows: return runBareWindows(argc, argv, true, exitWhenPainted);
    case ChildMode::BarePlainText: return runBarePlainText(argc, argv, exitWhenPainted);
    case ChildMode::BareCaptions: return runBareCaptions(argc, argv, exitWhenPainted);
    }
    return 2;
}

} // namespace bench
