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
#include "app/views/kvtabwidget.h"
#include "app/common/kvwidgets.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "app/common/utils.h"


// Wires one camera control pane to the rest of a Qt window: the pane's reports land in status bar
// items or message boxes, toolbar actions go to the window or straight to the pane, and the
// camera's frames go to whichever view is shown. The create functions depend on their order, since
// later ones connect to objects that earlier ones made and read values from loadSettings.
// attachCamera switches the open camera's signals on and off, while eventFilter keeps the dock
// sizes a user dragged. Network-camera events enter through korvnetCallback, whose context has to
// be the window given to Korvnet_Init; a null context is ignored.
void korvnetCallback(unsigned event, unsigned param, void* context)
{
    // Runs on a thread of the network-camera library: only the queued signal leaves it.
    if (auto* window = static_cast<MainWindow*>(context))
        emit window->korvnetEvent(event, param);
}

// The order of the body matters: settings come first because the dialogs, columns and toolbars are
// filled from them, the status bar precedes the dock that connects to its items, and the dock
// precedes the toolbar that connects to cameraPane. The device watcher comes last, when there is a
// pane to tell.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), saveContext(std::make_shared<KvSaveContext>())
{
    // Qt can carry these types through a queued signal or a QVariant only once they are
    // registered.
    qRegisterMetaType<QFileInfo>("QFileInfo");
    qRegisterMetaType<eErrors>("eErrors");
    qRegisterMetaType<eWarnings>("eWarnings");
    // The save context is shared with the views and autoCaptureSource is a static of KvCamera, so
    // both can outlive this window. Their lambdas hold a QPointer, which turns null when the
    // window is destroyed, and then answer with an empty path, a resolution of 0 or a default
    // configuration.
    const QPointer<MainWindow> self(this);
    saveContext->quickSavePath = [self] { return self ? self->savePath(0) : QString(); };
    saveContext->layerResolution = [self] { return self ? self->currentResolution() : 0.0; };
    loadSettings();
    installMeasureContext();
    // The texts are loaded before any widget is built, so the labels bound in the create functions
    // find the chosen language at once.
    if (g_translationMap)
        loadTranslations(*g_translationMap, language);
    applyLanguageLook(language);

    settingsDlg = new KvSetDlg(this);
    triggerOptions = new KvTriggerOptionDlg(this);
    connect(triggerOptions, &KvTriggerOptionDlg::counterReset, this, &MainWindow::onTriggerCounterReset);
    triggerOptions->setTriggerMode(triggerKind);
    triggerOptions->setRules(saveRuleSet);
    triggerOptions->setIoSettings(ioLines);
    timeLapseDlg = new KvAutoCaptureDlg(this);
    KvCamera::autoCaptureSource = [self] { return self ? self->timeLapseConfig() : AutoCaptureConfig{}; };

    createStatusBar();
    createDock();
    createMeasureArea();
    createToolBar();
    setStyleSheet(QStringLiteral(";"));
    reportInterruptedRecordings();

    // With AutoConnection Qt picks the delivery when the signal is emitted: an event from the
    // library's thread is queued to the pane's thread, so the pane's slot does not run on the
    // library's thread.
    connect(this, &MainWindow::korvnetEvent, cameraPane, &KvCtrlPanel::onKorvnetEvent, Qt::AutoConnection);
    if (g_sdk && g_sdk->Korvnet_Init) {
        // Without the callback no network camera reports anything: say so rather than show an
        // empty list silently.
        int result = g_sdk->Korvnet_Init(&korvnetCallback, this);
        // Korvnet_PriFlag is called only after a successful start. Its return is capped at 0 so
        // that a positive previous value is not taken for an error: 1 becomes 0, while a failure
        // such as -3 stays -3 and is reported below.
        if (result == KORVNET_OK && g_sdk->Korvnet_PriFlag)
            result = std::min(g_sdk->Korvnet_PriFlag(0, 1), 0);  // the previous value on success
        if (result != KORVNET_OK)
            statusBar()->showMessage(QStringLiteral("%1: %2 (%3)")
                                         .arg(lookupText("ids_camera"), lookupText("ids_errgeneric"))
                                         .arg(result));
        else
            cameraPane->refreshCameraList(false);  // the network cameras join the list from the start
    }
    // Key events reach a widget only when it or a child has the focus; ClickFocus lets a click on
    // the window itself take it, so the arrow and Delete keys arrive in keyPressEvent.
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);

    deviceWatcher = new DeviceWatcher(this);
    connect(deviceWatcher, &DeviceWatcher::devicesChanged, this, &MainWindow::onDeviceChange);
}

