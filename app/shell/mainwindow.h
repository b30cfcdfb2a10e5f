// The application's one top-level window: toolbars, camera dock, tab area of views,
// measurement dock and status bar, with the settings it keeps for the run.
#pragma once

#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "app/camera/camevents.h"
#include "app/camera/kvviewhost.h"
#include "app/measure/calibration.h"
#include "app/measure/measuretypes.h"
#include "app/common/settingtypes.h"
#include "app/views/kvview.h"

struct AutoCaptureConfig;
struct CaptureContext;

class QComboBox;
class QDockWidget;
class QTabWidget;
class QToolButton;
class QToolBar;
class KvTabWidget;
class KvCtrlPanel;
class KvTriggerOptionDlg;
class KvAutoCaptureDlg;
class KvCalibrationDlg;
class KvStatusBarItem;
class KvAdvBar;
class KvSetDlg;
class KvDockBar;
class KvView;
class KvCamera;
class KvMeasureInfo;
class KvMeasureBar;
class DeviceWatcher;

// The window is the tab area the control pane and the open camera see (KvViewHost): it hands
// itself down to them when it wires them.
class MainWindow : public QMainWindow, public KvViewHost {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    bool eventFilter(QObject* object, QEvent* event) override;
    QSize sizeHint() const override;

    // The unit the measurement values are shown in: the unit box's entry when the selected
    // calibration has a resolution above 0, else 0 (pixels).
    int currentUnit() const;
    double currentResolution() const;
    // The calibration of the magnification box's entry (entry 0: none, resolution 0).
    Calibration currentCalibration() const;

    // Views in the tab area: created with the tab area as parent, added by addView.
    KvView* newVideoView();
    KvView* newImageView(int unsaved);
    KvView* newEdfView(int overlayCorner);
    KvView* newStitchView();
    // Adds the view as a tab (nothing when the view is null or a tab already bears the title,
    // which then becomes current). An image view of a file is matched by its file instead of
    // its title (names repeat across folders) and shows the file's path as the tab's tooltip.
    void addView(KvView* view, const QString& title, int w, int h, double resolution, bool makeCurrent);
    // Makes current the first tab whose text equals title; false when there is none.
    bool activateTab(const QString& title);
    // Makes current the first image view of the file at path (the same file, however the path
    // is written); false when there is none.
    bool activateFileTab(const QString& path);
    // Switches the running processing view's processing off.
    void endLiveProcessing();
    // The first live view, or the first processing view whose processing runs; null when none.
    KvView* videoView() const override;
    KvView* liveProcessView() const override;
    // A camera's live or processing view (KvViewHost): made by newVideoView, newEdfView (its
    // overlay at the bottom left) or newStitchView, and shown by addView as the current tab at
    // the current calibration's resolution.
    KvView* makeCameraView(CameraView kind) override;
    bool showCameraView(KvView* view, const QString& title, int w, int h) override;
    void setTimeLapseEnabled(bool enabled);
    // Time-lapse series (the dialog's values): the next frame's path under the dialog's image
    // rule, empty when its folder cannot be made; and the limits the camera runs the series by.
    QString autoCaptureSavePath();
    AutoCaptureConfig timeLapseConfig() const;
    // Tells the user how a frame of a series went: each frame that could not be written in the
    // status bar, and a missing or unwritable folder once in a series by a message. An empty
    // path is a folder that could not be made.
    void reportSeriesFrame(const QString& path, bool written);
    bool timeLapseShownRunning() const { return timeLapseRunningFace; }
    // The edition's own timed capture started or ended: while it runs the time-lapse action is
    // disabled and the series takes its values from that panel.
    void setOemCapture(bool running);
    // The path of the next image (kind 0) or video (kind 1) under the save rules; empty (after
    // the message "Failed to make path") when the folder cannot be made.
    QString savePath(int kind);
    // Tells the user how a quick save went: the path written in the status bar, or the failed
    // save's message (shown once the caller has returned, so a frame handler is not held up).
    void reportQuickSave(const QString& path, bool written);
    // A device was plugged in or removed: the control pane refreshes its camera list.
    void onDeviceChange();
    // Stops a running processing mode and enables or disables the processing toolbar; acts only
    // when the toolbar exists (liveProcessingEnabled).
    void setProcessBarEnabled(bool enabled);

