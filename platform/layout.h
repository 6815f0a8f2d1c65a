#pragma once
// A window described as data: its bounds, caption, fonts, colours, frames,
// keyboard order, hints, menu and timers. ApplyLayout puts a table onto a
// form whose controls have been created with the table's names.

#include <QColor>
#include <QString>

#include <vector>

class TForm;

// A layout colour: a fixed RGB value or one of the system colours, which
// resolve to the Windows defaults the layouts were designed with, so that
// the designed text colours always stand on the designed backgrounds.
struct TColor {
    enum Kind { Rgb, WindowText, ActiveBorder, BtnFace, Window };
    Kind kind = Rgb;
    QRgb rgb = 0;
    QColor Resolve() const;
};

inline const TColor clBlack{TColor::Rgb, qRgb(0, 0, 0)};
inline const TColor clMaroon{TColor::Rgb, qRgb(128, 0, 0)};
inline const TColor clGreen{TColor::Rgb, qRgb(0, 128, 0)};
inline const TColor clNavy{TColor::Rgb, qRgb(0, 0, 128)};
inline const TColor clTeal{TColor::Rgb, qRgb(0, 128, 128)};
inline const TColor clRed{TColor::Rgb, qRgb(255, 0, 0)};
inline const TColor clWindowText{TColor::WindowText, 0};
inline const TColor clActiveBorder{TColor::ActiveBorder, 0};
inline const TColor clBtnFace{TColor::BtnFace, 0}; // forms and buttons
inline const TColor clWindow{TColor::Window, 0};   // text fields

struct TFontStyle {
    QString Face;
    int Height = 12; // character height in pixels at 96 dpi
    bool Bold = false;
    TColor Color = clWindowText;
};

enum class TBorder { None, Sunken };

struct TControlLayout {
    const char *Name;
    int Left, Top, Width, Height;
    QString Caption;
    TFontStyle Font;
    bool AutoSize = false;
    TBorder Border = TBorder::None;
    Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QString Hint;
    bool HasBackground = false;
    TColor Background = clActiveBorder;
};

struct TMenuItemLayout {
    const char *Name;
    const char *Parent; // nullptr: an item of the menu bar
    QString Caption;
    int ShortCut = 0;   // stored form: Ctrl 0x4000 + virtual-key code
};

struct TTimerLayout {
    const char *Name;
    int Interval;
    bool Enabled;
};

struct TFormLayout {
    QString Caption;
    int Left, Top, Width, Height; // outer bounds, frame included
    TFontStyle Font;
    bool ShowHint = false;
    std::vector<TControlLayout> Controls;
    std::vector<const char *> TabOrder; // the first one has the focus when the window shows
    std::vector<TMenuItemLayout> Menu;
    std::vector<TTimerLayout> Timers;
    TColor Color = clBtnFace; // the window's background; text fields are clWindow
};

// The frame a sizeable window adds around its client area. The layouts' outer
// bounds were designed on Windows at 96 dpi: a 4 px sizing border on every
// side and a 19 px caption bar (18 px caption plus its 1 px edge).
inline constexpr int kFrameBorder = 4;
inline constexpr int kCaptionHeight = 19;

// Applies the table; throws std::logic_error when a named control is missing.
void ApplyLayout(TForm *form, const TFormLayout &layout);
