// The control panels of the pane (exposure, white balance, colour, power, histogram, dark field,
// cooling, gain, trigger, the edition's capture panel), the software dark-field corrector, and the
// pane's exposure and trigger rules and panel choice over a scripted controller, without camera
// libraries.
#include <QCheckBox>
#include <QDate>
#include <QTimer>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/camera/kvdfc.h"
#include "app/camera/kvoempanel.h"
#include "app/common/appglobals.h"
#include "app/common/translation.h"
#include "../app/qt_test_support.h"
#include "pane_fixture.h"

namespace {

using Controls = PaneFixture;

// A controller whose parameter block a test writes; it records the exposure times it is given.
class ScriptedCamera : public KvCamera {
public:
    explicit ScriptedCamera(int type = 1, bool colour = true) : type(type), colour(colour) {}
    int cameraType() const override { return type; }
    bool isColor() const override { return colour; }
    bool hasAERect() const override { return true; }
    bool hasWBRect() const override { return true; }
    void onExpTimeValueChanged(int v) override
    {
        times.push_back(v);
        currentParams[ParamExpTime].value = v;
    }
    void onHueValueChanged(int v) override { hues.push_back(v); }
    CameraParam& params() { return currentParams; }
    void setFrameSize(int w, int h)
    {
        frameHeader.width = w;
        frameHeader.height = h;
    }
    void feed(uint8_t* frame) { applyDarkField(frame, frameHeader.width, frameHeader.height); }
    void setItem(int i, int64_t v, int64_t min, int64_t max, bool on) { currentParams[i] = {v, min, max, on}; }
    int type;
    bool colour;
    std::vector<int> times;
    std::vector<int> hues;
};

// Drags a slider by hand: pressed, moved to value, released.
void drag(QSlider* s, int value)
{
    s->setSliderDown(true);
    s->setValue(value);
    s->setSliderDown(false);
}

// A mouse move with the left button held, sent straight to the widget.
void moveTo(QWidget* w, int x)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 50), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

}  // namespace

// ---- Exposure panels ------------------------------------------------------------------------

TEST_F(Controls, ExposureTimeTextsFromMicrosecondsToHours)
{
    KvNExpPanel n(nullptr);
    KvLLExpPanel ll(nullptr);
    const struct {
        qulonglong us;
        const char* text;
    } cases[] = {
        {16000, "16.00ms"},       {1500, "1.50ms"},   {123456, "123.46ms"}, {90000000, "01m30s0.00ms"},
        {3723004500ULL, "01h02m03s4.00ms"},
        // Above 2^31 microseconds (35 minutes 47 seconds) the time keeps its value.
        {2147483648ULL + 1000, "35m47s484.00ms"},
    };
    for (const auto& c : cases) {
        n.setExpTimeText(c.us);
        EXPECT_EQ(n.timeButton->text().toStdString(), c.text);
    }
    // Milliseconds of the direct cameras: only the normal panel honours the flag, and a long
    // time in milliseconds does not wrap.
    n.expTimeInMs = ll.expTimeInMs = true;
    n.setExpTimeText(16);
    ll.setExpTimeText(16);
    EXPECT_EQ(n.timeButton->text(), QStringLiteral("16.00ms"));
    EXPECT_EQ(ll.timeButton->text(), QStringLiteral("0.02ms"));
    n.setExpTimeText(5000000);  // 5000 s
    EXPECT_EQ(n.timeButton->text(), QStringLiteral("01h23m20s0.00ms"));
    n.setExpGainText(150);
    ll.setExpGainText(150);
    EXPECT_EQ(n.gainLabel->text(), QStringLiteral("1.50"));
    EXPECT_EQ(ll.gainLabel->text(), QStringLiteral("150.0"));
}

TEST_F(Controls, ExposurePanelEmitsOnlyWhatTheUserMayChange)
{
    KvNExpPanel p(nullptr);
    QSignalSpy time(&p, &KvExpPanel::valueExpTimeChanged);
    QSignalSpy gain(&p, &KvExpPanel::valueExpGainChanged);
    QSignalSpy target(&p, &KvExpPanel::valueAETgtChanged);
    QSignalSpy released(&p, &KvExpPanel::expTimeSliderReleased);
    p.setExpTimeSlider(500, 10, 1000);
    p.setExpGain(100, 100, 500);
    EXPECT_EQ(time.count(), 0);  // a setter's move of the time slider is not the user's
    gain.clear();
    EXPECT_EQ(p.expTimeSliderValue(), 500);
    p.setExpTimeSlider(501);
    EXPECT_EQ(p.expTimeSliderValue(), 500);  // a read-back within one position does not move it
    p.setExpTimeSlider(502);
    EXPECT_EQ(p.expTimeSliderValue(), 502);

    p.expTimeEditable = false;
    p.setAutoExposure(false);
    EXPECT_TRUE(p.timeSlider->isEnabled());
    EXPECT_FALSE(p.timeButton->isEnabled());  // typing needs the camera's consent
    EXPECT_FALSE(p.targetSlider->isEnabled());
    drag(p.timeSlider, 700);
    ASSERT_EQ(time.count(), 1);
    EXPECT_EQ(time[0][0].toInt(), 700);
    EXPECT_EQ(released.count(), 1);
    p.targetSlider->setValue(150);
    EXPECT_EQ(target.count(), 0);
    EXPECT_EQ(p.targetLabel->text(), QStringLiteral("150"));

    p.expTimeEditable = true;
    p.setAutoExposure(true);
    EXPECT_FALSE(p.timeSlider->isEnabled());
    EXPECT_FALSE(p.gainSlider->isEnabled());
    EXPECT_TRUE(p.targetSlider->isEnabled());
    drag(p.timeSlider, 800);
    p.gainSlider->setValue(250);
    EXPECT_EQ(time.count(), 1);
    EXPECT_EQ(gain.count(), 0);
    EXPECT_EQ(p.gainLabel->text(), QStringLiteral("2.50"));
    p.targetSlider->setValue(160);
    EXPECT_EQ(target.count(), 1);

    QSignalSpy hide(&p, &KvExpPanel::expPanelHideStatusChanged);
    p.hideGroupBox();
    ASSERT_EQ(hide.count(), 1);
    EXPECT_EQ(hide[0][0].toInt(), 1);
}

// ---- White balance --------------------------------------------------------------------------

