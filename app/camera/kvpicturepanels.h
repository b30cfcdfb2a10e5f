// Five small picture panels of the control pane: frame speed (KvFramePanel), colour, gray or
// negative picture (KvChromaPanel, variants 0 and 1), flips (KvFlipPanel), bin or skip
// (KvSamplePanel) and 8-bit or high bit depth (KvBitdepthPanel).
#pragma once

#include "app/camera/kvpanelframe.h"

class QButtonGroup;
class QCheckBox;
class QRadioButton;
class QSlider;

class KvFramePanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvFramePanel(QWidget* owner);
    void setFrameSpeed(int value, int min = 0, int max = 0) { setPanelSlider(speedSlider, value, min, max); }
    QSlider* speedSlider = nullptr;
    QWidget* owner;
signals:
    void valueFrameSpeedChanged(int level);
protected:
    void initTitle() override;
    void initContent() override;
};

// Colour-mode identifiers: 0 colour, 1 gray, 2 negative (offered by variant 1 only).
class KvChromaPanel : public KvPanel {
    Q_OBJECT
public:
    KvChromaPanel(QWidget* owner, int variant);
    void setColorChecked(bool colour);
    QRadioButton* colorButton = nullptr;
    QRadioButton* grayButton = nullptr;
    QRadioButton* negativeButton = nullptr;
    QButtonGroup* group = nullptr;
    QWidget* owner;
    int variant;
signals:
    void clickedColorMode(int mode, bool colour);
protected:
    void initTitle() override;
    void initContent() override;
};

class KvFlipPanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvFlipPanel(QWidget* owner);
    void setHFlipEnabled(bool on);
    void setVFlipEnabled(bool on);
    void setHFlip(bool on);
    void setVFlip(bool on);
    QCheckBox* hBox = nullptr;
    QCheckBox* vBox = nullptr;
    QWidget* owner;
signals:
    void clickedHFlip(bool on);
    void clickedVFlip(bool on);
protected:
    void initTitle() override;
    void initContent() override;
};

// Modes: 0 bin, 1 skip, -1 none chosen.
class KvSamplePanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvSamplePanel(QWidget* owner);
    // 0 or 1 checks that button; any other mode disables the panel's content.
    void setSampleMode(int mode, bool checked = true);
    QRadioButton* binButton = nullptr;
    QRadioButton* skipButton = nullptr;
    QWidget* owner;
signals:
    void clickedSubSample(int mode, bool checked);
protected:
    void initTitle() override;
    void initContent() override;
};

// Modes: 0 eight bits, 1 the camera's high bit depth, -1 none chosen.
class KvBitdepthPanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvBitdepthPanel(QWidget* owner);
    void setBitDepth(int maxBits, int mode, bool checked = true);
    QRadioButton* lowButton = nullptr;
    QRadioButton* highButton = nullptr;
    QWidget* owner;
signals:
    void clickedBitdepth(int mode, bool checked);
protected:
    void initTitle() override;
    void initContent() override;
};
