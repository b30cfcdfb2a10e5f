// The main window: construction, toolbars, status fields, docks, settings through a close and a
// new start, the close question, events and the warning texts.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDockWidget>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QGlyphRun>
#include <QMenu>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvmeasureinfo.h"
#include "app/views/kvview.h"
#include "app/common/appglobals.h"
#include "app/shell/kvdialogs.h"
#include "app/shell/kvdock.h"
#include "app/views/kvtabwidget.h"
#include "app/common/kvwidgets.h"
#include "app/shell/mainwindow.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "app/common/utils.h"
#include "qt_test_support.h"
#include "window_test_support.h"

namespace {

// Drives real MainWindow objects against a function table of fakes and checks what the user would
// see and what is stored. The fixture installs the table and a translation map before each test,
// because the window's constructor already calls the library. The fakes append to this list, so
// tests can check the order of calls from construction to close. Settings go through QSettings,
// which lets a test prepare stored values, build a window, close it and read the result. Modal
// boxes are answered by a timer that runs inside the box's own event loop.
QStringList g_netCalls;
// The context pointer handed to the library's init. The library passes it back with each event, so
// it has to be the window that is to receive them.
void* g_netContext = nullptr;
int fakeInit(KorvnetEventCallback cb, void* ctx)
{
    // Any callback other than korvnetCallback is recorded as "init?", which makes the comparison
    // of the call list fail without a separate check.
    g_netCalls << (cb == &korvnetCallback ? "init" : "init?");
    g_netContext = ctx;
    return 0;
}
void fakeFini() { g_netCalls << "fini"; }
int fakePriFlag(int f, int v)
{
    g_netCalls << QStringLiteral("priflag %1 %2").arg(f).arg(v);
    return 1;
}

// Holds the function table and the translation map that the global pointers refer to. Windows are
// locals of the test bodies, so they are gone before TearDown clears those pointers and before the
// members are destroyed.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowState();
        table.Korvnet_Init = &fakeInit;
        table.Korvnet_Fini = &fakeFini;
        table.Korvnet_PriFlag = &fakePriFlag;
        // The table must be filled and reachable before a test makes its window, since
        // construction calls init and the flag function through it.
        g_sdk = &table;
        g_netCalls.clear();
        initTranslationMap(&map);
    }
    void TearDown() override
    {
        // Both globals point into this fixture object, which is destroyed after each test; left
        // set, they would dangle into the next one.
        g_sdk = nullptr;
        g_translationMap = nullptr;
    }
    // Opens the same organisation and application names that testApp() sets, so tests and window
    // work on one store. Each call makes a new QSettings object; those on the same file within a
    // process see each other's changes.
    QSettings store() { return QSettings(QStringLiteral("Quendel"), QStringLiteral("Ocutrix")); }
    SdkFunctionTable table;
    TranslationMap map;
};