TEST_F(Controls, WhiteBalanceSettersModesAndEnabling)
{
    KvTWBPanel t(nullptr);
    QSignalSpy temp(&t, &KvWBPanel::valueWBTempChanged);
    t.setTemp(5000, 0, 0);
    EXPECT_EQ(t.tempSlider->minimum(), 2000);
    EXPECT_EQ(t.tempSlider->maximum(), 15000);
    ASSERT_EQ(temp.count(), 1);
    EXPECT_EQ(temp[0][0].toInt(), 5000);
    EXPECT_EQ(t.tempLabel->text(), QStringLiteral("5000"));
    t.setTemp(5000);
    EXPECT_EQ(temp.count(), 1);
    QSignalSpy once(&t, &KvWBPanel::clickedWB);
    t.onceButton->click();
    EXPECT_EQ(once.count(), 1);

    KvRGBWBPanel rgb(nullptr, 0);
    QSignalSpy red(&rgb, &KvWBPanel::valueWBRChanged);
    rgb.setRed(10, -50, 50);
    EXPECT_EQ(rgb.redSlider->minimum(), -50);
    ASSERT_GE(red.count(), 1);
    EXPECT_EQ(red.last()[0].toInt(), 10);
    red.clear();
    rgb.setRed(10, -50, 50);
    EXPECT_EQ(red.count(), 0);
    QSignalSpy mode(&rgb, &KvWBPanel::wbMode);
    rgb.manualRadio->click();
    rgb.wholeRadio->click();
    ASSERT_EQ(mode.count(), 2);
    EXPECT_EQ(mode[0][0].toInt(), 0);
    EXPECT_EQ(mode[1][0].toInt(), 1);

    KvRGBWBPanel v1(nullptr, 1);
    v1.setRedEnabled(true);
    EXPECT_FALSE(v1.redSlider->isEnabled());  // the whole-image mode is checked
    EXPECT_EQ(v1.greenSlider, nullptr);
    v1.setWBModeRadio(0);
    v1.setRedEnabled(true);
    EXPECT_TRUE(v1.redSlider->isEnabled());

    KvROIWBPanel roi(nullptr);
    roi.setAutoWB(1);
    EXPECT_TRUE(roi.wholeRadio->isChecked());
    EXPECT_FALSE(roi.redSlider->isEnabled() || roi.greenSlider->isEnabled() || roi.blueSlider->isEnabled());
    EXPECT_FALSE(roi.isRoiWB());
    QSignalSpy state(&roi, &KvWBPanel::stateAutoWBChanged);
    roi.roiRadio->click();
    ASSERT_EQ(state.count(), 1);
    EXPECT_EQ(state[0][0].toInt(), 2);
    EXPECT_TRUE(roi.isRoiWB());
    roi.setAutoWB(0);
    EXPECT_TRUE(roi.manualRadio->isChecked());
    EXPECT_TRUE(roi.redSlider->isEnabled() && roi.greenSlider->isEnabled() && roi.blueSlider->isEnabled());

    KvAWBPanel awb(nullptr);
    awb.setAutoWBEnabled(true);
    QSignalSpy autoState(&awb, &KvWBPanel::stateAutoWBChanged);
    awb.autoBox->setChecked(true);
    ASSERT_EQ(autoState.count(), 1);
    EXPECT_EQ(autoState[0][0].toInt(), 1);
    EXPECT_TRUE(awb.tempSlider->isEnabled());  // the pane decides the enabling
    awb.setAutoWB(1);
    EXPECT_FALSE(awb.tempSlider->isEnabled());

    for (KvWBPanel* p : std::initializer_list<KvWBPanel*>{&t, &rgb, &roi, &awb}) {
        QSignalSpy hide(p, &KvWBPanel::wbPanelHideStatusChanged);
        p->hideGroupBox();
        ASSERT_EQ(hide.count(), 1);
        EXPECT_EQ(hide[0][0].toInt(), 2);
    }
}

// ---- Colour and power ---------------------------------------------------------------------

TEST_F(Controls, ColourSettersFollowTheRangeRuleAndEmitOncePerChange)
{
    KvColorPanel p(nullptr);
    QSignalSpy hue(&p, &KvColorPanel::valueHueChanged);
    QSignalSpy gamma(&p, &KvColorPanel::valueGamChanged);
    p.setHue(0, 0, 0);  // already there: nothing
    EXPECT_EQ(hue.count(), 0);
    EXPECT_EQ(p.sliders[KvColorPanel::Hue]->minimum(), -180);
    p.setHue(5, 0, 10);
    EXPECT_EQ(p.sliders[KvColorPanel::Hue]->minimum(), 0);
    EXPECT_EQ(p.sliders[KvColorPanel::Hue]->maximum(), 10);
    ASSERT_EQ(hue.count(), 1);
    EXPECT_EQ(hue[0][0].toInt(), 5);
    EXPECT_EQ(p.values[KvColorPanel::Hue]->text(), QStringLiteral("5"));
    p.setGamma(150);
    ASSERT_EQ(gamma.count(), 1);
    EXPECT_EQ(gamma[0][0].toInt(), 150);
    p.setGammaEnabled(false);
    EXPECT_FALSE(p.sliders[KvColorPanel::Gamma]->isEnabled());
    EXPECT_TRUE(p.sliders[KvColorPanel::Hue]->isEnabled());

    KvPowerPanel power(nullptr);
    power.setLightFrequency(0, true);
    QSignalSpy code(&power, &KvPowerPanel::clickedLightFrequency);
    QSignalSpy step(&power, &KvPowerPanel::expTimeStepChanged);
    power.setLightFrequency(1, true);
    ASSERT_EQ(code.count(), 1);
    EXPECT_EQ(code[0][0].toInt(), 1);
    ASSERT_EQ(step.count(), 1);
    EXPECT_FLOAT_EQ(step[0][0].toFloat(), 10.0f);
    power.setLightFrequency(3, true);
    EXPECT_EQ(code.count(), 1);
    EXPECT_TRUE(power.ac50->isChecked());
}

