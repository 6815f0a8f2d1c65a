#pragma once
// The date window, the program's main window: a heading, a ticking clock,
// the date to work on, View (opens a fresh notice editor for that date,
// modally) and Exit. What View shares with the editor (the chosen date, the
// notice path, the editor itself) lives in notice_state.h.

#include "controls.h"
#include "layout.h"

class TForm_top : public TForm {
    Q_OBJECT
public:
    explicit TForm_top(QWidget *parent = nullptr);
    ~TForm_top() override;

    static const TFormLayout &Layout();

    TLabel *Label1;
    TStaticText *StaticText1;
    TLabel *Label2;
    TStaticText *StaticText2;
    TDateTimePicker *DateTimePicker1;
    TBitBtn *BitBtn2;
    TBitBtn *BitBtn1;
    TStaticText *StaticText3;
    TTimer *Timer1;

    void Timer1Timer();
    void BitBtn1Click(); // View
    void BitBtn2Click(); // Exit
};

extern TForm_top *Form_top;

// The days from first to last whose notice file is in the working
// directory, found by one listing of it; the calendar shows them in bold.
std::vector<QDate> NoticeDaysBetween(QDate first, QDate last);
