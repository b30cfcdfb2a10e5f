// The exposure panels: automatic exposure, target or low-light compensation, exposure time and
// gain, with the texts of time and gain.
#include "app/camera/kvexppanel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/common/translation.h"
#include "app/common/utils.h"

// Does not call init(): while this base is being constructed a virtual call cannot reach the
// derived initContent(), so KvNExpPanel and KvLLExpPanel call init() from their own constructors.
KvExpPanel::KvExpPanel(QWidget* owner) : KvPanel(nullptr), owner(owner) {}

void KvExpPanel::initTitle() { makeTitleBar(":/images/exposure.png", "ids_expandgain", owner); }

// First half of building the content. A derived initContent() calls this, adds its own row to the
// returned grid and must then pass the grid to endContent(), which puts it into the group box;
// until then nothing owns it.
QGridLayout* KvExpPanel::beginContent()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    autoBox = new QCheckBox(lookupText("ids_autoe"));
    grid->addWidget(autoBox, 0, 0, 1, 8, Qt::AlignLeft);
    // Forwards the raw check state, which is 0 or 2 for this box; the controller tests for 2.
    connect(autoBox, &QCheckBox::stateChanged, this, &KvExpPanel::stateAEChanged);
    return grid;
}

// Second half of building the content. Time and gain start at grid rows 4 and 6, which leaves row
// 1 free for the low-light box and row 2 for the target row of the derived panels.
void KvExpPanel::endContent(QGridLayout* grid)
{
    timeButton = new QPushButton(QStringLiteral("10ms"));
    timeButton->setStyleSheet(QStringLiteral(
        "QPushButton{text-align:right;background:transparent;border:none;}QPushButton:hover{border:1px solid lightgray;}"));
    timeSlider = new QSlider(Qt::Horizontal);
    timeSlider->setMaximumHeight(16);
    gainLabel = new QLabel(QStringLiteral("1.00"));
    gainSlider = new QSlider(Qt::Horizontal);
    gainSlider->setMaximumHeight(16);
    addPanelRow(grid, 4, lookupText("ids_expti"), timeButton, timeSlider);
    addPanelRow(grid, 6, lookupText("ids_gain"), gainLabel, gainSlider);

    connect(timeButton, &QPushButton::clicked, this, &KvExpPanel::valueExpTimeEdit);
    connect(timeSlider, &QSlider::sliderPressed, this, &KvExpPanel::sliderPressed);
    connect(timeSlider, &QSlider::sliderReleased, this, &KvExpPanel::sliderReleased);
    // The time slider's release is announced twice, first by the general signal and then by its
    // own, because Qt runs connections in the order they were made. A receiver gets the final
    // position from expTimeSliderValue().
    connect(timeSlider, &QSlider::sliderReleased, this, &KvExpPanel::expTimeSliderReleased);
    connect(timeSlider, &QSlider::valueChanged, this, &KvExpPanel::onValueChangedExpTime);
    connect(gainSlider, &QSlider::sliderPressed, this, &KvExpPanel::sliderPressed);
    connect(gainSlider, &QSlider::sliderReleased, this, &KvExpPanel::sliderReleased);
    connect(gainSlider, &QSlider::valueChanged, this, &KvExpPanel::onValueChangedExpGain);

    defaultButton = new QPushButton(lookupText("ids_defaults"));
    connect(defaultButton, &QPushButton::clicked, this, &KvExpPanel::clickedExpDft);
    auto* column = new QVBoxLayout;
    column->addLayout(grid);
    column->addWidget(defaultButton);
    content = new QGroupBox;
    content->setLayout(column);
}

void KvExpPanel::setExpTimeEnabled(bool on)
{
    timeSlider->setEnabled(on && !autoBox->isChecked());
    // The button follows the state the slider has just got, so the slider has to be set first.
    // expTimeEditable is read here and takes effect with the next call.
    timeButton->setEnabled(timeSlider->isEnabled() && expTimeEditable);
}

void KvExpPanel::setExpGainEnabled(bool on) { gainSlider->setEnabled(on && !autoBox->isChecked()); }

void KvExpPanel::setAutoExposureEnabled(bool on) { autoBox->setEnabled(on); }

void KvExpPanel::setDefaultEnabled(bool on) { defaultButton->setEnabled(on); }

// A changed box also emits stateAEChanged, so a call from the program is reported like a click.
void KvExpPanel::setAutoExposure(bool on)
{
    // The box comes first because the three setters below read it. With on = true, time and gain
    // get false, and the target gets true and finds the box checked.
    autoBox->setChecked(on);
    setExpTimeEnabled(!on);
    setExpGainEnabled(!on);
    setAeTargetEnabled(on);
}

bool KvExpPanel::isAutoExposure() const { return autoBox->isChecked(); }

void KvExpPanel::setExpGain(int value, int min, int max) { setPanelSlider(gainSlider, value, min, max); }

