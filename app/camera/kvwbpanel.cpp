// The four white-balance panel designs: their widgets, enabling rules, mode choices and the
// value signals that their sliders raise.
#include "app/camera/kvwbpanel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/common/translation.h"

namespace {

// The base-class setters arrive here with null for a control that the design never created, such
// as the tint slider of KvAWBPanel.
void enable(QWidget* w, bool on)
{
    if (w)
        w->setEnabled(on);
}

// An answer of 0 does not prove that the slider is missing, since 0 is also a valid position of a
// gain slider (-127 to 127).
int valueOf(const QSlider* s) { return s ? s->value() : 0; }

void setText(QLabel* label, int v)
{
    if (label)
        label->setText(QString::number(v));
}

}  // namespace

// Does not call init(): each design calls it in its own constructor, because a virtual call made
// while the base is being constructed would not reach the design's initContent().
KvWBPanel::KvWBPanel(QWidget* owner) : KvPanel(nullptr), owner(owner) {}

void KvWBPanel::initTitle() { makeTitleBar(":/images/wb.png", "ids_whitebalance", owner); }

// The initial text must match the initial value (as "6503" and 6503 do), because the slider gets
// its value before valueChanged is connected and the label is not refreshed for it.
QSlider* KvWBPanel::addSliderRow(QGridLayout* grid, int row, const char* captionKey, const QString& text, int min,
                                 int max, int value, QLabel** label, void (KvWBPanel::*signal)(int))
{
    *label = new QLabel(text);
    QSlider* slider = newPanelSlider(min, max, value);
    addPanelRow(grid, row, lookupText(captionKey), *label, slider);
    connect(slider, &QSlider::sliderPressed, this, &KvWBPanel::sliderPressed);
    connect(slider, &QSlider::sliderReleased, this, &KvWBPanel::sliderReleased);
    // The lambda captures the label itself, so it does not depend on what the caller's pointer
    // holds later.
    QLabel* shown = *label;
    connect(slider, &QSlider::valueChanged, this, [this, signal, shown](int v) {
        // The signal goes out before the label is written, so text that a directly connected slot
        // puts into this label is replaced by the plain slider value.
        emit(this->*signal)(v);
        setText(shown, v);
    });
    return slider;
}

// Each gain takes two grid rows, caption and slider. From row 1 with green, red starts at 1, green
// at 3 and blue at 5; from row 3 without green, red starts at 3 and blue at 5. Without green,
// greenSlider and greenLabel stay null.
void KvWBPanel::makeGainRows(QGridLayout* grid, int firstRow, bool withGreen)
{
    redSlider = addSliderRow(grid, firstRow, "ids_red", QStringLiteral("-101"), -127, 127, -101, &redLabel,
                             &KvWBPanel::valueWBRChanged);
    int row = firstRow + 2;
    if (withGreen) {
        greenSlider = addSliderRow(grid, row, "ids_green", QStringLiteral("-112"), -127, 127, -112, &greenLabel,
                                   &KvWBPanel::valueWBGChanged);
        row += 2;
    }
    blueSlider = addSliderRow(grid, row, "ids_blue", QStringLiteral("-95"), -127, 127, -95, &blueLabel,
                              &KvWBPanel::valueWBBChanged);
}

QPushButton* KvWBPanel::newOnceButton()
{
    onceButton = new QPushButton(lookupText("ids_whitebalance"));
    connect(onceButton, &QPushButton::clicked, this, &KvWBPanel::clickedWB);
    return onceButton;
}

QPushButton* KvWBPanel::newDefaultButton()
{
    defaultButton = new QPushButton(lookupText("ids_defaults"));
    connect(defaultButton, &QPushButton::clicked, this, &KvWBPanel::clickedWBDft);
    return defaultButton;
}

