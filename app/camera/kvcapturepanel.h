// The capture panel of the control pane: snapshot and record buttons and the two resolution
// lists. KvCapturePanel is the interface that the pane calls on whichever capture panel is
// current; operations a kind does not implement do nothing.
#pragma once

#include <QString>

#include "app/camera/camevents.h"
#include "app/camera/kvcamprofile.h"
#include "app/camera/kvcamtypes.h"
#include "app/camera/kvpanelframe.h"
#include "app/common/paramitem.h"

class QComboBox;
class QLayout;
class QPushButton;

class KvCapturePanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvCapturePanel(QWidget* owner);

    // Items: 0 snapshot button, 1 record button, 2 snapshot resolution list, 3 live resolution
    // list; the trigger and OEM panels know further numbers, other numbers are ignored.
    virtual void setItemEnabled(int item, bool enabled);
    virtual void clearResolutions();
    virtual void setAutoExposure(bool) {}
    virtual bool isAutoExposure() const { return false; }
    virtual bool isTriggerMode() const { return false; }
    virtual void setExpTarget(int, int = 0, int = 0) {}
    virtual void setExpGain(int, int = 0, int = 0) {}
    virtual void setExpTimeSlider(int, int = 0, int = 0) {}
    virtual void setExpTargetText(int) {}
    virtual void setExpTimeText(uint) {}
    virtual void setExpGainText(int) {}
    virtual void setTriggerEnabled(bool, const CameraParam&) {}
    virtual void setCaptureMode(bool) {}
    virtual void resetTrigger() {}
    virtual void setTriggerTime(qulonglong, int) {}
    virtual void setTriggerSources(quint64, bool) {}
    virtual void setTriggerSource(int, bool) {}
    virtual void setTriggerNumber(int, bool) {}
    virtual int expTimeSliderValue() const { return 0; }
    virtual int expGainSliderValue() const { return 0; }
    virtual qulonglong triggerTime() const { return 0; }
    virtual void setFocus(int, int, int) {}
    virtual void setLight(int, int, int) {}
    virtual void setAutoCaptureRunning(const bool&) {}
    virtual int autoCaptureInterval() const { return 0; }
    virtual int autoCaptureCount() const { return 0; }
    virtual int autoCaptureTotalTime() const { return 0; }
    virtual int autoCaptureLightComp() const { return 0; }

    void addPreviewResolution(const QString& text);
    void addSnapResolution(const QString& text);
    void setPreviewResolutionIndex(int index);
    void setSnapResolutionIndex(int index);
    void setRecording(bool recording);

    QWidget* owner;
    QComboBox* previewResolutionBox = nullptr;
    QComboBox* snapResolutionBox = nullptr;
    QPushButton* snapButton = nullptr;
    QPushButton* recordButton = nullptr;
    bool expTimeEditable = false;

signals:
    void expPanelHideStatusChanged(int type);
    void curPrevResIndexChanged(int index);
    void curSnapResIndexChanged(int index);
    void clickedBtnCapture(bool checked);
    void clickedBtnRecord(bool checked);
    void sliderPressed();
    void sliderReleased();
    void expTimeSliderReleased();
    void aexpStateChanged(int state);
    void expTgtValueChanged(int value);
    void expTimeValueChanged(int value);
    void expGainValueChanged(int value);
    void captureModeChanged(bool videoMode);
    void trigger(eTriggerType type);
    void triggerTimeChange(qulonglong microseconds);
    void triggerSourceChange(int index);
    void triggerNumberChange(int count);
    void btnOptionClicked();
    void valueExpTimeEdit();
    void focusValueChanged(int position);
    void lightValueChanged(int level);
    void startCapture(bool start);
    void showWatermark(QString text);

protected:
    void initTitle() override;
    // The snapshot and record buttons (F8, F9) in a row, and the two resolution lists, wired to
    // the panel's signals; every kind of capture panel starts its content with them.
    QLayout* makeCaptureButtons();
    void makeResolutionBoxes();
};

class KvNCapturePanel : public KvCapturePanel {
    Q_OBJECT
public:
    explicit KvNCapturePanel(QWidget* owner);

protected:
    void initContent() override;
};
