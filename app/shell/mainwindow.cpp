// The main window: construction of its toolbars, docks, tab area and status bar, the key and
// close handling, and the routing of the open camera's frames and messages.
#include "app/shell/mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvmeasureinfo.h"
#include "app/views/kvview.h"
#include "app/common/appglobals.h"
#include "app/shell/devicewatcher.h"
#include "app/shell/kvdialogs.h"
#include "app/shell/kvdock.h"
#include "app/common/kvmessagebox.h"
#include "app/shell/kvtabwidget.h"
#include "app/common/kvwidgets.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

int heldModifierKeys = 0;
MainWindow* g_mainWindow = nullptr;

void korvnetCallback(unsigned event, unsigned param, void* context)
{
    // Runs on a thread of the network-camera library: only the queued signal leaves it.
    if (auto* window = static_cast<MainWindow*>(context))
        emit window->korvnetEvent(event, param);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    qRegisterMetaType<QFileInfo>("QFileInfo");
    qRegisterMetaType<eErrors>("eErrors");
    qRegisterMetaType<eWarnings>("eWarnings");
    loadSettings();
    g_mainWindow = this;
    installMeasureContext();
    if (g_translationMap)
        loadTranslations(*g_translationMap, languageCode);
    applyLanguageLook(languageCode);

    setDlg = new KvSetDlg(this);
    triggerOptionDlg = new KvTriggerOptionDlg(this);
    connect(triggerOptionDlg, &KvTriggerOptionDlg::counterReset, this, &MainWindow::onTriggerCounterReset);
    triggerOptionDlg->setTriggerMode(triggerMode);
    triggerOptionDlg->setRules(saveRules);
    triggerOptionDlg->setIoSettings(ioSettings);
    autoCaptureDlg = new KvAutoCaptureDlg(this);
    KvCamera::autoCaptureSource = &MainWindow::timeLapseConfig;

    createStatusBar();
    createDock();
    createMeasureArea();
    createToolBar();
    setStyleSheet(QStringLiteral(";"));
    reportInterruptedRecordings();

    connect(this, &MainWindow::korvnetEvent, ctrlPanel, &KvCtrlPanel::onKorvnetEvent, Qt::AutoConnection);
    if (g_sdk && g_sdk->Korvnet_Init) {
        // Without the callback no network camera reports anything: say so rather than show an
        // empty list silently.
        int result = g_sdk->Korvnet_Init(&korvnetCallback, this);
        if (result == KORVNET_OK && g_sdk->Korvnet_PriFlag)
            result = std::min(g_sdk->Korvnet_PriFlag(0, 1), 0);  // the previous value on success
        if (result != KORVNET_OK)
            statusBar()->showMessage(QStringLiteral("%1: %2 (%3)")
                                         .arg(lookupText("ids_camera"), lookupText("ids_errgeneric"))
                                         .arg(result));
        else
            ctrlPanel->refreshCameraList(false);  // the network cameras join the list from the start
    }
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);

    deviceWatcher = new DeviceWatcher(this);
    connect(deviceWatcher, &DeviceWatcher::devicesChanged, this, &MainWindow::onDeviceChange);
}

MainWindow::~MainWindow()
{
    // A network camera's events come through this window: its stream ends before the window
    // stops being one (the pane deletes the controller later, with its children).
    if (ctrlPanel && ctrlPanel->currentCamera())
        ctrlPanel->currentCamera()->close();
    if (g_mainWindow == this)
        g_mainWindow = nullptr;
}

void MainWindow::applyLanguage(const QString& code)
{
    languageCode = isKnownLanguage(code) ? code : QStringLiteral("en");
    if (g_translationMap) {
        g_translationMap->clear();
        loadTranslations(*g_translationMap, languageCode);
    }
    applyLanguageLook(languageCode);
    relabel(this);
}

