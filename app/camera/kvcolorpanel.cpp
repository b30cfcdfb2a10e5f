// The colour-adjustment and power-frequency panels.
#include "app/camera/kvcolorpanel.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/common/translation.h"

namespace {

// One line of the panel's table: the caption key, the slider's first range and value, and the
// signal that reports its moves. Holding the signal as a member pointer lets initContent wire the
// sliders in one loop.
struct ColorRow {
    const char* caption;
    int min, max, value;
    void (KvColorPanel::*signal)(int);
};
// Indexed by KvColorPanel::Control, so the rows must stay in the order of that enum: row 4 is
// Gamma, 20 to 180 starting at 100. With two rows swapped, setGamma would move a slider under
// another caption.
const ColorRow kColorRows[KvColorPanel::ControlCount] = {
    {"ids_hue", -180, 180, 0, &KvColorPanel::valueHueChanged},
    {"ids_sat", 0, 255, 128, &KvColorPanel::valueSatChanged},
    {"ids_bri", -64, 64, 0, &KvColorPanel::valueBriChanged},
    {"ids_con", -100, 100, 0, &KvColorPanel::valueConChanged},
    {"ids_gamma", 20, 180, 100, &KvColorPanel::valueGamChanged},
};

}  // namespace

KvColorPanel::KvColorPanel(QWidget* owner) : KvPanel(nullptr), owner(owner) { init(); }

void KvColorPanel::initTitle() { makeTitleBar(":/images/color.png", "ids_coloradjust", owner); }

void KvColorPanel::initContent()
{
    defaultButton = new QPushButton(lookupText("ids_defaults"));
    connect(defaultButton, &QPushButton::clicked, this, &KvColorPanel::clickedColorDft);
    auto* grid = new QGridLayout;
    for (int i = 0; i < ControlCount; ++i) {
        const ColorRow& r = kColorRows[i];
        QSlider* slider = newPanelSlider(r.min, r.max, r.value);
        QLabel* value = new QLabel(QString::number(r.value));
        sliders[i] = slider;
        values[i] = value;
        // The row numbers run 1, 3, 5, 7, 9, so neighbouring controls stand two grid rows apart.
        addPanelRow(grid, 1 + 2 * i, lookupText(r.caption), value, slider);
        connect(slider, &QSlider::sliderPressed, this, &KvColorPanel::sliderPressed);
        connect(slider, &QSlider::sliderReleased, this, &KvColorPanel::sliderReleased);
        const auto signal = r.signal;
        // The slider is the sender and the panel only passes the value on. A QSignalBlocker on the
        // panel, as in KvCtrlPanel::initPanels, therefore silences the panel's signal while the
        // label still follows the slider.
        connect(slider, &QSlider::valueChanged, this, [this, signal, value](int v) {
            emit(this->*signal)(v);
            value->setText(QString::number(v));
        });
    }
    auto* column = new QVBoxLayout;
    column->addLayout(grid);
    column->addWidget(defaultButton);
    content = new QGroupBox;
    content->setLayout(column);
}

// Numbers outside 0 to 4 are ignored; ControlCount itself is already outside.
void KvColorPanel::setControlEnabled(int control, bool on)
{
    if (control >= 0 && control < ControlCount)
        sliders[control]->setEnabled(on);
}

void KvColorPanel::setControl(int control, int value, int min, int max)
{
    if (control >= 0 && control < ControlCount)
        setPanelSlider(sliders[control], value, min, max);
}

// ---- KvPowerPanel ----

KvPowerPanel::KvPowerPanel(QWidget* owner) : KvPanel(nullptr), owner(owner) { init(); }

void KvPowerPanel::initTitle() { makeTitleBar(":/images/light.png", "ids_power", owner); }

void KvPowerPanel::initContent()
{
    ac50 = new QRadioButton(lookupText("IDD_CAMERALS.ac50"));
    ac60 = new QRadioButton(lookupText("IDD_CAMERALS.ac60"));
    dc = new QRadioButton(lookupText("IDD_CAMERALS.dc"));
    auto* note = new QLabel(lookupText("IDD_CAMERALS.desc"));
    note->setWordWrap(true);
    auto* column = new QVBoxLayout;
    for (QRadioButton* r : {ac50, ac60, dc}) {
        column->addWidget(r);
        connect(r, &QRadioButton::toggled, this, &KvPowerPanel::onClickedLightFrequency);
    }
    column->addWidget(note);
    content = new QGroupBox;
    content->setLayout(column);
}

void KvPowerPanel::setLightFrequency(int code, bool checked)
{
    // The codes do not follow the order of the buttons: 0 is the 60 Hz button and 1 the 50 Hz one.
    // An unknown code leaves the choice as it is.
    QRadioButton* b = code == 0 ? ac60 : code == 1 ? ac50 : code == 2 ? dc : nullptr;
    if (b)
        b->setChecked(checked);
}

// Going from 50 to 60 Hz toggles two buttons, so this slot runs twice. The call for the button
// going off is dropped, which leaves one pair of signals for each change.
void KvPowerPanel::onClickedLightFrequency(bool checked)
{
    if (!checked)
        return;
    int code = -1;
    // In milliseconds: one microsecond, the step that direct current keeps because such light has
    // no flicker to match.
    float step = 0.001f;
    if (ac50->isChecked()) {
        code = 1;
        // Mains light flickers at twice the line frequency: 1/100 s at 50 Hz is 10 ms, and 1/120 s
        // at 60 Hz is 8.333 ms.
        step = 10.0f;
    } else if (ac60->isChecked()) {
        code = 0;
        step = 8.333333f;
    } else if (dc->isChecked()) {
        code = 2;
    }
    emit clickedLightFrequency(code, checked);
    emit expTimeStepChanged(step);
}
