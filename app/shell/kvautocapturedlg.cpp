// The time-lapse dialog: a save panel for the image rule, the pace and the frame count.
#include "app/shell/kvautocapturedlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/shell/saverules.h"
#include "app/common/translation.h"

// The two getters take their answer from whether the spin boxes are enabled, so the enabled state
// is part of the result, not just looks. Code that disables a box for another reason also changes
// the pace or the count.
KvAutoCaptureDlg::KvAutoCaptureDlg(QWidget* parent) : QDialog(parent)
{
    bindTitle(this, "IDD_AUTO.tl");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);

    auto* saveBox = new QGroupBox(this);
    panel = new KvSavePanel(0, saveBox);
    auto* saveLayout = new QVBoxLayout(saveBox);
    saveLayout->addWidget(panel);

    auto* modeBox = new QGroupBox(lookupText("IDD_AUTO.cm"), this);
    everyFrameRadio = new QRadioButton(lookupText("IDD_AUTO.ef"), modeBox);
    timedRadio = new QRadioButton(lookupText("IDD_AUTO.time"), modeBox);
    // Both checks are set before the signals are connected, so no slot runs here. The boxes start
    // enabled, which matches: an untouched dialog reports 5 seconds and 10 frames.
    timedRadio->setChecked(true);
    intervalBox = new QSpinBox(modeBox);
    intervalBox->setRange(1, 3600);
    intervalBox->setValue(5);
    limitCheck = new QCheckBox(lookupText("IDD_AUTO.tt"), modeBox);
    limitCheck->setChecked(true);
    countBox = new QSpinBox(modeBox);
    countBox->setRange(1, 9999);
    countBox->setValue(10);
    auto* grid = new QGridLayout(modeBox);
    grid->addWidget(everyFrameRadio, 0, 0);
    grid->addWidget(timedRadio, 1, 0);
    grid->addWidget(intervalBox, 1, 1);
    grid->addWidget(limitCheck, 2, 0);
    grid->addWidget(countBox, 2, 1);

    auto* cancel = new QPushButton(lookupText("ids_cancel"), this);
    auto* ok = new QPushButton(lookupText("ids_ok"), this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(saveBox);
    layout->addWidget(modeBox);
    layout->addLayout(buttons);

    // Switching the pace toggles both radio buttons, so this runs twice. It reads the state of
    // timedRadio rather than the signal's argument, which makes the repeat harmless.
    const auto pace = [this] { intervalBox->setEnabled(timedRadio->isChecked()); };
    connect(everyFrameRadio, &QRadioButton::toggled, this, pace);
    connect(timedRadio, &QRadioButton::toggled, this, pace);
    connect(limitCheck, &QCheckBox::toggled, countBox, &QSpinBox::setEnabled);
    connect(ok, &QPushButton::released, this, &QDialog::accept);
    connect(cancel, &QPushButton::released, this, &QDialog::reject);
    setFixedSize(sizeHint());
}

// The box cannot go below 1, so 0 is free to mean every frame: timed with 5 gives 5.0, every frame
// gives 0.0.
double KvAutoCaptureDlg::intervalSeconds() const { return intervalBox->isEnabled() ? intervalBox->value() : 0.0; }

// The same scheme: the range starts at 1, so 0 can only come from the disabled box.
int KvAutoCaptureDlg::frameCount() const { return countBox->isEnabled() ? countBox->value() : 0; }
