// The edition's capture panel: layout, focus and light controls, the timed capture's checks and
// running state, the watermark timer and the settings it keeps between runs.
#include "app/camera/kvoempanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/common/appglobals.h"
#include "app/common/kvmessagebox.h"
#include "app/common/translation.h"

namespace {

// The box is made without a parent. It gets one when the layout it is added to is set on a group
// box, so it must end up in a layout to be freed with the panel. setValue() clamps to this range,
// which also bounds whatever the settings store returns.
QSpinBox* spinOf(int min, int max)
{
    auto* box = new QSpinBox;
    box->setRange(min, max);
    return box;
}

// QSettings cannot be copied. Returning a temporary works because the caller's object is
// constructed in place. loadSettings() and saveSettings() both go through here, so they use the
// same store.
QSettings programSettings() { return QSettings(QString::fromUtf8(companyName()), QString::fromUtf8(appName())); }

}  // namespace

// The order matters: loadSettings() writes into the controls that initContent() creates, so init()
// has to come first. The timer starts last, because each tick reads the watermark boxes and writes
// the labels.
KvOemCapturePanel_TAVELIN::KvOemCapturePanel_TAVELIN(QWidget* owner) : KvOemCapturePanel(owner)
{
    showError = [this](const QString& text) {
        KvMessageBox box(this, text, MsgOk, MsgOk);
        box.doModal();
    };
    init();
    loadSettings();
    setWatermarkTimerActive(true);
}

// The child controls are still alive in this body, since the base class destroys them only
// afterwards. That is why saveSettings() can still read its values from them here.
KvOemCapturePanel_TAVELIN::~KvOemCapturePanel_TAVELIN()
{
    setWatermarkTimerActive(false);
    saveSettings();
}

