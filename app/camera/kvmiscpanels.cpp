// The dark-field, sharpening, cooling and conversion-gain panels.
#include "app/camera/kvmiscpanels.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/common/translation.h"

namespace {


// The widgets in these panels are created without a parent. Setting the layout on the box makes
// the box their parent, so they are deleted together with it. The box itself has no parent yet;
// the caller stores it in content.
QGroupBox* boxOf(QLayout* layout)
{
    auto* box = new QGroupBox;
    box->setLayout(layout);
    return box;
}

}  // namespace

// ---- KvDfcPanel ----

KvDfcPanel::KvDfcPanel(QWidget* owner) : KvPanel(nullptr), owner(owner) { init(); }

void KvDfcPanel::initTitle() { makeTitleBar(":/images/dfc.png", "ids_dfc", owner); }

// Builds the controls and wires them to the panel's signals. The panel keeps no dark-field state
// of its own: a listener reacts to the signals and answers through the setters below.
void KvDfcPanel::initContent()
{
    captureButton = new QPushButton(lookupText("ids_capture"));
    applyBox = new QCheckBox(lookupText("ids_en"));
    // The switch starts disabled and stays so until setApplyEnabled(true), so correction cannot be
    // switched on by hand before a listener allows it.
    applyBox->setEnabled(false);
    countBox = new QSpinBox;
    countBox->setRange(1, 99);
    countBox->setValue(10);
    statusLabel = new QLabel;
    auto* count = new QHBoxLayout;
    count->addWidget(new QLabel(lookupText("ids_qu")));
    count->addWidget(countBox);
    auto* grid = new QGridLayout;
    grid->addWidget(applyBox, 0, 0, 1, 7, Qt::AlignLeft);
    grid->addWidget(statusLabel, 0, 7, Qt::AlignRight);
    grid->addWidget(captureButton, 1, 0, 1, 4, Qt::AlignLeft);
    grid->addLayout(count, 1, 5, 1, 4, Qt::AlignRight);
    auto* tip = new QLabel(lookupText("IDD_CAMERADFC.tip"));
    tip->setWordWrap(true);
    auto* column = new QVBoxLayout;
    column->addLayout(grid);
    column->addWidget(tip);
    content = boxOf(column);
    // The signal carries no frame count; the receiver asks captureCount() for it.
    connect(captureButton, &QPushButton::clicked, this, [this] { emit clickedDfcCapture(); });
    // stateChanged fires for changes made in code as well as by the user, so setApplyChecked()
    // also ends in dfcStatusChanged when it really changes the box.
    connect(applyBox, &QCheckBox::stateChanged, this, [this] { emit dfcStatusChanged(applyBox->isChecked()); });
}

// Lies within 1 to 99, because the spin box clamps what is typed to its range. It is 10 until the
// user changes it.
int KvDfcPanel::captureCount() const { return countBox->value(); }
void KvDfcPanel::setCaptureText(const QString& text) { captureButton->setText(text); }
void KvDfcPanel::setStatusText(const QString& text) { statusLabel->setText(text); }
void KvDfcPanel::setApplyEnabled(bool on) { applyBox->setEnabled(on); }
void KvDfcPanel::setApplyChecked(bool on) { applyBox->setChecked(on); }

// ---- KvMiscPanel ----

KvMiscPanel::KvMiscPanel(QWidget* owner) : KvPanel(nullptr), owner(owner) { init(); }

void KvMiscPanel::initTitle() { makeTitleBar(":/images/misc.png", "ids_misc", owner); }

// Each slider has a label that shows its number. Both are driven by the slider's valueChanged, so
// the number follows the slider whichever way it was moved.
void KvMiscPanel::initContent()
{
    sharpnessSlider = newPanelSlider(0, 99, 0);
    denoiseSlider = newPanelSlider(0, 99, 0);
    // valueChanged fires on a change, not at creation, so the starting text of both labels has to
    // be written here.
    sharpnessLabel = new QLabel(QStringLiteral("0"));
    denoiseLabel = new QLabel(QStringLiteral("0"));
    defaultButton = new QPushButton(lookupText("ids_defaults"));
    auto* grid = new QGridLayout;
    addPanelRow(grid, 1, lookupText("ids_srp"), sharpnessLabel, sharpnessSlider);
    addPanelRow(grid, 3, lookupText("ids_den"), denoiseLabel, denoiseSlider);
    auto* column = new QVBoxLayout;
    column->addLayout(grid);
    column->addWidget(defaultButton);
    content = boxOf(column);
    connect(sharpnessSlider, &QSlider::valueChanged, this, [this](int v) {
        emit valueSharpnessChanged(v);
        sharpnessLabel->setText(QString::number(v));
    });
    connect(denoiseSlider, &QSlider::valueChanged, this, [this](int v) {
        emit valueDenoiseChanged(v);
        denoiseLabel->setText(QString::number(v));
    });
    // The button changes no slider itself. It forwards the click, and new values come back through
    // setSharpness() and setDenoise().
    connect(defaultButton, &QPushButton::clicked, this, &KvMiscPanel::clickedMiscDefault);
}

