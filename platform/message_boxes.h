#pragma once
// The standard message boxes with their Japanese texts, and the error box
// that shows an exception which left an event handler.
//
// Each box belongs to the window that opens it (owner): the window system
// keeps it above that window. Without an owner, it belongs to the window the
// user is working in: the modal window if one is shown, else the active one.

#include <QString>

class QWidget;

// A file name up to its first ".", every letter after the first in lower
// case ("KELVORO.EXE" -> "Kelvoro").
QString ApplicationTitleOf(const QString &fileName);
// The application title of the running executable: the caption of the plain boxes.
QString ApplicationTitle();

enum class TModalResult { Yes, No, Cancel };

// "確認" box with a question icon and はい / いいえ / ｷｬﾝｾﾙ; Yes is the default,
// Esc and the close button answer Cancel.
TModalResult ConfirmationBox(const QString &message, QWidget *owner = nullptr);

// "確認" box with a question icon and はい / いいえ, for a question whose safe
// answer is No: いいえ is the default, and Esc and the close button answer it.
TModalResult YesNoBox(const QString &message, QWidget *owner = nullptr);

// Plain box: application title, no icon, one "OK" button.
void ShowMessage(const QString &message, QWidget *owner = nullptr);

// Error box: application title, error icon, one "OK" button. A "." is
// appended when the message's last character sorts after ".".
void ShowException(const QString &message, QWidget *owner = nullptr);

class QMessageBox;
// Sizes box to show its caption in full and centres it on the screen, as
// every box of the program is placed.
void CentreBox(QMessageBox &box);