TEST_F(Controls, BitDepthSampleAndChromaRules)
{
    KvBitdepthPanel bits(nullptr);
    bits.setBitDepth(8, 0, true);
    EXPECT_FALSE(bits.highButton->isEnabled());
    EXPECT_EQ(bits.highButton->text(), QStringLiteral("16 bits"));
    EXPECT_TRUE(bits.lowButton->isChecked());
    bits.setBitDepth(12, 1, true);
    EXPECT_TRUE(bits.highButton->isEnabled());
    EXPECT_EQ(bits.highButton->text(), QStringLiteral("12 bits"));
    EXPECT_TRUE(bits.highButton->isChecked());
    bits.setBitDepth(11, 0, true);  // no such depth: text and enabling stay
    EXPECT_EQ(bits.highButton->text(), QStringLiteral("12 bits"));
    EXPECT_TRUE(bits.lowButton->isChecked());
    bits.setBitDepth(12, 2, true);
    EXPECT_FALSE(bits.content->isEnabled());

    KvSamplePanel sample(nullptr);
    QSignalSpy mode(&sample, &KvSamplePanel::clickedSubSample);
    sample.setSampleMode(0);
    sample.binButton->click();  // clicking the checked button reports it again
    ASSERT_EQ(mode.count(), 1);
    EXPECT_EQ(mode[0][0].toInt(), 0);
    sample.setSampleMode(2);
    EXPECT_FALSE(sample.content->isEnabled());
    sample.setSampleMode(1);
    EXPECT_TRUE(sample.skipButton->isChecked());
    EXPECT_FALSE(sample.content->isEnabled());

    KvChromaPanel v0(nullptr, 0), v1(nullptr, 1);
    v0.show();
    v1.show();
    EXPECT_TRUE(v0.colorButton->isChecked() && v1.colorButton->isChecked());
    EXPECT_FALSE(v0.negativeButton->isVisible());
    EXPECT_TRUE(v1.negativeButton->isVisible());
    QSignalSpy chroma(&v1, &KvChromaPanel::clickedColorMode);
    v1.negativeButton->click();
    ASSERT_EQ(chroma.count(), 1);
    EXPECT_EQ(chroma[0][0].toInt(), 2);
    EXPECT_FALSE(chroma[0][1].toBool());
}

// ---- Histogram ----------------------------------------------------------------------------

TEST_F(Controls, HistogramScalesColourAndGraySetsApart)
{
    KvHistWidget w;
    std::vector<float> bins(1024, 0.0f);
    w.setHistogram(bins.data());
    EXPECT_EQ(w.bin(0, 0), 0.0f);  // all zero stays zero, no division by zero
    bins[10] = 5.0f;               // red
    bins[256 + 20] = 2.5f;         // green
    bins[768 + 30] = 2.0f;         // gray
    w.setHistogram(bins.data());
    EXPECT_FLOAT_EQ(w.bin(0, 10), 1.0f);
    EXPECT_FLOAT_EQ(w.bin(1, 20), 0.5f);
    EXPECT_FLOAT_EQ(w.bin(3, 30), 1.0f);
}

TEST_F(Controls, HistogramMarkersGrabDragSwapAndMerge)
{
    KvHistWidget w;
    w.resize(255, 100);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QSignalSpy levels(&w, &KvHistWidget::levelChanged);
    ushort low[4] = {10, 30, 0, 5}, high[4] = {200, 180, 255, 250};
    w.setLevels(low, high);
    EXPECT_EQ(levels.count(), 0);
    w.setChannel(0);
    // Channel 3 merges the colour ranges into their widest and reports once.
    w.setChannel(3);
    EXPECT_EQ(levels.count(), 1);
    for (int set = 0; set < 3; ++set) {
        EXPECT_EQ(w.low(set), 0);
        EXPECT_EQ(w.high(set), 255);
    }
    EXPECT_EQ(w.low(3), 5);

    // Width 255: a level is its x. Three pixels away grabs nothing, two pixels grab.
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(3, 50));
    moveTo(&w, 40);
    EXPECT_EQ(w.low(0), 0);
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(40, 50));
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(2, 50));
    moveTo(&w, 100);
    EXPECT_EQ(w.low(0), 100);
    EXPECT_EQ(w.low(2), 100);  // channel 3 moves the three colours together
    EXPECT_EQ(w.low(3), 5);
    levels.clear();
    // Dragged past the low marker, the high marker becomes the low one and keeps following.
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(100, 50));
    w.setChannel(1);
    EXPECT_EQ(w.low(1), 100);  // the green pair as the channel-3 drag left it
    w.setLevels(std::vector<ushort>{100, 100, 100, 5}.data(), std::vector<ushort>{255, 255, 255, 250}.data());
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(254, 50));  // the high marker
    moveTo(&w, 50);
    EXPECT_EQ(w.low(1), 50);
    EXPECT_EQ(w.high(1), 100);
    moveTo(&w, 30);
    EXPECT_EQ(w.low(1), 30);
    EXPECT_EQ(w.high(1), 100);
    EXPECT_EQ(w.low(0), 100);  // channel 1 moves green only
    EXPECT_EQ(levels.count(), 2);
    moveTo(&w, 256);  // outside: ignored
    EXPECT_EQ(w.low(1), 30);
    EXPECT_EQ(levels.count(), 2);
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(30, 50));

    KvHistPanel panel(nullptr);
    panel.setColorMode(1);
    EXPECT_EQ(panel.channelBox->count(), 1);
    EXPECT_EQ(panel.histWidget->channel(), 4);
    panel.setColorMode(0);
    EXPECT_EQ(panel.channelBox->count(), 4);
    EXPECT_EQ(panel.channelBox->currentIndex(), 3);
    panel.setColorMode(2);
    EXPECT_EQ(panel.channelBox->count(), 0);
    QSignalSpy hide(&panel, &KvHistPanel::histPanelHideStatusChanged);
    panel.hideGroupBox();
    panel.hideGroupBox();
    ASSERT_EQ(hide.count(), 2);
    EXPECT_EQ(hide[1][0].toInt(), 9);
}

// ---- Dark field, cooling, gain ----------------------------------------------------------------

TEST_F(Controls, CoolerFanAndConversionGain)
{
    KvTecPanel tec(nullptr);
    tec.setTargetTemperature(-105);
    EXPECT_EQ(tec.targetBox->value(), -10);
    tec.setTargetTemperature(55, -300, 400);
    EXPECT_EQ(tec.targetBox->minimum(), -30);
    EXPECT_EQ(tec.targetBox->value(), 5);
    tec.setFanSpeed(1, 0, 3);
    QSignalSpy status(&tec, &KvTecPanel::tecStatusChanged);
    QSignalSpy fan(&tec, &KvTecPanel::fanSpeedLevelChanged);
    tec.onButton->setChecked(true);
    ASSERT_EQ(status.count(), 1);
    EXPECT_TRUE(status[0][0].toBool());
    EXPECT_EQ(status[0][1].toInt(), 5);
    ASSERT_EQ(fan.count(), 1);
    EXPECT_EQ(fan[0][0].toInt(), 3);
    status.clear();
    tec.fanSlider->setValue(0);  // the fan stopped switches the cooler off first
    ASSERT_EQ(status.count(), 2);
    EXPECT_FALSE(status[1][0].toBool());
    EXPECT_EQ(fan.last()[0].toInt(), 0);
    tec.setTecEnabled(false);
    EXPECT_FALSE(tec.onButton->isEnabled() || tec.targetBox->isEnabled() || tec.applyButton->isEnabled());
    tec.setTecEnabled(true);
    EXPECT_TRUE(tec.onButton->isEnabled());
    EXPECT_FALSE(tec.applyButton->isEnabled());

    KvGainPanel gain(nullptr);
    gain.setConversionGain(1, 2, true);
    EXPECT_FALSE(gain.hdr->isEnabled());
    EXPECT_TRUE(gain.hdr->isChecked());
    gain.setConversionGain(2, 5, true);
    EXPECT_TRUE(gain.hdr->isEnabledTo(gain.content));
    EXPECT_FALSE(gain.content->isEnabled());

    KvDfcPanel dfc(nullptr);
    EXPECT_EQ(dfc.captureCount(), 10);
    EXPECT_EQ(dfc.countBox->maximum(), 99);
    EXPECT_FALSE(dfc.applyBox->isEnabled());
}