MainWindow::~MainWindow()
{
    // A network camera's events come through this window: its stream ends before the window
    // stops being one (the pane deletes the controller later, with its children).
    // Neither the pane nor the camera looks at this window's tabs any more: both outlive it as
    // its children.
    if (cameraPane && cameraPane->currentCamera()) {
        // The camera is closed while its host pointer is still set, and only then loses the host.
        // Qt deletes the child widgets after this body, when the MainWindow part no longer exists,
        // so a pointer left in place would dangle.
        cameraPane->currentCamera()->close();
        cameraPane->currentCamera()->setViewHost(nullptr);
    }
    if (cameraPane)
        cameraPane->setViewHost(nullptr);
}

void MainWindow::applyLanguage(const QString& code)
{
    // A code outside the known table becomes "en", and it is this replacement, not the argument,
    // that the window keeps as its language.
    language = isKnownLanguage(code) ? code : QStringLiteral("en");
    if (g_translationMap) {
        // Clearing first keeps a text of the previous language from surviving under a key that the
        // new table lacks.
        g_translationMap->clear();
        loadTranslations(*g_translationMap, language);
    }
    applyLanguageLook(language);
    // Runs after the table and the layout direction have changed, because it re-reads the bound
    // texts of this window and its children.
    relabel(this);
}

void MainWindow::createStatusBar()
{
    recordItem = new KvStatusBarItem(QString(), this);
    frameRateItem = new KvStatusBarItem(QString(), this);
    temperatureItem = new KvStatusBarItem(QString(), this);
    imageSizeItem = new KvStatusBarItem(QString(), this);
    resolutionItem = new KvStatusBarItem(QString(), this);
    autoCaptureItem = new KvStatusBarItem(QString(), this);
    connect(resolutionItem, &KvStatusBarItem::itemDoubleClicked, this, &MainWindow::onResLabelDoubleClicked);
    QStatusBar* bar = statusBar();
    // Permanent widgets sit at the right end in the order listed here, and temporary messages from
    // showMessage do not cover them. The stretch of 0 keeps each item at the width it asks for.
    for (KvStatusBarItem* item : {autoCaptureItem, recordItem, frameRateItem, temperatureItem,
                                  imageSizeItem, resolutionItem})
        bar->addPermanentWidget(item, 0);
}

