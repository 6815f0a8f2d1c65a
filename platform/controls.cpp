#include "controls.h"

#include "application.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextBlock>
#include <QTextLayout>
#include <QWindow>

TLabel::TLabel(QWidget *parent) : QLabel(parent)
{
    setMargin(0);
    setTextFormat(Qt::PlainText);
}

void TLabel::SetCaption(const QString &caption)
{
    setText(caption);
    if (AutoSize)
        resize(sizeHint());
}

TStaticText::TStaticText(QWidget *parent) : TLabel(parent) { setLineWidth(1); }

TBitBtn::TBitBtn(QWidget *parent) : QPushButton(parent) { setAutoDefault(false); }

namespace {

bool isPlainEnter(const QKeyEvent *event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain;
}

} // namespace

void TBitBtn::keyPressEvent(QKeyEvent *event)
{
    if (isPlainEnter(event)) {
        animateClick();
        return;
    }
    QPushButton::keyPressEvent(event);
}

// The press has clicked already. Themes that make Enter a press key (GNOME's)
// would click again on its release while the button still shows pressed.
void TBitBtn::keyReleaseEvent(QKeyEvent *event)
{
    if (isPlainEnter(event))
        return;
    QPushButton::keyReleaseEvent(event);
}

bool IsAltCharacter(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    return (modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier) && !event->text().isEmpty() &&
           event->text().front().isPrint();
}

TEdit::TEdit(QWidget *parent) : QLineEdit(parent) {}

void TEdit::keyPressEvent(QKeyEvent *event)
{
    // An Alt+letter that reaches a control answered no shortcut or menu:
    // it is passed on to the window, which does nothing with it.
    if (IsAltCharacter(event)) {
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    if (IsAltCharacter(event)) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TMemo::SetLines(const std::vector<std::string> &lines)
{
    size_t total = 0;
    for (const std::string &line : lines)
        total += line.size() + 1;
    std::string text;
    text.reserve(total);
    for (const std::string &line : lines) {
        text += line;
        text += '\n';
    }
    setPlainText(QString::fromStdString(text));
}

std::vector<std::string> TMemo::Rows() const
{
    std::vector<std::string> rows;
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        // The layout lays out only the blocks it has shown; asking for a
        // block's bounds lays it out with the text area's width and font.
        layout->blockBoundingRect(block);
        const QTextLayout *blockLayout = block.layout();
        const QString text = block.text();
        const int lineCount = blockLayout ? blockLayout->lineCount() : 0;
        if (lineCount == 0) {
            rows.push_back(text.toStdString());
            continue;
        }
        for (int i = 0; i < lineCount; ++i) {
            const QTextLine line = blockLayout->lineAt(i);
            rows.push_back(text.mid(line.textStart(), line.textLength()).toStdString());
        }
    }
    if (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

TDateTimePicker::TDateTimePicker(QWidget *parent) : QDateEdit(parent)
{
    // Draws the drop-down button; the calendar behind it is our own.
    setCalendarPopup(true);
    setDateRange(kFirstPickableDate, kLastPickableDate);
    // An input method would turn the digits into a full-width preedit that
    // the picker cannot take; keys reach it as typed instead.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    lineEdit()->setAttribute(Qt::WA_InputMethodEnabled, false);
    setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhPreferLatin);
}

TDateTime TDateTimePicker::Date() const { return TDateTime::FromDate(date()); }

void TDateTimePicker::SetDate(TDateTime value) { setDate(value.ToDate()); }

void TDateTimePicker::SetMarkedDaysSource(TMarkedDays source)
{
    m_markedDaysSource = std::move(source);
    if (m_calendar)
        m_calendar->SetMarkedDaysSource(m_markedDaysSource);
}

void TDateTimePicker::ShowCalendar()
{
    if (!m_calendar) {
        m_calendar = new TCalendarPopup(this);
        m_calendar->SetMarkedDaysSource(m_markedDaysSource);
        connect(m_calendar, &TCalendarPopup::Picked, this, &QDateEdit::setDate);
    }
    m_calendar->Open(date(), QDate::currentDate());
}

void TDateTimePicker::HideCalendar()
{
    if (m_calendar)
        m_calendar->close();
}

bool TDateTimePicker::CalendarShown() const { return m_calendar && m_calendar->isVisible(); }

bool TDateTimePicker::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

void TDateTimePicker::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool f4 = event->key() == Qt::Key_F4 && modifiers == Qt::NoModifier;
    const bool altArrow = (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && modifiers == Qt::AltModifier;
    if (f4 || altArrow) {
        // Alt+Up opens nothing, but must not step the date either.
        if (f4 || event->key() == Qt::Key_Down)
            ShowCalendar();
        event->accept();
        return;
    }
    QDateEdit::keyPressEvent(event);
}

void TDateTimePicker::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isOnDropDownButton(event->position().toPoint())) {
        event->accept();
        ShowCalendar();
        return;
    }
    // Not QDateEdit's: it reads the combo box's edit field as the spin box's
    // down button (both are 2) and would step the date down on a click on the frame.
    QWidget::mousePressEvent(event);
}

