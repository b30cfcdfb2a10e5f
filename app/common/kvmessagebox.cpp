/*
 * Builds the modal message box from a bit mask of buttons and reports which one ended it. The
 * constructor lays out text, separator and button row, calling addButton for each bit set; doModal
 * then runs the dialog, and a click passes through messageBtnClicked, which records the button's
 * id and accepts. The texts come from lookupText while the box is built, so the language has to be
 * in place by then.
 */
#include "app/common/kvmessagebox.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/common/appglobals.h"
#include "app/common/translation.h"

KvMessageBox::KvMessageBox(QWidget* parent, const QString& text, int buttons, int defaultButton)
    : QDialog(parent), defaultButton(defaultButton)
{
    setWindowTitle(QString::fromUtf8(appName()));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowMaximizeButtonHint);

    auto* label = new QLabel(text);
    label->setMinimumWidth(320);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignJustify | Qt::AlignVCenter);
    label->setContentsMargins(4, 0, 4, 4);
    label->setIndent(2);
    auto* textBox = new QHBoxLayout;
    textBox->addWidget(label);

    buttonLayout = new QHBoxLayout;
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addStretch(1);
    // This table, not the bit values, fixes the order from left to right: MsgYes | MsgCancel (2 +
    // 64 = 66) gives Yes, then Cancel. Bits without a row add no button.
    static const struct {
        int id;
        const char* key;
    } order[] = {{MsgYes, "ids_yes"},         {MsgNo, "ids_no"},
                 {MsgYesToAll, "IDD_PROMTSAVE.yes"}, {MsgNoToAll, "IDD_PROMTSAVE.no"},
                 {MsgContinue, "IDD_SFT.con"},  {MsgCancel, "ids_cancel"},
                 {MsgOk, "ids_ok"},             {MsgReselect, "IDD_SFT.res"}};
    for (const auto& b : order)
        if (buttons & b.id)
            addButton(b.id, b.key);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setContentsMargins(4, 4, 4, 4);

    auto* main = new QVBoxLayout;
    main->setContentsMargins(10, 10, 10, 8);
    main->setSpacing(4);
    main->addLayout(textBox);
    main->addStretch(1);
    main->addWidget(line);
    main->addLayout(buttonLayout);
    setLayout(main);
    setFixedSize(sizeHint());
}

void KvMessageBox::addButton(int id, const char* key)
{
    auto* button = new KvMessageButton(id, this);
    button->setMinimumWidth(80);
    // Push buttons in a dialog are auto-default unless told otherwise; clearing that on the others
    // keeps Enter on the chosen button when focus moves.
    button->setAutoDefault(id == defaultButton);
    button->setDefault(id == defaultButton);
    button->setText(lookupText(key));
    connect(button, &QPushButton::clicked, this, &KvMessageBox::messageBtnClicked);
    buttonLayout->addWidget(button);
}

int KvMessageBox::doModal()
{
    // Escape and the title bar's close button reject the dialog without a click, so the answer is
    // set to MsgCancel here.
    if (exec() != QDialog::Accepted)
        result = MsgCancel;
    return result;
}

void KvMessageBox::messageBtnClicked()
{
    if (auto* button = qobject_cast<KvMessageButton*>(sender()))
        result = button->id;
    accept();
}