void MainWindow::createStatusBar()
{
    statusRecord = new KvStatusBarItem(QString(), this);
    statusFrameRate = new KvStatusBarItem(QString(), this);
    statusTemperature = new KvStatusBarItem(QString(), this);
    statusImageSize = new KvStatusBarItem(QString(), this);
    statusResolution = new KvStatusBarItem(QString(), this);
    statusAutoCapture = new KvStatusBarItem(QString(), this);
    connect(statusResolution, &KvStatusBarItem::itemDoubleClicked, this, &MainWindow::onResLabelDoubleClicked);
    QStatusBar* bar = statusBar();
    for (KvStatusBarItem* item : {statusAutoCapture, statusRecord, statusFrameRate, statusTemperature,
                                  statusImageSize, statusResolution})
        bar->addPermanentWidget(item, 0);
}

void MainWindow::createDock()
{
    dockBar = new KvDockBar(this);
    dockBar->hide();
    addToolBar(Qt::LeftToolBarArea, dockBar);
    connect(dockBar, &KvDockBar::sideBarHidden, this, &MainWindow::onShowSideDocks);

    cameraDock = new QDockWidget(this);
    cameraDock->setObjectName(QStringLiteral("cameraDock"));
    bindTitle(cameraDock, "ids_camera");
    cameraDock->setAllowedAreas(Qt::LeftDockWidgetArea);
    cameraDock->setFeatures(QDockWidget::DockWidgetClosable);
    auto* title = new KvDockTitle(1, nullptr);
    cameraDock->setTitleBarWidget(title);
    addDockWidget(Qt::LeftDockWidgetArea, cameraDock);

    ctrlPanel = new KvCtrlPanel(this);
    connect(ctrlPanel, &KvCtrlPanel::notifyFpsInfo, statusFrameRate, &KvStatusBarItem::setItemText);
    connect(ctrlPanel, &KvCtrlPanel::notifyRecordInfo, statusRecord, &KvStatusBarItem::setItemText);
    connect(ctrlPanel, &KvCtrlPanel::notifyAutoCapInfo, statusAutoCapture, &KvStatusBarItem::setItemText);
    connect(ctrlPanel, &KvCtrlPanel::notifyTempInfo, statusTemperature, &KvStatusBarItem::setItemText);
    connect(ctrlPanel, &KvCtrlPanel::notifyProfileInfo, this, &MainWindow::onNotifyProfile);
    connect(ctrlPanel, &KvCtrlPanel::errorOccured, this, &MainWindow::handleError);
    connect(ctrlPanel, &KvCtrlPanel::warnOccured, this, &MainWindow::handleWarning);
    connect(ctrlPanel, &KvCtrlPanel::openTriggerOptionDlg, this, &MainWindow::onOpenTriggerOptionDlg);
    connect(ctrlPanel, &KvCtrlPanel::autoCaptureFinished, this, &MainWindow::onAutoCap);
    // A new trigger run may report its folder again.
    connect(ctrlPanel, &KvCtrlPanel::eventTrigger, this, [this](eTriggerType type) {
        if (type != TriggerStop)
            seriesFailureShown = false;
    });
    connect(title, &KvDockTitle::hideDock, this, &MainWindow::onHideSideDocks);

    cameraDock->setWidget(ctrlPanel);
    cameraDock->raise();

    dockBar->clear();
    const bool sideBar = dockBar->isVisible();
    for (KvPanel* panel : ctrlPanel->panels()) {
        panel->setSideBarMode(sideBar);
        panel->setVisible(!sideBar);
        dockBar->addPanel(panel);
    }
}

