#include "fonts.h"

#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QWidget>

#include <memory>

namespace {

struct FontSubstitute {
    QString face;             // face named in a layout
    QStringList replacements; // installed faces, in order of preference
};

const QList<FontSubstitute> &japaneseFontSubstitutes()
{
#ifdef Q_OS_WIN
    // Windows without the face itself: its English name (Windows in another
    // language, or Office's HG faces), the Japanese faces Windows ships, then
    // the faces of the Linux system under Wine.
    static const QList<FontSubstitute> substitutes = {
        {kMsPGothic,
         {QStringLiteral("MS PGothic"), QStringLiteral("Meiryo"), QStringLiteral("Yu Gothic UI"),
          QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")}},
        {kHgMaruGothic,
         {QStringLiteral("HGMaruGothicMPRO"), QStringLiteral("Meiryo"), QStringLiteral("Yu Gothic UI"),
          QStringLiteral("MS PGothic"), QStringLiteral("MotoyaLMaru"), QStringLiteral("IPAPGothic"),
          QStringLiteral("Noto Sans CJK JP")}},
        {kHgTextbook,
         {QStringLiteral("HGKyokashotai"), QStringLiteral("Yu Mincho"), QStringLiteral("MS PMincho"),
          QStringLiteral("MotoyaLCedar"), QStringLiteral("IPAPMincho"), QStringLiteral("IPAMincho"),
          QStringLiteral("Noto Serif CJK JP")}},
    };
#else
    static const QList<FontSubstitute> substitutes = {
        {kMsPGothic, {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")}},
        {kHgMaruGothic,
         {QStringLiteral("MotoyaLMaru"), QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")}},
        {kHgTextbook,
         {QStringLiteral("MotoyaLCedar"), QStringLiteral("IPAPMincho"), QStringLiteral("IPAMincho"),
          QStringLiteral("Noto Serif CJK JP")}},
    };
#endif
    return substitutes;
}

// Japanese Windows has the faces the layouts name (the HG ones with Office):
// they are drawn as themselves there. Elsewhere they never are.
bool hasOwnFace(const QString &face)
{
#ifdef Q_OS_WIN
    return QFontDatabase::hasFamily(face);
#else
    Q_UNUSED(face);
    return false;
#endif
}

} // namespace

void InstallFontSubstitutes()
{
    for (const FontSubstitute &substitute : japaneseFontSubstitutes())
        if (!hasOwnFace(substitute.face))
            QFont::insertSubstitutions(substitute.face, substitute.replacements);
}

GaijiFont LoadGaijiFont(const QString &folder)
{
    // Found and read beside the windows: the folder may be a share. Loaded
    // from a copy in memory: Windows would keep the file open while the font
    // is loaded, and an open file can be neither replaced nor removed.
    struct Found {
        QString path;
        QByteArray bytes;
    };
    const auto found = std::make_shared<Found>();
    RunWhileWaiting({[found, folder](const std::atomic<bool> &) {
                         const QDir directory(folder);
                         const QStringList files = directory.entryList(QDir::Files, QDir::Name);
                         for (const QString &name : files) {
                             if (name.compare(QLatin1String("EUDC.TTE"), Qt::CaseInsensitive) == 0) {
                                 found->path = QDir::toNativeSeparators(directory.absoluteFilePath(name));
                                 break;
                             }
                         }
                         QFile file(found->path);
                         if (!found->path.isEmpty() && file.open(QIODevice::ReadOnly))
                             found->bytes = file.readAll();
                     },
                     [] { return QStringLiteral("外字フォントを読み込んでいます。フォルダーの応答を待っています。"); },
                     TGivingUp::Abandon});
    GaijiFont gaiji;
    gaiji.path = found->path;
    if (gaiji.path.isEmpty())
        return gaiji;
    const int id = QFontDatabase::addApplicationFontFromData(found->bytes);
    if (id < 0)
        return gaiji;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        QFontDatabase::removeApplicationFont(id);
    else
        gaiji.family = families.first();
    return gaiji;
}

namespace {

// The family InstallGaijiFont added; empty before it and when there is none.
QString &installedGaijiFamily()
{
    static QString family;
    return family;
}

} // namespace

GaijiFont InstallGaijiFont(const QString &folder)
{
    const GaijiFont gaiji = LoadGaijiFont(folder);
    installedGaijiFamily() = gaiji.family;
    return gaiji;
}

void UseGaijiFont(QWidget *widget)
{
    const QString &family = installedGaijiFamily();
    if (family.isEmpty())
        return;
    QFont font = widget->font();
    QStringList families = font.families();
    if (families.contains(family))
        return;
    families.append(family);
    font.setFamilies(families);
    widget->setFont(font);
}

QString InvalidGaijiFontMessage(const QString &path)
{
    return QStringLiteral("外字フォント %1 は読み込めません").arg(path);
}