void KvMiscPanel::setSharpnessEnabled(bool on) { sharpnessSlider->setEnabled(on); }
void KvMiscPanel::setDenoiseEnabled(bool on) { denoiseSlider->setEnabled(on); }
void KvMiscPanel::setSharpness(int value, int min, int max) { setPanelSlider(sharpnessSlider, value, min, max); }
void KvMiscPanel::setDenoise(int value, int min, int max) { setPanelSlider(denoiseSlider, value, min, max); }

// ---- KvTecPanel ----

KvTecPanel::KvTecPanel(QWidget* owner) : KvPanel(nullptr), owner(owner) { init(); }

void KvTecPanel::initTitle() { makeTitleBar(":/images/cooling.png", "ids_cool", owner); }

// Lays out two group boxes, cooler and fan, whose controls are coupled in the slots below:
// switching the cooler on drives the fan to its maximum, and fan level 0 switches the cooler off.
void KvTecPanel::initContent()
{
    applyButton = new QPushButton(lookupText("ids_apply"));
    onButton = new QRadioButton(lookupText("IDD_CAMERACOOL.on"));
    offButton = new QRadioButton(lookupText("IDD_CAMERACOOL.off"));
    targetBox = new QSpinBox;
    // A starting range in whole degrees; setTargetTemperature() replaces it once it is given real
    // limits.
    targetBox->setRange(-30, 40);
    targetBox->setValue(0);
    fanSlider = new QSlider(Qt::Horizontal);
    fanSlider->setTickPosition(QSlider::TicksAbove);
    fanSlider->setTickInterval(1);

    auto* tecGrid = new QGridLayout;
    tecGrid->addWidget(onButton, 0, 0, Qt::AlignLeft);
    tecGrid->addWidget(new QLabel(lookupText("ids_ttemp") + QLatin1Char('(') + lookupText("ids_ucelsius") +
                                  QStringLiteral("):")),
                       1, 0, 1, 2, Qt::AlignLeft);
    tecGrid->addWidget(targetBox, 1, 2, Qt::AlignRight);
    tecGrid->addWidget(applyButton, 1, 3, Qt::AlignRight);
    tecGrid->addWidget(offButton, 2, 0, Qt::AlignLeft);
    // Both radio buttons get this box as their parent through the layout. Qt makes radio buttons
    // of one parent exclude each other, so they need no button group.
    auto* tecBox = new QGroupBox(lookupText("ids_tec"));
    tecBox->setLayout(tecGrid);

    auto* fanGrid = new QGridLayout;
    fanGrid->addWidget(new QLabel(lookupText("IDD_CAMERACOOL.off")), 0, 0, Qt::AlignLeft);
    fanGrid->addWidget(new QLabel(lookupText("IDD_CAMERACOOL.h")), 0, 7, Qt::AlignRight);
    fanGrid->addWidget(fanSlider, 1, 0, 1, 8);
    auto* fanBox = new QGroupBox(lookupText("ids_fan"));
    fanBox->setLayout(fanGrid);

    auto* column = new QVBoxLayout;
    column->addWidget(tecBox);
    column->addWidget(fanBox);
    content = boxOf(column);
    // Both buttons lead to the same slot, which reads the buttons instead of the signal's
    // argument, so it does not matter which of the two reported the change.
    connect(onButton, &QRadioButton::toggled, this, &KvTecPanel::onTecStatusChanged);
    connect(offButton, &QRadioButton::toggled, this, &KvTecPanel::onTecStatusChanged);
    // The target temperature goes out on Apply and not on each step of the spin box, so values
    // passed on the way to the wanted one are not sent. The fan slider, by contrast, reports each
    // change at once.
    connect(applyButton, &QPushButton::clicked, this, &KvTecPanel::onTecTempChanged);
    connect(fanSlider, &QSlider::valueChanged, this, &KvTecPanel::onFanSpeedLevelChanged);
}