void MainWindow::createMeasureArea()
{
    auto* layout = new QVBoxLayout;
    tabWidget = new KvTabWidget(this);
    connect(tabWidget, &QTabWidget::currentChanged, this, &MainWindow::onCurTabChanged);
    layout->addWidget(tabWidget);

    infoButton = new QToolButton;
    infoButton->setFixedSize(scaleByDpi(20), scaleByDpi(12));
    infoButton->setStyleSheet(QStringLiteral(
        "QToolButton:hover{ background:light gray } QToolButton{ border-radius:6px; background:transparent}"));
    layout->addWidget(infoButton, 0, Qt::AlignHCenter | Qt::AlignVCenter);

    measureInfo = new KvMeasureInfo;
    measureInfo->setColumnVisibility(measureColumns);

    measureTabs = new QTabWidget;
    measureTabs->setTabPosition(QTabWidget::South);
    measureTabs->addTab(measureInfo, QString());
    bindText(measureInfo, "ids_measurement",
             [tabs = measureTabs, page = measureInfo](const QString& text) { tabs->setTabText(tabs->indexOf(page), text); });

    measureDock = new QDockWidget(this);
    measureDock->setObjectName(QStringLiteral("measureDock"));
    measureDock->setAllowedAreas(Qt::BottomDockWidgetArea);
    measureDock->setFeatures(QDockWidget::DockWidgetClosable);
    measureDock->setTitleBarWidget(new QWidget);
    addDockWidget(Qt::BottomDockWidgetArea, measureDock);
    measureDock->setWidget(measureTabs);

    infoButton->setArrowType(Qt::UpArrow);
    measureDock->hide();
    measureDockHeight = measureDock->sizeHint().height();

    connect(infoButton, &QToolButton::clicked, this, &MainWindow::onInfoBtnClicked);
    connect(measureInfo, &KvMeasureInfo::postTableMsg, this, &MainWindow::onRecvTableMsg);

    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* central = new QWidget;
    central->setLayout(layout);
    setCentralWidget(central);
}

void MainWindow::createToolBar()
{
    setContextMenuPolicy(Qt::NoContextMenu);
    mainToolBar = new QToolBar;
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    mainToolBar->setStyleSheet(QStringLiteral(";"));
    mainToolBar->setIconSize(QSize(g_toolIconSize, g_toolIconSize));
    mainToolBar->setAllowedAreas(Qt::TopToolBarArea);
    mainToolBar->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, mainToolBar);

    auto makeAction = [this](const char* icon, const char* key) {
        auto* action = new QAction(QIcon(QStringLiteral(":/images/%1").arg(QLatin1String(icon))), QString(), this);
        bindText(action, key);
        return action;
    };
    actOpen = makeAction("open.svg", "ids_open");
    actSave = makeAction("save.svg", "ids_save");
    actQuickSave = makeAction("qsave.svg", "ids_quicksave");
    actTimeLapse = makeAction("acstart.svg", "ids_videostarttimelapse");
    actOption = makeAction("set.svg", "ids_option");
    actAbout = makeAction("about.svg", "ids_about");
    actOpen->setShortcut(QKeySequence::Open);
    actSave->setShortcut(QKeySequence::Save);
    actSave->setEnabled(false);
    actQuickSave->setEnabled(false);
    actTimeLapse->setEnabled(false);

    zoomBox = new QComboBox;
    bindText(zoomBox, "ids_zoom", [box = zoomBox](const QString& text) { box->setToolTip(text); });

    mainToolBar->addAction(actOpen);
    mainToolBar->addAction(actSave);
    mainToolBar->addAction(actQuickSave);
    mainToolBar->addAction(actTimeLapse);
    mainToolBar->addWidget(zoomBox);
    mainToolBar->addAction(actOption);
    mainToolBar->addAction(actAbout);

    connect(actOpen, &QAction::triggered, this, &MainWindow::onOpenImage);
    connect(actSave, &QAction::triggered, this, &MainWindow::onSaveImage);
    connect(actQuickSave, &QAction::triggered, ctrlPanel, &KvCtrlPanel::onQuickSaveImage);
    connect(actTimeLapse, &QAction::triggered, this, &MainWindow::onAutoCap);
    connect(actOption, &QAction::triggered, this, &MainWindow::onSetting);
    connect(actAbout, &QAction::triggered, this, &MainWindow::onOpenAbout);
    connect(zoomBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::onCurZoomScaleIndexChanged);

    measureBar = new KvMeasureBar;
    measureBar->setObjectName(QStringLiteral("measureBar"));
    addToolBar(Qt::TopToolBarArea, measureBar);
    connect(measureBar, &KvMeasureBar::clicked, this, &MainWindow::onShapeClicked);
    connect(measureBar, &KvMeasureBar::scaleBarClicked, this, &MainWindow::onScaleBarClicked);
    connect(measureBar, &KvMeasureBar::deleteAllClicked, this, &MainWindow::onDeleteAllClicked);
    connect(measureBar, &KvMeasureBar::saveWithLayer, this, [this](bool on) { saveWithLayer = on; });
    connect(measureBar, &KvMeasureBar::calibrationClicked, this, &MainWindow::onCalibrationClicked);
    connect(measureBar, &KvMeasureBar::curUnitChanged, this, &MainWindow::onUnitIndexChanged);
    connect(measureBar, &KvMeasureBar::curMagnifyChanged, this, &MainWindow::onMagnifyIndexChanged);
    connect(measureBar, &KvMeasureBar::exportClicked, this, &MainWindow::onExportClicked);

    measureBar->setCalibrations(calibrations);
    measureBar->setLayerMode(saveWithLayer);
    measureBar->setCurrentMagnification(calibrationIndex);
    measureBar->setCurrentUnit(currentUnit());

    if constexpr (liveProcessingEnabled) {
        advBar = new KvAdvBar;
        addToolBar(Qt::TopToolBarArea, advBar);
        connect(advBar, &KvAdvBar::process, ctrlPanel, &KvCtrlPanel::onProcess);
    }
}

