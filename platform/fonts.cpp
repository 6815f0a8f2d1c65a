#include "fonts.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QWidget>

namespace {

struct FontSubstitute {
    QString face;             // face named in a layout
    QStringList replacements; // installed faces, in order of preference
};

const QList<FontSubstitute> &japaneseFontSubstitutes()
{
    static const QList<FontSubstitute> substitutes = {
        {kMsPGothic, {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")}},
        {kHgMaruGothic,
         {QStringLiteral("MotoyaLMaru"), QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")}},
        {kHgTextbook,
         {QStringLiteral("MotoyaLCedar"), QStringLiteral("IPAPMincho"), QStringLiteral("IPAMincho"),
          QStringLiteral("Noto Serif CJK JP")}},
    };
    return substitutes;
}

} // namespace

void InstallFontSubstitutes()
{
    for (const FontSubstitute &substitute : japaneseFontSubstitutes())
        QFont::insertSubstitutions(substitute.face, substitute.replacements);
}

GaijiFont LoadGaijiFont(const QString &folder)
{
    GaijiFont gaiji;
    const QDir directory(folder);
    const QStringList files = directory.entryList(QDir::Files, QDir::Name);
    for (const QString &name : files) {
        if (name.compare(QLatin1String("EUDC.TTE"), Qt::CaseInsensitive) == 0) {
            gaiji.path = directory.absoluteFilePath(name);
            break;
        }
    }
    if (gaiji.path.isEmpty())
        return gaiji;
    const int id = QFontDatabase::addApplicationFont(gaiji.path);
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