// Builds the camera pane inside a dock, with a side bar as the alternative place for its panels.
// It needs the status bar items to exist, since the pane's info signals are connected straight to
// them.
void MainWindow::createDock()
{
    panelBar = new KvDockBar(this);
    panelBar->hide();
    addToolBar(Qt::LeftToolBarArea, panelBar);
    connect(panelBar, &KvDockBar::sideBarHidden, this, &MainWindow::onShowSideDocks);

    cameraDockWidget = new QDockWidget(this);
    cameraDockWidget->setObjectName(QStringLiteral("cameraDock"));
    bindTitle(cameraDockWidget, "ids_camera");
    cameraDockWidget->setAllowedAreas(Qt::LeftDockWidgetArea);
    // Closable is the only feature given, so the dock can be neither dragged elsewhere nor
    // floated.
    cameraDockWidget->setFeatures(QDockWidget::DockWidgetClosable);
    auto* title = new KvDockTitle(1, nullptr);
    // The dock takes ownership of the title widget, which is why it is created without a parent.
    cameraDockWidget->setTitleBarWidget(title);
    addDockWidget(Qt::LeftDockWidgetArea, cameraDockWidget);

    cameraPane = new KvCtrlPanel(this);
    connect(cameraPane, &KvCtrlPanel::notifyFpsInfo, frameRateItem, &KvStatusBarItem::setItemText);
    connect(cameraPane, &KvCtrlPanel::notifyRecordInfo, recordItem, &KvStatusBarItem::setItemText);
    connect(cameraPane, &KvCtrlPanel::notifyAutoCapInfo, autoCaptureItem, &KvStatusBarItem::setItemText);
    connect(cameraPane, &KvCtrlPanel::notifyTempInfo, temperatureItem, &KvStatusBarItem::setItemText);
    connect(cameraPane, &KvCtrlPanel::notifyProfileInfo, this, &MainWindow::onNotifyProfile);
    connect(cameraPane, &KvCtrlPanel::errorOccured, this, &MainWindow::handleError);
    connect(cameraPane, &KvCtrlPanel::warnOccured, this, &MainWindow::handleWarning);
    wireControlPane();
    connect(cameraPane, &KvCtrlPanel::openTriggerOptionDlg, this, &MainWindow::onOpenTriggerOptionDlg);
    connect(cameraPane, &KvCtrlPanel::autoCaptureFinished, this, &MainWindow::onSeriesEnded);
    // A new trigger run may report its folder again.
    connect(cameraPane, &KvCtrlPanel::eventTrigger, this, [this](eTriggerType type) {
        // seriesFailureShown limits the folder message to one per series. Any trigger type other
        // than TriggerStop starts a new run and clears it; a stop leaves it, so frames still
        // arriving from the old run do not bring the message back.
        if (type != TriggerStop)
            seriesFailureShown = false;
    });
    connect(title, &KvDockTitle::hideDock, this, &MainWindow::onHideSideDocks);

    cameraDockWidget->setWidget(cameraPane);
    cameraDockWidget->raise();

    panelBar->clear();
    // The bar was hidden above and the window is not shown yet, so this is false during
    // construction: the panels start visible in the dock, and the bar only receives them as
    // entries.
    const bool sideBar = panelBar->isVisible();
    for (KvPanel* panel : cameraPane->panels()) {
        panel->setSideBarMode(sideBar);
        panel->setVisible(!sideBar);
        panelBar->addPanel(panel);
    }
}

// Stacks the tab area over a small arrow button in the centre and puts the measurement table in a
// bottom dock, which the button opens and closes.
void MainWindow::createMeasureArea()
{
    auto* layout = new QVBoxLayout;
    viewTabs = new KvTabWidget(this);
    // Connected before any tab exists, because QTabWidget also emits currentChanged for the first
    // tab added, and onCurTabChanged has to hear of it.
    connect(viewTabs, &QTabWidget::currentChanged, this, &MainWindow::onCurTabChanged);
    layout->addWidget(viewTabs);

    infoToggle = new QToolButton;
    infoToggle->setFixedSize(scaleByDpi(20), scaleByDpi(12));
    infoToggle->setStyleSheet(QStringLiteral(
        "QToolButton:hover{ background:light gray } QToolButton{ border-radius:6px; background:transparent}"));
    layout->addWidget(infoToggle, 0, Qt::AlignHCenter | Qt::AlignVCenter);

    measureTable = new KvMeasureInfo;
    measureTable->setColumnVisibility(columns);

    measurePages = new QTabWidget;
    measurePages->setTabPosition(QTabWidget::South);
    measurePages->addTab(measureTable, QString());
    // The tab is added without text and named here. Each new text looks up the tab by its page, so
    // it reaches the right one even if the tab's index has changed.
    bindText(measureTable, "ids_measurement",
             [tabs = measurePages, page = measureTable](const QString& text) { tabs->setTabText(tabs->indexOf(page), text); });

    measureDockWidget = new QDockWidget(this);
    measureDockWidget->setObjectName(QStringLiteral("measureDock"));
    measureDockWidget->setAllowedAreas(Qt::BottomDockWidgetArea);
    measureDockWidget->setFeatures(QDockWidget::DockWidgetClosable);
    // An empty widget in place of the title bar removes the caption and its close button, leaving
    // infoToggle as the control for this dock.
    measureDockWidget->setTitleBarWidget(new QWidget);
    addDockWidget(Qt::BottomDockWidgetArea, measureDockWidget);
    measureDockWidget->setWidget(measurePages);

    infoToggle->setArrowType(Qt::UpArrow);
    // The dock starts hidden, matching the up arrow set just before; onInfoBtnClicked changes the
    // two together.
    measureDockWidget->hide();
    // A dock that was never shown has no real height, so the size hint is the starting value that
    // eventFilter applies until the user drags another.
    measureDockHeight = measureDockWidget->sizeHint().height();

    connect(infoToggle, &QToolButton::clicked, this, &MainWindow::onInfoBtnClicked);
    connect(measureTable, &KvMeasureInfo::postTableMsg, this, &MainWindow::onRecvTableMsg);

    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* central = new QWidget;
    // Setting the layout makes the central widget the parent of the tabs and the button, so they
    // are deleted with it.
    central->setLayout(layout);
    setCentralWidget(central);
}