int MainWindow::currentUnit() const
{
    if (currentResolution() > 0.0 && measureBar)
        return measureBar->currentUnit();
    return 0;
}

QSize MainWindow::sizeHint() const { return QSize(1000, 800); }

bool MainWindow::eventFilter(QObject* object, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Wheel:
        if (object == tabWidget && zoomBox && zoomBox->count() > 1) {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            const int i = zoomBox->currentIndex();
            if (wheel->angleDelta().y() < 0)
                zoomBox->setCurrentIndex(std::max(0, i - 1));
            else
                zoomBox->setCurrentIndex(std::min(zoomBox->count() - 1, i + 1));
            return true;
        }
        if (qobject_cast<QSlider*>(object))
            return true;
        break;
    case QEvent::MouseButtonPress:
        mouseButtonDown = true;
        break;
    case QEvent::MouseButtonRelease:
        mouseButtonDown = false;
        break;
    case QEvent::Resize:
        if (object == tabWidget) {
            if (mouseButtonDown) {
                if (cameraDock && cameraDock->isVisible())
                    dockWidth = cameraDock->width();
                if (measureDock && measureDock->isVisible())
                    measureDockHeight = measureDock->height();
            } else {
                if (dockWidth != 0 && cameraDock)
                    resizeDocks({cameraDock}, {dockWidth}, Qt::Horizontal);
                if (measureDockHeight != 0 && measureDock)
                    resizeDocks({measureDock}, {measureDockHeight}, Qt::Vertical);
            }
        }
        break;
    default:
        break;
    }
    return false;
}

bool MainWindow::handleShapeKey(int key)
{
    auto* view = qobject_cast<KvView*>(tabWidget->currentWidget());
    switch (key) {
    case Qt::Key_Delete:
        if (view)
            onShapeClicked(ActDeleteSelected);
        return true;
    case Qt::Key_Left:
        onShapeClicked(ActMoveLeft);
        return true;
    case Qt::Key_Right:
        onShapeClicked(ActMoveRight);
        return true;
    case Qt::Key_Up:
        onShapeClicked(ActMoveUp);
        return true;
    case Qt::Key_Down:
        onShapeClicked(ActMoveDown);
        return true;
    default:
        return false;
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (handleShapeKey(event->key())) {
        event->accept();
        return;
    }
    if (measureInfo)
        measureInfo->keyPressed(event, 0);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    if (!measureInfo)
        return;
    if (event->key() == Qt::Key_Control && (heldModifierKeys & 1))
        heldModifierKeys &= ~1;
    if (event->key() == Qt::Key_Shift && (heldModifierKeys & 2))
        heldModifierKeys &= ~2;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!tabWidget->closeAllExcept(-1)) {
        event->ignore();
        return;
    }
    event->accept();
    saveSettings();
    if (g_sdk && g_sdk->Korvnet_Fini)
        g_sdk->Korvnet_Fini();
    QMainWindow::closeEvent(event);
}

bool MainWindow::nativeEvent(const QByteArray&, void*, long*)
{
    // Device changes arrive from the udev monitor (onDeviceChange), not as window messages.
    return false;
}