// Builds the controls without parents and collects them in nested layouts. Setting a layout on a
// group box makes that box the parent of the widgets in it. The signals are connected at the end,
// when every control they name exists.
void KvOemCapturePanel_TAVELIN::initContent()
{
    QLayout* buttons = makeCaptureButtons();
    // Has to run before the grid below, which takes the preview and snap boxes it prepares.
    makeResolutionBoxes();
    auto* resolutionGrid = new QGridLayout;
    resolutionGrid->addWidget(new QLabel(lookupText("IDD_CAMERATRIGGER.live")), 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    resolutionGrid->addWidget(previewResolutionBox, 0, 1, 1, 5);
    resolutionGrid->addWidget(new QLabel(lookupText("ids_snap") + QLatin1Char(':')), 1, 0);
    resolutionGrid->addWidget(snapResolutionBox, 1, 1, 1, 5);

    // Focus motor.
    const int side = scaleByDpi(28);
    coarseUpButton = new QPushButton(QStringLiteral("+"));
    coarseDownButton = new QPushButton(QStringLiteral("-"));
    fineUpButton = new QPushButton(QStringLiteral("+"));
    fineDownButton = new QPushButton(QStringLiteral("-"));
    for (QPushButton* b : {coarseUpButton, coarseDownButton, fineUpButton, fineDownButton})
        b->setFixedSize(side, side);
    focusSlider = new QSlider(Qt::Vertical);
    focusMaxLabel = new QLabel;
    focusMinLabel = new QLabel;
    auto stepRow = [](const QString& caption, QPushButton* up, QPushButton* down) {
        auto* row = new QHBoxLayout;
        row->setSpacing(20);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new QLabel(caption), 3);
        row->addWidget(up, 1);
        row->addWidget(down, 1);
        return row;
    };
    auto* steps = new QVBoxLayout;
    steps->addLayout(stepRow(lookupText("IDD_CAMERAMOTOR.c"), coarseUpButton, coarseDownButton));
    steps->addLayout(stepRow(lookupText("IDD_CAMERAMOTOR.f"), fineUpButton, fineDownButton));
    auto* limits = new QVBoxLayout;
    limits->setContentsMargins(0, 0, 0, 0);
    limits->addWidget(focusMaxLabel);
    limits->addStretch();
    limits->addWidget(focusMinLabel);
    auto* focusRow = new QHBoxLayout;
    focusRow->addLayout(steps);
    focusRow->addStretch();
    focusRow->addLayout(limits);
    focusRow->addWidget(focusSlider);
    auto* focusGroup = new QGroupBox(lookupText("ids_focus"));
    focusGroup->setLayout(focusRow);

    // Light source.
    lightValueLabel = new QLabel(QStringLiteral("0"));
    lightSlider = new QSlider(Qt::Horizontal);
    auto* lightRow = new QHBoxLayout;
    lightRow->setContentsMargins(0, 0, 0, 0);
    lightRow->addWidget(new QLabel(lookupText("ids_off")));
    lightRow->addStretch();
    lightRow->addWidget(lightValueLabel);
    lightRow->addStretch();
    lightRow->addWidget(new QLabel(lookupText("ids_high")));
    auto* lightColumn = new QVBoxLayout;
    lightColumn->addLayout(lightRow);
    lightColumn->addWidget(lightSlider);
    auto* lightGroup = new QGroupBox(lookupText("ids_lightsource"));
    lightGroup->setLayout(lightColumn);

    // Timed capture.
    intervalMinutesBox = spinOf(0, 999);
    intervalSecondsBox = spinOf(0, 60);
    // The three mode buttons share captureGroup as parent once the layout is set, and radio
    // buttons with one parent exclude each other. saveSettings() relies on this when it treats
    // "neither of the first two" as the third mode.
    loopModeButton = new QRadioButton(lookupText("IDD_CAMERATRIGGER.lp"));
    countModeButton = new QRadioButton(lookupText("ids_capnum"));
    // The minimum of 1 keeps a real count apart from the 0 that autoCaptureCount() returns outside
    // the count mode.
    countBox = spinOf(1, 9999);
    totalTimeModeButton = new QRadioButton(lookupText("ids_captt"));
    totalHoursBox = spinOf(0, 199);
    totalMinutesBox = spinOf(0, 59);
    lightCompBox = new QCheckBox(lookupText("ids_capls"));
    // Starts at 1 because autoCaptureLightComp() uses 0 to say that the check box is off.
    lightCompSecondsBox = spinOf(1, 3600);
    startButton = new QPushButton(QIcon(QStringLiteral(":/images/tavelinstart.svg")), lookupText("ids_strtdspz"));
    startButton->setFixedHeight(g_panelRowHeight);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(lookupText("ids_capspan")), 0, 0, 1, 8);
    grid->addWidget(intervalMinutesBox, 0, 8, 1, 2);
    grid->addWidget(new QLabel(lookupText("ids_ssmi")), 0, 10);
    grid->addWidget(intervalSecondsBox, 0, 11, 1, 2);
    grid->addWidget(new QLabel(lookupText("ids_ssec")), 0, 13);
    grid->addWidget(loopModeButton, 1, 0, 1, 8);
    grid->addWidget(countModeButton, 2, 0, 1, 8);
    grid->addWidget(countBox, 2, 8, 1, 6);
    grid->addWidget(totalTimeModeButton, 3, 0, 1, 8);
    grid->addWidget(totalHoursBox, 3, 8, 1, 2);
    grid->addWidget(new QLabel(lookupText("ids_sshr")), 3, 10);
    grid->addWidget(totalMinutesBox, 3, 11, 1, 2);
    grid->addWidget(new QLabel(lookupText("ids_ssmi")), 3, 13);
    grid->addWidget(lightCompBox, 4, 0, 1, 8);
    grid->addWidget(lightCompSecondsBox, 4, 8, 1, 5);
    grid->addWidget(new QLabel(lookupText("ids_ssec")), 4, 13);
    auto* captureColumn = new QVBoxLayout;
    captureColumn->addLayout(grid);
    captureColumn->addWidget(startButton);
    auto* captureGroup = new QGroupBox(lookupText("ids_dspz"));
    captureGroup->setLayout(captureColumn);

    // Watermark.
    dateLabel = new QLabel;
    timeLabel = new QLabel;
    temperatureLabel = new QLabel;
    dateCheck = new QCheckBox(lookupText("ids_date"));
    timeCheck = new QCheckBox(lookupText("ids_time"));
    temperatureCheck = new QCheckBox(lookupText("ids_stemp"));
    auto* values = new QHBoxLayout;
    values->setContentsMargins(0, 0, 0, 0);
    // Each caption uses the same text key as its check box above, so the shown value and its
    // switch carry the same wording.
    const std::pair<const char*, QLabel*> shown[] = {{"ids_date", dateLabel}, {"ids_time", timeLabel},
                                                     {"ids_stemp", temperatureLabel}};
    for (const auto& [key, label] : shown) {
        values->addStretch();
        values->addWidget(new QLabel(lookupText(key) + QLatin1Char(':')));
        values->addWidget(label);
    }
    values->addStretch();
    auto* checks = new QHBoxLayout;
    checks->setContentsMargins(0, 0, 0, 0);
    for (QCheckBox* c : {dateCheck, timeCheck, temperatureCheck}) {
        checks->addStretch();
        checks->addWidget(c);
    }
    checks->addStretch();
    auto* watermarkColumn = new QVBoxLayout;
    watermarkColumn->addLayout(values);
    watermarkColumn->addWidget(new QLabel(lookupText("ids_watermark")));
    watermarkColumn->addLayout(checks);
    auto* watermarkGroup = new QGroupBox;
    watermarkGroup->setLayout(watermarkColumn);

    auto* column = new QVBoxLayout;
    column->addLayout(buttons);
    column->addLayout(resolutionGrid);
    for (QGroupBox* g : {focusGroup, lightGroup, captureGroup, watermarkGroup})
        column->addWidget(g);
    // Setting the outer column hands the groups, the capture buttons and the resolution boxes to
    // content, which then owns them.
    content = new QGroupBox;
    content->setLayout(column);

    // The buttons and check boxes are connected through clicked, which setChecked() does not emit.
    // Loading settings or switching the mode from code therefore does not run these handlers, and
    // whoever changes a check from code must update the dependent boxes itself.
    connect(coarseUpButton, &QPushButton::clicked, this, &KvOemCapturePanel_TAVELIN::onCoarseAddCkbClicked);
    connect(coarseDownButton, &QPushButton::clicked, this, &KvOemCapturePanel_TAVELIN::onCoarseReduceCkbClicked);
    connect(fineUpButton, &QPushButton::clicked, this, &KvOemCapturePanel_TAVELIN::onFineAddCkbClicked);
    connect(fineDownButton, &QPushButton::clicked, this, &KvOemCapturePanel_TAVELIN::onFineReduceCkbClicked);
    connect(focusSlider, &QSlider::sliderReleased, this, &KvOemCapturePanel_TAVELIN::onFocusSliderReleased);
    connect(lightSlider, &QSlider::sliderMoved, this, &KvOemCapturePanel_TAVELIN::onLightSliderMoved);
    for (QRadioButton* r : {loopModeButton, countModeButton, totalTimeModeButton})
        connect(r, &QRadioButton::clicked, this, &KvOemCapturePanel_TAVELIN::onCapModeRadioClicked);
    connect(lightCompBox, &QCheckBox::clicked, this, &KvOemCapturePanel_TAVELIN::onCapCompCkbClicked);
    connect(startButton, &QPushButton::clicked, this, &KvOemCapturePanel_TAVELIN::onCapBtnClicked);
    for (QCheckBox* c : {dateCheck, timeCheck, temperatureCheck})
        connect(c, &QCheckBox::clicked, this, &KvOemCapturePanel_TAVELIN::onInfoCkbClicked);
}