// Must run after the grid and buttons are filled: the widgets were created without a parent, and
// setLayout() makes the content box the parent of everything placed in the nested layouts.
void KvWBPanel::finishContent(QGridLayout* grid, QHBoxLayout* buttons, QLabel* note)
{
    grid->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout;
    column->addLayout(grid);
    column->addLayout(buttons);
    if (note) {
        note->setWordWrap(true);
        column->addWidget(note);
    }
    content = new QGroupBox;
    content->setLayout(column);
}

void KvWBPanel::setTempEnabled(bool on) { enable(tempSlider, on); }
void KvWBPanel::setTintEnabled(bool on) { enable(tintSlider, on); }
void KvWBPanel::setRedEnabled(bool on) { enable(redSlider, on); }
void KvWBPanel::setGreenEnabled(bool on) { enable(greenSlider, on); }
void KvWBPanel::setBlueEnabled(bool on) { enable(blueSlider, on); }

void KvWBPanel::setModeEnabled(bool on)
{
    enable(manualRadio, on);
    enable(wholeRadio, on);
    enable(roiRadio, on);
}

void KvWBPanel::setTemp(int value, int min, int max) { setPanelSlider(tempSlider, value, min, max); }
void KvWBPanel::setTint(int value, int min, int max) { setPanelSlider(tintSlider, value, min, max); }
void KvWBPanel::setRed(int value, int min, int max) { setPanelSlider(redSlider, value, min, max); }
void KvWBPanel::setGreen(int value, int min, int max) { setPanelSlider(greenSlider, value, min, max); }
void KvWBPanel::setBlue(int value, int min, int max) { setPanelSlider(blueSlider, value, min, max); }

int KvWBPanel::tempValue() const { return valueOf(tempSlider); }
int KvWBPanel::tintValue() const { return valueOf(tintSlider); }
int KvWBPanel::redValue() const { return valueOf(redSlider); }
int KvWBPanel::greenValue() const { return valueOf(greenSlider); }
int KvWBPanel::blueValue() const { return valueOf(blueSlider); }
void KvWBPanel::setTempText(int v) { setText(tempLabel, v); }
void KvWBPanel::setTintText(int v) { setText(tintLabel, v); }
void KvWBPanel::setRedText(int v) { setText(redLabel, v); }
void KvWBPanel::setGreenText(int v) { setText(greenLabel, v); }
void KvWBPanel::setBlueText(int v) { setText(blueLabel, v); }

// ---- KvAWBPanel ----

KvAWBPanel::KvAWBPanel(QWidget* owner) : KvWBPanel(owner) { init(); }

void KvAWBPanel::initContent()
{
    auto* grid = new QGridLayout;
    autoBox = new QCheckBox(lookupText("ids_auto"));
    // The box stays disabled until setAutoWBEnabled(true) is called.
    autoBox->setEnabled(false);
    grid->addWidget(autoBox, 0, 0, 1, 8);
    connect(autoBox, &QCheckBox::stateChanged, this, &KvAWBPanel::onStateChangedAWB);
    tempSlider = addSliderRow(grid, 1, "IDD_CAMERAWB.tem", QStringLiteral("6503"), 2000, 15000, 6503, &tempLabel,
                              &KvWBPanel::valueWBTempChanged);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(newDefaultButton());
    finishContent(grid, buttons);
}

void KvAWBPanel::setAutoWBEnabled(bool on) { autoBox->setEnabled(on); }

void KvAWBPanel::setButtonsEnabled(bool on) { defaultButton->setEnabled(on); }

// A real change of the box raises stateAutoWBChanged even when it comes from code, and does so
// before the slider is switched. Calling this again with the same state from a slot of that signal
// does not loop, since an unchanged box emits nothing. The tint call has no effect here because
// this design has no tint slider.
void KvAWBPanel::setAutoWB(int on)
{
    autoBox->setChecked(on != 0);
    setTempEnabled(on == 0);
    setTintEnabled(on == 0);
}

bool KvAWBPanel::isAutoWB() const { return autoBox->isChecked(); }

// Qt reports a checked box as 2, which becomes 1 here; unchecked stays 0.
void KvAWBPanel::onStateChangedAWB(int state) { emit stateAutoWBChanged(state != 0 ? 1 : 0); }

