#pragma once
// The Japanese faces named by the window layouts, mapped to installed faces.

#include <QString>
#include <QStringList>

struct FontSubstitute {
    QString face;             // face named in a layout
    QStringList replacements; // installed faces, in order of preference
};

const QList<FontSubstitute> &JapaneseFontSubstitutes();
void InstallFontSubstitutes();
