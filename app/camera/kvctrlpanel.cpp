/*
 * Runs the camera control pane: it lists the devices found, opens one at a time, and picks and
 * fills the panels that suit it. A click passes through onCamClicked and openCamera to
 * relayoutPanels, which chooses the panels, announces the camera through cameraConnected and has
 * initPanels load its values. Later, slots such as onSliderExpTimeChanged carry panel moves to the
 * camera, and functions such as showExposureTime bring its reports back. capturePanel, expPanel,
 * wbPanel and chromaPanel point to the current variant of their kind and can change with each
 * camera. Errors, removals and a closed video view all end in closeCamera.
 */
#include "app/camera/kvctrlpanel.h"

#include <QApplication>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/camera/kvcamera.h"
#include "app/camera/kvnetworkcamera.h"
#include "app/camera/kvoempanel.h"
#include "app/camera/kvuvccamera.h"
#include "app/camera/kvviewhost.h"
#include "app/camera/kvlibrarycamera.h"
#include "app/measure/kvcanvasmeasure.h"
#include "app/views/kvview.h"
#include "app/common/appglobals.h"
#include "app/common/imagefiletypes.h"
#include "app/camera/kvtimedialogs.h"
#include "app/common/translation.h"
#include "app/common/utils.h"
#include "app/uvc/kvgavracamera.h"
#include "imagepro/files/kvfitswriter.h"
#include "sdk/include/quendelvis_model.h"


// Quendelvis_EnumV2 is given the address of the array but no length, so the array must have room
// for every record the library may write.
constexpr unsigned kMaxSdkDevices = 128;

const char* const KvCtrlPanel::kPanelGroup = "PanelStatus";

namespace {

// The collapsed-state keys of the panels, in the order they are written.
struct PanelKey {
    const char* key;
    int defaultValue;
};
// panelOfKey finds a panel by the position of its key here, so a new key needs a case of the same
// number there. A default of 1 means collapsed: without saved settings only the camera list and
// the capture panel start open.
constexpr PanelKey kPanelKeys[] = {
    {"PanelCamList", 0}, {"PanelCapture", 0},    {"PanelExposure", 1}, {"PanelWb", 1},
    {"PanelColor", 1},   {"PanelChroma", 1},     {"PanelFrameSpeed", 1}, {"PanelFlip", 1},
    {"PanelPower", 1},   {"PanelSample", 1},     {"PanelBitdepth", 1}, {"PanelHist", 1},
    {"PanelDfc", 1},     {"PanelMisc", 1},       {"PanelTec", 1},      {"PanelGain", 1},
};

// Texts of "%1 x %2" for the resolution lists.
QString sizeText(const QSize& s) { return QStringLiteral("%1 x %2").arg(s.width()).arg(s.height()); }

// The still size of a library camera is chosen on its own only when the model lists as many
// still resolutions as preview resolutions.
bool modelStillMatchesPreview(const qvapi::DeviceV2& device)
{
    const auto* model = static_cast<const ModelRecord*>(device.model);
    // A device record without a model counts as having no still choice of its own.
    return model && model->preview == model->still;
}

// Appends the non-zero parts of a time in microseconds: "1s500ms", "250us".
void appendTimeText(QString& text, uint64_t us)
{
    // 90000250 microseconds append "1m30s250us". A time of zero appends nothing, so the caller's
    // text stays as it was.
    int h = 0, m = 0, s = 0, ms = 0, u = 0;
    splitMicroseconds(us, h, m, s, ms, u);
    if (h)
        text += QString::number(h) + QLatin1Char('h');
    if (m)
        text += QString::number(m) + QLatin1Char('m');
    if (s)
        text += QString::number(s) + QLatin1Char('s');
    if (ms)
        text += QString::number(ms) + QStringLiteral("ms");
    if (u)
        text += QString::number(u) + lookupText("ids_us");
}

// The pane widens to take its panels whole (up to its own maximum width); beyond that its
// horizontal scroll bar reaches what does not fit, so a control is never cut off.
void fitToPanels(QScrollArea* area, int maximum)
{
    QWidget* content = area->widget();
    if (!content || !content->layout())
        return;
    // Recomputes the layout at once; otherwise the size hint read next could still belong to the
    // panels that were visible before.
    content->layout()->activate();
    const int wanted = content->minimumSizeHint().width() + 2 * area->frameWidth() +
                       area->verticalScrollBar()->sizeHint().width();
    // At a scale of 1 and a maximum of 638, a wanted width of 250 gives 320, 400 gives 400 and 700
    // gives 638. The maximum is applied last and so wins over both other widths.
    area->setMinimumWidth(std::min(std::max(scaleByDpi(320), wanted), maximum));
}

}  // namespace

// INT_MIN stands for "no time shown yet": it differs from any real exposure time, so the first
// report is not taken for a repetition.
KvCtrlPanel::KvCtrlPanel(QWidget* parent) : QWidget(parent), lastExpTime(INT_MIN)
{
    // Registered so that these types can be arguments of queued signals, which Qt has to copy by
    // their type name.
    qRegisterMetaType<CameraPanel>("CameraPanel");
    qRegisterMetaType<eErrors>("eErrors");
    qRegisterMetaType<eWarnings>("eWarnings");
    qRegisterMetaType<eTriggerType>("eTriggerType");
    qRegisterMetaType<KVCamList>("KVCamList");
    // Both arrays get their full size here and are refilled in place by each enumeration. The
    // entries of the camera list hold indices into them, not copies of the records.
    sdkDevices.assign(kMaxSdkDevices, qvapi::DeviceV2{});
    netDevices.assign(KORVNET_MAX_DEVICES, KorvnetDevice{});
    // The order matters: initLayout walks the list that createPanels builds, and the two calls
    // after it use the current panel pointers and the camera list.
    createPanels();
    initLayout();
    setPanelsEnabled(false);
    // The network search is skipped while the pane is being built; network cameras join the list
    // with a later hot-plug or enumeration event.
    refreshCameraList(true);
    connect(this, &KvCtrlPanel::eventHotPlug, this, &KvCtrlPanel::onEventHotPlug);
}

KvCtrlPanel::~KvCtrlPanel()
{
    // A pane that goes away with a camera still open releases the device: the library would
    // otherwise keep calling back into a controller nobody owns.
    // Its connections go with it (the window that wired it may be half destroyed by now).
    if (camera) {
        camera->close();
        delete camera;
        camera = nullptr;
    }
}

// ---- Panels ------------------------------------------------------------------------------------