// Creates the main and the measurement toolbars and, where live processing is built in, the
// processing one. It has to follow createDock, because the quick-save action and the processing
// bar connect directly to cameraPane.
void MainWindow::createToolBar()
{
    // Without this, QMainWindow offers its own right-click menu, which lets the user hide toolbars
    // and docks.
    setContextMenuPolicy(Qt::NoContextMenu);
    mainTools = new QToolBar;
    mainTools->setObjectName(QStringLiteral("mainToolBar"));
    mainTools->setStyleSheet(QStringLiteral(";"));
    mainTools->setIconSize(QSize(g_toolIconSize, g_toolIconSize));
    mainTools->setAllowedAreas(Qt::TopToolBarArea);
    mainTools->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, mainTools);

    // The action is made with an empty text; bindText supplies it and lets relabel replace it on a
    // language change.
    auto makeAction = [this](const char* icon, const char* key) {
        auto* action = new QAction(QIcon(QStringLiteral(":/images/%1").arg(QLatin1String(icon))), QString(), this);
        bindText(action, key);
        return action;
    };
    openAction = makeAction("open.svg", "ids_open");
    saveAction = makeAction("save.svg", "ids_save");
    quickSaveAction = makeAction("qsave.svg", "ids_quicksave");
    timeLapseAction = makeAction("acstart.svg", "ids_videostarttimelapse");
    optionAction = makeAction("set.svg", "ids_option");
    aboutAction = makeAction("about.svg", "ids_about");
    openAction->setShortcut(QKeySequence::Open);
    saveAction->setShortcut(QKeySequence::Save);
    // There is no tab and no open camera yet, so the actions that need one start disabled.
    saveAction->setEnabled(false);
    quickSaveAction->setEnabled(false);
    timeLapseAction->setEnabled(false);

    zoomCombo = new QComboBox;
    bindText(zoomCombo, "ids_zoom", [box = zoomCombo](const QString& text) { box->setToolTip(text); });

    mainTools->addAction(openAction);
    mainTools->addAction(saveAction);
    mainTools->addAction(quickSaveAction);
    mainTools->addAction(timeLapseAction);
    mainTools->addWidget(zoomCombo);
    mainTools->addAction(optionAction);
    mainTools->addAction(aboutAction);

    connect(openAction, &QAction::triggered, this, &MainWindow::onOpenImage);
    connect(saveAction, &QAction::triggered, this, &MainWindow::onSaveImage);
    connect(quickSaveAction, &QAction::triggered, cameraPane, &KvCtrlPanel::onQuickSaveImage);
    connect(timeLapseAction, &QAction::triggered, this, &MainWindow::onAutoCap);
    connect(optionAction, &QAction::triggered, this, &MainWindow::onSetting);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::onOpenAbout);
    // QComboBox has two signals of this name in Qt 5, one with the index and one with the text;
    // QOverload selects the one with the index.
    connect(zoomCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::onCurZoomScaleIndexChanged);

    measureToolBar = new KvMeasureBar;
    measureToolBar->setObjectName(QStringLiteral("measureBar"));
    addToolBar(Qt::TopToolBarArea, measureToolBar);
    connect(measureToolBar, &KvMeasureBar::clicked, this, &MainWindow::onShapeClicked);
    connect(measureToolBar, &KvMeasureBar::scaleBarClicked, this, &MainWindow::onScaleBarClicked);
    connect(measureToolBar, &KvMeasureBar::deleteAllClicked, this, &MainWindow::onDeleteAllClicked);
    connect(measureToolBar, &KvMeasureBar::saveWithLayer, this, [this](bool on) { saveContext->withLayer = on; });
    connect(measureToolBar, &KvMeasureBar::calibrationClicked, this, &MainWindow::onCalibrationClicked);
    connect(measureToolBar, &KvMeasureBar::curUnitChanged, this, &MainWindow::onUnitIndexChanged);
    connect(measureToolBar, &KvMeasureBar::curMagnifyChanged, this, &MainWindow::onMagnifyIndexChanged);
    connect(measureToolBar, &KvMeasureBar::exportClicked, this, &MainWindow::onExportClicked);

    // The list goes in before the choice, because calibrationChoice is an index into its entries.
    // The unit comes last: currentUnit reads the calibration's resolution and, when that is above
    // 0, the bar's own unit.
    measureToolBar->setCalibrations(calibrationList);
    measureToolBar->setLayerMode(saveContext->withLayer);
    measureToolBar->setCurrentMagnification(calibrationChoice);
    measureToolBar->setCurrentUnit(currentUnit());

    // Without live processing processBar stays null, so code that uses it has to test it first, as
    // setProcessBarEnabled does.
    if constexpr (liveProcessingEnabled) {
        processBar = new KvAdvBar;
        addToolBar(Qt::TopToolBarArea, processBar);
        connect(processBar, &KvAdvBar::process, cameraPane, &KvCtrlPanel::onProcess);
    }
}

