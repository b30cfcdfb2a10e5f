// The picture panels of the control pane: colour adjustment (hue, saturation, brightness,
// contrast, gamma) and the power-line frequency, which also sets the pane's exposure-time step.
#pragma once

#include "app/camera/kvpanelframe.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

// The slider and label arrays stay null until initContent has filled them, and setControl and
// setControlEnabled use the sliders without testing them, so both need a panel whose content is
// built.
class KvColorPanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvColorPanel(QWidget* owner);

    // The values index sliders, values, the row table in the source file and the parameter list in
    // KvCtrlPanel::initPanels. A new control goes before ControlCount and needs an entry in both
    // tables at the same position.
    enum Control { Hue, Saturation, Brightness, Contrast, Gamma, ControlCount };
    void setHueEnabled(bool on) { setControlEnabled(Hue, on); }
    void setSaturationEnabled(bool on) { setControlEnabled(Saturation, on); }
    void setBrightnessEnabled(bool on) { setControlEnabled(Brightness, on); }
    void setContrastEnabled(bool on) { setControlEnabled(Contrast, on); }
    void setGammaEnabled(bool on) { setControlEnabled(Gamma, on); }
    void setHue(int v, int min = 0, int max = 0) { setControl(Hue, v, min, max); }
    void setSaturation(int v, int min = 0, int max = 0) { setControl(Saturation, v, min, max); }
    void setBrightness(int v, int min = 0, int max = 0) { setControl(Brightness, v, min, max); }
    void setContrast(int v, int min = 0, int max = 0) { setControl(Contrast, v, min, max); }
    void setGamma(int v, int min = 0, int max = 0) { setControl(Gamma, v, min, max); }
    void setControlEnabled(int control, bool on);
    void setControl(int control, int value, int min, int max);

    QPushButton* defaultButton = nullptr;
    QSlider* sliders[ControlCount] = {};
    QLabel* values[ControlCount] = {};
    QWidget* owner;

signals:
    void sliderPressed();
    void sliderReleased();
    // Only reports the click on the defaults button; the panel does not move its own sliders, so
    // the receiver has to set them.
    void clickedColorDft(bool checked);
    void valueHueChanged(int value);
    void valueSatChanged(int value);
    void valueBriChanged(int value);
    void valueConChanged(int value);
    void valueGamChanged(int value);

protected:
    void initTitle() override;
    void initContent() override;
};

// Light codes: 0 = 60 Hz, 1 = 50 Hz, 2 = direct current.
class KvPowerPanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvPowerPanel(QWidget* owner);
    // Checking another button runs onClickedLightFrequency and so emits both signals below; a
    // caller that only wants to show a state blocks the panel's signals first.
    void setLightFrequency(int code, bool checked = true);

    QRadioButton* ac50 = nullptr;
    QRadioButton* ac60 = nullptr;
    QRadioButton* dc = nullptr;
    QWidget* owner;

signals:
    // Sent before expTimeStepChanged, and with checked true each time, since the slot returns
    // early for a button that goes off.
    void clickedLightFrequency(int code, bool checked);
    // The exposure-time step in milliseconds that goes with the frequency.
    void expTimeStepChanged(float ms);

public slots:
    void onClickedLightFrequency(bool checked = false);

protected:
    void initTitle() override;
    void initContent() override;
};
