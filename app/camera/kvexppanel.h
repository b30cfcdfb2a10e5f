// The exposure panels of the control pane: automatic exposure with its target or with low-light
// compensation, the exposure time (a slider in positions that the camera controller maps to
// times, and a button that shows the time and opens the typing dialog) and the gain. The panels
// never call a camera: their signals go to the controller and to the pane.
#pragma once

#include <QString>

#include "app/camera/kvpanelframe.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;

class KvExpPanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvExpPanel(QWidget* owner);

    virtual void setAeTargetEnabled(bool) {}
    // Time slider enabled = on and auto exposure off; the time button also needs expTimeEditable.
    virtual void setExpTimeEnabled(bool on);
    virtual void setExpGainEnabled(bool on);
    virtual void setLowLightCompEnabled(bool) {}
    virtual void setAutoExposureEnabled(bool on);
    virtual void setDefaultEnabled(bool on);
    // Checks the box, then enables time and gain for manual exposure and the target for automatic.
    virtual void setAutoExposure(bool on);
    virtual void setLowLightComp(bool) {}
    virtual bool isAutoExposure() const;
    virtual void setExpTarget(int, int = 0, int = 0) {}
    virtual void setExpGain(int value, int min = 0, int max = 0);
    // Moves the slider only when the position differs by more than 1 from where it stands.
    virtual void setExpTimeSlider(int position, int min = 0, int max = 0);
    virtual int expTimeSliderValue() const;
    virtual int expGainSliderValue() const;
    virtual void setExpTargetText(int) {}
    virtual void setExpTimeText(qulonglong t);
    virtual void setExpGainText(int g) = 0;

    // "16.00ms", "01m30s0.00ms", "01h02m03s4.00ms" for a time in microseconds.
    static QString expTimeText(qulonglong us);

    bool expTimeInMs = false;
    bool expTimeEditable = false;
    QCheckBox* autoBox = nullptr;
    QPushButton* timeButton = nullptr;
    QSlider* timeSlider = nullptr;
    QLabel* gainLabel = nullptr;
    QSlider* gainSlider = nullptr;
    QPushButton* defaultButton = nullptr;
    QWidget* owner;

signals:
    void sliderPressed();
    void sliderReleased();
    void expTimeSliderReleased();
    void stateAEChanged(int state);
    void stateLLCChanged(int state);
    void clickedExpDft(bool checked);
    void valueAETgtChanged(int value);
    void valueExpTimeChanged(int value);
    void valueExpGainChanged(int value);
    void expPanelHideStatusChanged(int type);
    void valueExpTimeEdit();

public slots:
    void onValueChangedExpTime(int value);
    void onValueChangedExpGain(int value);

protected:
    void initTitle() override;
    void onHideStatusChanged() override { emit expPanelHideStatusChanged(1); }
    // The automatic box at row 0; rows 4 to 7 (time and gain); the default button under the grid.
    QGridLayout* beginContent();
    void endContent(QGridLayout* grid);
};

// Automatic exposure with its target, exposure time, gain (hundredths).
class KvNExpPanel : public KvExpPanel {
    Q_OBJECT
public:
    explicit KvNExpPanel(QWidget* owner);
    void setAeTargetEnabled(bool on) override;
    void setExpTarget(int value, int min = 0, int max = 0) override;
    void setExpTargetText(int value) override;
    void setExpGainText(int g) override;

    QLabel* targetLabel = nullptr;
    QSlider* targetSlider = nullptr;

public slots:
    void onValueChangedAETgt(int value);

protected:
    void initContent() override;
};

// Automatic exposure with low-light compensation, exposure time, gain (whole units).
class KvLLExpPanel : public KvExpPanel {
    Q_OBJECT
public:
    explicit KvLLExpPanel(QWidget* owner);
    void setLowLightCompEnabled(bool on) override;
    void setLowLightComp(bool on) override;
    void setExpTimeText(qulonglong t) override;
    void setExpGainText(int g) override;

    QCheckBox* lowLightBox = nullptr;

protected:
    void initContent() override;
};