int MainWindow::currentUnit() const
{
    // The test of measureToolBar covers a call made before createToolBar has built it; the answer
    // is then 0, as without a calibration.
    if (currentResolution() > 0.0 && measureToolBar)
        return measureToolBar->currentUnit();
    return 0;
}

QSize MainWindow::sizeHint() const { return QSize(1000, 800); }

// Returns true only for wheel events it swallows; mouse and resize events are merely observed and
// go on to their object.
bool MainWindow::eventFilter(QObject* object, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Wheel:
        // Turning the wheel over the tab area moves the zoom box by one entry, and the box's
        // signal then applies the zoom. The index is held within the list: with 5 entries, turning
        // down at 0 stays at 0 and turning up at 4 stays at 4.
        if (object == viewTabs && zoomCombo && zoomCombo->count() > 1) {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            const int i = zoomCombo->currentIndex();
            if (wheel->angleDelta().y() < 0)
                zoomCombo->setCurrentIndex(std::max(0, i - 1));
            else
                zoomCombo->setCurrentIndex(std::min(zoomCombo->count() - 1, i + 1));
            // Stops the event here, so that the tab area does not also handle the same wheel turn.
            return true;
        }
        // A slider would change its value on a wheel turn; swallowing the event keeps a setting
        // from being altered by accident while scrolling.
        if (qobject_cast<QSlider*>(object))
            return true;
        break;
    case QEvent::MouseButtonPress:
        buttonHeld = true;
        break;
    case QEvent::MouseButtonRelease:
        buttonHeld = false;
        break;
    case QEvent::Resize:
        if (object == viewTabs) {
            // A resize with a button held is taken as the user dragging a dock border, so the new
            // dock sizes are recorded. Without a button the resize came from elsewhere, such as a
            // dock being shown, and the recorded sizes are applied again.
            if (buttonHeld) {
                // A hidden dock is skipped, since its size would overwrite the one the user chose.
                if (cameraDockWidget && cameraDockWidget->isVisible())
                    cameraDockWidth = cameraDockWidget->width();
                if (measureDockWidget && measureDockWidget->isVisible())
                    measureDockHeight = measureDockWidget->height();
            } else {
                // A width of 0 means that none has been recorded, and the layout's own choice is
                // left alone.
                if (cameraDockWidth != 0 && cameraDockWidget)
                    resizeDocks({cameraDockWidget}, {cameraDockWidth}, Qt::Horizontal);
                if (measureDockHeight != 0 && measureDockWidget)
                    resizeDocks({measureDockWidget}, {measureDockHeight}, Qt::Vertical);
            }
        }
        break;
    default:
        break;
    }
    return false;
}