// ---- KvTWBPanel ----

KvTWBPanel::KvTWBPanel(QWidget* owner) : KvWBPanel(owner) { init(); }

void KvTWBPanel::initContent()
{
    auto* grid = new QGridLayout;
    tempSlider = addSliderRow(grid, 1, "IDD_CAMERAWB.tem", QStringLiteral("6503"), 2000, 15000, 6503, &tempLabel,
                              &KvWBPanel::valueWBTempChanged);
    tintSlider = addSliderRow(grid, 3, "IDD_CAMERAWB.tint", QStringLiteral("1000"), 200, 2500, 1000, &tintLabel,
                              &KvWBPanel::valueWBTintChanged);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(newOnceButton());
    buttons->addWidget(newDefaultButton());
    finishContent(grid, buttons, new QLabel(lookupText("IDD_CAMERAWB.com")));
}

void KvTWBPanel::setButtonsEnabled(bool on)
{
    onceButton->setEnabled(on);
    defaultButton->setEnabled(on);
}

// ---- KvRGBWBPanel ----

KvRGBWBPanel::KvRGBWBPanel(QWidget* owner, int variant) : KvWBPanel(owner), variant(variant) { init(); }

void KvRGBWBPanel::initContent()
{
    wholeRadio = new QRadioButton(lookupText("IDD_CAMERAWB.gl"));
    manualRadio = new QRadioButton(lookupText("IDD_CAMERAWB.m"));
    roiRadio = new QRadioButton(lookupText("IDD_CAMERAWB.roi"));
    modeGroup = new QButtonGroup(this);
    modeGroup->setExclusive(true);
    // These ids are not the mode codes: id 0 is the whole image and id 1 is manual.
    // onRadioClickedWB() translates them.
    modeGroup->addButton(wholeRadio, 0);
    modeGroup->addButton(manualRadio, 1);
    modeGroup->addButton(roiRadio, 2);
    // Only clicked is connected, and setChecked() does not raise it, so this starting choice emits
    // no wbMode.
    wholeRadio->setChecked(true);
    for (QRadioButton* r : {wholeRadio, manualRadio, roiRadio})
        connect(r, &QRadioButton::clicked, this, &KvRGBWBPanel::onRadioClickedWB);

    auto* grid = new QGridLayout;
    if (variant == 0) {
        makeGainRows(grid, 1, true);
    } else {
        // The window mode and the green gain are not offered by this variant.
        grid->addWidget(wholeRadio, 1, 0, 1, 8);
        grid->addWidget(manualRadio, 2, 0, 1, 8);
        makeGainRows(grid, 3, false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(newOnceButton());
    buttons->addWidget(newDefaultButton());
    finishContent(grid, buttons);
    // Choices that are not placed stay owned by the panel and out of sight.
    for (QRadioButton* r : {wholeRadio, manualRadio, roiRadio})
        if (!r->parent()) {
            // Must follow finishContent(), which gives the placed choices their parent; earlier,
            // all three would count as unplaced. That leaves all three for variant 0 and roiRadio
            // for variant 1. The explicit hide() keeps them out of sight when the content box is
            // shown, yet they can still be checked from code.
            r->setParent(content);
            r->hide();
        }
}

void KvRGBWBPanel::setButtonsEnabled(bool on)
{
    defaultButton->setEnabled(on);
    setOnceEnabled(on);
}

void KvRGBWBPanel::setOnceEnabled(bool on) { onceButton->setEnabled(on && (variant == 0 || roiRadio->isChecked())); }

void KvRGBWBPanel::setDefaultEnabled(bool on) { defaultButton->setEnabled(on); }

// In variant 1 a gain can be enabled only while manual is checked; variant 0 follows the argument
// alone. The choice is read at the moment of the call, so set the mode first and call this again
// after it changes.
void KvRGBWBPanel::setRedEnabled(bool on) { redSlider->setEnabled(on && (variant == 0 || manualRadio->isChecked())); }

void KvRGBWBPanel::setGreenEnabled(bool on)
{
    // Variant 1 has no green slider, while red and blue exist in both variants and need no check.
    if (greenSlider)
        greenSlider->setEnabled(on && (variant == 0 || manualRadio->isChecked()));
}

void KvRGBWBPanel::setBlueEnabled(bool on)
{
    blueSlider->setEnabled(on && (variant == 0 || manualRadio->isChecked()));
}

bool KvRGBWBPanel::isManualWB() const { return manualRadio->isChecked(); }

// Moves only the choice: wbMode is not emitted and the sliders and buttons keep their state. An
// unknown mode leaves the current choice in place.
void KvRGBWBPanel::setWBModeRadio(int mode)
{
    switch (mode) {
    case 0: manualRadio->setChecked(true); break;
    case 1: wholeRadio->setChecked(true); break;
    case 2: roiRadio->setChecked(true); break;
    default: break;
    }
}

void KvRGBWBPanel::onRadioClickedWB()
{
    // Translates the button id to the mode code: id 0 (whole image) gives 1, id 1 (manual) gives
    // 0, and id 2 (window) stays 2.
    const int id = modeGroup->checkedId();
    emit wbMode(id == 1 ? 0 : id == 2 ? 2 : 1);
}

// ---- KvROIWBPanel ----

KvROIWBPanel::KvROIWBPanel(QWidget* owner) : KvWBPanel(owner) { init(); }

// No choice is checked here, so until setAutoWB() or a click selects one, both isManualWB() and
// isRoiWB() answer false. There is no button group: the choices exclude each other because they
// end up under the same parent.
void KvROIWBPanel::initContent()
{
    wholeRadio = new QRadioButton(lookupText("ids_glauto"));
    manualRadio = new QRadioButton(lookupText("ids_mau"));
    roiRadio = new QRadioButton(lookupText("ids_roi"));
    auto* column = new QVBoxLayout;
    for (QRadioButton* r : {wholeRadio, manualRadio, roiRadio}) {
        column->addWidget(r, 0, Qt::AlignLeft);
        connect(r, &QRadioButton::clicked, this, &KvROIWBPanel::onWBRadioClicked);
    }
    auto* grid = new QGridLayout;
    makeGainRows(grid, 0, true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(newDefaultButton());
    finishContent(grid, buttons);
    // The cast relies on finishContent() having installed a QVBoxLayout. Inserting at index 0 puts
    // the choices above the gains and makes the content box their parent.
    static_cast<QVBoxLayout*>(content->layout())->insertLayout(0, column);
}

void KvROIWBPanel::setDefaultEnabled(bool on) { defaultButton->setEnabled(on); }

// Any code other than 0 and 2 selects the whole image. Qt ignores unchecking the current choice of
// an exclusive set, so going from manual to mode 1, the first call changes nothing and the second
// checks wholeRadio, which releases manualRadio.
void KvROIWBPanel::setAutoWB(int mode)
{
    manualRadio->setChecked(mode == 0);
    wholeRadio->setChecked(mode != 0 && mode != 2);
    roiRadio->setChecked(mode == 2);
    for (QSlider* s : {redSlider, greenSlider, blueSlider})
        s->setEnabled(mode == 0);
}

bool KvROIWBPanel::isManualWB() const { return manualRadio->isChecked(); }

bool KvROIWBPanel::isRoiWB() const { return roiRadio->isChecked(); }

void KvROIWBPanel::onWBRadioClicked()
{
    // sender() is valid only while a signal is being handled; called directly, this slot would
    // fall through to manual.
    const QObject* clicked = sender();
    const int mode = clicked == wholeRadio ? 1 : clicked == roiRadio ? 2 : 0;
    // Applied before the signal, so that slots already see the new choice and slider state. It
    // does not re-enter this slot, because setChecked() raises no clicked.
    setAutoWB(mode);
    emit stateAutoWBChanged(mode);
}