    void loadSettings();
    void saveSettings();
    // Tells the user (once in the run) that the settings file cannot be written.
    void warnSettingsNotWritable(const QString& file);
    // Switches the window to another language of the table (any other code reads as "en"):
    // reloads the texts, sets the layout direction and re-labels every bound text.
    void applyLanguage(const QString& code);

    // Connects (on) or disconnects a camera controller: its frames go to the current view, its
    // messages to the status bar, its multiple-trigger images to onMultiTrigger, the end of its
    // live processing to endLiveProcessing and a failure of it to a message box; the window is
    // the tab area its live processing opens its views in.
    void attachCamera(KvCamera* camera, bool on);
    // ---- Camera wiring (mainwindow_wiring.cpp) ----
    // Where a camera's captures and recordings go and how its captures are dressed: the save
    // rules, the quick-save report and the live view's watermark, shapes and resolution.
    CaptureContext captureContext();
    // ---- end of the camera wiring ----
    // Empties the measurement table and fills it with the current view's shapes.
    void refillMeasureTable();
    // Gives the view's measurement manager the text and property dialogs it opens on the canvas.
    void installShapeDialogs(KvView* view);
    // The parts of the window that tests and the wiring reach.
    KvTabWidget* tabWidget() const { return viewTabs; }
    QTabWidget* measureTabs() const { return measurePages; }
    KvCtrlPanel* ctrlPanel() const { return cameraPane; }
    KvTriggerOptionDlg* triggerOptionDlg() const { return triggerOptions; }
    KvAutoCaptureDlg* autoCaptureDlg() const { return timeLapseDlg; }
    // The open calibration dialog; null when none is open.
    KvCalibrationDlg* calibrationDlg() const;
    QComboBox* zoomBox() const { return zoomCombo; }
    QAction* actOpen() const { return openAction; }
    QAction* actSave() const { return saveAction; }
    QAction* actQuickSave() const { return quickSaveAction; }
    QAction* actTimeLapse() const { return timeLapseAction; }
    QAction* actOption() const { return optionAction; }
    QAction* actAbout() const { return aboutAction; }
    KvStatusBarItem* statusRecord() const { return recordItem; }
    KvStatusBarItem* statusFrameRate() const { return frameRateItem; }
    KvStatusBarItem* statusTemperature() const { return temperatureItem; }
    KvStatusBarItem* statusImageSize() const { return imageSizeItem; }
    KvStatusBarItem* statusResolution() const { return resolutionItem; }
    KvStatusBarItem* statusAutoCapture() const { return autoCaptureItem; }
    KvSetDlg* setDlg() const { return settingsDlg; }
    QDockWidget* cameraDock() const { return cameraDockWidget; }
    QDockWidget* measureDock() const { return measureDockWidget; }
    KvDockBar* dockBar() const { return panelBar; }
    QToolButton* infoButton() const { return infoToggle; }
    KvMeasureInfo* measureInfo() const { return measureTable; }
    KvMeasureBar* measureBar() const { return measureToolBar; }
    QToolBar* mainToolBar() const { return mainTools; }
    KvAdvBar* advBar() const { return processBar; }  // only with liveProcessingEnabled
    // The view of the current tab; null when the current tab is no view.
    KvView* currentView() const override { return shownView; }
    // A mouse button is held down over the window.
    bool mouseButtonDown() const { return buttonHeld; }
    bool oemCaptureRunning() const { return oemCaptureOn; }

