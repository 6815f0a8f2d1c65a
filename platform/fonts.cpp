#include "fonts.h"

#include <QFont>

const QList<FontSubstitute> &JapaneseFontSubstitutes()
{
    static const QList<FontSubstitute> substitutes = {
        {QStringLiteral("ＭＳ Ｐゴシック"), {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                                       QStringLiteral("Noto Sans CJK JP")}},
        {QStringLiteral("HG丸ｺﾞｼｯｸM-PRO"), {QStringLiteral("MotoyaLMaru"), QStringLiteral("IPAPGothic"),
                                           QStringLiteral("Noto Sans CJK JP")}},
        {QStringLiteral("HG教科書体"), {QStringLiteral("MotoyaLCedar"), QStringLiteral("IPAPMincho"),
                                     QStringLiteral("IPAMincho"), QStringLiteral("Noto Serif CJK JP")}},
    };
    return substitutes;
}

void InstallFontSubstitutes()
{
    for (const FontSubstitute &substitute : JapaneseFontSubstitutes())
        QFont::insertSubstitutions(substitute.face, substitute.replacements);
}