TEST_F(Controls, DarkFieldAveragesFindsHotPixelsAndCorrectsPaddedRows)
{
    // 5 x 3 pixels: 15 bytes of a row padded to 16.
    const int w = 5, h = 3;
    const size_t stride = KvDfc::strideOf(w);
    ASSERT_EQ(stride, 16u);
    std::vector<uint8_t> dark(stride * h, 0), lit(stride * h, 0);
    auto put = [&](std::vector<uint8_t>& f, int x, int y, uint8_t v) {
        for (int c = 0; c < 3; ++c)
            f[stride * size_t(y) + size_t(x) * 3 + c] = v;
    };
    // Two interior pixels with only green: luminance 19 (g 33) and 18 (g 31). The mean is
    // 37 / 15 = 2 over the whole frame, so 19 is above mean + 16 and 18 is not.
    dark[stride + 3 + 1] = 33;
    dark[stride + 9 + 1] = 31;
    dark[15] = 200;  // padding byte: never read
    KvDfc dfc;
    std::vector<std::pair<int, int>> progress;
    int results = 0;
    struct Ctx {
        std::vector<std::pair<int, int>>* progress;
        int* results;
    } ctx{&progress, &results};
    auto cb = [](void* c, int a, int b, const uint8_t* data) {
        auto* x = static_cast<Ctx*>(c);
        if (data)
            ++*x->results;
        else
            x->progress->emplace_back(a, b);
    };
    EXPECT_FALSE(dfc.start(w, h, 2, cb, &ctx));
    EXPECT_FALSE(dfc.addFrame(dark.data()));
    EXPECT_FALSE(dfc.addFrame(dark.data()));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(results, 1);
    ASSERT_TRUE(dfc.hasDarkFrame());
    EXPECT_EQ(dfc.hotPixelList(), (std::vector<std::pair<int, int>>{{1, 1}}));

    // Subtraction clamps at 0; the hot pixel becomes the mean of its four corrected neighbours.
    put(lit, 0, 1, 40);
    put(lit, 2, 1, 80);
    put(lit, 1, 0, 20);
    put(lit, 1, 2, 60);
    put(lit, 3, 1, 20);
    lit[15] = 7;
    EXPECT_TRUE(dfc.addFrame(lit.data()));
    dfc.correct(lit.data());  // off: nothing changes
    EXPECT_EQ(lit[stride + 3], 0);
    dfc.setEnabled(true);
    dfc.correct(lit.data());
    EXPECT_EQ(lit[stride + 3], (40 + 80 + 20 + 60) / 4);
    EXPECT_EQ(lit[stride + 9], 20);      // blue 20 - 0
    EXPECT_EQ(lit[stride + 9 + 1], 0);   // green 20 - 31 clamps
    EXPECT_EQ(lit[15], 7);               // the padding byte is left alone

    // A dark frame that is not dark (mean above 64) lists no hot pixels; a bare start stops.
    std::vector<uint8_t> bright(KvDfc::strideOf(10) * 10, 200);
    KvDfc other;
    other.start(10, 10, 1, nullptr, nullptr);
    other.addFrame(bright.data());
    EXPECT_TRUE(other.hotPixelList().empty());
    EXPECT_TRUE(other.start(0, 3, 1, nullptr, nullptr));
    EXPECT_FALSE(other.isAveraging());
}

// ---- The pane over a scripted controller ----------------------------------------------------

namespace {

// A pane with a scripted camera put in place of an opened one; the pane deletes it.
struct PaneWithCamera {
    explicit PaneWithCamera(ScriptedCamera* cam) : camera(cam)
    {
        cam->setItem(ParamExpTime, 20000, 100, 1000000, true);
        cam->setItem(ParamExpGain, 100, 100, 500, true);
        cam->setItem(ParamAutoExpTarget, 120, 16, 220, true);
        cam->setItem(ParamAutoExposure, 0, 0, 1, true);
        cam->setItem(ParamExpTimeEdit, 0, 0, 0, true);
        cam->setItem(ParamPowerFrequency, 2, 0, 2, true);
        pane.camera = cam;
    }
    void open() { pane.relayoutPanels(); }
    QList<KvPanel*> shown() const { return pane.laidOutPanels; }
    KvCtrlPanel pane;
    ScriptedCamera* camera;
};

}  // namespace

TEST_F(Controls, ExposureTimesRoundToTheStepInsideTheCamerasRange)
{
    auto* cam = new ScriptedCamera;
    PaneWithCamera p(cam);
    const struct {
        int step;
        int64_t max;
        bool trigger;
        int in, out;
    } cases[] = {
        {10000, 1000000, false, 14999, 10000},     {10000, 1000000, false, 15000, 20000},
        {10000, 1000000, false, 3000, 10000},      {10000, 1000000, false, 1004000, 1000000},
        {10000, 1000000, false, 1006000, 1000000}, {1, 1000000, false, 777, 777},
        // Below the minimum or above the maximum with step 1: clamped into the range.
        {1, 1000000, false, 50, 100},              {1, 1000000, false, 2000000, 1000000},
        // A trigger camera: at most 5 s, and never above its own maximum.
        {1, 60000000, true, 6000000, 5000000},     {1, 2000000, true, 4000000, 2000000},
        // A step wider than the whole range still lands inside it.
        {10000, 5000, false, 4000, 100},
    };
    for (const auto& c : cases) {
        p.pane.expTimeStep = c.step;
        cam->setItem(ParamExpTime, 20000, 100, c.max, true);
        cam->setItem(ParamTriggerExpTime, 0, 0, 0, c.trigger);
        EXPECT_EQ(p.pane.roundExpTime(c.in), c.out) << c.step << " " << c.in;
    }
    // Direct-driver devices take times unrounded.
    cam->type = 4;
    p.pane.expTimeStep = 10000;
    EXPECT_EQ(p.pane.roundExpTime(14999), 14999);
}

