// KvTriggerPanel: the capture panel of cameras that can be triggered. Besides the snapshot and
// record buttons and the resolution lists it switches between video mode (auto exposure, its
// target, exposure time) and trigger mode (trigger source, exposure time of a triggered frame,
// single, loop and sequence runs, and the trigger options); the gain shows in both modes. Every
// user action leaves as a KvCapturePanel signal.
#pragma once

#include "app/camera/kvcapturepanel.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSlider;
class QSpinBox;

class KvTriggerPanel : public KvCapturePanel {
    Q_OBJECT
public:
    explicit KvTriggerPanel(QWidget* owner);

    void setItemEnabled(int item, bool enabled) override;
    void setAutoExposure(bool on) override;
    bool isAutoExposure() const override;
    bool isTriggerMode() const override;
    void setExpTarget(int value, int min = 0, int max = 0) override;
    void setExpGain(int value, int min = 0, int max = 0) override;
    void setExpTimeSlider(int position, int min = 0, int max = 0) override;
    void setExpTargetText(int value) override;
    void setExpTimeText(uint microseconds) override;
    void setExpGainText(int value) override;
    void setTriggerEnabled(bool on, const CameraParam& params) override;
    void setCaptureMode(bool videoMode) override;
    void resetTrigger() override;
    void setTriggerTime(qulonglong microseconds, int limit) override;
    // Fills the source list from the model's feature bits: with IO lines the five line sources
    // (external trigger) and then the software source; without, the software source and the
    // external trigger. Each entry carries the source code the camera takes (with IO lines
    // 0-4 the lines and 5 software; without, 0 software and 1 external).
    void setTriggerSources(quint64 modelFlags, bool ioControl) override;
    // Selects the entry of a source code (none when no entry has it).
    void setTriggerSource(int code, bool enabled) override;
    void setTriggerNumber(int count, bool enabled) override;
    int expTimeSliderValue() const override;
    int expGainSliderValue() const override;
    qulonglong triggerTime() const override;
    // Enables the five time fields down to the largest unit the limit reaches.
    void setTriggerTimeLimit(int64_t limit);
    // The source code of the current entry; -1 for an empty list.
    int currentSourceCode() const;
    bool softwareSourceSelected() const;

    bool triggerRunning = false;
    bool ioControl = false;
    QCheckBox* autoExposureBox = nullptr;
    QSlider* targetSlider = nullptr;
    QLabel* targetValueLabel = nullptr;
    QSlider* expTimeSlider = nullptr;
    QPushButton* expTimeButton = nullptr;
    QSlider* gainSlider = nullptr;
    QLabel* gainValueLabel = nullptr;
    QRadioButton* videoModeButton = nullptr;
    QRadioButton* triggerModeButton = nullptr;
    QComboBox* triggerSourceBox = nullptr;
    QSpinBox* timeFields[5] = {};  // hours, minutes, seconds, milliseconds, microseconds
    QPushButton* singleButton = nullptr;
    QPushButton* loopButton = nullptr;
    QPushButton* sequenceButton = nullptr;
    QPushButton* optionButton = nullptr;
    QSpinBox* triggerCountBox = nullptr;
    QGroupBox* videoGroup = nullptr;
    QGroupBox* triggerGroup = nullptr;
    int64_t triggerTimeLimit = 0;

    // Source codes.
    static constexpr int kIoSoftwareSource = 5;
    static constexpr int kIoCounterSource = 3;
    static constexpr int kIoPulseWidthSource = 4;

private slots:
    void onExpTgtValueChanged(int value);
    void onExpTimeValueChanged(int value);
    void onExpGainValueChanged(int value);
    void onVideoModeClicked(bool checked);
    void onTriggerModeClicked(bool checked);
    void onTriggerSourceChanged(int index);
    void onTriggerTimeChanged(int);
    void onBtnSingleClicked();
    void onBtnLoopClicked();
    void onBtnSeqClicked();

protected:
    void initContent() override;
    void onHideStatusChanged() override;

private:
    // One run button pressed: the run starts, or the run under way stops.
    void toggleRun(QPushButton* button, const char* captionKey, eTriggerType type);
    void setRunCaptions();
    void setTimeFieldsEnabled(bool on);
};