    // The values the window keeps for the run and writes to the settings file.
    const QString& defaultWorkDir() const { return saveContext->workDir; }
    void setDefaultWorkDir(const QString& dir) { saveContext->workDir = dir; }
    const QString& defaultImageFilter() const { return saveContext->imageFilter; }
    void setDefaultImageFilter(const QString& filter) { saveContext->imageFilter = filter; }
    // Shapes are saved as a layer in the file's metadata (true) or burnt into the picture.
    bool saveWithLayer() const { return saveContext->withLayer; }
    void setSaveWithLayer(bool on) { saveContext->withLayer = on; }
    const SaveRules& saveRules() const { return saveRuleSet; }
    void setSaveRules(const SaveRules& rules) { saveRuleSet = rules; }
    const SaveRules& timeLapseRules() const { return seriesRules; }
    void setTimeLapseRules(const SaveRules& rules);
    const IoCtrlSettings& ioSettings() const { return ioLines; }
    void setIoSettings(const IoCtrlSettings& settings) { ioLines = settings; }
    int triggerMode() const { return triggerKind; }
    void setTriggerMode(int mode) { triggerKind = mode; }
    const QString& languageCode() const { return language; }
    // Takes the code as the language written to the settings (applyLanguage also switches to it).
    void setLanguageCode(const QString& code) { language = code; }
    const QList<bool>& measureColumns() const { return columns; }
    void setMeasureColumns(const QList<bool>& shown) { columns = shown; }
    const QList<ShapeDefault>& shapeDefaults() const { return shapePens; }
    void setShapeDefaults(const QList<ShapeDefault>& pens) { shapePens = pens; }
    const QList<Calibration>& calibrations() const { return calibrationList; }
    void setCalibrations(const QList<Calibration>& list) { calibrationList = list; }
    int calibrationIndex() const { return calibrationChoice; }
    int dockWidth() const { return cameraDockWidth; }
    void setDockWidth(int width) { cameraDockWidth = width; }
    // Asks where the CSV export goes (start folder given); the file dialog when empty.
    void setExportPathPrompt(std::function<QString(const QString&)> prompt) { exportPrompt = std::move(prompt); }

signals:
    void korvnetEvent(unsigned event, unsigned param);

public slots:
    void onOpenAbout();
    void onOpenImage();
    void onShowImage(QFileInfo fileinfo);
    void onSaveImage();
    void onAutoCap();
    void onCurZoomScaleIndexChanged(int index);
    void updateStatusBar();
    void onCurTabChanged(int index);
    void onCurMeasureTabChanged(int index);
    void onCanUndoChanged(bool canUndo);
    void onSetting();
    void onOpenTriggerOptionDlg();
    void onMultiTrigger(QImage img);
    // A live frame of the open camera for the current view (an image view keeps its picture).
    void onFrameReady(const uchar* data, int width, int height, const QImage& shared);
    void onTriggerCounterReset();
    void onHideSideDocks();
    void onShowSideDocks(bool bFolder);
    void onUpdateList(QString browseName);
    // reason: one more line under the error's text (the camera's own words for it).
    void handleError(eErrors error, const QString& reason = QString());
    void handleWarning(eWarnings warnings);
    void reLayoutActions();
    void onShapeClicked(eActType act);
    void onScaleBarClicked();
    void onMagnifyIndexChanged(int index);
    void onUnitIndexChanged(int index);
    void onCalibrationClicked();
    void onCalibrationComplete(Calibration calibration);
    void onCalibrationApply(double resolution);
    void onDeleteAllClicked();
    void onRecvCustomMsg(eMMsg msg, int value);
    void onRecvProMsg(int* pdata, int row, bool gray);
    void onRecvTableMsg(eMMsg msg, int index);
    void onHistImageChanged(QImage& img);
    void onInfoBtnClicked();
    void onResLabelDoubleClicked();
    void onExportClicked();
    void onNotifyProfile();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    void createStatusBar();
    // Names in the status bar the recordings that a crash of an earlier run cut off.
    void reportInterruptedRecordings();
    void createDock();
    void createMeasureArea();
    void createToolBar();
    bool handleShapeKey(int key);
    // Points the measurement shapes' context (zoom, resolution, unit, default pens, view centre,
    // dialog parent, held keys) at this window and its current view; the destructor unhooks it.
    void installMeasureContext();
    // Gives a new view the window's save values and routes its reports here.
    KvView* adoptView(KvView* view);