TEST_F(Controls, SliderAndPowerStepDriveTheCamerasExposure)
{
    auto* cam = new ScriptedCamera;
    PaneWithCamera p(cam);
    p.open();
    KvExpPanel* e = p.pane.expPanel;
    EXPECT_FALSE(e->isHidden());
    EXPECT_FALSE(e->isAutoExposure());
    EXPECT_TRUE(e->timeSlider->isEnabled());
    EXPECT_EQ(e->timeButton->text(), QStringLiteral("20.00ms"));
    EXPECT_TRUE(cam->times.empty());  // filling the panels writes nothing back

    // A drag sets the camera's time at each move; the release snaps the slider to it.
    drag(e->timeSlider, 500);
    ASSERT_EQ(cam->times.size(), 2u);
    EXPECT_EQ(cam->times[0], cam->sliderToExpTime(500));
    EXPECT_EQ(cam->times[1], cam->times[0]);

    // 50 Hz: times become multiples of 10 ms at once.
    p.pane.powerPanel->ac50->click();
    EXPECT_EQ(p.pane.expTimeStep, 10000);
    EXPECT_EQ(cam->times.back() % 10000, 0);
    drag(e->timeSlider, 300);
    EXPECT_EQ(cam->times.back() % 10000, 0);

    // Auto exposure on: time and gain off in the panel, the target on.
    e->autoBox->click();
    EXPECT_FALSE(e->timeSlider->isEnabled());
    EXPECT_FALSE(e->gainSlider->isEnabled());
    EXPECT_TRUE(p.pane.normalExpPanel->targetSlider->isEnabled());

    // A colour slider moved reaches the controller.
    p.pane.colorPanel->sliders[KvColorPanel::Hue]->setValue(42);
    EXPECT_EQ(cam->hues, std::vector<int>{42});
}

TEST_F(Controls, PanelsFollowTheCamerasFeaturesAndNeverLinger)
{
    auto has = [](const QList<KvPanel*>& list, KvPanel* p) { return list.contains(p) && !p->isHidden(); };
    // A colour camera with every feature.
    auto* full = new ScriptedCamera(1, true);
    {
        PaneWithCamera p(full);
        for (int i : {ParamSharpness, ParamTecTarget, ParamConversionGain, ParamHFlip, ParamBinSkip, ParamBitDepth,
                      ParamFrameSpeed, ParamMonochrome})
            full->setItem(i, 0, 0, 2, true);
        p.open();
        for (KvPanel* panel : std::initializer_list<KvPanel*>{p.pane.normalExpPanel, p.pane.tempTintWbPanel,
                                                             p.pane.colorPanel, p.pane.powerPanel, p.pane.histPanel,
                                                             p.pane.dfcPanel, p.pane.miscPanel, p.pane.tecPanel,
                                                             p.pane.gainPanel, p.pane.flipPanel, p.pane.samplePanel,
                                                             p.pane.bitdepthPanel, p.pane.framePanel,
                                                             p.pane.chromaPanel0})
            EXPECT_TRUE(has(p.shown(), panel)) << panel->title.toStdString();

        // The same pane with a monochrome camera without extras: those panels go away.
        auto* bare = new ScriptedCamera(1, false);
        bare->setItem(ParamExpTime, 20000, 100, 1000000, true);
        p.pane.camera = bare;
        p.pane.relayoutPanels();
        for (KvPanel* panel : std::initializer_list<KvPanel*>{p.pane.tempTintWbPanel, p.pane.powerPanel,
                                                             p.pane.miscPanel, p.pane.tecPanel, p.pane.gainPanel,
                                                             p.pane.flipPanel, p.pane.samplePanel,
                                                             p.pane.bitdepthPanel, p.pane.framePanel,
                                                             p.pane.chromaPanel0})
            EXPECT_FALSE(has(p.shown(), panel)) << panel->title.toStdString();
        EXPECT_TRUE(has(p.shown(), p.pane.colorPanel));
        delete full;
    }
    // Direct-driver kinds and network flags choose the white-balance and exposure designs.
    const struct {
        int type;
        uint32_t netFlags;
        bool aeRect;
        const char* wb;
        bool lowLight;
    } cases[] = {
        {2, 0x800, true, "roi", false}, {2, 0x40, true, "rgb0", false}, {2, 0x20, true, "auto", true},
        {2, 0, true, "tt", false},      {4, 0, true, "rgb1", false},    {6, 0, true, "roi", false},
    };
    for (const auto& c : cases) {
        auto* cam = new ScriptedCamera(c.type, true);
        PaneWithCamera p(cam);
        p.pane.currentNetDevice.flags = c.netFlags;
        p.open();
        KvWBPanel* expected = QByteArray(c.wb) == "roi"    ? static_cast<KvWBPanel*>(p.pane.roiWbPanel)
                              : QByteArray(c.wb) == "rgb0" ? static_cast<KvWBPanel*>(p.pane.rgbWbPanel)
                              : QByteArray(c.wb) == "rgb1" ? static_cast<KvWBPanel*>(p.pane.rgbWbPanel1)
                              : QByteArray(c.wb) == "auto" ? static_cast<KvWBPanel*>(p.pane.autoWbPanel)
                                                           : p.pane.tempTintWbPanel;
        EXPECT_EQ(p.pane.wbPanel, expected) << c.type << " " << c.wb;
        int wbShown = 0;
        for (KvPanel* w : p.shown())
            wbShown += qobject_cast<KvWBPanel*>(w) != nullptr;
        EXPECT_EQ(wbShown, 1);
        EXPECT_EQ(p.pane.expPanel == p.pane.lowLightExpPanel, c.lowLight);
        EXPECT_EQ(p.pane.expPanel->expTimeInMs, c.type >= 4);
        EXPECT_FALSE(has(p.shown(), p.pane.histPanel));  // library cameras only
    }
}

