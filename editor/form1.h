#pragma once
// The notice editor: one date's notice in a word-wrapping text area, a
// ticking clock, the date field, Save, and a menu with Exit and the
// clipboard commands. The date window creates a fresh one for every View,
// fills it and shows it modally, as a window of its own that belongs to the
// date window; Save and File > Exit close and release it.

#include "controls.h"
#include "layout.h"

#include <optional>
#include <string>

class QAction;
class QMenu;
class QMenuBar;

class TForm1 : public TForm {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    static const TFormLayout &Layout();

    QMenuBar *MainMenu1;
    TStaticText *StaticText1;
    TLabel *Label1;
    TEdit *Edit1;
    TBitBtn *BitBtn1;
    TMemo *Memo1;
    TTimer *Timer1;
    QMenu *F1;
    QAction *X1;
    QMenu *E1;
    QAction *T1;
    QAction *C1;
    QAction *P1;
    QAction *L1;

    void Timer1Timer();
    void BitBtn1Click(); // Save
    void X1Click();
    void T1Click();
    void C1Click();
    void P1Click();
    void L1Click();

    // Ends the modal loop, so that View returns and releases the window.
    void CloseEditor();

    // The notice's bytes as View read them; nullopt when View found none.
    // Save compares them with the file, to notice a save from another PC.
    void SetNoticeAsRead(std::optional<std::string> bytes) { m_noticeAsRead = std::move(bytes); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::optional<std::string> m_noticeAsRead;
};

