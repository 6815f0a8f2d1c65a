#include "layout.h"

#include "controls.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <cmath>
#include <stdexcept>

QColor TColor::Resolve() const
{
    // The Windows 7 defaults. The desktop's own palette may be dark, and the
    // layouts' fixed text colours (navy, green, ...) are readable only on
    // the light backgrounds they were designed on.
    switch (kind) {
    case WindowText:
        return QColor(0, 0, 0);
    case ActiveBorder:
        return QColor(180, 180, 180);
    case BtnFace:
        return QColor(240, 240, 240);
    case Window:
        return QColor(255, 255, 255);
    case Rgb:
        break;
    }
    return QColor(rgb);
}

namespace {

template <typename T> T *findNamed(TForm *form, const char *name)
{
    T *object = form->findChild<T *>(QLatin1String(name));
    if (!object)
        throw std::logic_error(std::string("layout names a missing control: ") + name);
    return object;
}

QFont makeFont(const TFontStyle &fontStyle, bool ownFaceOnly)
{
    QFont font(fontStyle.Face);
    font.setPixelSize(fontStyle.Height);
    font.setBold(fontStyle.Bold);
    if (ownFaceOnly)
        font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void applyFont(QWidget *widget, const TFontStyle &fontStyle, bool ownFaceOnly)
{
    widget->setFont(makeFont(fontStyle, ownFaceOnly));
    QPalette palette = widget->palette();
    const QColor color = fontStyle.Color.Resolve();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

// What a screen reader announces for a control that takes the focus: its
// caption without the blanks that space out Japanese words, or else its kind.
QString accessibleNameFor(const QWidget *control, const QString &caption)
{
    const QString simplified = caption.simplified();
    QString name;
    for (int i = 0; i < simplified.size(); ++i) {
        const bool between = i > 0 && i + 1 < simplified.size() && simplified[i - 1].unicode() > 0x7F &&
                             simplified[i + 1].unicode() > 0x7F;
        if (!(simplified[i] == QLatin1Char(' ') && between))
            name += simplified[i];
    }
    if (!name.isEmpty())
        return name;
    if (qobject_cast<const QDateEdit *>(control))
        return QStringLiteral("日付");
    if (qobject_cast<const QPlainTextEdit *>(control))
        return QStringLiteral("本文");
    if (qobject_cast<const QLineEdit *>(control))
        return QStringLiteral("入力欄");
    return {};
}

// Captions and the picker's date hold only characters of their own face, so
// their fonts need no fallback faces: looking those up through fontconfig,
// for every face and script, was most of what start-up spent on fonts. The
// text fields keep them, since a user may type anything there.
bool needsFallbackFaces(const QWidget *control)
{
    return qobject_cast<const QPlainTextEdit *>(control) || qobject_cast<const QLineEdit *>(control);
}

// The palette the layouts were designed with, for a window whose background is color.
QPalette designedPalette(const QColor &color)
{
    QPalette palette(clWindowText.Resolve(), color, QColor(255, 255, 255), QColor(160, 160, 160),
                     QColor(200, 200, 200), clWindowText.Resolve(), clWindow.Resolve());
    palette.setColor(QPalette::ButtonText, clWindowText.Resolve());
    palette.setColor(QPalette::Highlight, QColor(0, 120, 215));
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    palette.setColor(QPalette::AlternateBase, QColor(247, 247, 247));
    palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    palette.setColor(QPalette::ToolTipText, clWindowText.Resolve());
    palette.setColor(QPalette::PlaceholderText, QColor(109, 109, 109));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(109, 109, 109));
    return palette;
}

void applyControl(TForm *form, const TControlLayout &row, bool showHint, const TColor &formColor)
{
    QWidget *control = findNamed<QWidget>(form, row.Name);
    applyFont(control, row.Font, !needsFallbackFaces(control));
    if (row.HasBackground) {
        QPalette palette = control->palette();
        palette.setColor(QPalette::Window, row.Background.Resolve());
        control->setPalette(palette);
        control->setAutoFillBackground(true);
    }
    control->setGeometry(row.Left, row.Top, row.Width, row.Height);
    if (!row.Hint.isEmpty()) {
        if (showHint)
            control->setToolTip(row.Hint);
    }

    if (auto *label = qobject_cast<TLabel *>(control)) {
        label->AutoSize = row.AutoSize;
        label->setAlignment(row.Alignment);
        if (qobject_cast<TStaticText *>(control))
            label->setFrameStyle(row.Border == TBorder::Sunken ? QFrame::Panel | QFrame::Sunken : QFrame::NoFrame);
        label->SetCaption(row.Caption);
    } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        button->setText(row.Caption);
    } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        edit->setText(row.Caption);
    } else if (auto *memo = qobject_cast<QPlainTextEdit *>(control)) {
        memo->setPlainText(row.Caption);
    }

    if (control->focusPolicy() != Qt::NoFocus) {
        control->setAccessibleName(accessibleNameFor(control, row.Caption));
        control->setAccessibleDescription(row.Hint);
    }
}

void applyMenu(TForm *form, const std::vector<TMenuItemLayout> &items)
{
    if (items.empty())
        return;
    // Menus use the desktop's menu font, not the window's.
    form->menuBar()->setFont(QApplication::font("QMenuBar"));
    for (const TMenuItemLayout &item : items) {
        if (!item.Parent) {
            QMenu *menu = findNamed<QMenu>(form, item.Name);
            menu->setTitle(item.Caption);
            menu->setFont(QApplication::font("QMenu"));
            form->menuBar()->addMenu(menu);
            continue;
        }
        QMenu *parent = findNamed<QMenu>(form, item.Parent);
        QAction *action = findNamed<QAction>(form, item.Name);
        action->setText(item.Caption);
        if (item.ShortCut) {
            action->setShortcut(ShortCutToKeySequence(item.ShortCut));
            action->setShortcutContext(Qt::WindowShortcut);
        }
        parent->addAction(action);
    }
}

} // namespace

void ApplyLayout(TForm *form, const TFormLayout &layout)
{
    form->setWindowTitle(layout.Caption);
    // The designed background for the window and, through it, its controls
    // and menu bar, whatever palette the desktop gives.
    form->setPalette(designedPalette(layout.Color.Resolve()));
    applyFont(form, layout.Font, false);
    applyMenu(form, layout.Menu);
    for (const TControlLayout &row : layout.Controls)
        applyControl(form, row, layout.ShowHint, layout.Color);

    QWidget *previous = nullptr;
    for (const char *name : layout.TabOrder) {
        QWidget *control = findNamed<QWidget>(form, name);
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
    if (!layout.TabOrder.empty())
        findNamed<QWidget>(form, layout.TabOrder.front())->setFocus();

    for (const TTimerLayout &row : layout.Timers) {
        QTimer *timer = findNamed<QTimer>(form, row.Name);
        timer->setInterval(row.Interval);
        if (row.Enabled)
            timer->start();
    }

    // The bounds include the frame; the menu bar shares the rest with the client area.
    form->move(layout.Left, layout.Top);
    form->resize(layout.Width - 2 * kFrameBorder, layout.Height - kCaptionHeight - 2 * kFrameBorder);
}