TEST_F(Controls, CollapsedStatesOfTheNewPanelsUseTheirKeys)
{
    QSettings store(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    {
        auto* cam = new ScriptedCamera;
        PaneWithCamera p(cam);
        p.open();
        EXPECT_TRUE(p.pane.expPanel->isCollapsed());  // nothing stored: collapsed
        p.pane.expPanel->hideGroupBox();
        p.pane.histPanel->hideGroupBox();
        p.pane.savePanelLayout();
    }
    store.sync();
    EXPECT_EQ(store.value("PanelStatus/PanelExposure").toInt(), 0);
    EXPECT_EQ(store.value("PanelStatus/PanelHist").toInt(), 0);
    EXPECT_EQ(store.value("PanelStatus/PanelWb").toInt(), 1);
    store.setValue("PanelStatus/PanelWb", 0);
    store.sync();
    auto* cam = new ScriptedCamera;
    PaneWithCamera p(cam);
    p.open();
    EXPECT_FALSE(p.pane.expPanel->isCollapsed());
    EXPECT_FALSE(p.pane.histPanel->isCollapsed());
    EXPECT_FALSE(p.pane.wbPanel->isCollapsed());
    EXPECT_TRUE(p.pane.colorPanel->isCollapsed());
}

TEST_F(Controls, DarkFieldButtonSaysStopOnlyWhileAveraging)
{
    auto* cam = new ScriptedCamera;
    PaneWithCamera p(cam);
    p.open();
    KvDfcPanel* d = p.pane.dfcPanel;
    const QString capture = lookupText("ids_capture"), stop = lookupText("ids_stop");
    // No frame size yet: nothing can be averaged, the button keeps its text.
    d->captureButton->click();
    EXPECT_EQ(d->captureButton->text(), capture);

    cam->setFrameSize(4, 2);
    std::vector<uint8_t> frame(KvDfc::strideOf(4) * 2, 3);
    d->countBox->setValue(2);
    d->captureButton->click();
    EXPECT_EQ(d->captureButton->text(), stop);
    cam->feed(frame.data());
    EXPECT_EQ(d->statusLabel->text(), QStringLiteral("1 / 2"));
    cam->feed(frame.data());
    EXPECT_EQ(d->captureButton->text(), capture);
    EXPECT_EQ(d->statusLabel->text(), QStringLiteral(" "));
    ASSERT_TRUE(d->applyBox->isEnabled());

    // Switched on, the dark frame comes off the next frames.
    d->applyBox->setChecked(true);
    std::fill(frame.begin(), frame.end(), 10);
    cam->feed(frame.data());
    EXPECT_EQ(frame[0], 7);

    // Stopped before its first frame, a new capture ends at once and keeps the old dark frame.
    d->captureButton->click();
    EXPECT_EQ(d->captureButton->text(), stop);
    d->captureButton->click();
    EXPECT_EQ(d->captureButton->text(), capture);
    EXPECT_TRUE(d->applyBox->isEnabled());

    // A discarded dark frame unchecks and disables the switch.
    p.pane.handleEvent(EventDfcCleared, 0);
    EXPECT_FALSE(d->applyBox->isChecked());
    EXPECT_FALSE(d->applyBox->isEnabled());
}

// ---- Trigger panel ------------------------------------------------------------------------------

namespace {

constexpr quint64 kSoftwareBit = 0x00080000, kExternalBit = 0x00100000;

QStringList sourceTexts(const KvTriggerPanel& t)
{
    QStringList out;
    for (int i = 0; i < t.triggerSourceBox->count(); ++i)
        out << t.triggerSourceBox->itemText(i);
    return out;
}

}  // namespace

TEST_F(Controls, TriggerSourcesFollowTheModelBitsAndTheSoftwareEntryIsFoundByItsCode)
{
    const QString ii = lookupText("ids_ioctrlii"), g0 = lookupText("ids_ioctrlg0"), g1 = lookupText("ids_ioctrlg1"),
                  co = lookupText("ids_ioctrlco"), pw = lookupText("ids_ioctrlpw"), sw = lookupText("ids_sw"),
                  ext = lookupText("ids_extrigger");
    const struct {
        quint64 flags;
        bool io;
        QStringList texts;
        bool enabled;
        bool softwareFirst;  // the entry shown first is the software source
    } cases[] = {
        {kSoftwareBit | kExternalBit, true, {ii, g0, g1, co, pw, sw}, true, false},
        {kSoftwareBit, true, {sw}, false, true},  // IO lines and only the software bit
        {kExternalBit, true, {ii, g0, g1, co, pw}, true, false},
        {kSoftwareBit | kExternalBit, false, {sw, ext}, true, true},
        {kSoftwareBit, false, {sw}, false, true},
        {0, true, {}, false, false},
        {0, false, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("flags %1 io %2").arg(c.flags, 0, 16).arg(c.io).toStdString());
        KvTriggerPanel t(nullptr);
        QSignalSpy changes(&t, &KvCapturePanel::triggerSourceChange);
        t.setTriggerSources(c.flags, c.io);
        EXPECT_EQ(changes.count(), 0) << "the rebuild is silent";
        EXPECT_EQ(sourceTexts(t), c.texts);
        EXPECT_EQ(t.triggerSourceBox->isEnabled(), c.enabled);
        EXPECT_EQ(t.softwareSourceSelected(), c.softwareFirst);
        // Single and loop follow the software source, in the trigger mode and after a run.
        t.setCaptureMode(false);
        EXPECT_EQ(t.singleButton->isEnabled(), c.softwareFirst);
        EXPECT_EQ(t.loopButton->isEnabled(), c.softwareFirst);
        CameraParam params{};
        params[ParamTriggerSource] = {c.io ? 5 : 0, 0, 5, true};
        params[ParamTriggerExpTime] = {10000, 100, 5000000, true};
        t.setTriggerEnabled(true, params);
        EXPECT_TRUE(t.singleButton->isEnabled());
        // The sequence runs from the software source only.
        QSignalSpy runs(&t, &KvCapturePanel::trigger);
        t.sequenceButton->click();
        ASSERT_EQ(runs.count(), c.softwareFirst ? 1 : 0);
        if (c.softwareFirst)
            EXPECT_EQ(runs[0][0].value<eTriggerType>(), TriggerMulti);
    }

    // Choosing a source passes its code on; the counter and pulse-width sources disable the
    // count, the pulse width also the time fields.
    KvTriggerPanel t(nullptr);
    t.setTriggerSources(kSoftwareBit | kExternalBit, true);
    t.setTriggerTime(1500, 5000000);
    QSignalSpy changes(&t, &KvCapturePanel::triggerSourceChange);
    for (int code : {3, 4, 5, 1}) {
        t.triggerSourceBox->setCurrentIndex(code);
        ASSERT_EQ(changes.back()[0].toInt(), code);
        EXPECT_EQ(t.triggerCountBox->isEnabled(), code != 3 && code != 4) << code;
        EXPECT_EQ(t.timeFields[2]->isEnabled(), code != 4) << code;
        EXPECT_EQ(t.singleButton->isEnabled(), code == 5) << code;
    }
    t.setTriggerSource(5, true);
    EXPECT_EQ(t.triggerSourceBox->currentIndex(), 5);
}

TEST_F(Controls, TriggerTimeFieldsLimitsRunsAndTexts)
{
    KvTriggerPanel t(nullptr);
    auto enabled = [&t] {
        std::vector<bool> on;
        for (QSpinBox* f : t.timeFields)
            on.push_back(f->isEnabled());
        return on;
    };
    t.setTriggerTimeLimit(10000000);  // 10 s
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, true, true}));
    t.setTriggerTimeLimit(1000);
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, true, true}));
    t.setTriggerTimeLimit(0);
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false, false}));
    // The composite time does not wrap at 32 bits; each field set emits the value so far.
    for (int i = 0; i < 5; ++i)
        t.timeFields[i]->setValue(i < 3 ? 99 : 999);
    EXPECT_EQ(t.triggerTime(), 362439999999ull);
    QSignalSpy times(&t, &KvCapturePanel::triggerTimeChange);
    t.setTriggerTime(3723004005ull, 5000000);
    EXPECT_EQ(t.triggerTime(), 3723004005ull);
    EXPECT_EQ(t.timeFields[0]->value(), 1);
    ASSERT_EQ(times.count(), 5);
    // The hours first: 1 h beside the 99 m 99 s 999 ms 999 us still in the other fields.
    EXPECT_EQ(times[0][0].toULongLong(), 9639999999ull);

    // Runs: the pressed button says "stop" until pressed again or reset.
    QSignalSpy runs(&t, &KvCapturePanel::trigger);
    t.singleButton->setEnabled(true);
    t.singleButton->click();
    EXPECT_EQ(t.singleButton->text(), lookupText("ids_stop"));
    EXPECT_TRUE(t.triggerRunning);
    t.singleButton->click();
    EXPECT_EQ(t.singleButton->text(), lookupText("IDD_CAMERATRIGGER.si"));
    t.loopButton->setEnabled(true);
    t.loopButton->click();
    t.resetTrigger();
    EXPECT_EQ(t.loopButton->text(), lookupText("IDD_CAMERATRIGGER.lp"));
    EXPECT_FALSE(t.triggerRunning);
    std::vector<eTriggerType> seen;
    for (const auto& r : runs)
        seen.push_back(r[0].value<eTriggerType>());
    EXPECT_EQ(seen, (std::vector<eTriggerType>{TriggerSingle, TriggerStop, TriggerContinuous, TriggerStop}));

    // Gain text, a slider one step away stays, and collapsing reports the exposure code.
    t.setExpGainText(100);
    EXPECT_EQ(t.gainValueLabel->text(), QStringLiteral("1.0"));
    t.setExpGainText(1250);
    EXPECT_EQ(t.gainValueLabel->text(), QStringLiteral("12.5"));
    t.setExpTimeSlider(50, 0, 100);
    t.setExpTimeSlider(51);
    EXPECT_EQ(t.expTimeSliderValue(), 50);
    t.setExpTimeText(1500250);
    EXPECT_EQ(t.expTimeButton->text(), QStringLiteral("1500.25ms"));
    QSignalSpy hide(&t, &KvCapturePanel::expPanelHideStatusChanged);
    t.hideGroupBox();
    t.hideGroupBox();
    ASSERT_EQ(hide.count(), 2);
    EXPECT_EQ(hide[1][0].toInt(), 1);
    // Video mode with auto exposure leaves the gain to the camera; trigger mode gives it back.
    t.setAutoExposure(true);
    t.setCaptureMode(true);
    EXPECT_FALSE(t.gainSlider->isEnabled());
    QSignalSpy gains(&t, &KvCapturePanel::expGainValueChanged);
    t.gainSlider->setValue(30);
    EXPECT_EQ(gains.count(), 0);
    t.setCaptureMode(false);
    EXPECT_TRUE(t.gainSlider->isEnabled());
    t.gainSlider->setValue(40);
    EXPECT_EQ(gains.count(), 1);
}