// Enabling frees just the two radio buttons. The target box and Apply depend on the cooler being
// on as well, so onTecStatusChanged() decides about them; disabling has to shut all four.
void KvTecPanel::setTecEnabled(bool on)
{
    onButton->setEnabled(on);
    offButton->setEnabled(on);
    if (!on) {
        targetBox->setEnabled(false);
        applyButton->setEnabled(false);
    }
}

// Checks the wanted button instead of unchecking the other, since Qt does not let the checked
// button of an exclusive pair be unchecked directly. A real change runs onTecStatusChanged() and
// so emits tecStatusChanged just as a click does.
void KvTecPanel::setTecOn(bool on) { (on ? onButton : offButton)->setChecked(true); }

// Takes tenths of a degree and shows whole ones. The division drops the fraction towards zero: 125
// becomes 12, -125 becomes -12 and -5 becomes 0.
void KvTecPanel::setTargetTemperature(int value, int min, int max)
{
    // Both limits at 0, the defaults, mean that no range was given, and the present one stays. The
    // range is set before the value because the spin box clamps to it: with the old limit of 40, a
    // value of 450 would end at 40 instead of 45.
    if (min != 0 || max != 0)
        targetBox->setRange(min / 10, max / 10);
    targetBox->setValue(value / 10);
}

void KvTecPanel::setFanEnabled(bool on) { fanSlider->setEnabled(on); }

void KvTecPanel::setFanSpeed(int value, int min, int max) { setPanelSlider(fanSlider, value, min, max); }

// Runs after either radio button toggles. While neither is checked, as after construction, it
// disables the target controls and emits nothing.
void KvTecPanel::onTecStatusChanged()
{
    const bool on = onButton->isChecked();
    targetBox->setEnabled(on);
    applyButton->setEnabled(on);
    if (on) {
        emit tecStatusChanged(true, targetBox->value());
        // Moving the slider goes through onFanSpeedLevelChanged(), so the new fan level is sent
        // after the cooler's status. A fan already at its maximum sends nothing more.
        fanSlider->setValue(fanSlider->maximum());
    } else if (offButton->isChecked()) {
        emit tecStatusChanged(false, 0);
    }
}

void KvTecPanel::onTecTempChanged() { emit tecTempChanged(targetBox->value()); }

void KvTecPanel::onFanSpeedLevelChanged(int level)
{
    // Level 0 selects Off first, so when the cooler was running tecStatusChanged(false, 0) goes
    // out before fanSpeedLevelChanged(0). The reverse does not hold: switching the cooler off
    // leaves the fan where it is.
    if (level == 0)
        offButton->setChecked(true);
    emit fanSpeedLevelChanged(level);
}

// ---- KvGainPanel ----

KvGainPanel::KvGainPanel(QWidget* owner) : KvPanel(nullptr), owner(owner) { init(); }

void KvGainPanel::initTitle() { makeTitleBar(":/images/cg.png", "ids_cvtgain", owner); }

void KvGainPanel::initContent()
{
    hcg = new QRadioButton(QStringLiteral("HCG"));
    lcg = new QRadioButton(QStringLiteral("LCG"));
    hdr = new QRadioButton(QStringLiteral("HDR"));
    auto* column = new QVBoxLayout;
    for (QRadioButton* b : {hcg, lcg, hdr}) {
        column->addWidget(b);
        // clicked reports the user's choice and not setChecked(), so setConversionGain() can
        // update the buttons without sending the mode back as a new request.
        connect(b, &QRadioButton::clicked, this, &KvGainPanel::onClickedGain);
    }
    content = boxOf(column);
}

void KvGainPanel::setConversionGain(int maxMode, int mode, bool checked)
{
    // maxMode tells which modes are on offer: 1 gives low and high gain, 2 gives HDR as well. Any
    // other value disables the whole content.
    if (maxMode == 1 || maxMode == 2) {
        lcg->setEnabled(true);
        hcg->setEnabled(true);
        hdr->setEnabled(maxMode == 2);
    } else {
        setContentEnabled(false);
    }
    // A mode outside 0 to 2 has no button to show, so the content is disabled and the checked
    // button stays as it was.
    QRadioButton* chosen = mode == 0 ? lcg : mode == 1 ? hcg : mode == 2 ? hdr : nullptr;
    if (!chosen) {
        setContentEnabled(false);
        return;
    }
    chosen->setChecked(checked);
}

void KvGainPanel::onClickedGain(bool checked)
{
    // The mode is worked out from the buttons, because one slot serves all three and the clicked
    // signal does not say which of them was pressed.
    const int mode = lcg->isChecked() ? 0 : hcg->isChecked() ? 1 : hdr->isChecked() ? 2 : -1;
    emit clickedGain(mode, checked);
}
