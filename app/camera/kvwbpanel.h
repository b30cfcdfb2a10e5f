// The white-balance panels of the control pane, one design per kind of camera: automatic box and
// temperature (KvAWBPanel), temperature and tint with a one-push button (KvTWBPanel), red, green
// and blue gains with mode choices (KvRGBWBPanel, variants 0 and 1) and gains with automatic
// modes over the whole image or a window (KvROIWBPanel). The pane shows the one that fits.
// Mode codes of the gain designs: 0 manual, 1 automatic over the whole image, 2 automatic in
// the window.
#pragma once

#include "app/camera/kvpanelframe.h"

class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

class KvWBPanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvWBPanel(QWidget* owner);

    // An operation a design has no widget for does nothing; getters then answer 0.
    virtual void setTempEnabled(bool on);
    virtual void setTintEnabled(bool on);
    virtual void setAutoWBEnabled(bool) {}
    virtual void setButtonsEnabled(bool) {}
    virtual void setOnceEnabled(bool) {}
    virtual void setDefaultEnabled(bool) {}
    virtual void setRedEnabled(bool on);
    virtual void setGreenEnabled(bool on);
    virtual void setBlueEnabled(bool on);
    virtual void setModeEnabled(bool on);
    virtual void setAutoWB(int) {}
    virtual void setTemp(int value, int min = 0, int max = 0);
    virtual void setTint(int value, int min = 0, int max = 0);
    virtual void setRed(int value, int min = 0, int max = 0);
    virtual void setGreen(int value, int min = 0, int max = 0);
    virtual void setBlue(int value, int min = 0, int max = 0);
    virtual bool isAutoWB() const { return false; }
    virtual bool isManualWB() const { return true; }
    virtual bool isRoiWB() const { return true; }
    virtual void setWBModeRadio(int) {}
    // The camera's white-balance mode (0 manual, 1 automatic, 2 none) enables the controls that
    // go with it.
    void showWhiteBalanceMode(int mode);
    int tempValue() const;
    int tintValue() const;
    int redValue() const;
    int greenValue() const;
    int blueValue() const;
    void setTempText(int v);
    void setTintText(int v);
    void setRedText(int v);
    void setGreenText(int v);
    void setBlueText(int v);

    QWidget* owner;
    QSlider* tempSlider = nullptr;
    QSlider* tintSlider = nullptr;
    QSlider* redSlider = nullptr;
    QSlider* greenSlider = nullptr;
    QSlider* blueSlider = nullptr;
    QLabel* tempLabel = nullptr;
    QLabel* tintLabel = nullptr;
    QLabel* redLabel = nullptr;
    QLabel* greenLabel = nullptr;
    QLabel* blueLabel = nullptr;
    QPushButton* onceButton = nullptr;
    QPushButton* defaultButton = nullptr;
    // The mode choices of the gain designs: manual, whole image, window.
    QRadioButton* manualRadio = nullptr;
    QRadioButton* wholeRadio = nullptr;
    QRadioButton* roiRadio = nullptr;

signals:
    void sliderPressed();
    void sliderReleased();
    void wbPanelHideStatusChanged(int type);
    void stateAutoWBChanged(int state);
    void clickedWB(bool checked);
    void clickedWBDft(bool checked);
    void valueWBTempChanged(int value);
    void valueWBTintChanged(int value);
    void valueWBRChanged(int value);
    void valueWBGChanged(int value);
    void valueWBBChanged(int value);
    void wbMode(int mode);

protected:
    void initTitle() override;
    void onHideStatusChanged() override { emit wbPanelHideStatusChanged(2); }
    // A caption and value label on row, the slider under it; the slider re-emits as signal.
    QSlider* addSliderRow(QGridLayout* grid, int row, const char* captionKey, const QString& text, int min, int max,
                          int value, QLabel** label, void (KvWBPanel::*signal)(int));
    void makeGainRows(QGridLayout* grid, int firstRow, bool withGreen);
    // Stacks the grid, the button row and an optional note into the content box.
    void finishContent(QGridLayout* grid, QHBoxLayout* buttons, QLabel* note = nullptr);
    QPushButton* newOnceButton();
    QPushButton* newDefaultButton();
};

class KvAWBPanel : public KvWBPanel {
    Q_OBJECT
public:
    explicit KvAWBPanel(QWidget* owner);
    void setAutoWBEnabled(bool on) override;
    void setButtonsEnabled(bool on) override;
    void setAutoWB(int on) override;
    bool isAutoWB() const override;
    QCheckBox* autoBox = nullptr;
public slots:
    void onStateChangedAWB(int state);
protected:
    void initContent() override;
};

class KvTWBPanel : public KvWBPanel {
    Q_OBJECT
public:
    explicit KvTWBPanel(QWidget* owner);
    void setButtonsEnabled(bool on) override;
protected:
    void initContent() override;
};

class KvRGBWBPanel : public KvWBPanel {
    Q_OBJECT
public:
    KvRGBWBPanel(QWidget* owner, int variant);
    void setButtonsEnabled(bool on) override;
    void setOnceEnabled(bool on) override;
    void setDefaultEnabled(bool on) override;
    void setRedEnabled(bool on) override;
    void setGreenEnabled(bool on) override;
    void setBlueEnabled(bool on) override;
    bool isManualWB() const override;
    void setWBModeRadio(int mode) override;
    QButtonGroup* modeGroup = nullptr;
    int variant;
public slots:
    void onRadioClickedWB();
protected:
    void initContent() override;
};

class KvROIWBPanel : public KvWBPanel {
    Q_OBJECT
public:
    explicit KvROIWBPanel(QWidget* owner);
    void setDefaultEnabled(bool on) override;
    void setAutoWB(int mode) override;
    bool isManualWB() const override;
    bool isRoiWB() const override;
public slots:
    void onWBRadioClicked();
protected:
    void initContent() override;
};
