// What a screen reader and the eye get from both windows: every control that
// takes the focus has an accessible name, and every caption is drawn in an
// installed Japanese face that holds all of its characters (no tofu).

#include "application.h"
#include "form1.h"
#include "form_top.h"

#include <QAccessible>
#include <QAbstractSpinBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QtTest>

#include <memory>

// QtTest runs init and cleanup around every data row, so each row gets a fresh pair of windows and
// no state passes between rows. A slot ending in _data fills the table for the slot of the same
// name.
class TestWindowAccess : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void namedControl_data();
    void namedControl();
    void everyFocusableControlIsNamed_data();
    void everyFocusableControlIsNamed();
    void captionFont_data();
    void captionFont();
    void menuCaptionsDrawable_data();
    void menuCaptionsDrawable();

private:
    TForm *window(const QString &which) const;

    std::unique_ptr<TForm_top> m_dateWindow;
    std::unique_ptr<TForm1> m_editor;
};

void TestWindowAccess::init()
{
    m_dateWindow = std::make_unique<TForm_top>();
    m_editor = std::make_unique<TForm1>();
    m_dateWindow->show();
    m_editor->show();
    // The tests skip controls that are not visible and read resolved fonts, so the windows are
    // shown before a row starts.
    QVERIFY(QTest::qWaitForWindowExposed(m_editor.get()));
}

void TestWindowAccess::cleanup()
{
    m_editor.reset();
    m_dateWindow.reset();
    // Objects given to deleteLater normally go only when an event loop runs. None runs here, so
    // their deletion is forced before the check for windows left behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty() ||
                 std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                              [](const QWidget *widget) { return widget->isVisible(); }),
             "a window was left behind");
}

// Any name other than "date window" gives the editor, so a misspelt row tests the editor instead
// of failing here. The fixture keeps ownership, and the pointer is good until cleanup.
TForm *TestWindowAccess::window(const QString &which) const
{
    if (which == QLatin1String("date window"))
        return m_dateWindow.get();
    return m_editor.get();
}

// An empty description is an expectation too: the two text fields must report none.
void TestWindowAccess::namedControl_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("date window View") << "date window" << "BitBtn1" << "閲覧" << "連絡事項を閲覧記入します";
    QTest::newRow("date window Exit") << "date window" << "BitBtn2" << "終了" << "プログラムを終了します";
    QTest::newRow("date window picker") << "date window" << "DateTimePicker1" << "日付" << "連絡日を設定します";
    QTest::newRow("editor Save") << "editor" << "BitBtn1" << "保存" << "ファイルを保存します";
    QTest::newRow("editor text area") << "editor" << "Memo1" << "本文" << "";
    QTest::newRow("editor date field") << "editor" << "Edit1" << "入力欄" << "";
}

void TestWindowAccess::namedControl()
{
    QFETCH(QString, which);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, description);

    // Object names are unique only within a window: BitBtn1 is View in one and Save in the other,
    // so the window is picked first.
    auto *widget = window(which)->findChild<QWidget *>(control);
    QVERIFY(widget);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    QCOMPARE(accessible->text(QAccessible::Description), description);
}

void TestWindowAccess::everyFocusableControlIsNamed_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("focusable"); // controls in the keyboard order
    QTest::newRow("date window") << "date window" << 3;
    QTest::newRow("editor") << "editor" << 3;
}

void TestWindowAccess::everyFocusableControlIsNamed()
{
    QFETCH(QString, which);
    QFETCH(int, focusable);

    int count = 0;
    // The search covers nested children as well. The policy is tested as a bit: Qt::StrongFocus
    // contains Qt::TabFocus and passes, while Qt::ClickFocus does not and is skipped. A widget
    // with a focus proxy is skipped because the proxy takes the focus in its place.
    for (QWidget *widget : window(which)->Client()->findChildren<QWidget *>()) {
        // A spin box's inner line edit and a scroll bar belong to the control around them.
        if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy() ||
            qobject_cast<QAbstractSpinBox *>(widget->parentWidget()) || qobject_cast<QScrollBar *>(widget))
            continue;
        ++count;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        // Any name that is not blank will do here; namedControl compares the exact wording. The
        // object name is printed to show which control failed.
        QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(widget->objectName()));
    }
    // Without the count the test would pass when the loop found no controls. A control added to
    // the keyboard order also fails here until its row is updated.
    QCOMPARE(count, focusable);
}