void KvCtrlPanel::createPanels()
{
    cameraList = new KvCamListPanel(this);
    connect(cameraList, &KvCamListPanel::camClicked, this, &KvCtrlPanel::onCamClicked);
    normalCapturePanel = new KvNCapturePanel(this);
    capturePanel = normalCapturePanel;
    triggerPanel = new KvTriggerPanel(this);
    triggerPanel->hide();
    // One customer's edition has its own capture panel in place of the normal one.
    if (std::strcmp(companyName(), "Tavelin") == 0) {
        oemCapturePanel = new KvOemCapturePanel_TAVELIN(this);
        normalCapturePanel->hide();
        capturePanel = oemCapturePanel;
    }
    normalExpPanel = new KvNExpPanel(this);
    lowLightExpPanel = new KvLLExpPanel(this);
    lowLightExpPanel->hide();
    expPanel = normalExpPanel;
    tempTintWbPanel = new KvTWBPanel(this);
    autoWbPanel = new KvAWBPanel(this);
    rgbWbPanel = new KvRGBWBPanel(this, 0);
    rgbWbPanel1 = new KvRGBWBPanel(this, 1);
    roiWbPanel = new KvROIWBPanel(this);
    // One white-balance variant is visible at a time. These four wait hidden until relayoutPanels
    // picks one of them for a camera.
    for (KvPanel* p : std::initializer_list<KvPanel*>{autoWbPanel, rgbWbPanel, rgbWbPanel1, roiWbPanel})
        p->hide();
    wbPanel = tempTintWbPanel;
    colorPanel = new KvColorPanel(this);
    powerPanel = new KvPowerPanel(this);
    framePanel = new KvFramePanel(this);
    chromaPanel0 = new KvChromaPanel(this, 0);
    chromaPanel1 = new KvChromaPanel(this, 1);
    chromaPanel1->hide();
    chromaPanel = chromaPanel0;
    flipPanel = new KvFlipPanel(this);
    samplePanel = new KvSamplePanel(this);
    bitdepthPanel = new KvBitdepthPanel(this);
    histPanel = new KvHistPanel(this);
    dfcPanel = new KvDfcPanel(this);
    tecPanel = new KvTecPanel(this);
    miscPanel = new KvMiscPanel(this);
    gainPanel = new KvGainPanel(this);
    // These panels start collapsed, which agrees with the default of 1 they have in kPanelKeys;
    // the camera list and the capture panel are left out because their default is 0.
    for (KvPanel* p : std::initializer_list<KvPanel*>{expPanel, wbPanel, colorPanel, powerPanel, framePanel,
                                                      chromaPanel, flipPanel, samplePanel, bitdepthPanel, histPanel,
                                                      dfcPanel, tecPanel, miscPanel, gainPanel})
        p->hideGroupBox();
    // The order here is the order from top to bottom in the pane. The variants of one kind stand
    // next to each other, so whichever is shown appears in the same place.
    allPanels = {cameraList,   normalCapturePanel, triggerPanel, normalExpPanel, lowLightExpPanel, tempTintWbPanel,
                 autoWbPanel,  rgbWbPanel,         rgbWbPanel1,    roiWbPanel,       colorPanel,
                 powerPanel,   framePanel,         chromaPanel0,   chromaPanel1,     flipPanel,
                 samplePanel,  bitdepthPanel,      histPanel,      dfcPanel,         gainPanel,
                 tecPanel,     miscPanel};
    laidOutPanels = {cameraList, capturePanel, expPanel,   wbPanel,       colorPanel, powerPanel,
                     framePanel, chromaPanel,  flipPanel,  samplePanel,   bitdepthPanel,
                     histPanel,  dfcPanel,     gainPanel,  tecPanel,      miscPanel};
    connect(histPanel, &KvHistPanel::histPanelHideStatusChanged, this, &KvCtrlPanel::onHistPanelHideStatusChanged);
    // Position 2 follows the camera list and the normal capture panel, so this panel appears where
    // the hidden normal one would be. It has to be in the list before initLayout adds the widgets.
    if (oemCapturePanel)
        allPanels.insert(2, oemCapturePanel);
}

void KvCtrlPanel::initLayout()
{
    auto* contentWidget = new QWidget;
    contentWidget->setContentsMargins(0, 0, 0, 0);
    panelLayout = new QVBoxLayout(contentWidget);
    for (KvPanel* panel : allPanels)
        panelLayout->addWidget(panel);
    // The stretch takes up the free height below the panels, so they keep to the top when few are
    // shown.
    panelLayout->addStretch(1);
    panelLayout->setSizeConstraint(QLayout::SetMinimumSize);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    panelLayout->setSpacing(1);

    scrollArea = new QScrollArea(this);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setWidgetResizable(true);
    scrollArea->setMinimumWidth(scaleByDpi(320));
    scrollArea->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    scrollArea->setWidget(contentWidget);
    // Each scroll step repaints the whole content, not just the strip that comes into view.
    connect(scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, contentWidget,
            [contentWidget](int) { contentWidget->repaint(); });

    auto* own = new QVBoxLayout(this);
    own->setContentsMargins(1, 1, 1, 1);
    own->addWidget(scrollArea);
    // The maximum has to be set before fitToPanels, which is limited by it. The 2 taken off there
    // is the one-pixel margin on the left and right of the scroll area.
    setMaximumWidth(scaleByDpi(640));
    fitToPanels(scrollArea, maximumWidth() - 2);
}

// Chooses and shows the panels for the open camera, or just the camera list and the default
// capture panel when there is none. Everything except the list is hidden first, so nothing of the
// previous camera's set stays visible.
void KvCtrlPanel::relayoutPanels()
{
    const int type = camera ? camera->cameraType() : 0;
    for (KvPanel* p : allPanels)
        if (p != cameraList)
            p->hide();
    // Set anew because an earlier camera may have left the trigger panel as the current one.
    capturePanel = defaultCapturePanel();
    if (type != 0) {
        const CameraParam& params = camera->current();
        // Cameras that can be triggered get the trigger panel, which carries the exposure
        // controls too.
        triggerAvailable = params[ParamTriggerExpTime].enabled;
        capturePanel = triggerAvailable ? static_cast<KvCapturePanel*>(triggerPanel) : defaultCapturePanel();
        const uint32_t netFlags = currentNetDevice.flags;
        switch (type) {
        case 1:
            expPanel = normalExpPanel;
            wbPanel = tempTintWbPanel;
            chromaPanel = chromaPanel0;
            break;
        case 2:
            // The flags are tested in the order 0x800, 0x40, 0x20, and the first one set decides.
            // With 0x20 alone the camera gets the low-light exposure and automatic white-balance
            // panels; with 0x60 the 0x40 bit wins and it gets the normal exposure and RGB panels.
            expPanel = !(netFlags & 0x800) && !(netFlags & 0x40) && (netFlags & 0x20)
                           ? static_cast<KvExpPanel*>(lowLightExpPanel)
                           : normalExpPanel;
            wbPanel = (netFlags & 0x800)  ? static_cast<KvWBPanel*>(roiWbPanel)
                      : (netFlags & 0x40) ? static_cast<KvWBPanel*>(rgbWbPanel)
                      : (netFlags & 0x20) ? static_cast<KvWBPanel*>(autoWbPanel)
                                          : tempTintWbPanel;
            chromaPanel = chromaPanel0;
            break;
        case 3:
            // This type does not choose a chroma panel: the pointer keeps its last value, and the
            // test further down leaves the panel hidden for type 3.
            expPanel = camera->hasAERect() ? static_cast<KvExpPanel*>(normalExpPanel) : lowLightExpPanel;
            wbPanel = camera->hasAERect() ? static_cast<KvWBPanel*>(rgbWbPanel) : autoWbPanel;
            break;
        case 4:
        case 5:
            expPanel = normalExpPanel;
            wbPanel = rgbWbPanel1;
            chromaPanel = chromaPanel1;
            break;
        case 6:
            expPanel = normalExpPanel;
            wbPanel = roiWbPanel;
            chromaPanel = chromaPanel0;
            break;
        default:
            break;
        }
        // The camera types 4, 5 and 6 have their exposure time shown in milliseconds.
        expPanel->expTimeInMs = type >= 4 && type <= 6;
        auto on = [&params](int item) { return params[item].enabled; };
        // The trigger panel has exposure controls of its own, so the separate panel stays hidden
        // beside it. It is still filled by initPanels, and slots such as onExpDftClicked go on
        // reading its state.
        if (!triggerAvailable)
            expPanel->show();
        colorPanel->show();
        if (camera->isColor())
            wbPanel->show();
        if (on(ParamSharpness) || on(ParamDenoise))
            miscPanel->show();
        if (on(ParamPowerFrequency))
            powerPanel->show();
        if (on(ParamTecTarget) || on(ParamFanSpeed))
            tecPanel->show();
        if (on(ParamConversionGain))
            gainPanel->show();
        if (on(ParamMonochrome) && type != 3 && type != 5)
            chromaPanel->show();
        if (on(ParamBinSkip))
            samplePanel->show();
        if (on(ParamBitDepth))
            bitdepthPanel->show();
        if (on(ParamHFlip) || on(ParamVFlip))
            flipPanel->show();
        if (on(ParamFrameSpeed))
            framePanel->show();
        // The histogram and the dark field work on the camera library's frames.
        if (type == 1) {
            histPanel->show();
            dfcPanel->show();
        }
    }
    cameraList->show();
    capturePanel->show();

    capturePanel->clearResolutions();
    if (camera)
        for (const QSize& s : camera->previewResolutions()) {
            // Both lists are filled from the preview sizes, so the same index means the same size
            // in either of them.
            const QString text = sizeText(s);
            capturePanel->addSnapResolution(text);
            capturePanel->addPreviewResolution(text);
        }

    // Notes which panels are on show, for restorePanels to bring back. isHidden is asked because
    // isVisible is also false while the pane's own window is not shown.
    laidOutPanels.clear();
    for (KvPanel* p : allPanels)
        if (!p->isHidden())
            laidOutPanels << p;

    emit panelsLaidOut();
    // loadPanelLayout ends by enabling the panels broadly, and initPanels then narrows that to
    // what the camera supports, so the two cannot change places. connectCamera stands before
    // initPanels, whose last step switches the capture mode and expects the camera to answer.
    loadPanelLayout();
    connectCamera();
    initPanels();
    fitToPanels(scrollArea, maximumWidth() - 2);
}

