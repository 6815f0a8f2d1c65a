#pragma once
// The window and control classes the forms are built from, each a thin Qt
// widget with the behaviour the program relies on: self-sizing labels,
// buttons that Enter presses, a word-wrapping text area whose rows can be
// read back, a date picker holding a TDateTime, and a form with a modal loop.

#include "calendar.h"
#include "tdatetime.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <string>
#include <vector>

#include <QEventLoop>

class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget *parent);
    bool AutoSize = true;
    // Sets the text and, with AutoSize, fits the label to it.
    void SetCaption(const QString &caption);
};

// A label with a frame; the program's static texts.
class TStaticText : public TLabel {
    Q_OBJECT
public:
    explicit TStaticText(QWidget *parent);
};

class TBitBtn : public QPushButton {
    Q_OBJECT
public:
    explicit TBitBtn(QWidget *parent);

protected:
    void keyPressEvent(QKeyEvent *event) override; // Enter presses the button too
    void keyReleaseEvent(QKeyEvent *event) override;
};

// True for a key typed with Alt held (Alt+F, Alt+Shift+1): a menu's access
// key or nothing, never text. Alt with Ctrl stays text, as AltGr gives it.
bool IsAltCharacter(const QKeyEvent *event);

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget *parent);

protected:
    void keyPressEvent(QKeyEvent *event) override; // Alt+letter types nothing
};

// Multi-line text area with word wrap and a vertical scroll bar only.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent);

    // Replaces the content by the lines, each followed by a line break.
    void SetLines(const std::vector<std::string> &lines);
    // The rows as the text area lays them out (UTF-8): every line break and
    // every word-wrap break starts a row; a last row that is empty is not counted.
    std::vector<std::string> Rows() const;

protected:
    void keyPressEvent(QKeyEvent *event) override; // Alt+letter types nothing
};

// Date picker: shows the date in the short date format, drops down a month
// calendar (F4, Alt+Down or its button). It takes keys as they are typed,
// with no input method in between, as digits are all it accepts.
class TDateTimePicker : public QDateEdit {
    Q_OBJECT
public:
    explicit TDateTimePicker(QWidget *parent);
    TDateTime Date() const;
    void SetDate(TDateTime value);

    // Which days the calendar shows in bold; asked each time it opens or turns the month.
    void SetMarkedDaysSource(TMarkedDays source);
    void ShowCalendar();
    void HideCalendar();
    bool CalendarShown() const;
    // The edit field inside that shows the date.
    QLineEdit *DateField() const { return lineEdit(); }
    // Nullptr until the calendar is first opened.
    TCalendarPopup *CalendarPopup() const { return m_calendar; }

protected:
    // Tab moves to the next control, not to the next part of the date.
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    // Tells input methods that the picker takes none.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    bool isOnDropDownButton(const QPoint &position) const;

    TCalendarPopup *m_calendar = nullptr;
    TMarkedDays m_markedDaysSource;
};

class TTimer : public QTimer {
    Q_OBJECT
public:
    explicit TTimer(QObject *parent);
};

// A window. Controls live in its client area; a menu bar, if any, sits above it.
class TForm : public QMainWindow {
    Q_OBJECT
public:
    // With a parent, the form is a window of its own that belongs to the
    // parent's window: the window system keeps it above that window.
    explicit TForm(QWidget *parent = nullptr);
    ~TForm() override;

    QWidget *Client() const { return centralWidget(); }
    // Shows the window modally and returns when it is closed or hidden.
    void ShowModal();
    // Ends the modal loop (hiding the window) or, for a modeless window, closes it.
    void Close();
    // Deletes the window once control is back in the event loop it was called from.
    void Release();

protected:
    template <typename Control> Control *MakeControl(const char *name)
    {
        auto *control = new Control(Client());
        control->setObjectName(QLatin1String(name));
        return control;
    }
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override; // the main window's close ends the program

private:
    QPointer<QEventLoop> m_modalLoop;
};

// Ctrl flag 0x4000, Shift 0x2000, Alt 0x8000, plus a virtual-key code.
QKeySequence ShortCutToKeySequence(int shortCut);
