// Both windows stay readable when the desktop gives a dark palette (white
// text on black, as KDE's dark themes do): every text, in the colour the
// window draws it with, keeps WCAG AA's contrast against the background as
// drawn under it, read from the window's picture: 4.5:1, or 3:1 for large
// text (24 px, or 18.7 px bold), which the designed captions all are.

#include "form1.h"
#include "modal_script.h"
#include "widget_fixture.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>

#include <cmath>
#include <map>

namespace {

const QDate kDate(2010, 4, 9);

double relativeLuminance(const QColor &color)
{
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The background under a text in area: the colour most of the area is
// painted in, apart from the text's own. A button's face is shaded, so the
// text colour may be the commonest there; where the text colour covers most
// of the area, it is the background itself.
QColor backgroundUnder(const QImage &picture, const QRect &area, const QColor &text)
{
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xFF000000u];
    const int all = inside.width() * inside.height();
    const int ofText = counts[text.rgb() | 0xFF000000u];
    counts.erase(text.rgb() | 0xFF000000u);
    if (counts.empty() || ofText * 2 > all)
        return text;
    return QColor::fromRgb(
        std::max_element(counts.cbegin(), counts.cend(), [](const auto &a, const auto &b) { return a.second < b.second; })
            ->first);
}

QPalette darkPalette(const QColor &window, const QColor &base, const QColor &button, const QColor &text)
{
    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, base);
        palette.setColor(group, QPalette::Button, button);
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText})
            palette.setColor(group, role, text);
        palette.setColor(group, QPalette::Highlight, QColor(61, 174, 233));
        palette.setColor(group, QPalette::HighlightedText, text);
        palette.setColor(group, QPalette::Light, button.lighter(150));
        palette.setColor(group, QPalette::Midlight, button.lighter(125));
        palette.setColor(group, QPalette::Mid, button.darker(120));
        palette.setColor(group, QPalette::Dark, button.darker(150));
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    return palette;
}

struct TextOnBackground {
    QString where;
    QColor text;
    QColor background;
    double ratio;
    double least; // WCAG AA for its size
};

double leastContrastFor(const QFont &font)
{
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : qRound(font.pointSizeF() * 96 / 72);
    const bool large = pixels >= 24 || (font.bold() && pixels * 3 >= 56);
    return large ? 3.0 : 4.5;
}

// Every text a window shows: captions, fields, the picker's date and the menu bar's titles.
std::vector<TextOnBackground> textsOf(TForm *window)
{
    const QImage picture = window->grab().toImage();
    std::vector<TextOnBackground> texts;
    const auto add = [&](const QString &where, const QColor &text, QWidget *painted, QRect area) {
        area.translate(painted->mapTo(window, QPoint(0, 0)));
        const QColor background = backgroundUnder(picture, area, text);
        texts.push_back({where, text, background, contrast(text, background), leastContrastFor(painted->font())});
    };
    for (QWidget *control : window->findChildren<QWidget *>()) {
        if (!control->isVisible())
            continue;
        const QColor text = control->palette().color(control->foregroundRole());
        if (auto *label = qobject_cast<QLabel *>(control)) {
            add(label->objectName(), text, label, label->contentsRect());
        } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
            add(button->objectName(), text, button, button->rect().adjusted(4, 4, -4, -4));
        } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
            // The picker's date is drawn by the edit field inside it.
            const auto *picker = qobject_cast<QAbstractSpinBox *>(edit->parentWidget());
            add(picker ? picker->objectName() : edit->objectName(), text, edit, edit->rect().adjusted(3, 3, -3, -3));
        } else if (auto *memo = qobject_cast<QPlainTextEdit *>(control)) {
            add(memo->objectName(), text, memo->viewport(), memo->viewport()->rect());
        } else if (auto *bar = qobject_cast<QMenuBar *>(control)) {
            for (QAction *menu : bar->actions())
                add(QStringLiteral("menu ") + menu->text(), bar->palette().color(QPalette::ButtonText), bar,
                    bar->actionGeometry(menu).adjusted(2, 2, -2, -2));
        }
    }
    return texts;
}

} // namespace

class TestDarkPalette : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyTextIsReadable_data();
    void everyTextIsReadable();

private:
    std::unique_ptr<WorkingFolder> m_folder;
    QPalette m_desktopPalette;
};

void TestDarkPalette::init()
{
    m_desktopPalette = QApplication::palette();
    m_folder = std::make_unique<WorkingFolder>();
    QVERIFY(m_folder->IsReady());
}

void TestDarkPalette::cleanup()
{
    QApplication::setPalette(m_desktopPalette);
    ProcessDeferredDeletes();
    m_folder.reset();
    QVERIFY2(QApplication::topLevelWidgets().isEmpty(), qPrintable(TopLevelWindowNames().join(u' ')));
}

void TestDarkPalette::everyTextIsReadable_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<int>("texts"); // how many texts the window shows

    const QPalette whiteOnBlack = darkPalette(Qt::black, Qt::black, Qt::black, Qt::white);
    // KDE's Breeze Dark.
    const QPalette breezeDark = darkPalette(QColor(32, 35, 38), QColor(20, 22, 24), QColor(41, 44, 48),
                                            QColor(252, 252, 252));
    QTest::newRow("date window, white on black") << "date window" << whiteOnBlack << 8;
    QTest::newRow("editor, white on black") << "editor" << whiteOnBlack << 7;
    QTest::newRow("date window, Breeze Dark") << "date window" << breezeDark << 8;
    QTest::newRow("editor, Breeze Dark") << "editor" << breezeDark << 7;
    QTest::newRow("date window, desktop palette") << "date window" << QApplication::palette() << 8;
    QTest::newRow("editor, desktop palette") << "editor" << QApplication::palette() << 7;
}

void TestDarkPalette::everyTextIsReadable()
{
    QFETCH(QString, which);
    QFETCH(QPalette, palette);
    QFETCH(int, texts);
    QApplication::setPalette(palette);

    std::unique_ptr<TForm> window;
    if (which == QLatin1String("date window"))
        window = MakeDateWindow(kDate);
    else
        window = std::make_unique<TForm1>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    const std::vector<TextOnBackground> seen = textsOf(window.get());
    QStringList tooFaint;
    for (const TextOnBackground &text : seen) {
        const QString figure = QStringLiteral("%1: %2 on %3 = %4:1 (at least %5:1)")
                                   .arg(text.where, text.text.name(), text.background.name())
                                   .arg(text.ratio, 0, 'f', 2)
                                   .arg(text.least, 0, 'f', 1);
        qInfo("%s", qPrintable(figure));
        if (text.ratio < text.least)
            tooFaint << figure;
    }
    QCOMPARE(int(seen.size()), texts);
    QVERIFY2(tooFaint.isEmpty(), qPrintable(tooFaint.join(QStringLiteral("; "))));
}

KELVORO_WIDGET_TEST_MAIN(TestDarkPalette)
#include "tst_dark_palette.moc"