// Copies the state of the open camera into the panels: for each parameter whether it can be used,
// then its range and value. Data flows from the camera to the panels here, and the signal blockers
// keep the panels from sending it back.
void KvCtrlPanel::initPanels()
{
    if (!camera)
        return;
    const CameraParam& p = camera->current();
    auto v = [&p](int i) { return int(p[i].value); };
    auto en = [&p](int i) { return p[i].enabled; };

    capturePanel->expTimeEditable = en(ParamExpTimeEdit);
    capturePanel->setItemEnabled(0, true);
    capturePanel->setItemEnabled(1, true);
    capturePanel->setPreviewResolutionIndex(v(ParamPreviewRes));
    capturePanel->setSnapResolutionIndex(v(ParamSnapRes));
    capturePanel->setRecording(false);
    capturePanel->setItemEnabled(4, true);
    capturePanel->setItemEnabled(15, true);

    // The exposure target matters only while automatic exposure runs, so it needs both the
    // parameter and the switched-on mode. onAutoExpStateChanged repeats this rule when the mode
    // changes.
    const bool aeTarget = en(ParamAutoExpTarget) && v(ParamAutoExposure) != 0;
    capturePanel->setItemEnabled(6, aeTarget);
    capturePanel->setItemEnabled(7, en(ParamExpTime));
    capturePanel->setItemEnabled(8, en(ParamExpGain));
    capturePanel->setItemEnabled(9, en(ParamAutoExposure));

    int sMin = 0, sMax = 0;
    const ParamItem& expTime = p[ParamExpTime];
    // Slider positions are not microseconds: the camera takes the time range, hands back the
    // slider's two ends in sMin and sMax, and converts the current time to a position. The upper
    // end comes from expTimeLimit, so it can lie below the parameter's own maximum.
    camera->setExpTimeRange(int(expTime.min), int(expTimeLimit()), &sMin, &sMax);
    const int s = camera->expTimeToSlider(int(expTime.value));
    const ParamItem& target = p[ParamAutoExpTarget];
    const ParamItem& gain = p[ParamExpGain];
    {
        // The trigger panel's sliders and fields re-emit what they are set to; the camera holds
        // these values already.
        const QSignalBlocker quietCapture(capturePanel);
        capturePanel->setExpTarget(int(target.value), int(target.min), int(target.max));
        capturePanel->setExpTimeSlider(s, sMin, sMax);
        capturePanel->setExpTimeText(uint(expTime.value));
        capturePanel->setExpGain(int(gain.value), int(gain.min), int(gain.max));
        capturePanel->setAutoExposure(v(ParamAutoExposure) != 0);
        capturePanel->setTriggerTime(qulonglong(p[ParamTriggerExpTime].value), int(p[ParamTriggerExpTime].max));
        capturePanel->setTriggerNumber(v(ParamTriggerNumber), en(ParamTriggerNumber));
        capturePanel->setTriggerSources(quint64(p[ParamModelFlags].value), en(ParamModelFlags));
        capturePanel->setTriggerSource(v(ParamTriggerSource), en(ParamTriggerSource));
    }
    capturePanel->setFocus(v(ParamFocus), int(p[ParamFocus].min), int(p[ParamFocus].max));
    capturePanel->setLight(v(ParamLight), int(p[ParamLight].min), int(p[ParamLight].max));

    // The panels' sliders re-emit what the setters move them to: the camera already holds these
    // values, so the panels are filled without talking back to it.
    std::vector<std::unique_ptr<QSignalBlocker>> quiet;
    // Blocking a panel stops the signals of that object but not those of its child widgets, which
    // is why histWidget is named on its own and why value labels inside the panels still update.
    for (QObject* o : std::initializer_list<QObject*>{expPanel, wbPanel, colorPanel, powerPanel, framePanel,
                                                      chromaPanel, samplePanel, bitdepthPanel, flipPanel, histPanel,
                                                      tecPanel, miscPanel, gainPanel, histPanel->histWidget})
        quiet.push_back(std::make_unique<QSignalBlocker>(o));
    // Hands a parameter to a setter as value, minimum, maximum, the order in which the panels'
    // setters take them.
    auto range = [&p](int i, auto setter) { setter(int(p[i].value), int(p[i].min), int(p[i].max)); };

    expPanel->expTimeEditable = en(ParamExpTimeEdit);
    expPanel->setAeTargetEnabled(aeTarget);
    expPanel->setExpTimeEnabled(en(ParamExpTime));
    expPanel->setExpGainEnabled(en(ParamExpGain));
    expPanel->setLowLightCompEnabled(en(ParamExposureComp));
    expPanel->setAutoExposureEnabled(en(ParamAutoExposure));
    expPanel->setExpTarget(int(target.value), int(target.min), int(target.max));
    expPanel->setExpTimeSlider(s, sMin, sMax);
    // A negative time is raised to 0 first, since the conversion to an unsigned type would turn it
    // into a huge number.
    expPanel->setExpTimeText(qulonglong(std::max<int64_t>(expTime.value, 0)));
    expPanel->setExpGain(int(gain.value), int(gain.min), int(gain.max));
    expPanel->setExpGainText(int(gain.value));
    expPanel->setAutoExposure(v(ParamAutoExposure) != 0);
    expPanel->setLowLightComp(v(ParamExposureComp) != 0);
    // Remembers the time now on show, so that a report of the same time changes nothing.
    lastExpTime = int(expTime.value);

    wbPanel->setAutoWBEnabled(en(ParamAutoWB));
    wbPanel->setTempEnabled(en(ParamWBTemp));
    wbPanel->setTintEnabled(en(ParamWBTint));
    wbPanel->setRedEnabled(en(ParamWBRed));
    wbPanel->setGreenEnabled(en(ParamWBGreen));
    wbPanel->setBlueEnabled(en(ParamWBBlue));
    range(ParamWBTemp, [this](int a, int b, int c) { wbPanel->setTemp(a, b, c); });
    range(ParamWBTint, [this](int a, int b, int c) { wbPanel->setTint(a, b, c); });
    range(ParamWBRed, [this](int a, int b, int c) { wbPanel->setRed(a, b, c); });
    range(ParamWBGreen, [this](int a, int b, int c) { wbPanel->setGreen(a, b, c); });
    range(ParamWBBlue, [this](int a, int b, int c) { wbPanel->setBlue(a, b, c); });
    wbPanel->setAutoWB(v(ParamAutoWB));

    // Must follow the order of KvColorPanel::Control, because the loops use one index for both the
    // parameter and the slider.
    const int colourItems[KvColorPanel::ControlCount] = {ParamHue, ParamSaturation, ParamBrightness, ParamContrast,
                                                          ParamGamma};
    for (int c = 0; c < KvColorPanel::ControlCount; ++c)
        colorPanel->setControlEnabled(c, en(colourItems[c]));
    for (int c = 0; c < KvColorPanel::ControlCount; ++c)
        range(colourItems[c], [this, c](int a, int b, int d) { colorPanel->setControl(c, a, b, d); });

    framePanel->setFrameSpeed(v(ParamFrameSpeed), int(p[ParamFrameSpeed].min), int(p[ParamFrameSpeed].max));
    chromaPanel->setColorChecked(v(ParamMonochrome) == 0);
    histPanel->setColorMode(v(ParamMonochrome));
    samplePanel->setSampleMode(v(ParamBinSkip), true);
    bitdepthPanel->setBitDepth(int(p[ParamBitDepth].max), v(ParamBitDepth), true);
    flipPanel->setVFlipEnabled(en(ParamVFlip));
    flipPanel->setHFlipEnabled(en(ParamHFlip));
    flipPanel->setVFlip(v(ParamVFlip) != 0);
    flipPanel->setHFlip(v(ParamHFlip) != 0);
    powerPanel->setLightFrequency(v(ParamPowerFrequency), true);
    // In microseconds: 10000 is the half period of 50 Hz, 8333 that of 60 Hz, and 1 leaves times
    // practically unrounded. The power panel is blocked at this point and cannot announce its
    // step, so the step is set directly.
    expTimeStep = 1;
    if (v(ParamPowerFrequency) == 1)
        expTimeStep = 10000;
    else if (v(ParamPowerFrequency) == 0)
        expTimeStep = 8333;

    tecPanel->setTecEnabled(en(ParamTecSwitch));
    tecPanel->setFanEnabled(en(ParamFanSpeed));
    tecPanel->setTargetTemperature(v(ParamTecTarget), int(p[ParamTecTarget].min), int(p[ParamTecTarget].max));
    tecPanel->setTecOn(v(ParamTecSwitch) != 0);
    range(ParamFanSpeed, [this](int a, int b, int c) { tecPanel->setFanSpeed(a, b, c); });

    miscPanel->setSharpnessEnabled(en(ParamSharpness));
    miscPanel->setDenoiseEnabled(en(ParamDenoise));
    range(ParamSharpness, [this](int a, int b, int c) { miscPanel->setSharpness(a, b, c); });
    range(ParamDenoise, [this](int a, int b, int c) { miscPanel->setDenoise(a, b, c); });

    gainPanel->setConversionGain(int(p[ParamConversionGain].max), v(ParamConversionGain), true);

    // Video mode only once the panels hold this camera's ranges: the mode change makes the camera
    // report its exposure and gain, and a slider still in the previous camera's range would clamp
    // the report and send the clamped value back (a gain the camera refuses).
    quiet.clear();
    capturePanel->setCaptureMode(true);
}