// ---- Settings ---------------------------------------------------------------------------------

void KvOemCapturePanel_TAVELIN::loadSettings()
{
    QSettings s = programSettings();
    const bool date = s.value(QStringLiteral("OemCaptureWatermarkDate"), false).toBool();
    const bool time = s.value(QStringLiteral("OemCaptureWatermarkTime"), false).toBool();
    const bool temp = s.value(QStringLiteral("OemCaptureWatermarkTemp"), false).toBool();
    const int interval = s.value(QStringLiteral("OemCaptureTime"), defaultInterval).toInt();
    const int count = s.value(QStringLiteral("OemCaptureNumber"), defaultCount).toInt();
    const int total = s.value(QStringLiteral("OemCaptureTotalTime"), defaultTotalTime).toInt();
    // The interval is stored as one number of seconds and split here: 130 gives 2 min 10 s.
    // saveSettings() joins the two parts again.
    intervalMinutesBox->setValue(interval / 60);
    intervalSecondsBox->setValue(interval % 60);
    countBox->setValue(count);
    totalHoursBox->setValue(total / 3600);
    // Evaluated from left to right: 5430 % 3600 leaves 1830, and 1830 / 60 gives 30 minutes beside
    // the 1 hour above. Seconds beyond a full minute are dropped.
    totalMinutesBox->setValue(total % 3600 / 60);
    lightCompSecondsBox->setValue(s.value(QStringLiteral("OemCaptureLightComp"), defaultLightComp).toInt());
    dateCheck->setChecked(date);
    timeCheck->setChecked(time);
    temperatureCheck->setChecked(temp);
    // Goes through the setter rather than checking a button directly, so that the autoCaptureMode
    // field, the radio button and the enabled boxes agree from the start.
    setAutoCaptureMode(s.value(QStringLiteral("OemCaptureMode"), 0).toInt());
    lightCompBox->setChecked(s.value(QStringLiteral("OemCaptureLight"), 0).toInt() != 0);
    // setChecked() above does not trigger onCapCompCkbClicked(), so the seconds box has to be
    // matched to the check box here.
    lightCompSecondsBox->setEnabled(lightCompBox->isChecked());
    // A negative value means that no level has been stored yet. setLight() then adopts the level
    // it is given instead of restoring one.
    savedLightLevel = s.value(QStringLiteral("OemCaptureLightVal"), -1).toInt();
}