    KvTabWidget* viewTabs = nullptr;
    QTabWidget* measurePages = nullptr;
    KvCtrlPanel* cameraPane = nullptr;
    KvTriggerOptionDlg* triggerOptions = nullptr;
    KvAutoCaptureDlg* timeLapseDlg = nullptr;
    QPointer<KvCalibrationDlg> openCalibrationDlg;
    // The view the open calibration dialog works on, whichever tab is current meanwhile.
    QPointer<KvView> calibrationView;
    QComboBox* zoomCombo = nullptr;
    QAction* openAction = nullptr;
    QAction* saveAction = nullptr;
    QAction* quickSaveAction = nullptr;
    QAction* timeLapseAction = nullptr;
    QAction* optionAction = nullptr;
    QAction* aboutAction = nullptr;
    KvStatusBarItem* recordItem = nullptr;
    KvStatusBarItem* frameRateItem = nullptr;
    KvStatusBarItem* temperatureItem = nullptr;
    KvStatusBarItem* imageSizeItem = nullptr;
    KvStatusBarItem* resolutionItem = nullptr;
    KvStatusBarItem* autoCaptureItem = nullptr;
    // The last image folder, save filter and layer mode, shared with the views.
    std::shared_ptr<KvSaveContext> saveContext;
    KvSetDlg* settingsDlg = nullptr;
    bool buttonHeld = false;
    int cameraDockWidth = 0;
    int measureDockHeight = 0;
    QDockWidget* cameraDockWidget = nullptr;
    QDockWidget* measureDockWidget = nullptr;
    KvDockBar* panelBar = nullptr;
    KvView* shownView = nullptr;
    SaveRules saveRuleSet;
    // The time-lapse dialog's own rules (its prefix is not the quick save's); taken from the save
    // rules until the dialog was first accepted.
    SaveRules seriesRules;
    bool timeLapseRulesSet = false;
    // The counter of numbered quick saves and recordings for the run.
    int quickSaveCounter = 0;
    IoCtrlSettings ioLines;
    int triggerKind = 0;
    QString language;
    QList<bool> columns;
    QList<ShapeDefault> shapePens;
    QList<Calibration> calibrationList;
    int calibrationChoice = 0;
    QToolButton* infoToggle = nullptr;
    KvMeasureInfo* measureTable = nullptr;
    KvMeasureBar* measureToolBar = nullptr;
    bool oemCaptureOn = false;
    bool timeLapseRunningFace = false;
    bool seriesFailureShown = false;
    QToolBar* mainTools = nullptr;
    KvAdvBar* processBar = nullptr;  // only with liveProcessingEnabled
    DeviceWatcher* deviceWatcher = nullptr;
    std::function<QString(const QString&)> exportPrompt;

    // ---- Wiring of the control pane and the open camera (mainwindow_wiring.cpp) ----
    // Connects the control pane's reports to the window; called once by the constructor.
    void wireControlPane();
    // Connects (on) or disconnects the camera with the pane and the panels shown for it.
    void wireCamera(KvCamera* camera, bool on);
    // A still the camera captured: a new unsaved image tab, measured like the live view (its
    // shapes copied when the still has the preview's size, else its resolution scaled) and
    // with the live view's watermark.
    void showCapture(KvCamera* camera, const QImage& image);
    // A frame of a time-lapse series: saved under the time-lapse rules, a failure reported.
    void saveSeriesFrame(KvCamera* camera, const QImage& image);
    // The camera's series ended by itself: the time-lapse action comes back to rest, and so do
    // the edition's timed capture and the light it switched.
    void onSeriesEnded();
    // Live processing failed: the camera's message in a box.
    void showLiveProcessingFailure(const QString& message);
    std::vector<QMetaObject::Connection> cameraLinks;
    // ---- end of the wiring ----
};

// The exposure-range warning: pattern with "%s" marks filled with the minimum and maximum.
QString formatExpTimeRangeWarning(const QString& pattern, const QString& minText, const QString& maxText);

// Reads a TIFF whose strips hold one JPEG stream; a null image when it is no such file.
// tooLarge (when given) is set when the picture declares more pixels than are opened.
QImage openTiffAsJpeg(const QString& path, bool* tooLarge = nullptr);
// Reads a FITS image for display (8-bit RGB); a null image when it is no FITS image.
QImage openFitsImage(const QString& path, bool* tooLarge = nullptr);
// True when a picture of this declared size has more pixels than a picture is opened with.
bool pictureTooLarge(const QSize& declared);

// The callback given to the network-camera library: emits korvnetEvent on the window.
void korvnetCallback(unsigned event, unsigned param, void* context);