// Returns the current variant of a kind, so one key serves all variants: a collapsed white-balance
// panel stays collapsed when the next camera uses another one.
KvPanel* KvCtrlPanel::panelOfKey(int key) const
{
    // In the order of kPanelKeys; families whose panels are not part of this build have none.
    switch (key) {
    case 0: return cameraList;
    case 1: return capturePanel;
    case 2: return expPanel;
    case 3: return wbPanel;
    case 4: return colorPanel;
    case 5: return chromaPanel;
    case 6: return framePanel;
    case 7: return flipPanel;
    case 8: return powerPanel;
    case 9: return samplePanel;
    case 10: return bitdepthPanel;
    case 11: return histPanel;
    case 12: return dfcPanel;
    case 13: return miscPanel;
    case 14: return tecPanel;
    case 15: return gainPanel;
    default: return nullptr;
    }
}

void KvCtrlPanel::loadPanelLayout()
{
    for (int i = 0; i < int(std::size(kPanelKeys)); ++i) {
        KvPanel* panel = panelOfKey(i);
        if (!panel)
            continue;
        const int64_t value = readSettingInRange(kPanelGroup, kPanelKeys[i].key, kPanelKeys[i].defaultValue, 0, 1);
        // hideGroupBox switches between open and collapsed, so it is called only when the panel
        // differs from the stored state; a call without the test would flip panels that are
        // already right.
        if (panel->isCollapsed() != (value != 0))
            panel->hideGroupBox();
    }
    setPanelsEnabled(true);
}

void KvCtrlPanel::savePanelLayout()
{
    for (int i = 0; i < int(std::size(kPanelKeys)); ++i)
        if (KvPanel* panel = panelOfKey(i))
            writeSetting(kPanelGroup, kPanelKeys[i].key, panel->isCollapsed() ? 1 : 0);
}

// A coarse switch for the whole pane that mostly ignores what the camera supports. After opening a
// camera, initPanels has to follow it to disable the controls that camera lacks.
void KvCtrlPanel::setPanelsEnabled(bool on)
{
    capturePanel->setItemEnabled(0, on);
    capturePanel->setItemEnabled(1, on);
    // The still resolution can be chosen only with an open library camera (type 1) whose model
    // passes the test. For other cameras onVideoStarted makes the still list follow the preview.
    const bool stillList = on && camera && camera->cameraType() == 1 && modelStillMatchesPreview(selectedSdkDevice);
    capturePanel->setItemEnabled(2, stillList);
    for (int item : {3, 4, 9, 6, 7, 8, 15})
        capturePanel->setItemEnabled(item, on);
    for (KvPanel* p : std::initializer_list<KvPanel*>{expPanel, wbPanel, colorPanel, powerPanel, framePanel,
                                                      chromaPanel, flipPanel, samplePanel, bitdepthPanel, histPanel})
        p->setContentEnabled(on);
    dfcPanel->setContentEnabled(!capturePanel->isTriggerMode());
    for (KvPanel* p : std::initializer_list<KvPanel*>{tecPanel, miscPanel, gainPanel})
        p->setContentEnabled(on);
}

// Puts the panels back into the pane after they have been shown elsewhere, then shows those of the
// last layout.
void KvCtrlPanel::restorePanels()
{
    // Going backwards and inserting at the top restores the order: for A, B, C the layout receives
    // C, then B, then A, and the stretch stays at the bottom.
    for (int i = int(allPanels.size()) - 1; i >= 0; --i)
        panelLayout->insertWidget(0, allPanels[i]);
    // Qt hides a widget when its parent changes, so panels that come back from another parent need
    // an explicit show.
    for (KvPanel* p : laidOutPanels)
        p->show();
}

// ---- Camera list ---------------------------------------------------------------------------