QVariant TDateTimePicker::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Input methods ask this before they take the keys; the attribute alone
    // does not answer it, as the line edit inside would say yes.
    if (query == Qt::ImEnabled)
        return false;
    return QDateEdit::inputMethodQuery(query);
}

bool TDateTimePicker::isOnDropDownButton(const QPoint &position) const
{
    // The picker is drawn as an editable combo box; its arrow is the button.
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    return style()->hitTestComplexControl(QStyle::CC_ComboBox, &option, position, this) == QStyle::SC_ComboBoxArrow;
}

TTimer::TTimer(QObject *parent) : QTimer(parent) {}

namespace {

// A form opened by another window is a dialog of that window for the window
// system, so that it stays above it: on X11 only dialogs get WM_TRANSIENT_FOR
// (on Wayland any parent gives xdg_toplevel.set_parent). It keeps the title
// bar buttons of a main window.
Qt::WindowFlags formFlags(const QWidget *owner)
{
    if (!owner)
        return {};
    return Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
           Qt::WindowCloseButtonHint;
}

// GNOME's window manager attaches a modal dialog to the window it belongs
// to (attach-modal-dialogs): it then moves only with that window, which is
// dimmed. A form is a window of its own, as on Windows: on X11 it is typed a
// normal window first, and keeps WM_TRANSIENT_FOR, which keeps it above its
// owner, and its modality. Qt's X11 plugin reads that type from the window's
// "_q_xcb_wm_window_type" property whenever the window's flags change.
void typeAsNormalWindow(QWidget *form)
{
    if (!form->parentWidget() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    constexpr int kNormalWindowType = 0x000001;
    form->winId();
    QWindow *window = form->windowHandle();
    if (!window || window->property("_q_xcb_wm_window_type").toInt() == kNormalWindowType)
        return;
    window->setProperty("_q_xcb_wm_window_type", kNormalWindowType);
    const Qt::WindowFlags flags = window->flags();
    window->setFlags(flags ^ Qt::WindowContextHelpButtonHint);
    window->setFlags(flags);
}

} // namespace

TForm::TForm(QWidget *parent) : QMainWindow(parent, formFlags(parent)) { setCentralWidget(new QWidget(this)); }

TForm::~TForm() = default;

void TForm::ShowModal()
{
    QEventLoop loop;
    m_modalLoop = &loop;
    setWindowModality(Qt::ApplicationModal);
    typeAsNormalWindow(this);
    show();
    raise();
    activateWindow();
    loop.exec(QEventLoop::DialogExec);
    m_modalLoop = nullptr;
    // The window that owns the form gets the focus back, whatever the window
    // manager would pick once the form and its boxes are gone.
    if (QWidget *owner = parentWidget(); owner && owner->window()->isVisible())
        owner->window()->activateWindow();
}

void TForm::Close()
{
    if (m_modalLoop)
        hide(); // hideEvent ends the loop
    else
        close();
}

void TForm::Release() { deleteLater(); }

void TForm::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (m_modalLoop && !event->spontaneous())
        m_modalLoop->quit();
}

void TForm::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    auto *application = qobject_cast<TApplication *>(QCoreApplication::instance());
    if (event->isAccepted() && application && application->MainForm() == this)
        QCoreApplication::quit();
}

QKeySequence ShortCutToKeySequence(int shortCut)
{
    int modifiers = 0;
    if (shortCut & 0x4000)
        modifiers |= Qt::CTRL;
    if (shortCut & 0x2000)
        modifiers |= Qt::SHIFT;
    if (shortCut & 0x8000)
        modifiers |= Qt::ALT;
    const int virtualKey = shortCut & 0xFF;
    // Letters and digits share their codes with Qt's keys.
    return QKeySequence(modifiers | virtualKey);
}
