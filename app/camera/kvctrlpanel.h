// The camera control pane: the content of the main window's camera dock. It lists the cameras,
// owns the one open camera controller, shows the panels that fit the open camera in a scrollable
// column, remembers which panels the user collapsed, and turns the controller's events into
// panel updates and messages for the main window.
#pragma once

#include <QImage>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <vector>

#include "app/camera/camevents.h"
#include "app/camera/kvcamlistpanel.h"
#include "app/camera/kvcamtypes.h"
#include "app/camera/kvcapturepanel.h"
#include "app/camera/kvcolorpanel.h"
#include "app/camera/kvexppanel.h"
#include "app/camera/kvhistpanel.h"
#include "app/camera/kvmiscpanels.h"
#include "app/camera/kvpicturepanels.h"
#include "app/camera/kvwbpanel.h"
#include "app/camera/kvpanelframe.h"
#include "app/camera/kvtriggerpanel.h"
#include "app/views/kvauxrect.h"
#include "app/common/kvwidgets.h"
#include "app/common/sdktable.h"

class QScrollArea;
class QTimer;
class QVBoxLayout;
class KvCamera;
class KvViewHost;
struct IoCtrlSettings;

class KvCtrlPanel : public QWidget {
    Q_OBJECT
public:
    explicit KvCtrlPanel(QWidget* parent = nullptr);
    ~KvCtrlPanel() override;

    // The panels currently in the column, top to bottom (the side bar follows this list).
    QList<KvPanel*> panels() const { return laidOutPanels; }
    void expTimeRangeText(QString& minText, QString& maxText) const;
    // Number of camera-list refreshes so far.
    int refreshCount() const { return refreshes; }
    KvCamera* currentCamera() const { return camera; }
    // The tab area the pane opens a camera's live view in and looks at (the window's); without
    // one no camera is opened.
    void setViewHost(KvViewHost* host) { viewHost = host; }
    // The IO-line settings an opened camera gets for its trigger mode (owned by the caller).
    void setIoSettings(const IoCtrlSettings* settings) { ioSettings = settings; }

    void refreshCameraList(bool skipNetwork);
    void enumerateDirectCameras();
    void openCamera();
    void closeCamera();
    // Tell the window to wire the open camera with the panels now shown for it, or to unwire it.
    void connectCamera();
    void disconnectCamera();

    void createPanels();
    void initLayout();
    void relayoutPanels();
    void initPanels();
    void loadPanelLayout();
    void savePanelLayout();
    void setPanelsEnabled(bool on);
    void restorePanels();
    // The capture panel of cameras without trigger: the edition's own, else the normal one.
    KvCapturePanel* defaultCapturePanel() const
    {
        return oemCapturePanel ? oemCapturePanel : static_cast<KvCapturePanel*>(normalCapturePanel);
    }

    // The network library's events, brought to the GUI thread by the main window's signal.
    void onKorvnetEvent(unsigned event, unsigned value);
    // A view was closed (the live view's close closes the camera).
    void onViewClosed(int type);

    // The camera library's histogram callback (any thread; context is the pane): the four
    // tables are copied and the histogram panel is fed on the GUI thread.
    static void histogramCallback(const float* first, const float* second, const float* third, const float* fourth,
                                  void* context);
    // The exposure limit of the slider and the typing dialog: the camera's maximum, and for a
    // camera with trigger mode never above 5 s.
    int64_t expTimeLimit() const;
    int roundExpTime(int t) const;

    // The group and keys of the panels' collapsed states.
    static const char* const kPanelGroup;

    QList<KvPanel*> laidOutPanels;
    QList<KvPanel*> allPanels;
    QVBoxLayout* panelLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
    KvCamListPanel* cameraList = nullptr;
    KvCapturePanel* capturePanel = nullptr;
    KvNCapturePanel* normalCapturePanel = nullptr;
    KvTriggerPanel* triggerPanel = nullptr;
    // The capture panel of a customer's edition, made in place of the normal one's use.
    KvCapturePanel* oemCapturePanel = nullptr;
    KvExpPanel* expPanel = nullptr;
    KvNExpPanel* normalExpPanel = nullptr;
    KvLLExpPanel* lowLightExpPanel = nullptr;
    KvWBPanel* wbPanel = nullptr;
    KvAWBPanel* autoWbPanel = nullptr;
    KvTWBPanel* tempTintWbPanel = nullptr;
    KvRGBWBPanel* rgbWbPanel = nullptr;
    KvRGBWBPanel* rgbWbPanel1 = nullptr;
    KvROIWBPanel* roiWbPanel = nullptr;
    KvColorPanel* colorPanel = nullptr;
    KvPowerPanel* powerPanel = nullptr;
    KvFramePanel* framePanel = nullptr;
    KvChromaPanel* chromaPanel = nullptr;
    KvChromaPanel* chromaPanel0 = nullptr;
    KvChromaPanel* chromaPanel1 = nullptr;
    KvFlipPanel* flipPanel = nullptr;
    KvSamplePanel* samplePanel = nullptr;
    KvBitdepthPanel* bitdepthPanel = nullptr;
    KvHistPanel* histPanel = nullptr;
    KvDfcPanel* dfcPanel = nullptr;
    KvMiscPanel* miscPanel = nullptr;
    KvTecPanel* tecPanel = nullptr;
    KvGainPanel* gainPanel = nullptr;

