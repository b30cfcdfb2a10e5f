// The trigger panel: layout of both modes, the enabling rules of the source list, run buttons
// and time fields, and the exposure controls it shares with the exposure panel.
#include "app/camera/kvtriggerpanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/camera/kvexppanel.h"
#include "app/common/translation.h"
#include "app/common/utils.h"
#include "sdk/include/quendelvis_model.h"

KvTriggerPanel::KvTriggerPanel(QWidget* owner) : KvCapturePanel(owner) { init(); }

void KvTriggerPanel::initContent()
{
    QLayout* buttons = makeCaptureButtons();
    makeResolutionBoxes();

    gainSlider = newPanelSlider(0, 99, 0);
    gainValueLabel = new QLabel(QStringLiteral("1.00"));
    auto* gridA = new QGridLayout;
    gridA->addWidget(new QLabel(lookupText("IDD_CAMERATRIGGER.live")), 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    gridA->addWidget(previewResolutionBox, 0, 1, 1, 7);
    gridA->addWidget(new QLabel(lookupText("ids_snap") + QLatin1Char(':')), 1, 0);
    gridA->addWidget(snapResolutionBox, 1, 1, 1, 7);
    addPanelRow(gridA, 2, lookupText("ids_gain"), gainValueLabel, gainSlider);

    autoExposureBox = new QCheckBox(lookupText("ids_autoe"));
    targetSlider = newPanelSlider(16, 220, 120);
    targetValueLabel = new QLabel(QStringLiteral("120"));
    expTimeSlider = new QSlider(Qt::Horizontal);
    expTimeSlider->setMaximumHeight(16);
    expTimeButton = new QPushButton(QStringLiteral("10ms"));
    expTimeButton->setStyleSheet(QStringLiteral(
        "QPushButton{text-align:right;background:transparent;}QPushButton:hover{border:1px solid light gray;}"));
    auto* videoGrid = new QGridLayout;
    videoGrid->addWidget(autoExposureBox, 0, 0, 1, 8, Qt::AlignLeft);
    addPanelRow(videoGrid, 2, lookupText("ids_expta"), targetValueLabel, targetSlider);
    addPanelRow(videoGrid, 4, lookupText("ids_expti"), expTimeButton, expTimeSlider);
    videoGroup = new QGroupBox;
    videoGroup->setLayout(videoGrid);

    auto* timeGrid = new QGridLayout;
    const QString units[5] = {QStringLiteral("h"), QStringLiteral("m"), QStringLiteral("s"), QStringLiteral("ms"),
                              lookupText("ids_us")};
    // Minutes and seconds go up to 99, so 90 minutes can be entered as such; triggerTime simply
    // adds the fields up.
    const int maxima[5] = {99, 99, 99, 999, 999};
    for (int i = 0; i < 5; ++i) {
        timeFields[i] = new QSpinBox;
        timeFields[i]->setRange(0, maxima[i]);
        // Each field is three columns wide with its unit above the middle one: for i = 2 the label
        // is in column 7 and the field covers columns 6 to 8.
        timeGrid->addWidget(new QLabel(units[i]), 0, 1 + 3 * i);
        timeGrid->addWidget(timeFields[i], 1, 3 * i, 1, 3);
        connect(timeFields[i], SIGNAL(valueChanged(int)), this, SLOT(onTriggerTimeChanged(int)));
    }
    triggerSourceBox = new QComboBox;
    // The item data is the count before the insertion, so these entries get the codes 0 to 5. The
    // list stands only until setTriggerSources rebuilds it.
    for (const char* key : {"ids_ioctrlii", "ids_ioctrlg0", "ids_ioctrlg1", "ids_ioctrlco", "ids_ioctrlpw", "ids_sw"})
        triggerSourceBox->addItem(lookupText(key), triggerSourceBox->count());
    singleButton = new QPushButton(lookupText("IDD_CAMERATRIGGER.si"));
    loopButton = new QPushButton(lookupText("IDD_CAMERATRIGGER.lp"));
    sequenceButton = new QPushButton(lookupText("IDD_CAMERATRIGGER.sq"));
    optionButton = new QPushButton(lookupText("ids_option"));
    triggerCountBox = new QSpinBox;
    triggerCountBox->setRange(1, 65534);
    triggerCountBox->setValue(1);
    auto* triggerGrid = new QGridLayout;
    triggerGrid->addWidget(new QLabel(lookupText("IDD_CAMERATRIGGER.ts")), 0, 0, Qt::AlignLeft);
    triggerGrid->addWidget(triggerSourceBox, 0, 2, Qt::AlignRight);
    triggerGrid->addWidget(new QLabel(lookupText("ids_expti")), 1, 0, Qt::AlignLeft);
    triggerGrid->addLayout(timeGrid, 2, 0, 1, 3, Qt::AlignCenter);
    triggerGrid->addWidget(singleButton, 3, 0, Qt::AlignLeft);
    triggerGrid->addWidget(loopButton, 3, 2, Qt::AlignRight);
    triggerGrid->addWidget(sequenceButton, 4, 0, Qt::AlignLeft);
    triggerGrid->addWidget(triggerCountBox, 4, 1, Qt::AlignLeft);
    triggerGrid->addWidget(optionButton, 4, 2, Qt::AlignRight);
    triggerGroup = new QGroupBox;
    triggerGroup->setLayout(triggerGrid);

    videoModeButton = new QRadioButton(lookupText("IDD_CAMERATRIGGER.vm"));
    videoModeButton->setChecked(true);
    triggerModeButton = new QRadioButton(lookupText("IDD_CAMERATRIGGER.tr"));

    auto* column = new QVBoxLayout;
    column->addLayout(buttons);
    column->addLayout(gridA);
    column->addWidget(videoModeButton);
    column->addWidget(videoGroup);
    column->addWidget(triggerModeButton);
    column->addWidget(triggerGroup);
    content = new QGroupBox;
    content->setLayout(column);

    // These connections follow the start values, so setting those sends none of the signals. The
    // source list is not among them: setTriggerSources connects it.
    connect(gainSlider, &QSlider::valueChanged, this, &KvTriggerPanel::onExpGainValueChanged);
    connect(videoModeButton, &QRadioButton::clicked, this, &KvTriggerPanel::onVideoModeClicked);
    connect(autoExposureBox, &QCheckBox::stateChanged, this, &KvCapturePanel::aexpStateChanged);
    connect(targetSlider, &QSlider::valueChanged, this, &KvTriggerPanel::onExpTgtValueChanged);
    connect(expTimeSlider, &QSlider::valueChanged, this, &KvTriggerPanel::onExpTimeValueChanged);
    connect(expTimeSlider, &QSlider::sliderReleased, this, &KvCapturePanel::expTimeSliderReleased);
    connect(expTimeButton, &QPushButton::clicked, this, &KvCapturePanel::valueExpTimeEdit);
    connect(triggerModeButton, &QRadioButton::clicked, this, &KvTriggerPanel::onTriggerModeClicked);
    connect(singleButton, &QPushButton::clicked, this, &KvTriggerPanel::onBtnSingleClicked);
    connect(sequenceButton, &QPushButton::clicked, this, &KvTriggerPanel::onBtnSeqClicked);
    connect(loopButton, &QPushButton::clicked, this, &KvTriggerPanel::onBtnLoopClicked);
    connect(optionButton, &QPushButton::clicked, this, &KvCapturePanel::btnOptionClicked);
    connect(triggerCountBox, SIGNAL(valueChanged(int)), this, SIGNAL(triggerNumberChange(int)));
}

void KvTriggerPanel::onHideStatusChanged() { emit expPanelHideStatusChanged(1); }

// ---- Control pane's operations -------------------------------------------------------------

void KvTriggerPanel::setItemEnabled(int item, bool on)
{
    switch (item) {
    case 4:
        videoModeButton->setEnabled(on);
        triggerModeButton->setEnabled(on);
        // Even when the item is on, only the group of the checked mode is enabled, so in video
        // mode triggerGroup stays disabled.
        videoGroup->setEnabled(on && !triggerModeButton->isChecked());
        triggerGroup->setEnabled(on && triggerModeButton->isChecked());
        break;
    case 6: targetSlider->setEnabled(on); break;
    case 7:
        expTimeSlider->setEnabled(on);
        // The time button also needs expTimeEditable; the slider does not.
        expTimeButton->setEnabled(on && expTimeEditable);
        break;
    case 8: gainSlider->setEnabled(on); break;
    case 11: singleButton->setEnabled(on); break;
    case 12: loopButton->setEnabled(on); break;
    case 13: sequenceButton->setEnabled(on); break;
    default: break;
    }
    KvCapturePanel::setItemEnabled(item, on);
}

void KvTriggerPanel::setAutoExposure(bool on)
{
    autoExposureBox->setChecked(on);
    // Time and gain controls go off while auto exposure is on, and the target control goes on.
    // Using setItemEnabled keeps the expTimeEditable rule and passes the items to the base too.
    setItemEnabled(7, !on);
    setItemEnabled(8, !on);
    setItemEnabled(6, on);
}

bool KvTriggerPanel::isAutoExposure() const { return autoExposureBox->isChecked(); }
bool KvTriggerPanel::isTriggerMode() const { return triggerModeButton->isChecked(); }

void KvTriggerPanel::setExpTarget(int value, int min, int max) { setPanelSlider(targetSlider, value, min, max); }
void KvTriggerPanel::setExpGain(int value, int min, int max) { setPanelSlider(gainSlider, value, min, max); }

void KvTriggerPanel::setExpTimeSlider(int position, int min, int max)
{
    if (min != 0 || max != 0)
        expTimeSlider->setRange(min, max);
    // A difference of one step is ignored: at 50, a position of 51 leaves the slider alone and 52
    // moves it. setPanelSlider has no such tolerance and so is not used here.
    if (std::abs(expTimeSlider->value() - position) > 1)
        expTimeSlider->setValue(position);
}

void KvTriggerPanel::setExpTargetText(int value) { targetValueLabel->setText(QString::number(value)); }
void KvTriggerPanel::setExpTimeText(uint microseconds) { expTimeButton->setText(KvExpPanel::expTimeText(microseconds)); }
// The value is in hundredths: 250 is shown as 2.5.
void KvTriggerPanel::setExpGainText(int value) { gainValueLabel->setText(QStringLiteral("%1").arg(value / 100.0, 2, 'f', 1)); }

int KvTriggerPanel::expTimeSliderValue() const { return expTimeSlider->value(); }
int KvTriggerPanel::expGainSliderValue() const { return gainSlider->value(); }

qulonglong KvTriggerPanel::triggerTime() const
{
    // The fields are folded from hours down to microseconds: 1 m 2 s 3 ms 4 us gives 62 s, then
    // 62003 ms, then 62003004 us. The 64-bit casts are needed because 99 h alone is 356400000000
    // us.
    const qulonglong seconds =
        (qulonglong(timeFields[0]->value()) * 60 + qulonglong(timeFields[1]->value())) * 60 + qulonglong(timeFields[2]->value());
    return (seconds * 1000 + qulonglong(timeFields[3]->value())) * 1000 + qulonglong(timeFields[4]->value());
}

// ---- Sources ---------------------------------------------------------------------------------

int KvTriggerPanel::currentSourceCode() const
{
    // The code comes from the item data, because the index depends on which entries the list was
    // given; -1 stands for no selection.
    const int i = triggerSourceBox->currentIndex();
    return i < 0 ? -1 : triggerSourceBox->itemData(i).toInt();
}

// ioControl decides which code means software: 0 is the software source without IO lines, but the
// first line entry with them. An empty list gives false.
bool KvTriggerPanel::softwareSourceSelected() const
{
    // The entry, not its place in the list: a camera with IO lines and only the software
    // trigger lists the software source first.
    return triggerSourceBox->count() > 0 && currentSourceCode() == (ioControl ? kIoSoftwareSource : 0);
}

void KvTriggerPanel::setTriggerSources(quint64 modelFlags, bool io)
{
    ioControl = io;
    // clear() and the first addItem change the current index. The slot is detached meanwhile so
    // that no triggerSourceChange goes out for a half-built list, and attached again at the end.
    disconnect(triggerSourceBox, SIGNAL(currentIndexChanged(int)), this, SLOT(onTriggerSourceChanged(int)));
    triggerSourceBox->clear();
    const bool software = modelFlags & FLAG_TRIGGER_SOFTWARE;
    const bool external = modelFlags & FLAG_TRIGGER_EXTERNAL;
    if (io) {
        if (external) {
            const char* lines[] = {"ids_ioctrlii", "ids_ioctrlg0", "ids_ioctrlg1", "ids_ioctrlco", "ids_ioctrlpw"};
            for (int code = 0; code < 5; ++code)
                triggerSourceBox->addItem(lookupText(lines[code]), code);
        }
        if (software)
            triggerSourceBox->addItem(lookupText("ids_sw"), int(kIoSoftwareSource));
    } else {
        if (software)
            triggerSourceBox->addItem(lookupText("ids_sw"), 0);
        if (external)
            triggerSourceBox->addItem(lookupText("ids_extrigger"), 1);
    }
    triggerSourceBox->setEnabled(triggerSourceBox->count() > 1);
    connect(triggerSourceBox, SIGNAL(currentIndexChanged(int)), this, SLOT(onTriggerSourceChanged(int)));
}

void KvTriggerPanel::setTriggerSource(int code, bool enabled)
{
    // findData gives -1 for a code not in the list, which clears the selection. A change of index
    // made here runs onTriggerSourceChanged and is emitted just like one made by the user.
    triggerSourceBox->setCurrentIndex(triggerSourceBox->findData(code));
    triggerSourceBox->setEnabled(enabled);
}

void KvTriggerPanel::setTriggerNumber(int count, bool enabled)
{
    triggerCountBox->setValue(count);
    triggerCountBox->setEnabled(enabled);
}

void KvTriggerPanel::onTriggerSourceChanged(int)
{
    const bool software = softwareSourceSelected();
    for (QPushButton* b : {singleButton, loopButton, sequenceButton})
        b->setEnabled(software);
    const int code = currentSourceCode();
    if (ioControl && code == kIoPulseWidthSource) {
        setTimeFieldsEnabled(false);
    } else {
        setTimeFieldsEnabled(true);
        // The stored limit is applied again, because enabling all the fields also enabled units
        // that the limit rules out.
        setTriggerTimeLimit(triggerTimeLimit);
    }
    // The IO codes are compared only under ioControl, since the codes have another meaning without
    // IO lines.
    triggerCountBox->setEnabled(!(ioControl && (code == kIoCounterSource || code == kIoPulseWidthSource)));
    emit triggerSourceChange(code);
}

// ---- Modes and runs ----------------------------------------------------------------------------

void KvTriggerPanel::setCaptureMode(bool videoMode)
{
    // Clicks on the mode buttons and direct calls both end here. setChecked does not emit clicked,
    // so there is no loop back into this method.
    const bool software = softwareSourceSelected();
    videoModeButton->setChecked(videoMode);
    triggerModeButton->setChecked(!videoMode);
    singleButton->setEnabled(software);
    loopButton->setEnabled(software);
    videoGroup->setEnabled(videoMode);
    triggerGroup->setEnabled(!videoMode);
    // Gain is locked only when video mode and auto exposure come together, the same case in which
    // onExpGainValueChanged sends nothing.
    gainSlider->setEnabled(!(videoMode && autoExposureBox->isChecked()));
    emit captureModeChanged(videoMode);
}

void KvTriggerPanel::onVideoModeClicked(bool) { setCaptureMode(true); }
void KvTriggerPanel::onTriggerModeClicked(bool) { setCaptureMode(false); }

void KvTriggerPanel::setTriggerEnabled(bool on, const CameraParam& params)
{
    videoModeButton->setEnabled(on);
    triggerModeButton->setEnabled(on);
    // The source is taken from the parameters and not from the list, so the result does not depend
    // on what is selected there.
    const bool software = params[ParamTriggerSource].value == (ioControl ? kIoSoftwareSource : 0);
    singleButton->setEnabled(on && software);
    loopButton->setEnabled(on && software);
    // sequenceButton follows the on flag alone, whatever the source; onBtnSeqClicked checks the
    // source at the click.
    for (QWidget* w : std::initializer_list<QWidget*>{sequenceButton, optionButton, triggerCountBox})
        w->setEnabled(on);
    triggerSourceBox->setEnabled(on && params[ParamTriggerSource].enabled);
    triggerTimeLimit = params[ParamTriggerExpTime].max;
    // A limit of 0 switches off all five time fields. The real limit stays in triggerTimeLimit
    // even then, for the next source change.
    setTriggerTimeLimit(on ? params[ParamTriggerExpTime].max : 0);
    update();
}

void KvTriggerPanel::setTimeFieldsEnabled(bool on)
{
    for (QSpinBox* f : timeFields)
        f->setEnabled(on);
}

void KvTriggerPanel::setTriggerTimeLimit(int64_t limit)
{
    setTimeFieldsEnabled(true);
    int parts[5] = {};
    // A negative limit becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    splitMicroseconds(uint64_t(std::max<int64_t>(limit, 0)), parts[0], parts[1], parts[2], parts[3], parts[4]);
    // Leading units that are zero in the limit are switched off, up to the first non-zero one:
    // 5000000 us is 5 s, so hours and minutes go off while seconds, milliseconds and microseconds
    // stay on. The microseconds field is off only for a limit of 0 or less.
    for (int i = 0; i < 4 && parts[i] == 0; ++i)
        timeFields[i]->setEnabled(false);
    if (limit <= 0)
        timeFields[4]->setEnabled(false);
}

void KvTriggerPanel::setTriggerTime(qulonglong microseconds, int limit)
{
    // The limit only decides which fields are enabled; it does not clamp the time. It is stored
    // because onTriggerSourceChanged applies it again.
    triggerTimeLimit = limit;
    setTriggerTimeLimit(limit);
    int parts[5] = {};
    splitMicroseconds(microseconds, parts[0], parts[1], parts[2], parts[3], parts[4]);
    // Each field that changes emits triggerTimeChange with the sum of all five, so the earlier
    // signals mix new and old fields and the last one carries the full time.
    for (int i = 0; i < 5; ++i)
        timeFields[i]->setValue(parts[i]);
}

void KvTriggerPanel::onTriggerTimeChanged(int) { emit triggerTimeChange(triggerTime()); }

void KvTriggerPanel::setRunCaptions()
{
    // All three captions are restored, as the one that started a run shows the stop text.
    singleButton->setText(lookupText("IDD_CAMERATRIGGER.si"));
    sequenceButton->setText(lookupText("IDD_CAMERATRIGGER.sq"));
    loopButton->setText(lookupText("IDD_CAMERATRIGGER.lp"));
}

void KvTriggerPanel::resetTrigger()
{
    triggerRunning = false;
    setRunCaptions();
    // Stop is sent even when no run was marked as active, so receivers must accept it at any time.
    emit trigger(TriggerStop);
}

void KvTriggerPanel::toggleRun(QPushButton* button, const char* captionKey, eTriggerType type)
{
    // The flag is flipped before the signal, so a receiver already meets the new state, and the
    // old value decides what is sent: the first press on loop shows the stop caption and emits
    // TriggerContinuous, the next restores the caption and emits TriggerStop.
    const bool wasRunning = triggerRunning;
    button->setText(lookupText(wasRunning ? captionKey : "ids_stop"));
    triggerRunning = !wasRunning;
    emit trigger(wasRunning ? TriggerStop : type);
}

void KvTriggerPanel::onBtnSingleClicked() { toggleRun(singleButton, "IDD_CAMERATRIGGER.si", TriggerSingle); }
void KvTriggerPanel::onBtnLoopClicked() { toggleRun(loopButton, "IDD_CAMERATRIGGER.lp", TriggerContinuous); }

void KvTriggerPanel::onBtnSeqClicked()
{
    if (softwareSourceSelected())
        toggleRun(sequenceButton, "IDD_CAMERATRIGGER.sq", TriggerMulti);
}

// ---- Exposure controls ------------------------------------------------------------------------

void KvTriggerPanel::onExpTgtValueChanged(int value)
{
    // The target is sent only under auto exposure, but the text follows in both cases, so it also
    // matches when code moves the slider.
    if (autoExposureBox->isChecked())
        emit expTgtValueChanged(value);
    setExpTargetText(value);
}

void KvTriggerPanel::onExpTimeValueChanged(int value)
{
    // Only a drag is sent. When setExpTimeSlider moves a slider that is not being held, nothing
    // goes back as a new setting.
    if (expTimeSlider->isSliderDown() && !autoExposureBox->isChecked())
        emit expTimeValueChanged(value);
}

void KvTriggerPanel::onExpGainValueChanged(int value)
{
    // In trigger mode the gain is sent even with the auto exposure box checked; in video mode a
    // checked box holds it back.
    if (!autoExposureBox->isChecked() || triggerModeButton->isChecked())
        emit expGainValueChanged(value);
}
