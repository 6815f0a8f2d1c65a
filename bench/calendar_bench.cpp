#include "calendar_bench.h"

#include "application.h"
#include "form_top.h"
#include "notice_file.h"
#include "regional.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>

#include <dirent.h>

namespace bench {
namespace {

int g_schoolYearNotices = 0;

// A school day: a weekday outside the summer break (August) and the winter
// and spring breaks (25 December - 7 January, 25 March - 5 April).
bool isSchoolDay(const QDate &day)
{
    if (day.dayOfWeek() > 5 || day.month() == 8)
        return false;
    const int md = day.month() * 100 + day.day();
    return !(md >= 1225 || md <= 107 || (md >= 325 && md <= 405));
}

// One notice per school day from April 2015 to March 2025, as View names them.
bool makeSchoolYears(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    const std::string bytes = notices::EncodeNoticeLines({"朝会は体育館で８時４０分から", "持ち物：上履き"});
    for (QDate day(2015, 4, 1); day <= QDate(2025, 3, 31); day = day.addDays(1)) {
        if (!isSchoolDay(day))
            continue;
        QFile notice(folder + QLatin1Char('/') +
                     QString::fromStdString(notices::NoticeFileName(DateToStr(TDateTime::FromDate(day)).toStdString())));
        if (!notice.open(QIODevice::WriteOnly) || notice.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            return false;
        ++g_schoolYearNotices;
    }
    return true;
}

// Runs the benchmark body with the school-years folder as working directory.
class InFolder {
public:
    explicit InFolder(const QString &folder) : m_previous(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~InFolder() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

// The date window shown, its picker on a month in the middle of the notices.
struct ShownDateWindow {
    TForm_top window;
    ShownDateWindow()
    {
        window.DateTimePicker1->SetDate(TDateTime::FromDate(QDate(2019, 10, 15)));
        window.show();
        QCoreApplication::processEvents();
    }
};

// Opening = building the marks, laying out and painting the popup; closing is not timed.
void openAndPaint(TDateTimePicker *picker)
{
    picker->ShowCalendar();
    picker->CalendarPopup()->repaint();
}

void closeUntimed(benchmark::State &state, TDateTimePicker *picker)
{
    state.PauseTiming();
    picker->HideCalendar();
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

} // namespace

int SchoolYearNotices() { return g_schoolYearNotices; }

void RegisterCalendarBenchmarks(const std::string &workFolder)
{
    SetRegionalSettings(RegionalSettings::Japanese());
    const QString folder = QString::fromStdString(workFolder) + QStringLiteral("/school-years");
    if (!makeSchoolYears(folder)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
        return;
    }
    std::fprintf(stderr, "school years: %d notices\n", g_schoolYearNotices);

    benchmark::RegisterBenchmark(CalendarFigureNames::Marked, [folder](benchmark::State &state) {
        InFolder in(folder);
        ShownDateWindow shown;
        TDateTimePicker *picker = shown.window.DateTimePicker1;
        for (auto _ : state) {
            openAndPaint(picker);
            closeUntimed(state, picker);
        }
        state.counters["marked"] = double(picker->CalendarPopup()->Calendar()->MarkedDays().size());
    })->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3);

    benchmark::RegisterBenchmark(CalendarFigureNames::Unmarked, [folder](benchmark::State &state) {
        InFolder in(folder);
        ShownDateWindow shown;
        TDateTimePicker *picker = shown.window.DateTimePicker1;
        picker->SetMarkedDaysSource(nullptr);
        for (auto _ : state) {
            openAndPaint(picker);
            closeUntimed(state, picker);
        }
    })->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3);

    // The first opening also builds the popup; start-up builds none of it.
    benchmark::RegisterBenchmark(CalendarFigureNames::FirstOpen, [folder](benchmark::State &state) {
        InFolder in(folder);
        for (auto _ : state) {
            state.PauseTiming();
            auto shown = std::make_unique<ShownDateWindow>();
            state.ResumeTiming();
            openAndPaint(shown->window.DateTimePicker1);
            state.PauseTiming();
            shown.reset();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    })->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3);

    // The hook alone: 42 names made and one listing of the folder.
    benchmark::RegisterBenchmark(CalendarFigureNames::Listing, [folder](benchmark::State &state) {
        InFolder in(folder);
        for (auto _ : state)
            benchmark::DoNotOptimize(NoticeDaysBetween(QDate(2019, 9, 29), QDate(2019, 11, 9)));
    })->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3);

    // The floor of the marks: listing the same folder and nothing else.
    benchmark::RegisterBenchmark(CalendarFigureNames::ListingFloor, [folder](benchmark::State &state) {
        const QByteArray path = QFile::encodeName(folder);
        for (auto _ : state) {
            DIR *listing = ::opendir(path.constData());
            while (const dirent *entry = ::readdir(listing))
                benchmark::DoNotOptimize(entry);
            ::closedir(listing);
        }
    })->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3);

    // What start-up adds for Qt's Japanese texts (no window exists yet then).
    benchmark::RegisterBenchmark(CalendarFigureNames::Translation, [](benchmark::State &state) {
        auto *application = qobject_cast<TApplication *>(QCoreApplication::instance());
        const QLocale japanese(QLocale::Japanese, QLocale::Japan);
        for (auto _ : state)
            benchmark::DoNotOptimize(application->InstallQtTranslation(japanese));
        application->InstallQtTranslation(QLocale::system());
    })->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3);
}

} // namespace bench
