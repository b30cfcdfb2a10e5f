// The application's one modal message dialog: a text and a set of buttons given as bits.
#pragma once

#include <QDialog>
#include <QPushButton>

class QHBoxLayout;

enum eMsgButton {
    MsgNo = 1,
    MsgYes = 2,
    MsgNoToAll = 4,
    MsgYesToAll = 8,
    MsgContinue = 16,
    MsgReselect = 32,
    MsgCancel = 64,
    MsgOk = 128,
};

class KvMessageButton : public QPushButton {
    Q_OBJECT
public:
    KvMessageButton(int id, QWidget* parent = nullptr) : QPushButton(parent), id(id) {}
    int id;
};

class KvMessageBox : public QDialog {
    Q_OBJECT
public:
    KvMessageBox(QWidget* parent, const QString& text, int buttons, int defaultButton);
    // Runs the box modally; the id of the button that closed it, MsgCancel when none did.
    int doModal();

private slots:
    void messageBtnClicked();

private:
    void addButton(int id, const char* key);

    QHBoxLayout* buttonLayout = nullptr;
    int result = MsgCancel;
    int defaultButton;
};