void KvCtrlPanel::refreshCameraList(bool skipNetwork)
{
    ++refreshes;
    cameraList->clearCameras();
    if (g_sdk && g_sdk->Quendelvis_EnumV2) {
        // Clears the records of the previous enumeration, so that positions beyond the new count
        // hold no device that has gone.
        std::fill(sdkDevices.begin(), sdkDevices.end(), qvapi::DeviceV2{});
        // The count is limited to the size of the array before it is used as a loop bound.
        const unsigned n = std::min<unsigned>(g_sdk->Quendelvis_EnumV2(sdkDevices.data()), kMaxSdkDevices);
        for (unsigned i = 0; i < n; ++i) {
            qvapi::DeviceV2& d = sdkDevices[i];
            // fromUtf16 without a length reads up to a zero, so one is put at index 63 in case the
            // name fills the field.
            d.displayName[63] = 0;
            cameraList->addCamera(QString::fromUtf16(d.displayName), 1, int(i));
        }
    }
    enumerateDirectCameras();
    if (!skipNetwork && g_sdk && g_sdk->Korvnet_Enum) {
        // Every network camera; the record that the open camera is compared against changes only
        // when a camera is opened.
        const int m = std::clamp(g_sdk->Korvnet_Enum(netDevices.data(), KORVNET_MAX_DEVICES), 0, KORVNET_MAX_DEVICES);
        for (int i = 0; i < m; ++i)
            cameraList->addCamera(KvNetworkCamera::recordName(netDevices[size_t(i)]), 2, i);
    }
    // The placeholder has kind 0: onCamClicked opens nothing for it, and onEventHotPlug recognises
    // an empty list by it.
    if (cameraList->cameraList().isEmpty())
        cameraList->addCamera(lookupText("ids_nodevice"), 0, 0);
}

void KvCtrlPanel::enumerateDirectCameras()
{
    KvGavraCamera* enumerator = KvGavraCamera::instance();
    // Replaces the whole list, so the indices added below are valid until the next refresh;
    // onCamClicked checks them against its current size.
    directDevices = enumerator->enumerate();
    // At most one connection: the enumerator tells of emulated cameras that come and go.
    connect(enumerator, &KvGavraCamera::gavraHotPlug, this, &KvCtrlPanel::onEventHotPlug, Qt::UniqueConnection);
    for (int i = 0; i < directDevices.size(); ++i)
        cameraList->addCamera(directDevices[i].second, 3, i);
}

void KvCtrlPanel::onEventHotPlug(QString)
{
    // Taken before the refresh, which clears the list; the comparison below needs both states.
    const QList<KVCamList> before = cameraList->cameraList();
    refreshCameraList(false);
    const QList<KVCamList> after = cameraList->cameraList();
    // Going from three entries to two is a loss. When the last real device goes, the placeholder
    // takes its place and the size stays 1, so that case is told by the kind changing to 0.
    const bool lost = after.size() < before.size() ||
                      (after.size() == 1 && before.size() == 1 && after[0].kind == 0 && before[0].kind != 0);
    // An open network camera is missed by its identifier in the network list (onKorvnetEvent),
    // not because some other device went away.
    if (camera && lost && camera->cameraType() != 2) {
        // Read before closeCamera, which sets the camera pointer to null.
        const QString reason = camera->errorReason();
        closeCamera();
        emit errorOccured(ErrorRemoved, reason);
    }
}

// An enumeration event renews the list and checks that the open network camera is still present;
// any other event is passed on, and only to an open network camera.
void KvCtrlPanel::onKorvnetEvent(unsigned event, unsigned value)
{
    if (event == KORVNET_EVENT_ENUM) {
        // Without the library function the count is 0, so an open network camera is then treated
        // as gone.
        const int m = g_sdk && g_sdk->Korvnet_Enum
                          ? std::clamp(g_sdk->Korvnet_Enum(netDevices.data(), KORVNET_MAX_DEVICES), 0, KORVNET_MAX_DEVICES)
                          : 0;
        if (camera && camera->cameraType() == 2) {
            bool present = false;
            for (int i = 0; i < m && !present; ++i)
                present = std::strncmp(netDevices[i].id, currentNetDevice.id, sizeof(currentNetDevice.id)) == 0;
            // The search compares with currentNetDevice, the copy made when the camera was opened,
            // since netDevices has just been overwritten by the new enumeration.
            if (!present) {
                closeCamera();
                emit errorOccured(ErrorRemoved);
            }
        }
        refreshCameraList(false);
        return;
    }
    if (camera && camera->cameraType() == 2)
        emit camera->eventOccurred(event, value);
}

void KvCtrlPanel::onEventEnum() { onKorvnetEvent(KORVNET_EVENT_ENUM, 0); }

// ---- Camera lifetime ----------------------------------------------------------------------

void KvCtrlPanel::onCamClicked(KVCamList entry)
{
    if (camera) {
        // One camera at a time: a click on the list while one is open is answered, not lost.
        if (entry.kind != 0)
            emit statusMessage(lookupText("ids_oneopencamera"));
        return;
    }
    switch (entry.kind) {
    case 1:
        if (entry.index < 0 || entry.index >= int(sdkDevices.size()))
            return;
        // The record is copied because sdkDevices is cleared and refilled by each refresh, while
        // setPanelsEnabled and onVideoStarted still need the model of the open camera. The network
        // and direct branches keep their copies for the same reason.
        selectedSdkDevice = sdkDevices[size_t(entry.index)];
        camera = new KvLibraryCamera(selectedSdkDevice);
        break;
    case 2:
        if (entry.index < 0 || entry.index >= int(netDevices.size()))
            return;
        currentNetDevice = netDevices[size_t(entry.index)];
        camera = new KvNetworkCamera(currentNetDevice);
        break;
    case 3:
        if (entry.index < 0 || entry.index >= directDevices.size())
            return;
        selectedDirectDevice = directDevices[entry.index];
        camera = new KvUvcCamera(selectedDirectDevice.first, selectedDirectDevice.second);
        break;
    default:
        return;
    }
    openCamera();
}

// Expects camera to be created but not yet open. The view is made first, then the device is
// opened, and only after that are the panels laid out, since they depend on the parameters of the
// open camera.
void KvCtrlPanel::openCamera()
{
    if (!camera)
        return;
    infoTimer = new QTimer(this);
    infoTimer->setInterval(1000);
    connect(infoTimer, &QTimer::timeout, this, &KvCtrlPanel::onShowVideoInfo);

    KvView* view = viewHost ? viewHost->makeCameraView(KvViewHost::CameraView::Live) : nullptr;
    if (view)
        camera->setIoSettings(ioSettings);
    // Without a view the device is not opened at all. Both failures take the same path: the reason
    // is read while the camera still exists, then closeCamera removes the camera and the timer
    // made above.
    if (!view || camera->open() != 0) {
        delete view;  // never shown: the failed open leaves no empty tab behind
        const QString reason = camera->errorReason();
        closeCamera();
        emit errorOccured(ErrorOpen, reason);
        return;
    }
    const QSize frame = camera->frameSize();
    if (!viewHost->showCameraView(view, camera->videoTitle(), frame.width(), frame.height())) {
        // A tab of this camera's title was still there and became current: it serves again.
        view->deleteLater();
        view = viewHost->videoView();
    }
    emit processingAvailable(true);
    emit timeLapseAvailable(true);

    relayoutPanels();
    onAuxRectChanged();
    // Ties the view's rectangles to this camera object; Qt drops the connection when either of the
    // two is deleted.
    if (auto* live = qobject_cast<KvVideoView*>(view))
        connect(live, &KvVideoView::auxRectChanged, camera, &KvCamera::onAuxRectChanged);
    // The callback is registered only while the histogram is expanded, so a collapsed one causes
    // no work per frame. onHistPanelHideStatusChanged registers it later if the panel is opened.
    if (!histPanel->isCollapsed())
        camera->enableHistogram(&KvCtrlPanel::histogramCallback, this);
    infoTimer->start(1000);
}