void KvOemCapturePanel_TAVELIN::saveSettings() const
{
    QSettings s = programSettings();
    s.setValue(QStringLiteral("OemCaptureTime"), intervalMinutesBox->value() * 60 + intervalSecondsBox->value());
    s.setValue(QStringLiteral("OemCaptureNumber"), countBox->value());
    s.setValue(QStringLiteral("OemCaptureTotalTime"), totalHoursBox->value() * 3600 + totalMinutesBox->value() * 60);
    s.setValue(QStringLiteral("OemCaptureLightComp"), lightCompSecondsBox->value());
    s.setValue(QStringLiteral("OemCaptureWatermarkDate"), dateCheck->isChecked());
    s.setValue(QStringLiteral("OemCaptureWatermarkTime"), timeCheck->isChecked());
    s.setValue(QStringLiteral("OemCaptureWatermarkTemp"), temperatureCheck->isChecked());
    // Writes the same codes that setAutoCaptureMode() takes: 0 for the loop, 1 for the count, 2
    // for the total time.
    s.setValue(QStringLiteral("OemCaptureMode"),
               loopModeButton->isChecked() ? 0 : countModeButton->isChecked() ? 1 : 2);
    s.setValue(QStringLiteral("OemCaptureLight"), lightCompBox->isChecked() ? 1 : 0);
    s.setValue(QStringLiteral("OemCaptureLightVal"), lightSlider->value());
}

