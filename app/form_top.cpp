/*
 * Builds the date window from a table of controls and runs the notice editor for the picked date.
 * The constructor makes the controls, applies the table and connects the clock, View and Exit.
 * View reads the notice of that date, hands its lines and raw bytes to a fresh editor and shows it
 * modally. The picker's calendar calls back into NoticeDaysBetween to learn which days have a
 * notice. The first window made also claims the global Form_top and gives it up when destroyed.
 */
#include "form_top.h"

#include "fonts.h"
#include "form1.h"
#include "handlers.h"
#include "message_boxes.h"
#include "notice_file.h"
#include "notice_listing.h"
#include "notice_state.h"
#include "regional.h"

#include <QDir>
#include <QScopeGuard>

TForm_top *Form_top = nullptr;

namespace {

// The school's gaiji font, EUDC.TTE in the working folder, is loaded once,
// by the first View and before its editor is made. A file that is no font
// is reported here in the plain box, as View goes on; the editors then go
// without it.
void loadGaijiFontOnce()
{
    static bool loaded = false;
    if (loaded)
        return;
    // Set before the attempt, so a font that fails to load is neither tried nor reported again on
    // the next View.
    loaded = true;
    const GaijiFont gaiji = InstallGaijiFont(QDir::currentPath());
    // An empty path stays silent; the message needs a path that yielded no family.
    if (!gaiji.path.isEmpty() && gaiji.family.isEmpty())
        ShowMessage(InvalidGaijiFontMessage(gaiji.path));
}

} // namespace

const TFormLayout &TForm_top::Layout()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The control names are repeated in the constructor's MakeControl calls, and the bare-captions
    // benchmark picks its widgets by their prefixes, so rename them together.
    static const TFormLayout layout{
        QStringLiteral("Kelvoro"), 191, 112, 712, 697,
        {kMsPGothic, 12, false, clWindowText},
        false,
        {
            {"Label1", 40, 32, 245, 48, QStringLiteral("今日の連絡"), {kHgMaruGothic, 48, true, clNavy}, true},
            {"StaticText1", 32, 96, 97, 33, QStringLiteral(" 本 日 "), {kHgMaruGothic, 29, true, clGreen}, true,
             TBorder::Sunken},
            {"Label2", 160, 96, 118, 33, QStringLiteral("Label2"), {kHgMaruGothic, 32, true, clGreen}, true},
            {"StaticText2", 32, 168, 94, 33, QStringLiteral("設定日"), {kHgMaruGothic, 29, true, clRed}, true,
             TBorder::Sunken},
            {"DateTimePicker1", 160, 168, 313, 45, QString(), {kHgMaruGothic, 37, false, clBlack}, false,
             TBorder::None, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("連絡日を設定します")},
            {"BitBtn2", 528, 40, 105, 41, QStringLiteral("　終　了　"), {kHgTextbook, 32, true, clMaroon}, false,
             TBorder::None, Qt::AlignCenter, QStringLiteral("プログラムを終了します")},
            {"BitBtn1", 528, 160, 129, 49, QStringLiteral("　閲 覧　 "), {kHgMaruGothic, 37, true, clTeal}, false,
             TBorder::None, Qt::AlignCenter, QStringLiteral("連絡事項を閲覧記入します")},
            {"StaticText3", 136, 536, 427, 33, QStringLiteral(" Ver 1.0 　Kelvoro 開発チーム "),
             {kHgMaruGothic, 29, true, clTeal}, true, TBorder::Sunken, Qt::AlignCenter},
        },
        {"BitBtn1", "DateTimePicker1", "BitBtn2"},
        {},
        {{"Timer1", 1000, true}},
        clBtnFace,
    };
    return layout;
}

TForm_top::TForm_top(QWidget *parent) : TForm(parent)
{
    setObjectName(QStringLiteral("Form_top"));
    Label1 = MakeControl<TLabel>("Label1");
    StaticText1 = MakeControl<TStaticText>("StaticText1");
    Label2 = MakeControl<TLabel>("Label2");
    StaticText2 = MakeControl<TStaticText>("StaticText2");
    DateTimePicker1 = MakeControl<TDateTimePicker>("DateTimePicker1");
    BitBtn2 = MakeControl<TBitBtn>("BitBtn2");
    BitBtn1 = MakeControl<TBitBtn>("BitBtn1");
    StaticText3 = MakeControl<TStaticText>("StaticText3");
    Timer1 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    // Taken from the regional settings once, here; settings changed later do not reach this
    // window's picker through this line.
    DateTimePicker1->setDisplayFormat(CurrentRegionalSettings().ShortDateFormat);
    DateTimePicker1->SetMarkedDaysSource(&NoticeDaysBetween);
    // Comes after the controls and the timer have been made and named, since the table refers to
    // them by name.
    ApplyLayout(this, Layout());

    ConnectHandler(Timer1, &QTimer::timeout, this, &TForm_top::Timer1Timer);
    ConnectHandler(BitBtn1, &QPushButton::clicked, this, &TForm_top::BitBtn1Click);
    ConnectHandler(BitBtn2, &QPushButton::clicked, this, &TForm_top::BitBtn2Click);

    // A second window, as the benchmarks may make, leaves the first one's claim alone.
    if (!Form_top)
        Form_top = this;
}

TForm_top::~TForm_top()
{
    if (Form_top == this)
        Form_top = nullptr;
}

void TForm_top::Timer1Timer() { Label2->SetCaption(DateTimeToStr(TDateTime::Now())); }

void TForm_top::BitBtn2Click() { Close(); }

void TForm_top::BitBtn1Click()
{
    loadGaijiFontOnce();
    // The editor belongs to the date window, which the window system then
    // keeps below it.
    Form1 = new TForm1(this);
    // The one place the editor is released: whatever way View ends, it goes
    // once View has returned.
    const QPointer<TForm1> editor = Form1;
    // The QPointer turns null if the editor is destroyed earlier, so it is not released twice.
    const auto releaseEditor = qScopeGuard([editor] {
        if (editor)
            editor->Release();
    });

    std::string bytes;
    // With any result but 0 the editor opens without text and without bytes marked as read.
    if (CheckNoticeFile(DateTimePicker1->Date(), &bytes) == 0) {
        // Decoding must come before the next line, which moves the bytes away.
        editor->Memo1->SetLines(notices::SplitNoticeLines(notices::DecodeNoticeBytes(bytes)));
        editor->SetNoticeAsRead(std::move(bytes));
    }
    editor->Edit1->setText(QStringLiteral("設定日：") + DateToStr(SelectedDate));
    editor->ShowModal();
}

std::vector<QDate> NoticeDaysBetween(QDate first, QDate last)
{
    std::vector<QDate> days;
    std::vector<std::string> names;
    // Walks both ends inclusively: 2019-09-29 to 2019-11-09 gives 2 + 31 + 9 = 42 days. A last day
    // before the first gives an empty list.
    for (QDate day = first; day.isValid() && day <= last; day = day.addDays(1)) {
        days.push_back(day);
        names.push_back(notices::NoticeFileName(DateToStr(TDateTime::FromDate(day)).toStdString()));
    }
    // The working directory as it is now, the folder View looks in.
    const std::string folder = notices::CurrentWorkingDirectory();
    // All names go into one call instead of one file check per day. The answers are matched by
    // index, so days, names and present must keep the same order.
    const std::vector<bool> present = notices::NoticesPresent(folder.empty() ? "." : folder, names);
    std::vector<QDate> marked;
    for (size_t i = 0; i < days.size(); ++i)
        if (present[i])
            marked.push_back(days[i]);
    return marked;
}