void TestWindowAccess::captionFont_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QStringList>("family"); // the face's English and Japanese names

    // Either name of a face may be reported for the same font, so a row accepts both.
    const QStringList rounded{QStringLiteral("MotoyaLMaru"), QStringLiteral("モトヤLマルベリ3等幅")};
    const QStringList gothic{QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック")};
    const QStringList textbook{QStringLiteral("MotoyaLCedar"), QStringLiteral("モトヤLシータ゛3等幅")};
    QTest::newRow("date window heading") << "date window" << "Label1" << rounded;
    QTest::newRow("date window today") << "date window" << "StaticText1" << rounded;
    QTest::newRow("date window clock") << "date window" << "Label2" << rounded;
    QTest::newRow("date window date label") << "date window" << "StaticText2" << rounded;
    QTest::newRow("date window picker") << "date window" << "DateTimePicker1" << rounded;
    QTest::newRow("date window Exit") << "date window" << "BitBtn2" << textbook;
    QTest::newRow("date window View") << "date window" << "BitBtn1" << rounded;
    QTest::newRow("date window version") << "date window" << "StaticText3" << rounded;
    QTest::newRow("editor heading") << "editor" << "StaticText1" << gothic;
    QTest::newRow("editor clock") << "editor" << "Label1" << gothic;
    QTest::newRow("editor date field") << "editor" << "Edit1" << gothic;
    QTest::newRow("editor Save") << "editor" << "BitBtn1" << gothic;
    QTest::newRow("editor text area") << "editor" << "Memo1" << gothic;
}

void TestWindowAccess::captionFont()
{
    QFETCH(QString, which);
    QFETCH(QString, control);
    QFETCH(QStringList, family);

    auto *widget = window(which)->findChild<QWidget *>(control);
    QVERIFY(widget);
    // QFontInfo tells which face was really matched, whereas the font's own family is only the one
    // asked for. A missing face that was replaced by another therefore shows up here.
    const QString resolved = QFontInfo(widget->font()).family();
    QVERIFY2(family.contains(resolved), qPrintable(resolved));

    // The caption as shown, or for the text fields what they will hold.
    QString caption;
    // Labels, buttons and the date picker are checked with their present text. Edit1 and Memo1
    // match none of the casts and get a sample that mixes kanji, hiragana, digits, a full-width
    // colon and half-width katakana.
    if (auto *label = qobject_cast<QLabel *>(widget))
        caption = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        caption = button->text();
    else if (auto *picker = qobject_cast<QDateEdit *>(widget))
        caption = picker->text();
    else
        caption = QStringLiteral("設定日：2010/04/09 今日の連絡事項ｶﾅ");
    // An empty caption would let the loop below pass without checking a character.
    QVERIFY(!caption.trimmed().isEmpty());
    const QFontMetrics metrics(widget->font());
    // toUcs4 joins surrogate pairs, so each character is looked up whole. A missing ｶ is reported
    // by its code in at least four hexadecimal digits, as U+ff76.
    for (const char32_t character : caption.toUcs4())
        QVERIFY2(metrics.inFontUcs4(character),
                 qPrintable(QStringLiteral("%1 lacks U+%2").arg(resolved).arg(character, 4, 16, QLatin1Char('0'))));
}

void TestWindowAccess::menuCaptionsDrawable_data()
{
    QTest::addColumn<QString>("menu");
    QTest::newRow("File") << "F1";
    QTest::newRow("Edit") << "E1";
}

void TestWindowAccess::menuCaptionsDrawable()
{
    QFETCH(QString, menu);

    auto *popup = m_editor->findChild<QMenu *>(menu);
    QVERIFY(popup);
    QStringList captions{popup->title()};
    // Only the menu's direct items are collected, not those of a submenu. A separator without text
    // adds an empty caption, which the loop below passes over.
    for (const QAction *item : popup->actions())
        captions << item->text();
    const QFontMetrics barMetrics(m_editor->menuBar()->font());
    const QFontMetrics popupMetrics(popup->font());
    const QStringList japanese = QFontDatabase::families(QFontDatabase::Japanese);
    // Unlike captionFont, this accepts any installed family that the font database lists for
    // Japanese.
    QVERIFY2(japanese.contains(QFontInfo(popup->font()).family()), qPrintable(QFontInfo(popup->font()).family()));
    for (const QString &caption : captions) {
        for (const char32_t character : caption.toUcs4()) {
            // Every caption must be drawable in both fonts, the title in the popup's and the items
            // in the bar's too, which is stricter than what is shown.
            QVERIFY2(barMetrics.inFontUcs4(character) && popupMetrics.inFontUcs4(character), qPrintable(caption));
        }
    }
}

int main(int argc, char *argv[])
{
    // Widgets need the application object first. The windows are made only in init, and the test
    // object is destroyed before the application. The exit code is qExec's result, zero when no
    // test failed.
    TApplication application(argc, argv);
    TestWindowAccess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_access.moc"