// Turns the editing keys into the same actions the measurement toolbar sends to onShapeClicked.
// True means the key is used up and does not reach the measurement table.
bool MainWindow::handleShapeKey(int key)
{
    auto* view = qobject_cast<KvView*>(viewTabs->currentWidget());
    switch (key) {
    case Qt::Key_Delete:
        if (view)
            onShapeClicked(ActDeleteSelected);
        // Delete counts as handled even when the current tab is no view, so it is not passed on to
        // the table.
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
    // Shape keys take precedence; only a key that handleShapeKey declines goes to the table.
    if (handleShapeKey(event->key())) {
        event->accept();
        return;
    }
    if (measureTable)
        measureTable->keyPressed(event, 0);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    if (!measureTable)
        return;
    // heldModifierKeys is a bit set with 1 for Ctrl and 2 for Shift, and a release clears its own
    // bit only: with both held the value is 3, and letting go of Shift leaves 1.
    if (event->key() == Qt::Key_Control && (heldModifierKeys & 1))
        heldModifierKeys &= ~1;
    if (event->key() == Qt::Key_Shift && (heldModifierKeys & 2))
        heldModifierKeys &= ~2;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // No tab has the index -1, so every tab is asked to close. If that is refused, the window
    // stays open, and neither the settings are written nor the camera library is shut down.
    if (!viewTabs->closeAllExcept(-1)) {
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
    if (!liveProcessingEnabled || !processBar)
        return;
    // Runs for both values of enabled, and before the buttons change: disabling them first would
    // leave a running mode with no button to end it.
    processBar->stopActive();
    processBar->setActionsEnabled(enabled);
}

void MainWindow::onDeviceChange()
{
    if (cameraPane)
        emit cameraPane->eventHotPlug(QString());
}

void MainWindow::handleError(eErrors error, const QString& reason)
{
    // Indexed by the numeric value of eErrors, so the entries have to follow the order of that
    // enum: value 2 gives "ids_surpriseremoval" and 4 gives "ids_captureerror". A new error needs
    // an entry here and a higher limit in the range test below.
    static const char* const keys[] = {"ids_previewfail", "ids_previewfail", "ids_surpriseremoval",
                                       "ids_previewfail", "ids_captureerror", "ids_recordfail1",
                                       "ids_recordfail1"};
    const int code = static_cast<int>(error);
    if (code < 0 || code > 6)
        return;
    QString text = lookupText(keys[code]);
    // A key without a text shows no box, even when the camera gave a reason.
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
    // With "From %s to %s", the minimum "1 ms" and the maximum "5 s", the one match starts at the
    // first mark and captures " to %s". "From " is copied, "1 ms" is added, and the mark in the
    // captured part becomes the maximum, giving "From 1 ms to 5 s".
    for (auto it = minMark.globalMatch(pattern); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        text += withMax(pattern.mid(pos, m.capturedStart() - pos));
        text += minText;
        text += withMax(m.captured(1));
        pos = m.capturedEnd();
    }
    // Adds what follows the last match. A pattern without any mark has no match and comes back
    // whole from here.
    text += withMax(pattern.mid(pos));
    return text;
}

void MainWindow::handleWarning(eWarnings warning)
{
    QString text;
    if (warning == WarnExpTimeRange) {
        QString minText, maxText;
        // The pane fills both texts through the references, and they go into the translated
        // pattern as they are.
        cameraPane->expTimeRangeText(minText, maxText);
        text = formatExpTimeRangeWarning(lookupText("ids_exptimeoutofrange"), minText, maxText);
    } else if (warning == WarnMakePath) {
        text = QStringLiteral("Failed to make path");
    }
    KvMessageBox box(this, text, MsgOk, MsgOk);
    box.doModal();
}

void MainWindow::onInfoBtnClicked()
{
    const bool show = !measureDockWidget->isVisible();
    measureDockWidget->setVisible(show);
    infoToggle->setArrowType(show ? Qt::DownArrow : Qt::UpArrow);
}

// Attaching and detaching are meant to mirror each other, so a signal connected to a new receiver
// below also needs its disconnect in the first branch.
void MainWindow::attachCamera(KvCamera* camera, bool on)
{
    if (!camera)
        return;
    if (!on) {
        camera->setViewHost(nullptr);
        disconnect(camera, nullptr, this, nullptr);
        // The status message lambda has the status bar as its context object, so disconnecting
        // from this window does not remove it.
        disconnect(camera, nullptr, statusBar(), nullptr);
        // A refusal the camera reported is its own: it leaves with the camera.
        const QVariant shown = camera->property("qvStatusMessage");
        // The message is cleared only while it is still the one this camera set; a later text from
        // another source stays. The property is invalid when the camera never sent a message.
        if (shown.isValid() && statusBar()->currentMessage() == shown.toString())
            statusBar()->clearMessage();
        return;
    }
    // Direct: the frame is valid only while the signal is being emitted.
    connect(camera, &KvCamera::frameReady, this, &MainWindow::onFrameReady, Qt::UniqueConnection);
    // UniqueConnection refuses a second identical connection, so attaching the same camera again
    // does not make this slot run twice per image.
    connect(camera, &KvCamera::multiTriggerd, this, &MainWindow::onMultiTrigger, Qt::UniqueConnection);
    connect(camera, &KvCamera::liveProcessingEnded, this, &MainWindow::endLiveProcessing, Qt::UniqueConnection);
    connect(camera, &KvCamera::liveProcessingFailed, this, &MainWindow::showLiveProcessingFailure,
            Qt::UniqueConnection);
    camera->setViewHost(this);
    connect(camera, &KvCamera::statusMessage, statusBar(), [this, camera](const QString& text) {
        // The text is stored on the camera itself, so that detaching can tell its message from
        // others without the window keeping a record.
        camera->setProperty("qvStatusMessage", text);
        statusBar()->showMessage(text);
    });
}

void MainWindow::showLiveProcessingFailure(const QString& message)
{
    KvMessageBox box(this, message, MsgOk, MsgOk);
    box.doModal();
}

void MainWindow::onFrameReady(const uchar* data, int width, int height, const QImage& shared)
{
    // A frame is dropped when no view is shown or when the current one holds a still picture,
    // which live frames must not replace.
    if (!shownView || shownView->viewType() == ViewImage)
        return;
    // A frame the camera shares is kept by the live view without a copy.
    if (!shared.isNull())
        shownView->putSharedFrame(shared);
    else
        shownView->putFrame(data, width, height);
}

// The slots below belong to the measurement commands; they take effect once those parts of the
// window are in (the capture series are in mainwindow_series.cpp). The view slots are in mainwindow_views.cpp, the measurement
// toolbar's in mainwindow_measure.cpp.
void MainWindow::onCurMeasureTabChanged(int) {}
void MainWindow::onRecvProMsg(int*, int, bool) {}
