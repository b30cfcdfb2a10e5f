// The histogram panel: the live histogram of the camera picture with two draggable markers
// for the level range (input black and white points), a channel chooser, and the buttons for
// the default and the automatic level range.
#pragma once

#include <cstdint>

#include "app/camera/kvpanelframe.h"

class QComboBox;
class QPushButton;

// Channel codes: 0 red, 1 green, 2 blue, 3 all three colours, 4 gray. Levels run 0..255.
class KvHistWidget : public QWidget {
    Q_OBJECT
public:
    explicit KvHistWidget(QWidget* parent = nullptr);

    // Stores the channel; entering channel 3 merges the three colour ranges into their widest
    // and reports them.
    void setChannel(int channel);
    // 1024 values: red, green, blue and gray sets of 256; the colour sets are scaled together
    // to 1, the gray set on its own.
    void setHistogram(const float* bins);
    // Takes four lows and four highs (red, green, blue, gray) as they are; reports nothing.
    void setLevels(const ushort* low, const ushort* high);

    int channel() const { return chan; }
    ushort low(int set) const { return levels[set][0]; }
    ushort high(int set) const { return levels[set][1]; }
    float bin(int set, int i) const { return bins[set][i]; }
    // The level set of a channel code: 0..2 itself, 3 the blue set, 4 the gray set.
    static int levelSet(int channel);

signals:
    void levelChanged(ushort* low, ushort* high);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void emitLevels();
    double markerX(int level) const;

    bool draggingLow = false;
    bool draggingHigh = false;
    uint8_t chan = 3;
    ushort levels[4][2] = {{0, 255}, {0, 255}, {0, 255}, {0, 255}};
    float bins[4][256] = {};
};

class KvHistPanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvHistPanel(QWidget* owner);

    // 1: gray only; 0: red, green, blue and all three (selected); other values: an empty list.
    void setColorMode(int mono);
    void setChannel(int channel) { histWidget->setChannel(channel); }
    void setHistogram(const float* bins) { histWidget->setHistogram(bins); }

    KvHistWidget* histWidget = nullptr;
    QComboBox* channelBox = nullptr;
    QPushButton* defaultButton = nullptr;
    QPushButton* autoButton = nullptr;
    QWidget* owner;

signals:
    void levelChanged(ushort* low, ushort* high);
    void currentIndexChanged(int index);
    void clickedHisDft(bool checked);
    void clickedHisAuto(bool checked);
    void histPanelHideStatusChanged(int type);

protected:
    void initTitle() override;
    void initContent() override;
    void onHideStatusChanged() override { emit histPanelHideStatusChanged(9); }
};