// ---- Pane's operations --------------------------------------------------------------------------

void KvOemCapturePanel_TAVELIN::setItemEnabled(int item, bool on)
{
    // Item 15 stands for the panel's own controls as a group. The base class is still called for
    // every item, this one included.
    if (item == 15) {
        for (QWidget* w : std::initializer_list<QWidget*>{
                 coarseUpButton, coarseDownButton, fineUpButton, fineDownButton, focusSlider, lightSlider,
                 intervalMinutesBox, intervalSecondsBox, loopModeButton, countModeButton, totalTimeModeButton,
                 lightCompBox, startButton, dateCheck, timeCheck, temperatureCheck})
            w->setEnabled(on);
        // A value box opens only if its mode or check box is selected as well. Enabling the group
        // after a capture therefore does not open the boxes of the modes not chosen.
        countBox->setEnabled(on && countModeButton->isChecked());
        totalHoursBox->setEnabled(on && totalTimeModeButton->isChecked());
        totalMinutesBox->setEnabled(on && totalTimeModeButton->isChecked());
        lightCompSecondsBox->setEnabled(on && lightCompBox->isChecked());
    }
    KvCapturePanel::setItemEnabled(item, on);
}

// The slider runs opposite to the focus position: its value is the maximum minus the position.
// With a range of 0 to 1000, position 200 puts the handle at 800. stepFocus() and
// onFocusSliderReleased() apply the same subtraction on the way back, so the three must change
// together.
void KvOemCapturePanel_TAVELIN::setFocus(int position, int min, int max)
{
    // Two zeros mean that no range is given: the slider keeps its earlier one, and the position is
    // mirrored against that maximum. The range must be set before the value, because both
    // maximum() and the clamping in setValue() depend on it.
    if (min != 0 || max != 0)
        focusSlider->setRange(min, max);
    focusSlider->setValue(focusSlider->maximum() - position);
    focusMaxLabel->setText(QString::number(max));
    focusMinLabel->setText(QString::number(min));
}

// Brings the slider and the reported light level together. The first call without a stored level
// adopts the reported one. Otherwise the stored level wins and is sent out if it differs. With 80
// stored, a range of 0 to 50 and a reported level of 20, the stored level becomes 50 and 50 is
// emitted.
void KvOemCapturePanel_TAVELIN::setLight(int level, int min, int max)
{
    // An empty or reversed range changes nothing. It would also break std::clamp below, which
    // requires that the lower bound is not above the upper one.
    if (min >= max)
        return;
    lightSlider->setRange(min, max);
    if (savedLightLevel < 0) {
        savedLightLevel = level;
    } else {
        savedLightLevel = std::clamp(savedLightLevel, min, max);
        // The signal is emitted explicitly because setValue() below does not emit sliderMoved
        // unless the handle is being held.
        if (savedLightLevel != level)
            emit lightValueChanged(savedLightLevel);
    }
    lightValueLabel->setText(QString::number(savedLightLevel));
    lightSlider->setValue(savedLightLevel);
}

int KvOemCapturePanel_TAVELIN::autoCaptureInterval() const
{
    return intervalMinutesBox->value() * 60 + intervalSecondsBox->value();
}

// Returns 0 in the other modes, whatever the disabled box still shows, so a leftover number does
// not act as a limit.
int KvOemCapturePanel_TAVELIN::autoCaptureCount() const { return autoCaptureMode == 1 ? countBox->value() : 0; }

int KvOemCapturePanel_TAVELIN::autoCaptureTotalTime() const
{
    // In the total time mode this can also be 0, when both boxes are 0. onCapBtnClicked() refuses
    // to start in that case.
    return autoCaptureMode == 2 ? totalHoursBox->value() * 3600 + totalMinutesBox->value() * 60 : 0;
}