TEST_F(Controls, PaneRunsTriggersFromTheTriggerPanelAndRefusesATimeOutOfRange)
{
    auto* cam = new ScriptedCamera;
    PaneWithCamera p(cam);
    cam->setItem(ParamTriggerExpTime, 10000, 100, 5000000, true);
    cam->setItem(ParamTriggerSource, 0, 0, 1, false);
    cam->setItem(ParamTriggerNumber, 1, 1, 65534, true);
    cam->setItem(ParamModelFlags, int64_t(kSoftwareBit), 0, 0, false);
    p.open();
    KvTriggerPanel* t = p.pane.triggerPanel;
    ASSERT_EQ(p.pane.capturePanel, t);
    EXPECT_TRUE(p.shown().contains(t));
    EXPECT_FALSE(p.shown().contains(p.pane.expPanel)) << "the trigger panel carries the exposure";
    QSignalSpy commands(&p.pane, &KvCtrlPanel::eventTrigger);
    QSignalSpy warnings(&p.pane, &KvCtrlPanel::warnOccured);
    t->triggerModeButton->click();
    ASSERT_TRUE(t->singleButton->isEnabled());

    // A run leaves only its own button enabled; the same button stops it.
    t->loopButton->click();
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands[0][0].value<eTriggerType>(), TriggerContinuous);
    EXPECT_TRUE(t->loopButton->isEnabled());
    EXPECT_FALSE(t->singleButton->isEnabled());
    EXPECT_FALSE(t->recordButton->isEnabled());
    EXPECT_FALSE(t->videoModeButton->isEnabled());
    EXPECT_FALSE(t->timeFields[4]->isEnabled());
    t->loopButton->click();
    EXPECT_EQ(commands.back()[0].value<eTriggerType>(), TriggerStop);
    EXPECT_TRUE(t->singleButton->isEnabled());
    EXPECT_TRUE(t->recordButton->isEnabled());
    EXPECT_TRUE(t->timeFields[4]->isEnabled());

    // The end of a run from the camera puts the panel back at rest.
    t->singleButton->click();
    p.pane.handleEvent(EventTriggerDone, 0);
    EXPECT_EQ(t->singleButton->text(), lookupText("IDD_CAMERATRIGGER.si"));
    EXPECT_EQ(commands.back()[0].value<eTriggerType>(), TriggerStop);

    // A time outside the camera's range is refused with the warning, and the panel is reset.
    cam->setItem(ParamTriggerExpTime, 9000000, 100, 5000000, true);
    const int before = commands.count();
    t->singleButton->click();
    EXPECT_EQ(warnings.count(), 1);
    EXPECT_FALSE(t->triggerRunning);
    ASSERT_EQ(commands.count(), before + 1);
    EXPECT_EQ(commands.back()[0].value<eTriggerType>(), TriggerStop);
}

// ---- The edition's capture panel ----------------------------------------------------------------