// Walks through a freshly built window without a camera: first the library calls, then the
// toolbars, the status fields and the docks, and last the buttons that show and hide the docks.
TEST_F(Window, ConstructionBuildsToolbarsStatusAndDocks)
{
    MainWindow w;
    // Init has to come first and the flag call second, each exactly once. The list comparison
    // checks order and count together.
    EXPECT_EQ(g_netCalls, QStringList({"init", "priflag 0 1"}));
    EXPECT_EQ(g_netContext, &w);
    // Translations were loaded from build/i18n for the language of the run.
    EXPECT_FALSE(lookupText("ids_camera").isEmpty());

    // Main toolbar: open, save, quick save, time lapse, zoom box, settings, about.
    ASSERT_NE(w.mainToolBar(), nullptr);
    const QList<QAction*> acts = w.mainToolBar()->actions();
    ASSERT_EQ(acts.size(), 7);
    EXPECT_EQ(acts[0], w.actOpen());
    EXPECT_EQ(acts[1], w.actSave());
    EXPECT_EQ(acts[2], w.actQuickSave());
    EXPECT_EQ(acts[3], w.actTimeLapse());
    EXPECT_EQ(w.mainToolBar()->widgetForAction(acts[4]), w.zoomBox());
    EXPECT_EQ(acts[5], w.actOption());
    EXPECT_EQ(acts[6], w.actAbout());
    EXPECT_TRUE(w.actOpen()->isEnabled());
    // Saving, quick saving and time lapse need an image or a camera, so they start disabled, while
    // open, settings and about work at once.
    EXPECT_FALSE(w.actSave()->isEnabled());
    EXPECT_FALSE(w.actQuickSave()->isEnabled());
    EXPECT_FALSE(w.actTimeLapse()->isEnabled());
    EXPECT_TRUE(w.actOption()->isEnabled());
    EXPECT_TRUE(w.actAbout()->isEnabled());
    for (QAction* a : {w.actOpen(), w.actSave(), w.actQuickSave(), w.actTimeLapse(), w.actOption(), w.actAbout()}) {
        EXPECT_FALSE(a->icon().isNull());
        EXPECT_FALSE(a->text().isEmpty());
        EXPECT_FALSE(a->isCheckable());
    }
    EXPECT_EQ(w.actOpen()->shortcut(), QKeySequence(QKeySequence::Open));
    EXPECT_EQ(w.actSave()->shortcut(), QKeySequence(QKeySequence::Save));
    EXPECT_EQ(w.zoomBox()->count(), 0);
    EXPECT_EQ(w.mainToolBar()->iconSize(), QSize(g_toolIconSize, g_toolIconSize));
    EXPECT_EQ(w.mainToolBar()->allowedAreas(), Qt::TopToolBarArea);
    EXPECT_FALSE(w.mainToolBar()->isFloatable());
    EXPECT_EQ(w.toolBarArea(w.measureBar()), Qt::TopToolBarArea);
    EXPECT_EQ(w.contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(w.measureBar()->magnifyCombo->itemText(0), "NA");
    // The processing toolbar: at the top, its actions usable only once a camera is open.
    ASSERT_NE(w.advBar(), nullptr);
    EXPECT_EQ(w.toolBarArea(w.advBar()), Qt::TopToolBarArea);
    EXPECT_FALSE(w.advBar()->stitchAction->isEnabled());
    EXPECT_FALSE(w.advBar()->edfAction->isEnabled());
    w.setProcessBarEnabled(true);
    EXPECT_TRUE(w.advBar()->stitchAction->isEnabled());
    EXPECT_TRUE(w.advBar()->edfAction->isEnabled());
    w.setProcessBarEnabled(false);

    // Status fields: hidden while empty, in their order from left to right once shown.
    w.resize(1200, 800);
    // isVisible() is true only when the parents are shown too, so the field checks below mean
    // something only after the window itself is shown.
    w.show();
    const QList<KvStatusBarItem*> order = {w.statusAutoCapture(), w.statusRecord(), w.statusFrameRate(),
                                           w.statusTemperature(), w.statusImageSize(), w.statusResolution()};
    for (KvStatusBarItem* item : order)
        EXPECT_FALSE(item->isVisible());
    // The signal is emitted directly in place of a running camera. A text shows the field and an
    // empty text hides it again.
    emit w.ctrlPanel()->notifyFpsInfo("25.0 fps");
    EXPECT_TRUE(w.statusFrameRate()->isVisible());
    EXPECT_EQ(w.statusFrameRate()->text(), "25.0 fps");
    emit w.ctrlPanel()->notifyFpsInfo("");
    EXPECT_FALSE(w.statusFrameRate()->isVisible());
    for (KvStatusBarItem* item : order)
        item->setItemText("x");
    // Newly shown fields get their places when the pending layout events run; before that their x
    // positions cannot be compared.
    QApplication::processEvents();
    // Compares each field with its left neighbour, five pairs for six fields. Positions are mapped
    // to the window so that they share one origin.
    for (int i = 1; i < order.size(); ++i)
        EXPECT_LT(order[i - 1]->mapTo(&w, QPoint()).x(), order[i]->mapTo(&w, QPoint()).x()) << i;

    // Docks: the camera dock on the left with every panel shown, the measurement dock hidden.
    EXPECT_EQ(w.dockWidgetArea(w.cameraDock()), Qt::LeftDockWidgetArea);
    EXPECT_EQ(w.cameraDock()->allowedAreas(), Qt::LeftDockWidgetArea);
    EXPECT_EQ(w.cameraDock()->features(), QDockWidget::DockWidgetClosable);
    EXPECT_EQ(w.cameraDock()->windowTitle(), lookupText("ids_camera"));
    EXPECT_EQ(w.cameraDock()->widget(), w.ctrlPanel());
    EXPECT_NE(qobject_cast<KvDockTitle*>(w.cameraDock()->titleBarWidget()), nullptr);
    EXPECT_TRUE(w.cameraDock()->isVisible());
    EXPECT_FALSE(w.dockBar()->isVisible());
    for (KvPanel* p : w.ctrlPanel()->panels()) {
        EXPECT_TRUE(p->isVisible());
        EXPECT_FALSE(p->isSideBarMode());
    }
    // The side bar refers to the same panel objects as the control panel, in the same order, so a
    // panel moves between the two places instead of existing twice.
    EXPECT_EQ(w.dockBar()->panels, w.ctrlPanel()->panels());
    EXPECT_EQ(w.dockWidgetArea(w.measureDock()), Qt::BottomDockWidgetArea);
    EXPECT_FALSE(w.measureDock()->isVisible());
    EXPECT_EQ(w.infoButton()->arrowType(), Qt::UpArrow);
    EXPECT_EQ(w.measureTabs()->count(), 1);
    EXPECT_EQ(w.measureTabs()->widget(0), w.measureInfo());
    EXPECT_EQ(w.measureTabs()->tabText(0), lookupText("ids_measurement"));
    EXPECT_EQ(w.tabWidget()->count(), 0);
    EXPECT_EQ(w.sizeHint(), QSize(1000, 800));

    // One click opens the measurement dock and turns the arrow down; the arrow always has to match
    // the state of the dock.
    w.onInfoBtnClicked();
    EXPECT_TRUE(w.measureDock()->isVisible());
    EXPECT_EQ(w.infoButton()->arrowType(), Qt::DownArrow);
    // The camera dock and the narrow dock bar replace each other: hiding the dock shows the bar,
    // and showing it again brings the camera dock back.
    w.onHideSideDocks();
    EXPECT_FALSE(w.cameraDock()->isVisible());
    EXPECT_TRUE(w.dockBar()->isVisible());
    w.onShowSideDocks(false);
    EXPECT_TRUE(w.cameraDock()->isVisible());
    w.hide();
}

// Checks that a camera's views and messages go to the window it was attached to, not to the window
// made last, and that a detached camera opens no view at all.
TEST_F(Window, ACameraOpensItsViewsInTheWindowThatAttachedIt)
{
    // A controller of a 64 x 48 camera without a device.
    struct FrameCamera : KvCamera {
        // Only the frame size is filled in. That is enough for live processing to open its view
        // here, and no library handle is needed.
        FrameCamera()
        {
            frameHeader.width = 64;
            frameHeader.height = 48;
        }
    } camera;
    // Two windows: the camera belongs to the first, although the second was made last.
    MainWindow first;
    // Made after the first window on purpose: code that relied on a global "latest window" would
    // open the view here and fail the checks on the second window.
    MainWindow second;
    EXPECT_EQ(first.ctrlPanel()->currentCamera(), nullptr);
    // The count is taken before processing starts, so the later comparison shows that the second
    // window gained no tab.
    const int secondTabs = second.tabWidget()->count();
    first.attachCamera(&camera, true);
    camera.startProcessing(AdvEdf);
    ASSERT_TRUE(camera.isProcessing());
    auto* view = qobject_cast<KvEdfView*>(first.currentView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(first.liveProcessView(), view);
    EXPECT_EQ(second.tabWidget()->count(), secondTabs);
    EXPECT_EQ(second.liveProcessView(), nullptr);
    // Its failure is told by its own window, which ends the processing view there.
    {
        // processingFailed() shows a modal box and returns only when it is closed. The answerer
        // must therefore exist before the call; its timer clicks OK from inside the box's event
        // loop.
        BoxAnswerer ok({MsgOk});
        camera.processingFailed();
        EXPECT_EQ(ok.answered, 1u);
    }
    EXPECT_FALSE(camera.isProcessing());
    EXPECT_FALSE(view->processing);

    // Detached, the camera has no tab area: live processing does not start.
    first.attachCamera(&camera, false);
    const int firstTabs = first.tabWidget()->count();
    camera.startProcessing(AdvStitch);
    EXPECT_FALSE(camera.isProcessing());
    EXPECT_EQ(first.tabWidget()->count(), firstTabs);
}

// The library may report events on its own thread, where widgets must not be touched. The callback
// therefore only queues the event, and the refresh happens when the window's thread handles its
// events.
TEST_F(Window, NetworkEventsFromAnotherThreadArriveQueued)
{
    MainWindow w;
    const int before = w.ctrlPanel()->refreshCount();
    std::thread t([&w] { korvnetCallback(KORVNET_EVENT_ENUM, 0, &w); });
    // After the join the callback has surely returned, so an unchanged count proves that the event
    // was queued and not merely late.
    t.join();
    EXPECT_EQ(w.ctrlPanel()->refreshCount(), before);  // not handled on the library's thread
    QApplication::processEvents();
    EXPECT_EQ(w.ctrlPanel()->refreshCount(), before + 1);
    // Called on the window's own thread, the device change refreshes at once, without a turn of
    // the event loop: before + 1 becomes before + 2.
    w.onDeviceChange();
    EXPECT_EQ(w.ctrlPanel()->refreshCount(), before + 2);
}

// Lists the values a window has when nothing is stored. A change of a default shows up here before
// it reaches users who start for the first time.
TEST_F(Window, FirstStartDefaults)
{
    MainWindow w;
    EXPECT_EQ(w.defaultWorkDir(), QDir::homePath());
    EXPECT_EQ(w.defaultImageFilter(), "*.jpg");
    EXPECT_EQ(w.triggerMode(), 0);
    // The remembered index is 1 although no calibration exists. The box then holds only its "NA"
    // row, so the index shown is 0.
    EXPECT_EQ(w.calibrationIndex(), 1);
    EXPECT_EQ(w.measureBar()->currentMagnification(), 0);  // clamped to "NA" without calibrations
    EXPECT_TRUE(w.saveWithLayer());
    EXPECT_EQ(w.dockWidth(), 320);
    EXPECT_EQ(w.saveRules().image.rule, 4);
    EXPECT_EQ(w.saveRules().video.rule, 4);
    EXPECT_EQ(w.saveRules().image.path, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    EXPECT_EQ(w.saveRules().video.path, QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    EXPECT_EQ(w.ioSettings().userValue, 0);
    EXPECT_EQ(w.languageCode(), languageCodeForLocale(QLocale::system()));
    EXPECT_EQ(w.measureColumns().size(), 19);
    EXPECT_FALSE(w.measureColumns().contains(false));
    ASSERT_EQ(w.shapeDefaults().size(), 25);
    // The list is indexed by shape type: entry i must describe type i, because readers look up a
    // pen by its position.
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(w.shapeDefaults()[i].type, i);
        EXPECT_EQ(w.shapeDefaults()[i].color, shapeDefaultColor(i)) << i;
        EXPECT_EQ(w.shapeDefaults()[i].width, 0);
    }
    EXPECT_TRUE(w.calibrations().isEmpty());
}

// Changes a value in each group of settings, closes the window and expects a second window to read
// the same values back. The inner scope destroys the first window before the second one starts.
TEST_F(Window, SettingsRoundTripThroughCloseAndNewStart)
{
    {
        MainWindow w;
        w.setDefaultWorkDir("/data/images");
        w.setDefaultImageFilter("*.png");
        w.setTriggerMode(2);
        w.setSaveWithLayer(false);
        w.setDockWidth(500);
        {
            // Grouped settings are changed on a copy and set back as a whole, so fields the test
            // does not touch keep their values.
            SaveRules rules = w.saveRules();
            rules.image.prefix = "sample";
            rules.video.type = 1;
            w.setSaveRules(rules);
        }
        {
            IoCtrlSettings io = w.ioSettings();
            io.userValue = 7;
            io.strobeDuration = 1500;
            w.setIoSettings(io);
        }
        w.setLanguageCode("de");
        {
            QList<bool> columns = w.measureColumns();
            columns[3] = false;
            w.setMeasureColumns(columns);
        }
        {
            QList<ShapeDefault> pens = w.shapeDefaults();
            pens[3].color = QColor("orange");
            pens[3].width = 3;
            w.setShapeDefaults(pens);
        }
        // Row 0 of the magnification box is "NA", so "10x" is row 1 and "40x" row 2. Selecting 2
        // below therefore means the entry at calibrations()[1].
        w.setCalibrations({{"10x", 2.5e6, 2}, {"40x", 1e7, 3}});
        // The bar must get the list before the selection, because row 2 does not exist in it until
        // then.
        w.measureBar()->setCalibrations(w.calibrations());
        w.measureBar()->setCurrentMagnification(2);
        // The close writes the settings, and the library is shut down as the last of the recorded
        // calls.
        EXPECT_TRUE(w.close());
        EXPECT_EQ(g_netCalls.last(), "fini");
    }
    MainWindow w;
    EXPECT_EQ(w.defaultWorkDir(), "/data/images");
    EXPECT_EQ(w.defaultImageFilter(), "*.png");
    EXPECT_EQ(w.triggerMode(), 2);
    EXPECT_FALSE(w.saveWithLayer());
    EXPECT_EQ(w.dockWidth(), 500);
    EXPECT_EQ(w.saveRules().image.prefix, "sample");
    EXPECT_EQ(w.saveRules().video.type, 1);
    EXPECT_EQ(w.ioSettings().userValue, 7);
    EXPECT_EQ(w.ioSettings().strobeDuration, 1500);
    EXPECT_EQ(w.languageCode(), "de");
    EXPECT_FALSE(w.measureColumns()[3]);
    // The neighbouring column is checked as well, to show that only column 3 was switched off and
    // the flags did not shift by one.
    EXPECT_TRUE(w.measureColumns()[4]);
    EXPECT_TRUE(w.measureInfo()->isColumnHidden(3));
    EXPECT_EQ(w.shapeDefaults()[3].color, QColor("orange"));
    EXPECT_EQ(w.shapeDefaults()[3].width, 3);
    ASSERT_EQ(w.calibrations().size(), 2);
    EXPECT_EQ(w.calibrations()[1].name, "40x");
    EXPECT_DOUBLE_EQ(w.calibrations()[1].resolution, 1e7);
    EXPECT_EQ(w.calibrations()[1].unit, 3);
    EXPECT_EQ(w.calibrationIndex(), 2);
    EXPECT_EQ(w.measureBar()->currentMagnification(), 2);
    EXPECT_EQ(store().value("MeasureState_Name").toBool(), false);
}

// Stored values can be out of range, damaged or incomplete. Each is replaced or limited when read,
// and the close then writes the corrected values back.
TEST_F(Window, StoredValuesAreCheckedOnRead)
{
    {
        QSettings s = store();
        // At 96 dpi the panel width is kept between 320 and 640, so 100 is raised to 320. The 1000
        // stored at the end is lowered to 640.
        s.setValue("PanelWidth", 100);
        // A language code that the program does not know must not be used as part of a file name;
        // the window falls back to "en".
        s.setValue("SettingLang", "../../etc/passwd");
        s.beginWriteArray("Default_Property");
        // Only three of the 25 shapes are stored. Entries 0 to 2 come from the file, and from
        // entry 3 on the built-in colour and width apply.
        for (int i = 0; i < 3; ++i) {
            s.setArrayIndex(i);
            // Entry 1 holds a text that names no colour. It is read as an invalid colour, while
            // the entries around it are still taken.
            s.setValue("DefaultColor", i == 1 ? QVariant("not a colour") : QVariant(QColor("white")));
            s.setValue("DefaultWidth", 2);
        }
        s.endArray();
        s.beginWriteArray("Calibration");
        for (int i = 0; i < 3; ++i) {
            s.setArrayIndex(i);
            s.setValue("Magnification", QStringLiteral("m%1").arg(i));
            s.setValue("Resolution", 0.0);
        }
        s.endArray();
        s.setValue("CalibrationIndex", 1);
    }
    {
        MainWindow w;
        EXPECT_EQ(w.dockWidth(), 320);
        EXPECT_EQ(w.languageCode(), "en");
        ASSERT_EQ(w.shapeDefaults().size(), 25);
        EXPECT_EQ(w.shapeDefaults()[0].color, QColor("white"));
        EXPECT_FALSE(w.shapeDefaults()[1].color.isValid());
        EXPECT_EQ(w.shapeDefaults()[2].width, 2);
        EXPECT_EQ(w.shapeDefaults()[3].color, shapeDefaultColor(3));
        EXPECT_EQ(w.shapeDefaults()[3].width, 0);
        EXPECT_EQ(w.calibrations().size(), 3);
        // Calibration 1 has no resolution: the unit box stands at pixels.
        EXPECT_EQ(w.measureBar()->currentUnit(), 0);
        // Shortens the list from three entries to two, so that the close has an old third entry to
        // remove from the file.
        QList<Calibration> fewer = w.calibrations();
        fewer.removeLast();
        w.setCalibrations(fewer);
        EXPECT_TRUE(w.close());
    }
    QSettings s = store();
    // The stored array had three entries; the close writes the complete list, one for each shape
    // type.
    EXPECT_EQ(s.beginReadArray("Default_Property"), 25);
    s.endArray();
    EXPECT_EQ(s.beginReadArray("Calibration"), 2);
    // Index 2 lies past the new size of 2. The key must be gone, or it could come back to life
    // when the list grows again.
    s.setArrayIndex(2);
    EXPECT_FALSE(s.contains("Magnification"));
    s.endArray();
    EXPECT_EQ(s.value("SettingLang").toString(), "en");

    s.setValue("PanelWidth", 1000);
    // Writes the changed width to the file before the second window reads its settings.
    s.sync();
    MainWindow w2;
    EXPECT_EQ(w2.dockWidth(), 640);
}

// Lists in the settings file are read up to a bound: a "size" of two million (or more entries
// than any user keeps) costs no time at start or close, and the dropped rest is logged.
TEST_F(Window, SettingsListsAreBounded)
{
    // A message handler is a plain function pointer, so the lambda below cannot capture anything.
    // A static list can be used without a capture.
    static QStringList warnings;
    struct Case {
        int size;     // the list's stored size
        int entries;  // entries the file really holds
        int read;
        bool warned;
    } cases[] = {{2000000, 2, 2, true}, {2500, 2500, 2000, true}, {5, 5, 5, false}};
    // The cases separate the stored size from the real content: a size of 2000000 with two entries
    // yields 2, 2500 real entries are cut to 2000, and 5 pass unchanged without a warning.
    for (const Case& c : cases) {
        {
            QSettings s = store();
            s.clear();
            s.beginWriteArray("Calibration", c.entries);
            for (int i = 0; i < c.entries; ++i) {
                s.setArrayIndex(i);
                s.setValue("Magnification", QStringLiteral("m%1").arg(i));
                s.setValue("Resolution", 1.0 + i);
            }
            s.endArray();
            // QSettings keeps an array's length under the key "size" in its group. Overwriting it
            // after endArray() makes the file claim more entries than it has.
            s.setValue("Calibration/size", c.size);
        }
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
        {
            MainWindow w;
            ASSERT_EQ(w.calibrations().size(), c.read) << c.size;
            // The first entries are the ones kept, so the last name follows from the count: with
            // 2000 read it is "m1999".
            EXPECT_EQ(w.calibrations().last().name, QStringLiteral("m%1").arg(c.read - 1));
            EXPECT_TRUE(w.close());
        }
        // The handler is global to the process. It is put back before the checks, so that later
        // messages no longer end up in this list.
        qInstallMessageHandler(previous);
        // One warning per start is expected however many entries were dropped; other messages are
        // filtered out by the list's name.
        EXPECT_EQ(warnings.filter("[Calibration]").size(), c.warned ? 1 : 0) << warnings.join('\n').toStdString();
        QSettings s = store();
        // The close stores the list with the length that was read, so the oversized value does not
        // survive in the file.
        EXPECT_EQ(s.beginReadArray("Calibration"), c.read);
        s.endArray();
    }
}

// A settings folder that cannot be written (here its parent is a file, which holds even for
// root): the user is told once, at start, and the close and the camera profiles stay quiet.
TEST_F(Window, UnwritableSettingsFolderIsReportedOnce)
{
    const QString tmp = qEnvironmentVariable("QV_TEST_TMP", QDir::tempPath());
    // A path below a regular file can never be created, whatever the user's rights are. Removing
    // write permission would not stop root.
    const QString blocker = tmp + QStringLiteral("/not-a-folder");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString normal = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // The path applies to QSettings objects made from now on, so it must be changed before the
    // window is built and set back afterwards for the other tests.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker + QStringLiteral("/config"));
    {
        // Holds two answers although one box is expected. A surplus box would then be closed and
        // counted in offered, instead of blocking the test.
        BoxAnswerer answer({MsgOk, MsgOk});
        {
            MainWindow w;
            // Gives the start-up message a turn of the event loop, in which the box can appear and
            // be answered.
            QApplication::processEvents();
            ASSERT_EQ(answer.offered.size(), 1u);
            EXPECT_TRUE(answer.texts[0].contains(QStringLiteral("cannot be written"))) << answer.texts[0].toStdString();
            // Stands for a camera profile being saved: the write cannot succeed, yet it must not
            // bring up another message.
            writeSetting("Cam", "Hue", 3);
            EXPECT_TRUE(w.close());
            QApplication::processEvents();
        }
        EXPECT_EQ(answer.offered.size(), 1u) << "warned once";
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, normal);
    EXPECT_TRUE(store().isWritable());
}

// The limits of 320 and 640 belong to 96 dpi and grow with the screen: at 144 dpi, 1.5 times as
// much, they are 480 and 960.
TEST_F(Window, PanelWidthBoundsFollowTheDpi)
{
    g_screenDpi = 144;
    store().setValue("PanelWidth", 100);
    {
        MainWindow w;
        EXPECT_EQ(w.dockWidth(), 480);
    }
    store().setValue("PanelWidth", 5000);
    MainWindow w;
    EXPECT_EQ(w.dockWidth(), 960);
    // The resolution is a global value, so it is set back for the tests that follow.
    g_screenDpi = 96;
}

// Closing asks once for each modified image. The first answer drops its tab, the second cancels,
// and from there on nothing may be stored or shut down.
TEST_F(Window, CancelInTheCloseQuestionKeepsTheWindowAndWritesNothing)
{
    MainWindow w;
    w.show();
    auto* first = new KvImageView(0);
    first->setModified(true);
    auto* second = new KvImageView(0);
    second->setModified(true);
    w.tabWidget()->addTab(first, "a.png");
    w.tabWidget()->addTab(second, "b.png");
    {
        // "No" discards the first image without saving and removes its tab; "Cancel" on the second
        // stops the close, so one tab is left.
        BoxAnswerer answer({MsgNo, MsgCancel});
        EXPECT_FALSE(w.close());
        EXPECT_EQ(answer.offered.size(), 2u);
    }
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.tabWidget()->count(), 1);
    // This key is written by a close that goes through. Its absence here and its presence below
    // show on which path the settings were stored.
    EXPECT_FALSE(store().contains("DefaultImgFmt"));
    EXPECT_FALSE(g_netCalls.contains("fini"));
    {
        // Only one modified image remains, so one answer is enough for the second attempt.
        BoxAnswerer answer({MsgNo});
        EXPECT_TRUE(w.close());
    }
    EXPECT_TRUE(store().contains("DefaultImgFmt"));
    EXPECT_TRUE(g_netCalls.contains("fini"));
}

// A wheel step over the tab area moves the zoom box by one row and stops at its ends. Over a
// slider the event is swallowed, so that scrolling a panel does not change camera values by
// accident.
TEST_F(Window, WheelOverTabsStepsZoomAndSlidersIgnoreIt)
{
    MainWindow w;
    auto* view = new KvImageView(0);
    w.tabWidget()->addTab(view, "a.png");
    ASSERT_EQ(w.zoomBox()->count(), 13);
    EXPECT_EQ(w.zoomBox()->currentIndex(), 8);  // 100 %
    auto wheel = [](int delta) {
        // 120 is the standard angle of one wheel notch; a negative value turns towards the user
        // and means a smaller zoom.
        return QWheelEvent(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
    };
    QWheelEvent down = wheel(-120);
    // The filter is called directly, and true means that the event goes no further. One notch down
    // moves row 8 to row 7, and the view follows the box.
    EXPECT_TRUE(w.eventFilter(w.tabWidget(), &down));
    EXPECT_EQ(w.zoomBox()->currentIndex(), 7);
    EXPECT_DOUBLE_EQ(view->currentZoomIndex(), 7);
    // At row 0 a further step down is still consumed but changes nothing; row 12, the last of 13,
    // behaves the same way for a step up.
    w.zoomBox()->setCurrentIndex(0);
    EXPECT_TRUE(w.eventFilter(w.tabWidget(), &down));
    EXPECT_EQ(w.zoomBox()->currentIndex(), 0);
    QWheelEvent up = wheel(120);
    w.zoomBox()->setCurrentIndex(12);
    EXPECT_TRUE(w.eventFilter(w.tabWidget(), &up));
    EXPECT_EQ(w.zoomBox()->currentIndex(), 12);

    QSlider slider;
    slider.setRange(0, 10);
    slider.setValue(5);
    EXPECT_TRUE(w.eventFilter(&slider, &up));
    EXPECT_EQ(slider.value(), 5);
    // Widgets other than the tabs and sliders must still get their wheel events, or the panel
    // could not be scrolled.
    EXPECT_FALSE(w.eventFilter(w.ctrlPanel(), &up));
}

// The filter tells a user's drag from a change of the window size by the mouse button: a resize
// with the button down stores the dock's width, and one without it restores the stored width.
TEST_F(Window, DocksKeepTheSizeTheUserDragged)
{
    MainWindow w;
    w.resize(1200, 800);
    w.show();
    QApplication::processEvents();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // The new size comes first, the old one second: the tab area grew from 700 to 800 pixels in
    // width.
    QResizeEvent resize(QSize(800, 600), QSize(700, 600));

    // A drag of the separator: the dock's width is remembered.
    w.resizeDocks({w.cameraDock()}, {410}, Qt::Horizontal);
    QApplication::processEvents();
    // False lets the press reach its widget. The filter only notes that the button is down and
    // must not take the click away.
    EXPECT_FALSE(w.eventFilter(&w, &press));
    EXPECT_TRUE(w.mouseButtonDown());
    EXPECT_FALSE(w.eventFilter(w.tabWidget(), &resize));
    // Compared with the real width and not with 410, because the layout may grant a different size
    // than the one asked for.
    EXPECT_EQ(w.dockWidth(), w.cameraDock()->width());
    const int dragged = w.dockWidth();
    EXPECT_FALSE(w.eventFilter(&w, &release));
    EXPECT_FALSE(w.mouseButtonDown());

    // The window grows: the dock is brought back to the remembered width.
    w.resize(1500, 900);
    QApplication::processEvents();
    // Moves the dock 100 pixels off the stored width with no button held, as a layout change
    // would; the resize event then has to undo this.
    w.resizeDocks({w.cameraDock()}, {dragged + 100}, Qt::Horizontal);
    EXPECT_FALSE(w.eventFilter(w.tabWidget(), &resize));
    // The width is checked only after pending layout events have run, since the dock may not have
    // its final size before that.
    QApplication::processEvents();
    EXPECT_EQ(w.cameraDock()->width(), dragged);

    // A drag while the dock is hidden changes nothing remembered.
    w.cameraDock()->hide();
    // A hidden dock has no meaningful width. Storing it during this press and resize would lose
    // the size the user chose.
    w.eventFilter(&w, &press);
    w.eventFilter(w.tabWidget(), &resize);
    w.eventFilter(&w, &release);
    EXPECT_EQ(w.dockWidth(), dragged);
}

// The delete key is accepted in both cases, but the question appears only when a view is open
// whose items could be deleted.
TEST_F(Window, DeleteKeyAsksOnlyWithAView)
{
    MainWindow w;
    // Inserted after the window is built, because construction loads the translations into this
    // same map and could replace the text.
    map.insert("ids_deleteitem", "Delete the selected items?");
    {
        BoxAnswerer answer({MsgOk});
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(&w, &del);
        EXPECT_TRUE(del.isAccepted());
        EXPECT_TRUE(answer.offered.empty());
    }
    w.tabWidget()->addTab(new KvImageView(0), "a.png");
    BoxAnswerer answer({MsgCancel});
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // sendEvent() returns only after the question has been closed, so the recorded box can be
    // checked right away.
    QApplication::sendEvent(&w, &del);
    ASSERT_EQ(answer.offered.size(), 1u);
    // The ids are recorded in the order of the buttons, so this also fixes Cancel before OK.
    EXPECT_EQ(answer.offered[0], (std::vector<int>{MsgCancel, MsgOk}));
    EXPECT_EQ(answer.texts[0], "Delete the selected items?");
}

TEST_F(Window, ModifierKeysAreTracked)
{
    MainWindow w;
    // The held keys are a global value that an earlier test may have changed, so it starts from
    // zero here.
    heldModifierKeys = 0;
    QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(&w, &ctrl);
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    QApplication::sendEvent(&w, &shift);
    // Control counts as 1 and Shift as 2, so both together give 3. Releasing Control leaves 2, and
    // releasing Shift leaves 0.
    EXPECT_EQ(heldModifierKeys, 3);
    QKeyEvent ctrlUp(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(&w, &ctrlUp);
    EXPECT_EQ(heldModifierKeys, 2);
    QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(&w, &shiftUp);
    EXPECT_EQ(heldModifierKeys, 0);
}

// Errors and warnings each become one message box with a text from the map, and a code without a
// text shows none. The second half checks how two limits are put into a translated exposure text.
TEST_F(Window, ErrorAndWarningTexts)
{
    MainWindow w;
    map.insert("ids_previewfail", "The camera could not start.");
    map.insert("ids_surpriseremoval", "The camera was removed.");
    BoxAnswerer answer({MsgOk, MsgOk, MsgOk});
    w.handleError(ErrorStream);
    w.handleError(ErrorRemoved);
    w.handleError(static_cast<eErrors>(7));  // no text: no box
    w.handleWarning(WarnMakePath);
    // Four calls but three texts: the unknown code 7 neither opened a box nor used up an answer.
    ASSERT_EQ(answer.texts.size(), 3u);
    EXPECT_EQ(answer.texts[0], "The camera could not start.");
    EXPECT_EQ(answer.texts[1], "The camera was removed.");
    EXPECT_EQ(answer.texts[2], "Failed to make path");
    EXPECT_EQ(answer.offered[0], std::vector<int>{MsgOk});

    EXPECT_EQ(formatExpTimeRangeWarning("Exposure from %s to %s.", "0.1 ms", "5 s"),
              "Exposure from 0.1 ms to 5 s.");
    EXPECT_EQ(formatExpTimeRangeWarning("<b>%s</b> to %s", "1", "2"), "<b>1</b> to 1");
    // The inserted value itself contains a mark and replacement patterns. It must appear
    // unchanged, and the second value goes to the mark of the text, not to the one that came in
    // with the first value.
    EXPECT_EQ(formatExpTimeRangeWarning("%s - %s", "\\1$1%s", "max"), "\\1$1%s - max");
    EXPECT_EQ(formatExpTimeRangeWarning("%s<br>%s and %s", "lo", "hi"), "lo<br>lo and hi");
    // A translation without marks is returned as it is, and the values are dropped.
    EXPECT_EQ(formatExpTimeRangeWarning("no marks", "a", "b"), "no marks");
}

// Compares ten texts taken from all over the window with the language file itself, after the start
// and after each switch. A widget that missed the switch would keep its old text and break the
// comparison.
TEST_F(Window, SwitchingLanguageRelabelsTheWindow)
{
    store().setValue("SettingLang", "en");
    MainWindow w;
    // What the window shows, in the order of the keys below.
    auto shown = [&w] {
        return QStringList{w.actOpen()->text(),
                           w.actOption()->text(),
                           w.actAbout()->text(),
                           w.zoomBox()->toolTip(),
                           w.cameraDock()->windowTitle(),
                           w.measureTabs()->tabText(0),
                           w.setDlg()->windowTitle(),
                           w.measureBar()->unitCombo->itemText(0),
                           w.measureBar()->unitCombo->itemText(2),
                           w.tabWidget()->contextMenu->actions().value(0)->text()}.join('|').toStdString();
    };
    // Parses the built language file into a map of its own. The expected texts thus do not depend
    // on the map that the window has just filled.
    auto expected = [](const QString& code) {
        TranslationMap m;
        parseTranslationFile(m, QStringLiteral(QV_BUILD_DIR "/i18n/") + code + ".xml", TranslationMode::Overwrite);
        return QStringList{m["ids_open"], m["ids_option"], m["ids_about"], m["ids_zoom"], m["ids_camera"],
                           m["ids_measurement"], m["ids_option"], m["ids_pixel"], m["ids_um"] + "(" + m["ids_abbrum"] + ")",
                           m["nccls"]}
            .join('|').toStdString();
    };
    const std::string english = expected("en");
    EXPECT_EQ(shown(), english);
    for (const char* code : {"de", "ja", "ru"}) {
        w.applyLanguage(code);
        EXPECT_EQ(w.languageCode(), code);
        const std::string texts = expected(code);
        EXPECT_EQ(shown(), texts) << code;
        // Guards against a language file that merely repeats English, with which the comparison
        // above would pass without any visible switch.
        EXPECT_NE(texts, english) << code;
        EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
    }
    // A code outside the table never names a file: the window reads English.
    for (const char* code : {"../i18n/de", "xx", "DE", ""}) {
        // Switching to German first ensures that English on the next check is the result of the
        // unknown code and not left over from before. "DE" shows that upper and lower case matter.
        w.applyLanguage("de");
        w.applyLanguage(code);
        EXPECT_EQ(w.languageCode(), "en") << code;
        EXPECT_EQ(shown(), english) << code;
    }
}

// Qt's own dialogs and buttons follow the chosen language.
TEST_F(Window, QtDialogsAndButtonsFollowTheLanguage)
{
    store().setValue("SettingLang", "de");
    MainWindow w;
    // A new box is made on each call, so its button takes its text from the translator installed
    // at that moment. The "&" marks the shortcut letter and is removed for the comparison.
    auto cancelText = [] {
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        return box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&'));
    };
    auto filesOfType = [] { return QCoreApplication::translate("QFileDialog", "Files of type:"); };
    EXPECT_EQ(cancelText(), "Abbrechen");
    EXPECT_EQ(filesOfType(), "Dateien des Typs:");
    w.applyLanguage("ja");
    EXPECT_NE(cancelText(), "Cancel");
    EXPECT_NE(filesOfType(), "Files of type:");
    // Kana and the common Han characters lie above 0x3000, so the first character shows that the
    // text is really Japanese and not some other fallback.
    EXPECT_GT(cancelText().at(0).unicode(), 0x3000) << cancelText().toStdString();
    w.applyLanguage("en");
    EXPECT_EQ(cancelText(), "Cancel");
    EXPECT_EQ(filesOfType(), "Files of type:");
    // Languages whose Qt file has another name, and one Qt has none for (English then).
    EXPECT_EQ(qtTranslationName("hans"), "qtbase_zh_CN");
    EXPECT_EQ(qtTranslationName("hant"), "qtbase_zh_TW");
    EXPECT_EQ(qtTranslationName("ptbr"), "qtbase_pt_BR");
    EXPECT_EQ(qtTranslationName("../x"), "qtbase_en");
    w.applyLanguage("ptbr");
    EXPECT_EQ(cancelText(), "Cancelar");
    // Coming from Portuguese, the button must turn English: the previous language may not stay
    // installed when the new one has no Qt file.
    w.applyLanguage("th");
    EXPECT_EQ(cancelText(), "Cancel");
}

TEST_F(Window, ChineseAndJapaneseTextsKeepToTheirOwnFace)
{
    // Without a preference the system lends Han characters from whichever face it ranks first,
    // and a Chinese text comes out in Japanese shapes with a few characters from another face.
    const QFont before = QApplication::font();
    MainWindow w;
    // Lays the text out in one line and collects the font families that really supplied the
    // glyphs. If one character is borrowed from another face, a second name joins the result and
    // the comparison fails.
    auto facesOf = [](const QString& text) {
        QTextLayout layout(text, QApplication::font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QStringList faces;
        for (const QGlyphRun& run : layout.glyphRuns())
            faces << run.rawFont().familyName();
        faces.removeDuplicates();
        return faces.join('|').toStdString();
    };
    const struct {
        const char* code;
        const char* text;
        const char* face;
    } cases[] = {{"hans", "设置相机标定直方图说关闭", "WenQuanYi Micro Hei"},
                 {"hant", "設定相機校正直方圖說關閉", "WenQuanYi Micro Hei"},
                 {"ja", "設定カメラ直線録画", "IPAPGothic"}};
    for (const auto& c : cases) {
        w.applyLanguage(c.code);
        EXPECT_EQ(facesOf(QString::fromUtf8(c.text)), c.face) << c.code;
    }
    w.applyLanguage("de");
    // Leaving the Chinese and Japanese languages must restore the original font, not keep the last
    // special face.
    EXPECT_EQ(QApplication::font(), before);
}

// Runs the same changes through the dialog twice: rejected, they leave language and calibrations
// alone; accepted, they take effect at once, without a new start.
TEST_F(Window, SettingsDialogTakesValuesOnlyWhenAccepted)
{
    MainWindow w;
    w.setLanguageCode("en");
    auto answerDialog = [](bool accept, const QString& lang) {
        // onSetting() does not return while the dialog is open, so the action is queued beforehand
        // and runs in the dialog's own event loop. The values are captured by copy because the
        // outer lambda has returned by then.
        QTimer::singleShot(0, [accept, lang] {
            auto* dlg = qobject_cast<KvSetDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            dlg->selectLanguage(lang);
            dlg->setCalibrations({{"5x", 1e6, 2}});
            accept ? dlg->accept() : dlg->reject();
        });
    };
    answerDialog(false, "fr");
    w.onSetting();
    EXPECT_EQ(w.languageCode(), "en");
    EXPECT_TRUE(w.calibrations().isEmpty());
    answerDialog(true, "fr");
    w.onSetting();
    EXPECT_EQ(w.languageCode(), "fr");
    EXPECT_EQ(w.actOpen()->text(), lookupText("ids_open"));  // the French map, applied at once
    ASSERT_EQ(w.calibrations().size(), 1);
    // Two rows: "NA" and the new "5x". The measurement bar has taken over the list together with
    // the window.
    EXPECT_EQ(w.measureBar()->magnifyCombo->count(), 2);
}

} // namespace

namespace {

TEST(Resources, BundleHoldsEveryImage)
{
    // Pixmaps can only be made once an application object exists, and this test has no fixture
    // that would create one.
    testApp();
    int files = 0, measure = 0;
    for (QDirIterator it(QStringLiteral(":/images"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        ++files;
        measure += path.startsWith(QStringLiteral(":/images/measure/"));
        // Rendering each image, and not just finding it, also catches damaged files and a missing
        // plug-in for a format such as SVG.
        EXPECT_FALSE(QIcon(path).pixmap(16, 16).isNull()) << path.toStdString();
    }
    // The total includes the 34 measurement images. Adding or removing an image means changing
    // these numbers as well.
    EXPECT_EQ(files, 88);
    EXPECT_EQ(measure, 34);
    for (const char* name : {"open.svg", "tavelinstop.svg", "record_stop.png", "dragMoveCursor.png",
                             "line_dash_dot_dot.png", "logo.png", "icon.png", "measure/twoCircles2.svg"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/images/") + QLatin1String(name))) << name;
}

} // namespace

// A recording that a crash cut off is named at the next start, once; one that ended is not, and
// neither is one that another running window of the program is still making.
TEST_F(Window, RecordingsCutOffByACrashAreNamedAtTheNextStart)
{
    // The child exists only to supply a process number that belonged to a real process and is no
    // longer in use.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    int status = 0;
    // Until it is waited for, an ended child still occupies its process number and could be taken
    // for a running recorder.
    waitpid(gone, &status, 0);  // a process that recorded and is no more
    {
        QSettings store(QString::fromUtf8(companyName()), QString::fromUtf8(appName()));
        // Each entry is a process number, a colon and the path. The parent of the test process is
        // certainly another process and plays the second running window, so its recording must not
        // be reported.
        store.setValue(QStringLiteral("Recording/InProgress"),
                       QStringList {QStringLiteral("%1:/videos/cut.ser").arg(gone),
                                    QStringLiteral("%1:/videos/live.mp4").arg(getppid())});
    }
    // A recording that starts and ends normally removes its own entry, so "done.mp4" must not be
    // named either.
    noteRecordingStarted(QStringLiteral("/videos/done.mp4"));
    noteRecordingEnded(QStringLiteral("/videos/done.mp4"));
    {
        MainWindow w;
        const QString shown = w.statusBar()->currentMessage();
        EXPECT_TRUE(shown.contains(QStringLiteral("/videos/cut.ser"))) << qPrintable(shown);
        EXPECT_TRUE(shown.contains(QStringLiteral("interrupted"))) << qPrintable(shown);
        EXPECT_FALSE(shown.contains(QStringLiteral("live.mp4")));
        EXPECT_FALSE(shown.contains(QStringLiteral("done.mp4")));
    }
    // The first window took the interrupted entry out of the list when it reported it, so the next
    // one has nothing to say.
    MainWindow again;
    EXPECT_FALSE(again.statusBar()->currentMessage().contains(QStringLiteral("interrupted")));
    EXPECT_EQ(takeInterruptedRecordings(), QStringList());
    QSettings store(QString::fromUtf8(companyName()), QString::fromUtf8(appName()));
    // The one entry left is the live recording of the other process; clearing the whole list would
    // have lost it.
    EXPECT_EQ(store.value(QStringLiteral("Recording/InProgress")).toStringList().size(), 1);
}
