#include "message_boxes.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace {

// Ctrl+C in a box copies its caption, message and buttons as plain text, as
// the desktop's own message boxes do, so a message can be passed on.
class CopyBoxText : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (!box || event->type() != QEvent::KeyPress || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
            return false;
        const QString rule = QStringLiteral("---------------------------\n");
        QStringList buttons;
        for (const QAbstractButton *button : box->buttons())
            buttons << button->text();
        QGuiApplication::clipboard()->setText(rule + box->windowTitle() + QLatin1Char('\n') + rule + box->text() +
                                              QLatin1Char('\n') + rule + buttons.join(QStringLiteral("   ")) +
                                              QLatin1Char('\n') + rule);
        return true;
    }
};

// The boxes are wide enough to show their caption in full, and centred on
// the screen rather than on their parent window.
} // namespace

void CentreBox(QMessageBox &box)
{
    // Room beside the caption text for the title bar's icon (about 24 px) and
    // its close, maximise and minimise buttons (about 3 x 30 px).
    constexpr int kTitleBarButtons = 120;
    const int captionWidth = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarButtons;
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(captionWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(),
                      0, 1, grid->columnCount());
    box.adjustSize();
#ifdef Q_OS_WIN
    // Windows gives a window its frame when the window is made: made now,
    // the box is centred with its title bar. (Not on the offscreen platform
    // of the tests, which has no frames, and where a box made early is
    // not activated when it shows.)
    if (QGuiApplication::platformName() == QLatin1String("windows"))
        box.winId();
#endif
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = box.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        box.move(frame.topLeft());
    }
}

namespace {

int execCentred(QMessageBox &box)
{
    CentreBox(box);
    CopyBoxText copyBoxText;
    box.installEventFilter(&copyBoxText);
    return box.exec();
}

// The error box's text: the message, with "." appended when its last
// character sorts after ".".
QString exceptionBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

// The window a box opened by owner belongs to.
QWidget *boxParent(QWidget *owner)
{
    if (owner && owner->window()->isVisible())
        return owner->window();
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

} // namespace

QString ApplicationTitleOf(const QString &fileName)
{
    const QString name = fileName.section(QLatin1Char('.'), 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle()
{
    const QString fileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return ApplicationTitleOf(fileName.isEmpty() ? QCoreApplication::applicationName() : fileName);
}

TModalResult ConfirmationBox(const QString &message, QWidget *owner)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"), message, QMessageBox::NoButton,
                    boxParent(owner));
    QPushButton *yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    QPushButton *cancel = box.addButton(QStringLiteral("ｷｬﾝｾﾙ"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    execCentred(box);
    if (box.clickedButton() == yes)
        return TModalResult::Yes;
    if (box.clickedButton() == no)
        return TModalResult::No;
    return TModalResult::Cancel;
}

TModalResult YesNoBox(const QString &message, QWidget *owner)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"), message, QMessageBox::NoButton,
                    boxParent(owner));
    QPushButton *yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    execCentred(box);
    return box.clickedButton() == yes ? TModalResult::Yes : TModalResult::No;
}

void ShowMessage(const QString &message, QWidget *owner)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), message, QMessageBox::NoButton,
                    boxParent(owner));
    box.setDefaultButton(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    execCentred(box);
}

void ShowException(const QString &message, QWidget *owner)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), exceptionBoxText(message),
                    QMessageBox::NoButton, boxParent(owner));
    box.setDefaultButton(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    execCentred(box);
}
