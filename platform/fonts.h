#pragma once
// The Japanese faces named by the window layouts, mapped to installed faces,
// and the school's own characters (gaiji) from its EUDC.TTE font.

#include <QString>
#include <QStringList>

class QWidget;

// The faces the window layouts name, as Japanese Windows calls them.
inline const QString kMsPGothic = QStringLiteral("ＭＳ Ｐゴシック");
inline const QString kHgMaruGothic = QStringLiteral("HG丸ｺﾞｼｯｸM-PRO");
inline const QString kHgTextbook = QStringLiteral("HG教科書体");

// Maps the faces above to installed faces, in order of preference; on
// Windows only the faces the system does not have itself.
void InstallFontSubstitutes();

// Gaiji: the user-defined characters CP932 keeps in F040..F9FC, which read as
// U+E000..U+E757. Japanese Windows draws them from the EUDC.TTE TrueType file.
struct GaijiFont {
    QString path;   // the EUDC.TTE found (the name in any case), with the system's separators; empty when none
    QString family; // the family it added to the application's fonts; empty when none or not a font
};

// Finds EUDC.TTE in folder and adds it to the application's fonts.
GaijiFont LoadGaijiFont(const QString &folder);

// Loads folder's EUDC.TTE as the gaiji font of every editor made after it
// (LoadGaijiFont); a file that is no font leaves the editors without one.
// The date window calls it once, before it makes the first editor.
GaijiFont InstallGaijiFont(const QString &folder);

// Puts the installed gaiji family, when there is one, after the widget's own
// face, so that the private-use characters are drawn from it. Loads nothing.
void UseGaijiFont(QWidget *widget);

QString InvalidGaijiFontMessage(const QString &path);
