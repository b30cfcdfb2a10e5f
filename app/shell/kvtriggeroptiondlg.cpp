// The trigger options dialog: its two pages, the enabling rules of the IO controls and the
// record it hands back on OK.
#include "app/shell/kvtriggeroptiondlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/shell/saverules.h"
#include "app/common/translation.h"

namespace {

// The order of the keys fixes the indexes that the handlers compare with and that onAccept stores,
// so reordering a list changes the meaning of the record. The box has no parent until a layout
// takes it in.
QComboBox* comboOf(std::initializer_list<const char*> keys)
{
    auto* box = new QComboBox;
    for (const char* key : keys)
        box->addItem(lookupText(key));
    return box;
}

// The range also limits values set from code: setValue brings a number outside it to the nearer
// end.
QSpinBox* spinOf(int min, int max)
{
    auto* box = new QSpinBox;
    box->setRange(min, max);
    return box;
}

}  // namespace

KvTriggerOptionDlg::KvTriggerOptionDlg(QWidget* parent) : QDialog(parent)
{
    bindTitle(this, "ids_ioctrl");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);

    tabs = new QTabWidget(this);
    sequencePage = new QWidget;
    modeGroup = new QButtonGroup(this);
    modeGroup->setExclusive(true);
    const char* modeKeys[] = {"IDD_AUTO.sv", "IDD_AUTO.sw", "IDD_AUTO.sd"};
    QRadioButton* radios[3];
    for (int i = 0; i < 3; ++i) {
        radios[i] = new QRadioButton(lookupText(modeKeys[i]));
        // The button's id is the mode number, so a click passes the mode straight to
        // setTriggerMode, and button(mode) finds the way back.
        modeGroup->addButton(radios[i], i);
    }
    savePanelWidget = new KvSavePanel(0);
    auto* saveColumn = new QVBoxLayout;
    saveColumn->setSpacing(5);
    saveColumn->addWidget(radios[2]);
    saveColumn->addWidget(savePanelWidget);
    auto* sequenceLayout = new QVBoxLayout(sequencePage);
    sequenceLayout->setSpacing(10);
    sequenceLayout->addWidget(radios[0]);
    sequenceLayout->addWidget(radios[1]);
    sequenceLayout->addLayout(saveColumn);
    // buttonClicked comes from clicks only, not from setChecked, so setTriggerMode can check a
    // button without being called again through this connection.
    connect(modeGroup, qOverload<int>(&QButtonGroup::buttonClicked), this, &KvTriggerOptionDlg::onTriggerModeClicked);
    tabs->addTab(sequencePage, lookupText("ids_seqopt"));

    ioPage = buildIoPage();
    tabs->addTab(ioPage, lookupText("ids_ioctrl"));

    auto* cancel = new QPushButton(lookupText("ids_cancel"));
    auto* ok = new QPushButton(lookupText("ids_ok"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    connect(ok, &QPushButton::released, this, &KvTriggerOptionDlg::onAccept);
    connect(cancel, &QPushButton::released, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(buttons);
    // Needs the mode group and the save panel to exist. It checks the first button and disables
    // the save panel.
    setTriggerMode(0);
    setFixedSize(sizeHint());
}

// Builds the controls, lays them out, sets the starting state and connects the handlers last. The
// controls start without a parent; adding them to the grid of the page makes them its children,
// which also ties their lifetime to it.
QWidget* KvTriggerOptionDlg::buildIoPage()
{
    auto* page = new QWidget;
    lineBox = comboOf({"ids_ioctrlii", "ids_ioctrlio", "ids_ioctrlg0"});
    gpioModeBox = comboOf({"ids_ioctrlip", "ids_ioctrlop"});
    inputActivationBox = comboOf({"ids_ioctrlpo", "ids_ioctrlne"});
    outputInverterBox = comboOf({"ids_no", "ids_yes"});
    outputModeBox = comboOf({"ids_ioctrlft", "ids_ioctrlea", "ids_ioctrlsb", "ids_ioctrluo"});
    strobeDelayModeBox = comboOf({"ids_ioctrlpd", "ids_ioctrldl"});
    counterSourceBox = comboOf({"ids_ioctrlii", "ids_ioctrlg0", "ids_ioctrlg1"});
    pulseSourceBox = comboOf({"ids_ioctrlii", "ids_ioctrlg0", "ids_ioctrlg1"});
    debouncerBox = spinOf(0, 20000);
    triggerDelayBox = spinOf(0, 15000000);
    strobeDelayBox = spinOf(0, 15000000);
    strobeDurationBox = spinOf(0, 15000000);
    userValueBox = spinOf(0, 99);
    counterValueBox = spinOf(1, 1023);
    formatLabel = new QLabel(lookupText("ids_ioctrloc"));
    resetButton = new QPushButton(lookupText("ids_reset"));

    auto* grid = new QGridLayout(page);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(15);
    grid->setContentsMargins(10, 10, 10, 10);
    const QString us = lookupText("ids_us");
    // A label and its control on one side of a row; a spin box takes two columns and its
    // range label the two after it.
    auto place = [grid](int row, bool right, const QString& label, QWidget* control, const QString& range = QString(),
                        bool spin = false) {
        // Each half of the grid is seven columns wide: the left takes 0 to 6, the right 7 to 13.
        // The label fills three, and the control the other four, or two with two more for the
        // range text. That is why the separating line spans 14.
        const int c = right ? 7 : 0;
        grid->addWidget(new QLabel(label), row, c, 1, 3);
        if (spin) {
            grid->addWidget(control, row, c + 3, 1, 2);
            grid->addWidget(new QLabel(range), row, c + 5, 1, 2);
        } else {
            grid->addWidget(control, row, c + 3, 1, 4);
        }
    };
    place(0, false, lookupText("IDD_IOCONTROL.ls"), lineBox);
    place(0, true, lookupText("IDD_IOCONTROL.om"), outputModeBox);
    place(1, false, lookupText("IDD_IOCONTROL.gm"), gpioModeBox);
    place(1, true, lookupText("IDD_IOCONTROL.td"), triggerDelayBox, QStringLiteral("[0,15000000]") + us, true);
    place(2, false, lookupText("ids_format"), formatLabel);
    place(2, true, lookupText("IDD_IOCONTROL.sdt"), strobeDelayModeBox);
    place(3, false, lookupText("IDD_IOCONTROL.dt"), debouncerBox, QStringLiteral("[0,20000]") + us, true);
    place(3, true, lookupText("IDD_IOCONTROL.sdm"), strobeDelayBox, QStringLiteral("[0,15000000]") + us, true);
    place(4, false, lookupText("IDD_IOCONTROL.ia"), inputActivationBox);
    place(4, true, lookupText("IDD_IOCONTROL.sd"), strobeDurationBox, QStringLiteral("[0,15000000]") + us, true);
    place(5, false, lookupText("IDD_IOCONTROL.oi"), outputInverterBox);
    place(5, true, lookupText("IDD_IOCONTROL.uv"), userValueBox, QString(), true);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    grid->addWidget(line, 6, 0, 1, 14);
    place(7, false, lookupText("IDD_IOCONTROL.cs"), counterSourceBox);
    place(7, true, lookupText("IDD_IOCONTROL.ps"), pulseSourceBox);
    place(8, false, lookupText("IDD_IOCONTROL.cv"), counterValueBox, QStringLiteral("[1,1023]"), true);
    place(8, true, lookupText("IDD_IOCONTROL.cr"), resetButton);

    counterValueBox->setValue(1);
    debouncerBox->setValue(ioSettings.debouncerIso);
    for (QWidget* w : std::initializer_list<QWidget*>{gpioModeBox, outputInverterBox, outputModeBox, strobeDelayModeBox,
                                                      strobeDelayBox, strobeDurationBox, userValueBox})
        w->setEnabled(false);
    // Connected only after the combos are filled, because the first item added to an empty combo
    // changes its current index and would call a handler on an unfinished page.
    connect(lineBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &KvTriggerOptionDlg::onLsComboIndexChanged);
    connect(gpioModeBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &KvTriggerOptionDlg::onGmComboIndexChanged);
    connect(outputModeBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &KvTriggerOptionDlg::onOmComboIndexChanged);
    connect(resetButton, &QPushButton::clicked, this, &KvTriggerOptionDlg::counterReset);
    return page;
}

// Serves both the caller and the user's click. A mode without a button is still stored, but the
// checked button stays as it was.
void KvTriggerOptionDlg::setTriggerMode(int mode)
{
    triggerMode = mode;
    if (QAbstractButton* b = modeGroup->button(mode))
        b->setChecked(true);
    savePanelWidget->setEnabled(mode == 2);
}

void KvTriggerOptionDlg::onTriggerModeClicked(int index) { setTriggerMode(index); }

void KvTriggerOptionDlg::setRules(const SaveRules& rules) { savePanelWidget->setRules(rules); }
SaveRules KvTriggerOptionDlg::rules() const { return savePanelWidget->rules(); }

void KvTriggerOptionDlg::setIoSettings(const IoCtrlSettings& s)
{
    ioSettings = s;
    // The debouncer of the line the combo still shows: the other line's value shown here would
    // be stored into this line's on OK.
    const int line = lineBox->currentIndex();
    debouncerBox->setValue(line == 2 ? s.debouncerG0 : line == 1 ? 0 : s.debouncerIso);
    triggerDelayBox->setValue(s.triggerDelay);
    strobeDelayBox->setValue(s.strobeDelayTime);
    strobeDurationBox->setValue(s.strobeDuration);
    userValueBox->setValue(s.userValue);
    counterValueBox->setValue(s.counterValue);
}

void KvTriggerOptionDlg::setIoPageVisible(bool visible)
{
    // Acts only on a change, so repeated calls neither add nor remove the tab twice. removeTab
    // does not delete the page, so setIoSettings and onAccept can go on using its controls while
    // it is hidden.
    if (visible != ioPageShown) {
        if (visible)
            tabs->addTab(ioPage, lookupText("ids_ioctrl"));
        else
            tabs->removeTab(tabs->indexOf(ioPage));
    }
    ioPageShown = visible;
}

void KvTriggerOptionDlg::onGmComboIndexChanged(int d)
{
    if (d == 0 || d == 1) {
        const bool input = d == 0;
        for (QWidget* w : std::initializer_list<QWidget*>{debouncerBox, inputActivationBox, triggerDelayBox})
            w->setEnabled(input);
        outputInverterBox->setEnabled(!input);
        outputModeBox->setEnabled(!input);
    }
    // The strobe and user value controls are all switched off first; for an output, the handler of
    // the output mode then switches on those its mode needs.
    for (QWidget* w : std::initializer_list<QWidget*>{strobeDelayModeBox, strobeDelayBox, strobeDurationBox, userValueBox})
        w->setEnabled(false);
    if (outputModeBox->isEnabled())
        onOmComboIndexChanged(outputModeBox->currentIndex());
}

// Mode 2 enables the three strobe controls and mode 3 the user value; modes 0 and 1 enable
// neither. An index outside 0 to 3, such as -1 for an empty choice, changes nothing.
void KvTriggerOptionDlg::onOmComboIndexChanged(int m)
{
    if (m < 0 || m > 3)
        return;
    const bool strobe = m == 2;
    strobeDelayModeBox->setEnabled(strobe);
    strobeDelayBox->setEnabled(strobe);
    strobeDurationBox->setEnabled(strobe);
    userValueBox->setEnabled(m == 3);
}

void KvTriggerOptionDlg::onLsComboIndexChanged(int l)
{
    if (l == 0 || l == 1) {
        gpioModeBox->setEnabled(false);
        onGmComboIndexChanged(l);
        formatLabel->setText(lookupText("ids_ioctrloc"));
        outputInverterBox->setCurrentIndex(0);
        // The box is refilled from the record, not from what was typed for the line shown before;
        // this class updates the record only in setIoSettings and onAccept.
        debouncerBox->setValue(l == 0 ? ioSettings.debouncerIso : 0);
    } else if (l == 2) {
        for (QWidget* w : std::initializer_list<QWidget*>{gpioModeBox, debouncerBox, inputActivationBox, triggerDelayBox})
            w->setEnabled(true);
        for (QWidget* w : std::initializer_list<QWidget*>{outputInverterBox, outputModeBox, strobeDelayModeBox,
                                                          strobeDelayBox, strobeDurationBox, userValueBox})
            w->setEnabled(false);
        formatLabel->setText(QStringLiteral("TTL"));
        outputInverterBox->setCurrentIndex(1);
        debouncerBox->setValue(ioSettings.debouncerG0);
    }
}

// Copies the controls into the record, disabled ones too, before accept() closes the dialog, so a
// caller waiting for the result finds the record complete. Cancel goes to reject() and leaves the
// record as it was. The trigger mode is not part of it: triggerMode already changes on the click.
// The save rules are read separately through rules().
void KvTriggerOptionDlg::onAccept()
{
    IoCtrlSettings& s = ioSettings;
    s.line = lineBox->currentIndex();
    s.gpioMode = gpioModeBox->currentIndex();
    s.outputInverter = outputInverterBox->currentIndex();
    s.inputActivation = inputActivationBox->currentIndex();
    (s.line == 2 ? s.debouncerG0 : s.debouncerIso) = debouncerBox->value();
    s.triggerDelay = triggerDelayBox->value();
    s.outputMode = outputModeBox->currentIndex();
    s.strobeDelayMode = strobeDelayModeBox->currentIndex();
    s.strobeDelayTime = strobeDelayBox->value();
    s.strobeDuration = strobeDurationBox->value();
    s.userValue = userValueBox->value();
    s.counterSource = counterSourceBox->currentIndex();
    s.counterValue = counterValueBox->value();
    s.pulseSource = pulseSourceBox->currentIndex();
    accept();
}