    KvCamera* camera = nullptr;
    QTimer* infoTimer = nullptr;
    std::vector<qvapi::DeviceV2> sdkDevices;
    qvapi::DeviceV2 selectedSdkDevice{};
    std::vector<KorvnetDevice> netDevices;
    KorvnetDevice currentNetDevice{};
    QVector<QPair<QString, QString>> directDevices;
    QPair<QString, QString> selectedDirectDevice;
    int lastExpTime;
    bool triggerAvailable = false;
    int expTimeStep = 1;

signals:
    void notifyFpsInfo(QString str);
    void notifyTempInfo(QString str);
    void notifyRecordInfo(QString str);
    void notifyAutoCapInfo(QString str);
    void notifyProfileInfo();
    void eventHotPlug(QString str = QString());
    void eventTrigger(eTriggerType type);
    // reason: the controller's own words for it, shown under the error's text (may be empty).
    void errorOccured(eErrors error, const QString& reason = QString());
    void warnOccured(eWarnings warn);
    void openTriggerOptionDlg();
    void autoCaptureFinished();
    // A message for the status bar.
    void statusMessage(const QString& text);
    // The open camera is to be wired with the pane and the panels shown for it (the panels laid
    // out again), or its wiring is to go (the camera closes).
    void cameraConnected(KvCamera* camera);
    void cameraDisconnected(KvCamera* camera);
    // The panels were laid out again for the open camera (or for none).
    void panelsLaidOut();
    // Live processing and time-lapse series can (on) or cannot be started now.
    void processingAvailable(bool on);
    void timeLapseAvailable(bool on);
    // The edition's timed capture was started or stopped from its panel.
    void oemCaptureChanged(bool running);
    // The current live view was made anew for the camera's frame size (the stream restarted).
    void liveViewReset();

public slots:
    void onQuickSaveImage();
    // The open camera's reports.
    void onCameraError(eErrors error);
    void onDarkFieldCleared();
    void showAutoExposure(bool on);
    void showExposureTarget(int target);
    // Moves both exposure sliders and texts to the camera's time (rounded to the step).
    void showExposureTime(int us);
    // The camera took the time or gain a slider was moved to: the texts follow.
    void showAppliedExposureTime(int us);
    void showAppliedGain(int gain);
    void showGain(int gain);
    // The stream (re)started: the live view takes the new frame size.
    void onVideoStarted();
    void refreshPanel(CameraPanel panel);
    void onProcess(eAdvMode mode);
    void onCamClicked(KVCamList entry);
    void onShowVideoInfo();
    void onAutoExpStateChanged(int state);
    void onExpTimeStepChanged(float step);
    void onSliderExpTimeChanged(int sliderValue);
    void onSliderExpTimeReleased();
    void onValueExpTimeEdit();
    void onExpDftClicked(bool checked = false);
    void onLevelChanged(ushort* low, ushort* high);
    void onEventEnum();
    void onEventHotPlug(QString str);
    void onHistPanelHideStatusChanged(int type);
    void onAuxRectChanged();
    void onDfcCaptureCallback(int step, int total);
    void onDfcCaptureClicked();
    void onStartedRecVideo(int flag);
    void onStopedRecVideo(int flag, QString info);
    void onDfcEnabled(bool status);
    // A time-lapse frame of the camera; the null image that ends the series brings the panel
    // back to rest and reports autoCaptureFinished (the window saves the frames).
    void onImageAutoCaptured(QImage img);
    void onTrigger(eTriggerType type);
    void onCaptureModeChanged(bool bVideoMode);
    void onStartCapture(bool bStart);

private:
    void showHistogram();
    // Moves both exposure sliders to time t and sets the camera's exposure to it.
    void applyExpTime(int t);
    // The panel whose collapsed state the i-th "PanelStatus" key holds; null when none.
    KvPanel* panelOfKey(int key) const;
    int refreshes = 0;
    KvViewHost* viewHost = nullptr;
    const IoCtrlSettings* ioSettings = nullptr;
    // The latest histogram from the library thread, handed over under histLock.
    std::mutex histLock;
    float histBins[1024] = {};
    std::atomic<bool> histPending{false};
};