int KvOemCapturePanel_TAVELIN::autoCaptureLightComp() const
{
    return lightCompBox->isChecked() ? lightCompSecondsBox->value() : 0;
}

// ---- Focus and light ----------------------------------------------------------------------------

void KvOemCapturePanel_TAVELIN::stepFocus(int step)
{
    // The position reported is that of the requested value, also beyond the slider's end; the
    // controller ignores positions outside the focus range.
    const int requested = focusSlider->value() + step;
    // setValue() stops at the end of the range, so the unclamped number is kept for the signal.
    // With a maximum of 1000, a value of 995 and a step of 10, the slider stands at 1000 while the
    // signal carries -5. A positive step lowers the position.
    focusSlider->setValue(requested);
    emit focusValueChanged(focusSlider->maximum() - requested);
}

void KvOemCapturePanel_TAVELIN::onCoarseAddCkbClicked() { stepFocus(coarseStep); }
void KvOemCapturePanel_TAVELIN::onCoarseReduceCkbClicked() { stepFocus(-coarseStep); }
void KvOemCapturePanel_TAVELIN::onFineAddCkbClicked() { stepFocus(fineStep); }
void KvOemCapturePanel_TAVELIN::onFineReduceCkbClicked() { stepFocus(-fineStep); }

// The position is sent once, when the handle is let go, and not for each point passed while
// dragging.
void KvOemCapturePanel_TAVELIN::onFocusSliderReleased()
{
    emit focusValueChanged(focusSlider->maximum() - focusSlider->value());
}

// Unlike the focus, the light follows the handle during the drag, and the label changes with it.
void KvOemCapturePanel_TAVELIN::onLightSliderMoved(int val)
{
    lightValueLabel->setText(QString::number(val));
    emit lightValueChanged(val);
}

// ---- Timed capture ------------------------------------------------------------------------------

void KvOemCapturePanel_TAVELIN::setAutoCaptureMode(int mode)
{
    // The mode is kept apart from the buttons because autoCaptureCount() and
    // autoCaptureTotalTime() decide by this field.
    autoCaptureMode = mode;
    if (mode == 1) {
        countModeButton->setChecked(true);
        // The box follows the state of its radio button. If the mode is set while the group is
        // disabled, as during a running capture, the box stays closed too.
        countBox->setEnabled(countModeButton->isEnabled());
        totalHoursBox->setEnabled(false);
        totalMinutesBox->setEnabled(false);
    } else if (mode == 2) {
        totalTimeModeButton->setChecked(true);
        countBox->setEnabled(false);
        totalHoursBox->setEnabled(totalTimeModeButton->isEnabled());
        totalMinutesBox->setEnabled(totalTimeModeButton->isEnabled());
    } else {
        // Any value other than 1 and 2 ends up here. The field keeps that value, yet the count and
        // total time getters return 0 for it, so it behaves like the loop mode.
        loopModeButton->setChecked(true);
        countBox->setEnabled(false);
        totalHoursBox->setEnabled(false);
        totalMinutesBox->setEnabled(false);
    }
}

void KvOemCapturePanel_TAVELIN::onCapModeRadioClicked()
{
    // sender() is set only while a signal is being delivered. Called directly, this slot would
    // find neither of the first two buttons and choose mode 2.
    const QObject* from = sender();
    setAutoCaptureMode(from == loopModeButton ? 0 : from == countModeButton ? 1 : 2);
}

void KvOemCapturePanel_TAVELIN::onCapCompCkbClicked() { lightCompSecondsBox->setEnabled(lightCompBox->isChecked()); }