void MainWindow::setProcessBarEnabled(bool enabled)
{
    if (!liveProcessingEnabled || !advBar)
        return;
    advBar->stopActive();
    advBar->setActionsEnabled(enabled);
}

void MainWindow::onDeviceChange()
{
    if (ctrlPanel)
        emit ctrlPanel->eventHotPlug(QString());
}

void MainWindow::handleError(eErrors error, const QString& reason)
{
    static const char* const keys[] = {"ids_previewfail", "ids_previewfail", "ids_surpriseremoval",
                                       "ids_previewfail", "ids_captureerror", "ids_recordfail1",
                                       "ids_recordfail1"};
    const int code = static_cast<int>(error);
    if (code < 0 || code > 6)
        return;
    QString text = lookupText(keys[code]);
    if (text.isEmpty())
        return;
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    KvMessageBox box(this, text, MsgOk, MsgOk);
    box.doModal();
}

QString formatExpTimeRangeWarning(const QString& pattern, const QString& minText, const QString& maxText)
{
    // Each match of "%s([^<]*)" becomes the minimum followed by the captured text, so the first
    // "%s" (and one after a "<" that follows it) takes the minimum; every other "%s" of the
    // pattern takes the maximum. The two values go in literally and are never searched again.
    auto withMax = [&maxText](QString part) { return part.replace(QStringLiteral("%s"), maxText); };
    static const QRegularExpression minMark(QStringLiteral("%s([^<]*)"));
    QString text;
    int pos = 0;
    for (auto it = minMark.globalMatch(pattern); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        text += withMax(pattern.mid(pos, m.capturedStart() - pos));
        text += minText;
        text += withMax(m.captured(1));
        pos = m.capturedEnd();
    }
    text += withMax(pattern.mid(pos));
    return text;
}

void MainWindow::handleWarning(eWarnings warning)
{
    QString text;
    if (warning == WarnExpTimeRange) {
        QString minText, maxText;
        ctrlPanel->expTimeRangeText(minText, maxText);
        text = formatExpTimeRangeWarning(lookupText("ids_exptimeoutofrange"), minText, maxText);
    } else if (warning == WarnMakePath) {
        text = QStringLiteral("Failed to make path");
    }
    KvMessageBox box(this, text, MsgOk, MsgOk);
    box.doModal();
}

void MainWindow::onInfoBtnClicked()
{
    const bool show = !measureDock->isVisible();
    measureDock->setVisible(show);
    infoButton->setArrowType(show ? Qt::DownArrow : Qt::UpArrow);
}

void MainWindow::attachCamera(KvCamera* camera, bool on)
{
    if (!camera)
        return;
    if (!on) {
        disconnect(camera, nullptr, this, nullptr);
        disconnect(camera, nullptr, statusBar(), nullptr);
        // A refusal the camera reported is its own: it leaves with the camera.
        const QVariant shown = camera->property("qvStatusMessage");
        if (shown.isValid() && statusBar()->currentMessage() == shown.toString())
            statusBar()->clearMessage();
        return;
    }
    // Direct: the frame is valid only while the signal is being emitted.
    connect(camera, &KvCamera::frameReady, this, &MainWindow::onFrameReady, Qt::UniqueConnection);
    connect(camera, &KvCamera::multiTriggerd, this, &MainWindow::onMultiTrigger, Qt::UniqueConnection);
    connect(camera, &KvCamera::liveProcessingEnded, this, &MainWindow::endLiveProcessing, Qt::UniqueConnection);
    connect(camera, &KvCamera::statusMessage, statusBar(), [this, camera](const QString& text) {
        camera->setProperty("qvStatusMessage", text);
        statusBar()->showMessage(text);
    });
}

void MainWindow::onFrameReady(const uchar* data, int width, int height)
{
    if (currentView && currentView->viewType() != ViewImage)
        currentView->putFrame(data, width, height);
}

// The slots below belong to the measurement commands; they take effect once those parts of the
// window are in (the capture series are in mainwindow_series.cpp). The view slots are in mainwindow_views.cpp, the measurement
// toolbar's in mainwindow_measure.cpp.
void MainWindow::onCurMeasureTabChanged(int) {}
void MainWindow::onRecvProMsg(int*, int, bool) {}