void KvExpPanel::setExpTimeSlider(int position, int min, int max)
{
    // Leaving both limits at 0 keeps the present range.
    if (min != 0 || max != 0)
        timeSlider->setRange(min, max);
    // The tolerance keeps small differences from moving the slider: at 50, a position of 51
    // changes nothing and 52 moves it.
    if (std::abs(position - timeSlider->value()) > 1)
        timeSlider->setValue(position);
}

int KvExpPanel::expTimeSliderValue() const { return timeSlider->value(); }

int KvExpPanel::expGainSliderValue() const { return gainSlider->value(); }

// Below one minute the whole time is folded into milliseconds: 2500000 gives "2500.00ms" and 12500
// gives "12.50ms". From one minute up the rest below a millisecond is not shown.
QString KvExpPanel::expTimeText(qulonglong us)
{
    int h = 0, m = 0, s = 0, ms = 0, u = 0;
    splitMicroseconds(us, h, m, s, ms, u);
    if (h != 0)
        return QString::asprintf("%.2dh%.2dm%.2ds%.2fms", h, m, s, double(ms));
    if (m != 0)
        return QString::asprintf("%.2dm%.2ds%.2fms", m, s, double(ms));
    return QString::asprintf("%.2fms", s * 1000.0 + ms + u / 1000.0);
}

void KvExpPanel::setExpTimeText(qulonglong t)
{
    // Milliseconds of the direct-driver cameras, widened so long times keep their value.
    timeButton->setText(expTimeText(expTimeInMs ? t * 1000ULL : t));
}

void KvExpPanel::onValueChangedExpTime(int value)
{
    // Only the user's drag goes to the camera; the final position arrives with the release.
    if (timeSlider->isSliderDown() && !autoBox->isChecked())
        emit valueExpTimeChanged(value);
}

// The label can be set straight from the slider value, as the slider holds the gain itself; time
// slider positions must first be mapped by the controller. In automatic mode the label still
// follows, but nothing is sent.
void KvExpPanel::onValueChangedExpGain(int value)
{
    if (!autoBox->isChecked())
        emit valueExpGainChanged(value);
    setExpGainText(value);
}

// ---- KvNExpPanel ----

KvNExpPanel::KvNExpPanel(QWidget* owner) : KvExpPanel(owner) { init(); }

void KvNExpPanel::initContent()
{
    QGridLayout* grid = beginContent();
    targetLabel = new QLabel(QStringLiteral("120"));
    // The start value matches the text given to the label above; the label is not updated by this
    // call because valueChanged is connected further down.
    targetSlider = newPanelSlider(16, 220, 120);
    addPanelRow(grid, 2, lookupText("ids_expta"), targetLabel, targetSlider);
    connect(targetSlider, &QSlider::sliderPressed, this, &KvExpPanel::sliderPressed);
    connect(targetSlider, &QSlider::sliderReleased, this, &KvExpPanel::sliderReleased);
    connect(targetSlider, &QSlider::valueChanged, this, &KvNExpPanel::onValueChangedAETgt);
    endContent(grid);
}

// The opposite condition to time and gain: the target can be moved while the box is checked.
void KvNExpPanel::setAeTargetEnabled(bool on) { targetSlider->setEnabled(on && autoBox->isChecked()); }

void KvNExpPanel::setExpTarget(int value, int min, int max) { setPanelSlider(targetSlider, value, min, max); }

void KvNExpPanel::setExpTargetText(int value) { targetLabel->setText(QString::number(value)); }

// The gain comes in hundredths, so 150 is shown as "1.50".
void KvNExpPanel::setExpGainText(int g) { gainLabel->setText(QStringLiteral("%1").arg(g / 100.0, 2, 'f', 2)); }

void KvNExpPanel::onValueChangedAETgt(int value)
{
    if (autoBox->isChecked())
        emit valueAETgtChanged(value);
    setExpTargetText(value);
}

// ---- KvLLExpPanel ----

KvLLExpPanel::KvLLExpPanel(QWidget* owner) : KvExpPanel(owner) { init(); }

void KvLLExpPanel::initContent()
{
    QGridLayout* grid = beginContent();
    lowLightBox = new QCheckBox(lookupText("IDD_CAMERAEXPOSURE.ll"));
    // Stays disabled until setLowLightCompEnabled(true) is called.
    lowLightBox->setEnabled(false);
    grid->addWidget(lowLightBox, 1, 0, 1, 8, Qt::AlignLeft);
    connect(lowLightBox, &QCheckBox::stateChanged, this, &KvExpPanel::stateLLCChanged);
    endContent(grid);
}

void KvLLExpPanel::setLowLightCompEnabled(bool on) { lowLightBox->setEnabled(on); }

void KvLLExpPanel::setLowLightComp(bool on) { lowLightBox->setChecked(on); }

// Takes the time as microseconds whatever expTimeInMs says, unlike the base method.
void KvLLExpPanel::setExpTimeText(qulonglong t) { timeButton->setText(expTimeText(t)); }

// The gain comes in whole units, so 3 is shown as "3.0".
void KvLLExpPanel::setExpGainText(int g) { gainLabel->setText(QStringLiteral("%1").arg(double(g), 2, 'f', 1)); }