TEST_F(Controls, EditionPanelChecksItsTimedCaptureAndRunsIt)
{
    KvOemCapturePanel_TAVELIN oem(nullptr);
    QStringList errors;
    oem.showError = [&errors](const QString& text) { errors << text; };
    // Defaults of an empty store: 5 min, 10 frames, 24 h, 3 s, endless.
    EXPECT_EQ(oem.autoCaptureInterval(), 300);
    EXPECT_EQ(oem.totalHoursBox->value(), 24);
    EXPECT_TRUE(oem.loopModeButton->isChecked());
    EXPECT_EQ(oem.autoCaptureCount(), 0);
    EXPECT_EQ(oem.autoCaptureLightComp(), 0);

    const struct {
        int minutes, seconds, mode, hours;
        bool light;
        int lightSeconds;
        const char* error;
    } cases[] = {
        {0, 0, 0, 24, false, 3, "ids_capspanerr"},
        {0, 6, 0, 24, true, 3, "ids_capstless"},  // twice the lead reaches the interval
        {0, 7, 0, 24, true, 3, nullptr},
        {0, 6, 1, 24, true, 3, "ids_capstless"},
        {0, 10, 2, 0, false, 3, "ids_captterr"},
        {0, 5, 2, 1, true, 60, nullptr},  // a total time takes any lead
        {0, 60, 0, 24, false, 3, nullptr},  // 60 s is a minute
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1:%2 mode %3").arg(c.minutes).arg(c.seconds).arg(c.mode).toStdString());
        errors.clear();
        oem.intervalMinutesBox->setValue(c.minutes);
        oem.intervalSecondsBox->setValue(c.seconds);
        oem.setAutoCaptureMode(c.mode);
        oem.totalHoursBox->setValue(c.hours);
        oem.totalMinutesBox->setValue(0);
        oem.lightCompBox->setChecked(c.light);
        oem.lightCompSecondsBox->setValue(c.lightSeconds);
        QSignalSpy starts(&oem, &KvCapturePanel::startCapture);
        oem.startButton->click();
        if (c.error) {
            EXPECT_EQ(errors, QStringList{lookupText(c.error)});
            EXPECT_EQ(starts.count(), 0);
            EXPECT_FALSE(oem.captureRunning());
            continue;
        }
        EXPECT_TRUE(errors.isEmpty());
        ASSERT_EQ(starts.count(), 1);
        EXPECT_TRUE(starts[0][0].toBool());
        EXPECT_EQ(oem.startButton->text(), lookupText("ids_stopdspz"));
        EXPECT_FALSE(oem.intervalMinutesBox->isEnabled());
        EXPECT_TRUE(oem.startButton->isEnabled());
        EXPECT_EQ(oem.autoCaptureInterval(), c.minutes * 60 + c.seconds);
        EXPECT_EQ(oem.autoCaptureTotalTime(), c.mode == 2 ? c.hours * 3600 : 0);
        oem.startButton->click();
        ASSERT_EQ(starts.count(), 2);
        EXPECT_FALSE(starts[1][0].toBool());
        EXPECT_EQ(oem.startButton->text(), lookupText("ids_strtdspz"));
        EXPECT_TRUE(oem.intervalMinutesBox->isEnabled());
    }
    // The end of a series reported by the pane.
    oem.startButton->click();
    ASSERT_TRUE(oem.captureRunning());
    oem.setAutoCaptureRunning(false);
    EXPECT_EQ(oem.startButton->text(), lookupText("ids_strtdspz"));
}

TEST_F(Controls, EditionPanelFocusLightWatermarkAndSettings)
{
    {
        QSettings s(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
        s.setValue(QStringLiteral("OemCaptureLightVal"), 500);
        s.setValue(QStringLiteral("OemCaptureMode"), 5);
        s.setValue(QStringLiteral("OemCaptureTime"), 125);
        s.setValue(QStringLiteral("OemCaptureTotalTime"), 3 * 3600 + 20 * 60 + 59);
    }
    auto oem = std::make_unique<KvOemCapturePanel_TAVELIN>(nullptr);
    // An unknown mode behaves as endless and is kept as read.
    EXPECT_TRUE(oem->loopModeButton->isChecked());
    EXPECT_EQ(oem->autoCaptureMode, 5);
    EXPECT_EQ(oem->intervalMinutesBox->value(), 2);
    EXPECT_EQ(oem->intervalSecondsBox->value(), 5);
    EXPECT_EQ(oem->totalMinutesBox->value(), 20);

    // Focus: position 0 is the top; a step beyond the end reports the requested position.
    QSignalSpy focus(oem.get(), &KvCapturePanel::focusValueChanged);
    oem->setFocus(4, 0, 100);
    EXPECT_EQ(oem->focusSlider->value(), 96);
    EXPECT_EQ(oem->focusMaxLabel->text(), QStringLiteral("100"));
    oem->coarseUpButton->click();
    EXPECT_EQ(oem->focusSlider->value(), 100);
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus[0][0].toInt(), -6);
    oem->fineDownButton->click();
    EXPECT_EQ(focus[1][0].toInt(), 2);

    // Light: no range, nothing; the remembered level is clamped into the camera's range and sent.
    QSignalSpy light(oem.get(), &KvCapturePanel::lightValueChanged);
    oem->setLight(10, 7, 7);
    EXPECT_EQ(oem->lightValueLabel->text(), QStringLiteral("0"));
    oem->setLight(10, 0, 255);
    ASSERT_EQ(light.count(), 1);
    EXPECT_EQ(light[0][0].toInt(), 255);
    EXPECT_EQ(oem->lightValueLabel->text(), QStringLiteral("255"));
    EXPECT_EQ(oem->lightSlider->value(), 255);
    oem->setLight(255, 0, 255);
    EXPECT_EQ(light.count(), 1);

    // Watermark: date and temperature without a camera give the date and one blank; nothing
    // checked gives an empty text, still sent.
    QSignalSpy marks(oem.get(), &KvCapturePanel::showWatermark);
    oem->dateCheck->setChecked(true);
    oem->temperatureCheck->setChecked(true);
    oem->updateWatermark();
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd"));
    ASSERT_EQ(marks.count(), 1);
    const QString first = marks[0][0].toString();
    EXPECT_EQ(first, date + QLatin1Char(' '));
    oem->dateCheck->setChecked(false);
    oem->temperatureCheck->setChecked(false);
    oem->updateWatermark();
    EXPECT_EQ(marks.back()[0].toString(), QString());
    ASSERT_NE(oem->watermarkTimer, nullptr);
    EXPECT_TRUE(oem->watermarkTimer->isActive());

    // Written when the panel goes.
    oem->setAutoCaptureMode(1);
    oem->countBox->setValue(42);
    oem->timeCheck->setChecked(true);
    oem.reset();
    QSettings s(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    EXPECT_EQ(s.value(QStringLiteral("OemCaptureMode")).toInt(), 1);
    EXPECT_EQ(s.value(QStringLiteral("OemCaptureNumber")).toInt(), 42);
    EXPECT_EQ(s.value(QStringLiteral("OemCaptureTime")).toInt(), 125);
    EXPECT_EQ(s.value(QStringLiteral("OemCaptureTotalTime")).toInt(), 3 * 3600 + 20 * 60);
    EXPECT_EQ(s.value(QStringLiteral("OemCaptureLightVal")).toInt(), 255);
    EXPECT_TRUE(s.value(QStringLiteral("OemCaptureWatermarkTime")).toBool());
}
