#include "form1.h"

#include "fonts.h"
#include "handlers.h"
#include "message_boxes.h"
#include "notice_file.h"
#include "notice_lock.h"
#include "notice_replace.h"
#include "notice_state.h"
#include "regional.h"
#include "waiting.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

const TFormLayout &TForm1::Layout()
{
    static const TFormLayout layout{
        QStringLiteral("連絡事項表示記入"), 3, 48, 978, 719,
        {kMsPGothic, 12, false, clWindowText},
        false,
        {
            {"StaticText1", 32, 16, 186, 28, QStringLiteral(" 今日の連絡事項 "), {kMsPGothic, 24, false, clNavy},
             true, TBorder::Sunken, Qt::AlignLeft | Qt::AlignVCenter, {}, true, clActiveBorder},
            {"Label1", 232, 16, 63, 21, QStringLiteral("Label1"), {kMsPGothic, 21, true, clGreen}, true},
            {"Edit1", 472, 8, 233, 32, QString(), {kMsPGothic, 24, false, clRed}},
            {"BitBtn1", 728, 8, 89, 41, QStringLiteral("保　存"), {kMsPGothic, 24, false, clRed}, false,
             TBorder::None, Qt::AlignCenter, QStringLiteral("ファイルを保存します")},
            {"Memo1", 32, 56, 913, 585, QStringLiteral("\n"), {kMsPGothic, 21, false, clWindowText}},
        },
        {"Memo1", "BitBtn1", "Edit1"},
        {
            {"F1", nullptr, QStringLiteral("ファイル（F)")},
            {"X1", "F1", QStringLiteral("終了（X)")},
            {"E1", nullptr, QStringLiteral("編集（E)")},
            {"T1", "E1", QStringLiteral("切り取り（T)"), 16472},
            {"C1", "E1", QStringLiteral("コピー（C)"), 16451},
            {"P1", "E1", QStringLiteral("貼り付け（P)"), 16470},
            {"L1", "E1", QStringLiteral("すべて選択（L)")},
        },
        {{"Timer1", 1000, true}},
        clBtnFace,
    };
    return layout;
}

TForm1::TForm1(QWidget *parent) : TForm(parent)
{
    setObjectName(QStringLiteral("Form1"));
    StaticText1 = MakeControl<TStaticText>("StaticText1");
    Label1 = MakeControl<TLabel>("Label1");
    Edit1 = MakeControl<TEdit>("Edit1");
    BitBtn1 = MakeControl<TBitBtn>("BitBtn1");
    Memo1 = MakeControl<TMemo>("Memo1");
    Timer1 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    const auto makeMenu = [this](QMenu *&menu, const char *name) {
        menu = new QMenu(this);
        menu->setObjectName(QLatin1String(name));
    };
    const auto makeItem = [this](QAction *&item, const char *name) {
        item = new QAction(this);
        item->setObjectName(QLatin1String(name));
    };
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    makeMenu(F1, "F1");
    makeItem(X1, "X1");
    makeMenu(E1, "E1");
    makeItem(T1, "T1");
    makeItem(C1, "C1");
    makeItem(P1, "P1");
    makeItem(L1, "L1");

    ApplyLayout(this, Layout());
    // The school's own characters (gaiji) in the notice and the date field,
    // from the font the date window loaded before it made the first editor.
    UseGaijiFont(Memo1);
    UseGaijiFont(Edit1);

    ConnectHandler(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    ConnectHandler(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    ConnectHandler(X1, &QAction::triggered, this, &TForm1::X1Click);
    ConnectHandler(T1, &QAction::triggered, this, &TForm1::T1Click);
    ConnectHandler(C1, &QAction::triggered, this, &TForm1::C1Click);
    ConnectHandler(P1, &QAction::triggered, this, &TForm1::P1Click);
    ConnectHandler(L1, &QAction::triggered, this, &TForm1::L1Click);

    // The menu's clipboard shortcuts act on the text area whichever control
    // has the focus, so the controls must not keep those keys for themselves.
    Memo1->installEventFilter(this);
    Edit1->installEventFilter(this);
}

TForm1::~TForm1() = default;

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        for (const QAction *item : {T1, C1, P1}) {
            if (key->keyCombination() == item->shortcut()[0]) {
                event->ignore();
                return true;
            }
        }
    }
    return TForm::eventFilter(watched, event);
}

void TForm1::Timer1Timer() { Label1->SetCaption(DateTimeToStr(TDateTime::Now())); }

void TForm1::X1Click() { CloseEditor(); }

void TForm1::T1Click() { Memo1->cut(); }

void TForm1::C1Click() { Memo1->copy(); }

void TForm1::P1Click() { Memo1->paste(); }

void TForm1::L1Click() { Memo1->selectAll(); }

void TForm1::CloseEditor() { Close(); }

void TForm1::BitBtn1Click()
{
    switch (ConfirmationBox(QStringLiteral("変更を保存しますか"), this)) {
    case TModalResult::No:
        return;
    case TModalResult::Yes:
        break;
    default:
        CloseEditor();
        return;
    }

    // The path is built anew from the working directory as it is now.
    const std::string path = notices::NoticePathToWrite(DateToStr(SelectedDate).toStdString(), NoticePath);
    const std::string bytes = notices::EncodeNoticeLines(Memo1->Rows());
    // Two teachers may have the same day's notice open on two PCs: the later
    // save must not silently drop what the other one saved meanwhile.
    const auto overwrite = [this] {
        return AskOnWindowThread([this] {
            return YesNoBox(QStringLiteral("この連絡事項は、開いてから後にほかの場所で変更されています。上書きしますか"),
                            this) == TModalResult::Yes;
        });
    };
    // The save runs on a thread of its own: the windows go on painting while
    // it waits for another PC's save or for the share.
    notices::LockWaiting waiting;
    bool saved = false;
    RunWhileWaiting({[&](const std::atomic<bool> &givenUp) {
                         waiting.givenUp = &givenUp;
                         saved = notices::SaveNotice(path, m_noticeAsRead, bytes, overwrite, &waiting);
                     },
                     [&waiting] {
                         return waiting.busy ? QStringLiteral("ほかのパソコンがこの連絡事項を保存しています。"
                                                              "終わるのを待っています。")
                                             : QStringLiteral("連絡事項を保存しています。フォルダーの応答を待っています。");
                     },
                     TGivingUp::AskWork});
    if (!saved)
        return;
    ShowMessage(QStringLiteral("保存しました！"), this);
    CloseEditor();
}