// Also works without an open camera, because the timer and the camera are each tested. The panels
// remain in place, disabled, until the next layout.
void KvCtrlPanel::closeCamera()
{
    // Saved first, while the panel pointers still name the variants this camera used.
    savePanelLayout();
    capturePanel->resetTrigger();
    emit processingAvailable(false);
    emit timeLapseAvailable(false);
    if (infoTimer) {
        infoTimer->stop();
        delete infoTimer;
        infoTimer = nullptr;
    }
    if (camera) {
        KvCamera* closing = camera;
        // The device is closed first. disconnectCamera must run before the pointer is cleared,
        // since it sends that pointer to the receivers and does nothing when it is null.
        closing->close();
        disconnectCamera();
        camera = nullptr;
        // An error event reaches here from inside the controller's own slot: the object is
        // deleted once that slot has returned, on the event loop.
        closing->deleteLater();
    }
    setPanelsEnabled(false);
}

void KvCtrlPanel::connectCamera()
{
    // Announces a disconnect first, so that receivers which connect on cameraConnected do not end
    // up connected twice when the panels are laid out again for the same camera.
    disconnectCamera();
    if (camera)
        emit cameraConnected(camera);
}

void KvCtrlPanel::disconnectCamera()
{
    if (camera)
        emit cameraDisconnected(camera);
}

// Closing the video view ends the camera session and empties the resolution lists; closing the
// processing view stops only the processing and leaves the camera open.
void KvCtrlPanel::onViewClosed(int type)
{
    if (type == ViewVideo) {
        closeCamera();
        capturePanel->clearResolutions();
    } else if (type == ViewPro) {
        // The running processing view was closed: its worker stops (the bar follows).
        if (camera && camera->isProcessing())
            camera->stopProcessing();
        emit processingAvailable(camera != nullptr);
    }
}

// ---- Camera events ------------------------------------------------------------------------

void KvCtrlPanel::onCameraError(eErrors error)
{
    // The reason has to be fetched before closeCamera drops the camera. The panels and the device
    // are already shut down when errorOccured reaches its receivers.
    const QString reason = camera ? camera->errorReason() : QString();
    closeCamera();
    emit errorOccured(error, reason);
}

void KvCtrlPanel::onDarkFieldCleared()
{
    // With the dark field cleared there is nothing to apply, so the box is both unticked and
    // disabled; onDfcCaptureCallback enables it again once a dark frame exists.
    dfcPanel->setApplyChecked(false);
    dfcPanel->setApplyEnabled(false);
}

void KvCtrlPanel::showAutoExposure(bool on)
{
    // The state goes to both panels, since either may be the visible one; a capture panel without
    // exposure controls ignores the call.
    expPanel->setAutoExposure(on);
    capturePanel->setAutoExposure(on);
}

void KvCtrlPanel::showExposureTarget(int target)
{
    expPanel->setExpTarget(target);
    capturePanel->setExpTarget(target);
}

// Updates only the texts and leaves the sliders where they stand, unlike showExposureTime, which
// moves both. A repeated time is dropped at once.
void KvCtrlPanel::showAppliedExposureTime(int us)
{
    if (us == lastExpTime)
        return;
    lastExpTime = us;
    expPanel->setExpTimeText(uint(us));
    capturePanel->setExpTimeText(uint(us));
}

void KvCtrlPanel::showAppliedGain(int gain)
{
    expPanel->setExpGainText(gain);
    capturePanel->setExpGainText(gain);
}

void KvCtrlPanel::showGain(int gain)
{
    expPanel->setExpGain(gain);
    expPanel->setExpGainText(gain);
    capturePanel->setExpGain(gain);
    capturePanel->setExpGainText(gain);
}

void KvCtrlPanel::showExposureTime(int us)
{
    if (!camera)
        return;
    // The reported time is snapped to the flicker step before it is shown: with a step of 10000, a
    // report of 19990 appears as 20000.
    const int t = roundExpTime(us);
    const int s = camera->expTimeToSlider(t);
    // The slider may stand elsewhere than the last time shown: the camera refused a change.
    if (t == lastExpTime && std::abs(expPanel->expTimeSliderValue() - s) <= 1 && capturePanel->expTimeSliderValue() == s)
        return;
    lastExpTime = t;
    expPanel->setExpTimeSlider(s);
    expPanel->setExpTimeText(uint(t));
    capturePanel->setExpTimeSlider(s);
    capturePanel->setExpTimeText(uint(t));
}

// Prepares the pane and the live view for a stream that may have a new frame size: the still list,
// the histogram, the view's buffer, its zoom and the auxiliary rectangles.
void KvCtrlPanel::onVideoStarted()
{
    if (!camera)
        return;
    // A camera without a still choice of its own takes stills at the preview size, so the still
    // list is moved to the preview's index.
    if (!(camera->cameraType() == 1 && modelStillMatchesPreview(selectedSdkDevice)))
        capturePanel->setSnapResolutionIndex(int(camera->current()[ParamPreviewRes].value));
    if (!histPanel->isCollapsed())
        camera->enableHistogram(&KvCtrlPanel::histogramCallback, this);
    auto* live = viewHost ? qobject_cast<KvVideoView*>(viewHost->currentView()) : nullptr;
    if (!live)
        return;
    // Measurement shapes drawn on the previous picture are removed before the frame buffer gets
    // its new size.
    if (KvCanvasMeasure* manager = live->measureManager())
        manager->clearShapes();
    const QSize frame = camera->frameSize();
    live->allocFrame(frame.width(), frame.height());
    live->fitToWindow();
    emit liveViewReset();
    onAuxRectChanged();
}

void KvCtrlPanel::refreshPanel(CameraPanel panel)
{
    // The position in this array is the numeric value of CameraPanel, so the order must match that
    // enum; values outside the array are ignored.
    KvPanel* const refreshed[] = {capturePanel, expPanel, wbPanel, colorPanel, miscPanel};
    const int i = int(panel);
    if (i >= 0 && i < int(std::size(refreshed)))
        refreshed[i]->update();
}

// Rounds a time in microseconds to the nearest multiple of expTimeStep within the camera's range,
// so that exposures cover whole flicker periods. Camera types 3 to 6, and a pane without a camera,
// get the time back unchanged.
int KvCtrlPanel::roundExpTime(int t) const
{
    if (!camera)
        return t;
    const int type = camera->cameraType();
    if (type >= 3 && type <= 6)
        return t;
    const CameraParam& p = camera->current();
    const int64_t s = std::max(expTimeStep, 1);
    // Adds half a step and then cuts down to a multiple. With a step of 10000, 24999 becomes 20000
    // and 25000 becomes 30000; with 8333, 12499 becomes 8333 and 12500 becomes 16666.
    const int64_t u = int64_t(std::trunc(double(s) * 0.5 + double(t)));
    int64_t r = u - (u % s);
    const int64_t min = p[ParamExpTime].min;
    const int64_t limit = expTimeLimit();
    // Rounding may leave the range by part of a step. For a range of 100 to 25000 and a step of
    // 10000, 3000 rounds to 0 and is raised to 10000, while 25000 rounds to 30000 and is lowered
    // to 20000.
    if (r < min)
        r += s;
    if (r > limit)
        r -= s;
    // A step wider than the range leaves no multiple inside it: the nearer end serves.
    return int(std::clamp(r, min, std::max(min, limit)));
}

