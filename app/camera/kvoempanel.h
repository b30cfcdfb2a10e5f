// The capture panel of one customer's edition (made by the control pane in place of the normal
// one when the organisation name is "Tavelin"): besides the snapshot and record buttons and the
// resolution lists, a focus motor with coarse and fine steps, a light-source level, a timed
// automatic capture (interval, then endless, a number of frames or a total time, with optional
// light compensation), and a watermark of date, time and sensor temperature refreshed every
// second. It makes no camera call: everything leaves as KvCapturePanel signals. Its settings live
// at the top level of the program's settings store.
#pragma once

#include <functional>

#include "app/camera/kvcapturepanel.h"

class QCheckBox;
class QLabel;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTimer;

class KvOemCapturePanel : public KvCapturePanel {
    Q_OBJECT
public:
    using KvCapturePanel::KvCapturePanel;
};

class KvOemCapturePanel_TAVELIN : public KvOemCapturePanel {
    Q_OBJECT
public:
    explicit KvOemCapturePanel_TAVELIN(QWidget* owner);
    ~KvOemCapturePanel_TAVELIN() override;

    // Item 15: the focus, light, timed-capture and watermark controls (the mode-dependent boxes
    // only with their mode); every item also goes to the base.
    void setItemEnabled(int item, bool on) override;
    // Position 0 is the slider's top end: the slider shows maximum - position.
    void setFocus(int position, int min, int max) override;
    // The camera's level and range: the level remembered from the last run is clamped into the
    // range and, when it differs from the camera's, sent to the camera.
    void setLight(int level, int min, int max) override;
    void setAutoCaptureRunning(const bool& running) override;
    int autoCaptureInterval() const override;
    int autoCaptureCount() const override;
    int autoCaptureTotalTime() const override;
    int autoCaptureLightComp() const override;

    void setAutoCaptureMode(int mode);
    void updateWatermark();
    void setWatermarkTimerActive(bool on);
    void loadSettings();
    void saveSettings() const;
    bool captureRunning() const { return running; }

    int coarseStep = 10;
    int fineStep = 2;
    int defaultInterval = 300;
    int defaultCount = 10;
    int defaultTotalTime = 86400;
    int defaultLightComp = 3;
    QPushButton* coarseUpButton = nullptr;
    QPushButton* coarseDownButton = nullptr;
    QPushButton* fineUpButton = nullptr;
    QPushButton* fineDownButton = nullptr;
    QSlider* focusSlider = nullptr;
    QLabel* lightValueLabel = nullptr;
    QSlider* lightSlider = nullptr;
    QSpinBox* intervalMinutesBox = nullptr;
    QSpinBox* intervalSecondsBox = nullptr;
    QRadioButton* loopModeButton = nullptr;
    QRadioButton* countModeButton = nullptr;
    QSpinBox* countBox = nullptr;
    QRadioButton* totalTimeModeButton = nullptr;
    QSpinBox* totalHoursBox = nullptr;
    QSpinBox* totalMinutesBox = nullptr;
    QCheckBox* lightCompBox = nullptr;
    QSpinBox* lightCompSecondsBox = nullptr;
    QPushButton* startButton = nullptr;
    QLabel* dateLabel = nullptr;
    QLabel* timeLabel = nullptr;
    QLabel* temperatureLabel = nullptr;
    QCheckBox* dateCheck = nullptr;
    QCheckBox* timeCheck = nullptr;
    QCheckBox* temperatureCheck = nullptr;
    QLabel* focusMaxLabel = nullptr;
    QLabel* focusMinLabel = nullptr;
    QTimer* watermarkTimer = nullptr;
    int autoCaptureMode = 0;
    int savedLightLevel = -1;
    // Shows a refused timed-capture setting (the translated text); a message box by default.
    std::function<void(const QString&)> showError;

private slots:
    void onCoarseAddCkbClicked();
    void onCoarseReduceCkbClicked();
    void onFineAddCkbClicked();
    void onFineReduceCkbClicked();
    void onFocusSliderReleased();
    void onLightSliderMoved(int val);
    void onCapModeRadioClicked();
    void onCapCompCkbClicked();
    void onCapBtnClicked();
    void onInfoCkbClicked();
    void onInfoTimeout();

protected:
    void initContent() override;

private:
    void stepFocus(int step);
    bool running = false;  // a timed capture started here runs
};
