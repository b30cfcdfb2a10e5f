// Four small panels of the control pane: dark-field capture and its switch (KvDfcPanel),
// sharpening and noise reduction (KvMiscPanel), sensor cooler and fan (KvTecPanel) and the
// sensor's conversion gain (KvGainPanel).
#pragma once

#include <QString>

#include "app/camera/kvpanelframe.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

class KvDfcPanel : public KvPanel {
    Q_OBJECT
public:
    // init() is called in this class's own constructor, as in the other three panels. Virtual
    // calls made there reach the overrides of this class, which they would not do from the
    // constructor of KvPanel.
    explicit KvDfcPanel(QWidget* owner);
    int captureCount() const;
    void setCaptureText(const QString& text);
    void setStatusText(const QString& text);
    void setApplyEnabled(bool on);
    void setApplyChecked(bool on);

    QPushButton* captureButton = nullptr;
    QCheckBox* applyBox = nullptr;
    QSpinBox* countBox = nullptr;
    QLabel* statusLabel = nullptr;
    // Handed to makeTitleBar(). The panel is not a child of it by construction, since KvPanel
    // receives a null parent.
    QWidget* owner;

signals:
    void clickedDfcCapture();
    // Emitted for changes made through setApplyChecked() too, so a listener that calls that setter
    // must expect its own change to come back.
    void dfcStatusChanged(bool on);

protected:
    void initTitle() override;
    void initContent() override;
};

class KvMiscPanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvMiscPanel(QWidget* owner);
    void setSharpnessEnabled(bool on);
    void setDenoiseEnabled(bool on);
    void setSharpness(int value, int min = 0, int max = 0);
    void setDenoise(int value, int min = 0, int max = 0);

    QSlider* sharpnessSlider = nullptr;
    QLabel* sharpnessLabel = nullptr;
    QSlider* denoiseSlider = nullptr;
    QLabel* denoiseLabel = nullptr;
    QPushButton* defaultButton = nullptr;
    QWidget* owner;

signals:
    void valueSharpnessChanged(int value);
    void valueDenoiseChanged(int value);
    void clickedMiscDefault();

protected:
    void initTitle() override;
    void initContent() override;
};

// Temperatures: the camera keeps tenths of a degree Celsius, the panel shows whole degrees.
class KvTecPanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvTecPanel(QWidget* owner);
    void setTecEnabled(bool on);
    void setTecOn(bool on);
    // value, min and max are in tenths of a degree. Leaving both limits at 0 keeps the range
    // already set.
    void setTargetTemperature(int value, int min = 0, int max = 0);
    void setFanEnabled(bool on);
    void setFanSpeed(int value, int min = 0, int max = 0);

    QPushButton* applyButton = nullptr;
    QRadioButton* onButton = nullptr;
    QRadioButton* offButton = nullptr;
    QSpinBox* targetBox = nullptr;
    QSlider* fanSlider = nullptr;
    QWidget* owner;

signals:
    void fanSpeedLevelChanged(int level);
    // Whole degrees, unlike the tenths taken by setTargetTemperature(); whoever passes the value
    // on to the camera has to convert, for example 12 to 120.
    void tecTempChanged(int degrees);
    // value is the target in whole degrees when the cooler goes on, and 0 when it goes off, where
    // it carries no target.
    void tecStatusChanged(bool enable, int value = 0);

public slots:
    void onTecStatusChanged();
    void onTecTempChanged();
    void onFanSpeedLevelChanged(int level);

protected:
    void initTitle() override;
    void initContent() override;
};

// Modes: 0 low conversion gain, 1 high, 2 HDR, -1 none chosen.
class KvGainPanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvGainPanel(QWidget* owner);
    // maxMode is the highest mode on offer, 1 or 2. mode selects the button that receives checked.
    void setConversionGain(int maxMode, int mode, bool checked = true);

    QRadioButton* hcg = nullptr;
    QRadioButton* lcg = nullptr;
    QRadioButton* hdr = nullptr;
    QWidget* owner;

signals:
    void clickedGain(int mode, bool checked);

public slots:
    void onClickedGain(bool checked = false);

protected:
    void initTitle() override;
    void initContent() override;
};