// The longest exposure for the slider and the edit dialog, in microseconds. A camera with a
// trigger time is held to 5000000, which is 5 s, here; its trigger time has a separate range that
// onTrigger checks.
int64_t KvCtrlPanel::expTimeLimit() const
{
    if (!camera)
        return 0;
    const CameraParam& p = camera->current();
    const int64_t max = p[ParamExpTime].max;
    return p[ParamTriggerExpTime].enabled ? std::min<int64_t>(max, 5000000) : max;
}

// Appends to the two texts instead of replacing them, so the caller passes empty or prefixed
// strings; without a camera they stay as they are. A negative limit counts as 0 and adds nothing.
void KvCtrlPanel::expTimeRangeText(QString& minText, QString& maxText) const
{
    if (!camera)
        return;
    const ParamItem& item = camera->current()[ParamTriggerExpTime];
    appendTimeText(minText, uint64_t(std::max<int64_t>(item.min, 0)));
    appendTimeText(maxText, uint64_t(std::max<int64_t>(item.max, 0)));
}

void KvCtrlPanel::onAuxRectChanged()
{
    if (!camera || !viewHost)
        return;
    QRect ae, wb;
    camera->auxRects(&ae, &wb);
    auto* live = qobject_cast<KvVideoView*>(viewHost->videoView());
    if (!live)
        return;
    live->setAuxRect(AuxRectAE, ae);
    live->setAuxRect(AuxRectWB, wb);
    // The exposure rectangle is shown only while automatic exposure is on and the panel holding
    // its controls is expanded. With a trigger-capable camera that is the capture panel, which
    // must also be in video mode; otherwise it is the exposure panel, and the camera must have
    // such a rectangle.
    const bool aeHidden = triggerAvailable
                              ? capturePanel->isCollapsed() || capturePanel->isTriggerMode() ||
                                    !capturePanel->isAutoExposure()
                              : !camera->hasAERect() || expPanel->isCollapsed() || !expPanel->isAutoExposure();
    live->setAuxRectHidden(AuxRectAE, aeHidden);
    // All five conditions are needed: a colour camera that has a white-balance rectangle, and an
    // expanded panel whose white balance works on a region.
    const bool wbShown = camera->isColor() && camera->hasWBRect() && !wbPanel->isCollapsed() && wbPanel->isRoiWB();
    live->setAuxRectHidden(AuxRectWB, !wbShown);
}

// ---- Commands -----------------------------------------------------------------------------

void KvCtrlPanel::onImageAutoCaptured(QImage img)
{
    // A frame of the series is the window's to save; only the end of the series is the pane's.
    if (img.isNull() && camera && camera->autoCaptureActive()) {
        // A null image marks the end of a timed series, so the running state is taken back here.
        capturePanel->setAutoCaptureRunning(false);
        emit autoCaptureFinished();
    }
}

void KvCtrlPanel::onQuickSaveImage()
{
    if (!camera)
        return;
    // While processing runs, the picture wanted is the one in the view, so the view saves it;
    // otherwise the camera saves its own. Any other kind of view in front means nothing is saved
    // during processing.
    if (camera->isProcessing()) {
        KvView* view = viewHost ? viewHost->currentView() : nullptr;
        if (view && (view->viewType() == ViewVideo || view->viewType() == ViewPro)) {
            view->saveImage(true, view->saveContext().withLayer);  // reports the outcome itself
        }
        return;
    }
    camera->quickSave(true);
}

void KvCtrlPanel::onShowVideoInfo()
{
    // Called by the timer once a second; the texts are sent only while the live view is the
    // current one.
    if (!camera || !viewHost || !qobject_cast<KvVideoView*>(viewHost->currentView()))
        return;
    emit notifyFpsInfo(camera->frameRateText());
    emit notifyTempInfo(camera->temperatureText(true));
    emit notifyRecordInfo(camera->recordTimeText());
    emit notifyAutoCapInfo(camera->autoCaptureText());
    emit notifyProfileInfo();
}

// Flag 0 means the recording has started. The live resolution list and the frame speed are then
// locked, so neither can be changed from the pane during the recording.
void KvCtrlPanel::onStartedRecVideo(int flag)
{
    if (flag != 0) {
        emit errorOccured(ErrorRecordStart);
        return;
    }
    capturePanel->setRecording(true);
    capturePanel->setItemEnabled(3, false);
    framePanel->setContentEnabled(false);
}

void KvCtrlPanel::onStopedRecVideo(int flag, QString info)
{
    // The controls locked by onStartedRecVideo are released even when stopping reports a failure,
    // so the pane does not stay locked.
    capturePanel->setRecording(false);
    capturePanel->setItemEnabled(3, true);
    framePanel->setContentEnabled(true);
    if (flag != 0)
        emit errorOccured(ErrorRecordStop);
    else
        emit statusMessage(info);
}

void KvCtrlPanel::onProcess(eAdvMode mode)
{
    if (camera)
        camera->startProcessing(int(mode));
}

// ---- Exposure control ---------------------------------------------------------------------

void KvCtrlPanel::applyExpTime(int t)
{
    const int s = camera->expTimeToSlider(t);
    expPanel->setExpTimeSlider(s);
    capturePanel->setExpTimeSlider(s);
    camera->onExpTimeValueChanged(t);
}

void KvCtrlPanel::onValueExpTimeEdit()
{
    if (!camera)
        return;
    const ParamItem& t = camera->current()[ParamExpTime];
    const int type = camera->cameraType();
    KvExpTimeEditDialog dialog(int(t.value), int(t.min), int(expTimeLimit()), type >= 4 && type <= 6, this);
    // The dialog runs an event loop of its own, in which the camera can be closed, so camera is
    // tested again. The reference t points into the camera's parameters and must not be used after
    // this line.
    if (dialog.exec() != QDialog::Accepted || !camera)
        return;
    applyExpTime(roundExpTime(dialog.value));
    // Shows the time the camera now holds, which may differ from the one asked for.
    showExposureTime(int(camera->current()[ParamExpTime].value));
}

void KvCtrlPanel::onSliderExpTimeChanged(int sliderValue)
{
    // Only the camera is told while the slider moves; the slider itself is not pulled to the
    // rounded position until onSliderExpTimeReleased.
    if (camera)
        camera->onExpTimeValueChanged(roundExpTime(camera->sliderToExpTime(sliderValue)));
}

void KvCtrlPanel::onSliderExpTimeReleased()
{
    // Rounds the camera's current time once more and moves both sliders to it, so they come to
    // rest on the value really in use.
    if (camera)
        applyExpTime(roundExpTime(int(camera->current()[ParamExpTime].value)));
}

void KvCtrlPanel::onExpTimeStepChanged(float step)
{
    if (!camera)
        return;
    const int type = camera->cameraType();
    if (type >= 3 && type <= 5)
        return;
    // From milliseconds to whole microseconds: 10.0 gives 10000, 8.333333 gives 8333 and 0.001
    // gives 1. The lower bound of 1 keeps the remainder in roundExpTime from dividing by zero.
    expTimeStep = std::max(1, int(step * 1000));
    // Brings the current time onto the new step at once: 20000 under a step of 8333 becomes 16666.
    onSliderExpTimeReleased();
}

void KvCtrlPanel::onExpDftClicked(bool)
{
    if (!camera)
        return;
    const CameraParam& d = camera->defaults();
    expPanel->setExpTarget(int(d[ParamAutoExpTarget].value));
    // Time and gain go back to their defaults only in manual mode; with automatic exposure on, the
    // camera governs them and only the target is reset.
    if (!expPanel->isAutoExposure()) {
        applyExpTime(roundExpTime(int(d[ParamExpTime].value)));
        expPanel->setExpGain(int(d[ParamExpGain].value));
    }
    expPanel->update();
}