void KvOemCapturePanel_TAVELIN::onCapBtnClicked()
{
    // A running capture stops without checks; a start checks its values first.
    if (!running) {
        const int interval = autoCaptureInterval();
        const char* error = nullptr;
        // The first failed test decides the message. In the loop and count modes, twice the light
        // time must stay below the interval: with an interval of 60 s, 29 s passes (58) and 30 s
        // is refused (60).
        if (interval <= 0)
            error = "ids_capspanerr";
        else if (totalTimeModeButton->isChecked() ? autoCaptureTotalTime() <= 0 : false)
            error = "ids_captterr";
        else if (!totalTimeModeButton->isChecked() && lightCompBox->isChecked() && 2 * autoCaptureLightComp() >= interval)
            error = "ids_capstless";
        // A refusal returns before any state changes, so the button keeps its start text and no
        // signal is sent.
        if (error) {
            if (showError)
                showError(lookupText(error));
            return;
        }
    }
    const bool start = !running;
    // The panel switches before the signal goes out. A receiver that calls back with the same
    // state is turned away by the first test in setAutoCaptureRunning(), and one that calls with
    // the opposite state still takes effect.
    setAutoCaptureRunning(start);
    emit startCapture(start);
}

// Changes only the panel's state and look and emits no startCapture, so it can be called from
// outside to reflect a capture that has ended without sending a new command.
void KvOemCapturePanel_TAVELIN::setAutoCaptureRunning(const bool& on)
{
    if (running == on)
        return;
    running = on;
    setItemEnabled(15, !on);
    // Must follow the line above, which disables the start button with the rest of the group.
    // Without this the user could not stop a running capture.
    startButton->setEnabled(true);
    startButton->setText(lookupText(on ? "ids_stopdspz" : "ids_strtdspz"));
    startButton->setIcon(QIcon(on ? QStringLiteral(":/images/tavelinstop.svg") : QStringLiteral(":/images/tavelinstart.svg")));
}

// ---- Watermark ----------------------------------------------------------------------------------

void KvOemCapturePanel_TAVELIN::setWatermarkTimerActive(bool on)
{
    if (on) {
        // The timer is created once. A repeated call with on only restarts the current second and
        // does not add a second connection.
        if (!watermarkTimer) {
            watermarkTimer = new QTimer(this);
            watermarkTimer->setInterval(1000);
            connect(watermarkTimer, &QTimer::timeout, this, &KvOemCapturePanel_TAVELIN::onInfoTimeout);
        }
        watermarkTimer->start();
        return;
    }
    if (watermarkTimer) {
        watermarkTimer->stop();
        delete watermarkTimer;
        // Clearing the pointer makes a further switch-off harmless and lets the next switch-on
        // create a new timer.
        watermarkTimer = nullptr;
    }
}

void KvOemCapturePanel_TAVELIN::updateWatermark()
{
    // The clock is read once for both texts, so the date and the time cannot fall on different
    // sides of midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QString date = now.toString(QStringLiteral("yyyy.MM.dd"));
    const QString time = now.toString(QStringLiteral("hh:mm:ss"));
    // The cast gives null if the owner is not a control pane. The temperature is then empty, as it
    // is when the pane has no current camera.
    auto* pane = qobject_cast<KvCtrlPanel*>(owner);
    const QString temperature =
        pane && pane->currentCamera() ? pane->currentCamera()->temperatureText(false) : QString();
    dateLabel->setText(date);
    timeLabel->setText(time);
    temperatureLabel->setText(temperature);
    QString text;
    if (dateCheck->isChecked())
        text = date;
    // The space is added only when something stands before it: the time alone gives "14:05:09",
    // with the date it follows after one space. The order is fixed as date, time, temperature.
    if (timeCheck->isChecked())
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + time;
    if (temperatureCheck->isChecked())
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + temperature;
    // Emitted even when no box is checked, so that clearing the last one sends an empty text in
    // place of the previous watermark.
    emit showWatermark(text);
}

// Refreshes at the click, so a changed choice does not wait up to a second for the next tick.
void KvOemCapturePanel_TAVELIN::onInfoCkbClicked() { updateWatermark(); }
void KvOemCapturePanel_TAVELIN::onInfoTimeout() { updateWatermark(); }