// Automatic and manual controls exclude each other: with the mode on, target and low-light
// compensation can be used; with it off, time and gain. Each also needs the camera to support it,
// and both panels receive the same state.
void KvCtrlPanel::onAutoExpStateChanged(int state)
{
    if (!camera)
        return;
    const CameraParam& p = camera->current();
    auto en = [&p](int i) { return p[i].enabled; };
    const bool autoOn = state != 0;
    expPanel->setLowLightCompEnabled(autoOn && en(ParamExposureComp));
    // The box already shows the new state: the panel enables the controls that go with it.
    expPanel->setAeTargetEnabled(autoOn && en(ParamAutoExpTarget));
    expPanel->setExpTimeEnabled(!autoOn && en(ParamExpTime));
    expPanel->setExpGainEnabled(!autoOn && en(ParamExpGain));
    capturePanel->setItemEnabled(6, autoOn && en(ParamAutoExpTarget));
    capturePanel->setItemEnabled(7, !autoOn && en(ParamExpTime));
    capturePanel->setItemEnabled(8, !autoOn && en(ParamExpGain));
    powerPanel->setContentEnabled(en(ParamPowerFrequency));
    // Whether the exposure rectangle is shown depends on this mode, so it is worked out again.
    onAuxRectChanged();
}

void KvCtrlPanel::onCaptureModeChanged(bool bVideoMode)
{
    // The dark field belongs to video mode and is switched off for triggered capture, even when no
    // live view is in front.
    dfcPanel->setContentEnabled(bVideoMode);
    auto* live = viewHost ? qobject_cast<KvVideoView*>(viewHost->currentView()) : nullptr;
    if (!live)
        return;
    // Triggered capture hides the exposure rectangle; video mode shows it only while automatic
    // exposure is on.
    live->setAuxRectHidden(AuxRectAE, bVideoMode ? !capturePanel->isAutoExposure() : true);
    powerPanel->setContentEnabled(bVideoMode && camera && camera->current()[ParamPowerFrequency].enabled);
}

// ---- Histogram ----------------------------------------------------------------------------

void KvCtrlPanel::histogramCallback(const float* first, const float* second, const float* third, const float* fourth,
                                    void* context)
{
    // The context is the pane passed to enableHistogram. Because the callback may arrive on
    // another thread, it touches only the shared table, under the lock, and leaves the drawing to
    // a queued call.
    auto* pane = static_cast<KvCtrlPanel*>(context);
    if (!pane || !first || !second || !third || !fourth)
        return;
    {
        std::lock_guard<std::mutex> lock(pane->histLock);
        // Red, green, blue, gray: the library's fourth table is red and its first gray.
        std::copy(fourth, fourth + 256, pane->histBins);
        std::copy(third, third + 256, pane->histBins + 256);
        std::copy(second, second + 256, pane->histBins + 512);
        std::copy(first, first + 256, pane->histBins + 768);
    }
    // One hand-over at a time: a newer table replaces the one still waiting.
    if (!pane->histPending.exchange(true))
        QMetaObject::invokeMethod(pane, [pane] { pane->showHistogram(); }, Qt::QueuedConnection);
}

void KvCtrlPanel::showHistogram()
{
    float bins[1024];
    {
        std::lock_guard<std::mutex> lock(histLock);
        // The table is copied out so that the lock is free again before the panel draws. 1024 is
        // four channels of 256 bins.
        std::copy(histBins, histBins + 1024, bins);
        // Cleared under the same lock as the copy. If it were cleared after unlocking, a table
        // stored in between would find the flag still set, send no call and stay undrawn until the
        // next one.
        histPending = false;
    }
    if (histPanel->isVisible() && !histPanel->isCollapsed())
        histPanel->setHistogram(bins);
}

void KvCtrlPanel::onHistPanelHideStatusChanged(int type)
{
    if (type != 9 || !camera)
        return;
    // A collapsed histogram still needs data while it is in side-bar mode and not hidden, so the
    // callback is removed only when neither form is on show.
    const bool off = histPanel->isCollapsed() && (!histPanel->isSideBarMode() || histPanel->isHidden());
    camera->enableHistogram(off ? nullptr : &KvCtrlPanel::histogramCallback, off ? nullptr : this);
}

void KvCtrlPanel::onLevelChanged(ushort* low, ushort* high)
{
    if (low && high)
        histPanel->histWidget->setLevels(low, high);
}

// ---- Dark field ---------------------------------------------------------------------------

void KvCtrlPanel::onDfcCaptureClicked()
{
    // The button turns into a stop button only if the capture really started; onDfcCaptureCallback
    // gives it its old text back at the end.
    if (camera && camera->startDfcCapture(dfcPanel->captureCount()))
        dfcPanel->setCaptureText(lookupText("ids_stop"));
}

void KvCtrlPanel::onDfcCaptureCallback(int step, int total)
{
    // A total other than 0 is progress, shown for example as "3 / 10"; a total of 0 announces the
    // end of the capture.
    if (total != 0) {
        dfcPanel->setStatusText(QString::asprintf("%u / %u", unsigned(step), unsigned(total)));
        return;
    }
    dfcPanel->setStatusText(QStringLiteral(" "));
    dfcPanel->setCaptureText(lookupText("ids_capture"));
    // Applying is offered only if the capture left a dark frame.
    dfcPanel->setApplyEnabled(camera && camera->hasDarkFrame());
}

void KvCtrlPanel::onDfcEnabled(bool status)
{
    if (camera)
        camera->setDfcEnabled(status);
}

// ---- Trigger and timed capture ------------------------------------------------------------

void KvCtrlPanel::onTrigger(eTriggerType type)
{
    if (!camera)
        return;
    const CameraParam& p = camera->current();
    const ParamItem& time = p[ParamTriggerExpTime];
    if (!time.enabled || time.value == 0)
        return;
    // Stopping is let through even when the time lies outside the range, so that a running trigger
    // can be ended after the value was changed.
    if ((time.value < time.min || time.value > time.max) && type != TriggerStop) {
        emit warnOccured(WarnExpTimeRange);
        capturePanel->resetTrigger();
        return;
    }
    // A run locks recording, the live resolution and the gain so they stay fixed; TriggerStop
    // releases them, the gain only if the camera supports it.
    switch (type) {
    case TriggerStop:
        capturePanel->setItemEnabled(1, true);
        capturePanel->setItemEnabled(3, true);
        capturePanel->setItemEnabled(8, p[ParamExpGain].enabled);
        capturePanel->setTriggerEnabled(true, p);
        break;
    case TriggerSingle:
    case TriggerMulti:
    case TriggerContinuous:
        capturePanel->setItemEnabled(1, false);
        capturePanel->setItemEnabled(3, false);
        capturePanel->setItemEnabled(8, false);
        capturePanel->setTriggerEnabled(false, p);
        // Only the button of the run stays enabled: it is the one that stops it.
        capturePanel->setItemEnabled(type == TriggerSingle ? 11 : type == TriggerMulti ? 13 : 12, true);
        break;
    }
    // Sent last, when the panel already shows the new state.
    emit eventTrigger(type);
}

void KvCtrlPanel::onStartCapture(bool bStart)
{
    if (!camera)
        return;
    // A timed series runs with manual exposure, so automatic exposure is switched off before the
    // first picture; stopping does not switch it back on.
    if (bStart)
        expPanel->setAutoExposure(false);
    emit oemCaptureChanged(bStart);
    // The light goes off only when a series starts with a compensation above 0. Starting with 0,
    // or stopping, turns it on, so the end of a series brings the light back.
    camera->setLightSource(!(bStart && capturePanel->autoCaptureLightComp() > 0));
    camera->setAutoCapture(bStart);
}
