// The camera lifetime of the control pane with a scripted camera controller and a scripted
// enumeration: opening, failed opening, the wiring, error events raised inside the controller's
// own slot, device removal, the live view closed, and the exposure range texts.
#include <QComboBox>
#include <QMouseEvent>
#include <QStatusBar>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/views/kvview.h"
#include "app/common/appglobals.h"
#include "app/views/kvtabwidget.h"
#include "app/shell/mainwindow.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "../app/qt_test_support.h"
#include "tests/app/window_test_support.h"

namespace {

int g_devices = 0;
QList<QByteArray> g_netIds;
int fakeNetEnum(KorvnetDevice* records, int capacity)
{
    int n = 0;
    for (const QByteArray& id : g_netIds) {
        if (n >= capacity)
            break;
        records[n] = KorvnetDevice{};
        qstrncpy(records[n].id, id.constData(), sizeof(records[n].id));
        qstrncpy(records[n].name, ("Net " + id).constData(), sizeof(records[n].name));
        ++n;
    }
    return n;
}
unsigned fakeEnum(qvapi::DeviceV2* records)
{
    for (int i = 0; i < g_devices; ++i) {
        const QString name = QStringLiteral("Cam #%1").arg(i + 1);
        std::fill(std::begin(records[i].displayName), std::end(records[i].displayName), u'\0');
        for (int k = 0; k < name.size(); ++k)
            records[i].displayName[k] = char16_t(name[k].unicode());
    }
    return unsigned(g_devices);
}

// A controller whose camera is a script: open answers openResult; the capture button raises an
// error event from inside the slot and then still uses the object.
class FakeCamera : public KvCamera {
public:
    explicit FakeCamera(int openResult) : openResult(openResult)
    {
        resolutions = {QSize(640, 480), QSize(320, 240)};
        currentParams[ParamPreviewRes] = {1, 0, 2, true};
        currentParams[ParamSnapRes] = {1, 0, 2, false};
        currentParams[ParamExpTime] = {10000, 100, 1000000, true};
        currentParams[ParamTriggerExpTime] = {0, 1500000, 5000000, true};
        frameHeader.width = 320;
        frameHeader.height = 240;
    }
    ~FakeCamera() override { ++destroyed; }
    int cameraType() const override { return type; }
    void onEventCome(uint event, uint param) override { events << qMakePair(event, param); }
    int type = 1;
    QList<QPair<uint, uint>> events;
    QString videoTitle() const override { return QStringLiteral("Video[Fake]"); }
    int open() override
    {
        ++opens;
        // As the controllers do: the camera's events come back through eventOccurred.
        if (openResult == 0)
            connect(this, &KvCamera::eventOccurred, this, &KvCamera::onEventCome, Qt::UniqueConnection);
        return openResult;
    }
    void close() override { ++closes; }
    void onCaptureImageClicked(bool) override
    {
        emit errorRaised(ErrorStream);
        afterError = frameHeader.width;  // the object must still be alive here
    }
    void onCurPreviewResIndexChanged(int index) override { previewIndexes << index; }
    void restartAt(QSize size)
    {
        frameHeader.width = size.width();
        frameHeader.height = size.height();
        emit videoStarted();
    }
    void setTriggerRange(int64_t min, int64_t max)
    {
        currentParams[ParamTriggerExpTime].min = min;
        currentParams[ParamTriggerExpTime].max = max;
    }
    int openResult;
    int opens = 0;
    int closes = 0;
    int afterError = 0;
    QList<int> previewIndexes;
    static int destroyed;
};
int FakeCamera::destroyed = 0;

class Lifetime : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowState();
        table.Quendelvis_EnumV2 = &fakeEnum;
        table.Korvnet_Enum = &fakeNetEnum;
        g_netIds.clear();
        g_sdk = &table;
        g_devices = 2;
        FakeCamera::destroyed = 0;
        initTranslationMap(&map);
        window = new MainWindow;
        pane = window->ctrlPanel();
    }
    void TearDown() override
    {
        delete window;
        g_sdk = nullptr;
        g_translationMap = nullptr;
    }
    FakeCamera* openFake(int openResult = 0, QPointer<FakeCamera>* watch = nullptr)
    {
        auto* cam = new FakeCamera(openResult);
        if (watch)
            *watch = cam;
        pane->camera = cam;
        pane->openCamera();
        return cam;
    }
    SdkFunctionTable table;
    TranslationMap map;
    MainWindow* window = nullptr;
    KvCtrlPanel* pane = nullptr;
};

}  // namespace

TEST_F(Lifetime, OpeningShowsTheLiveViewAndFillsTheCapturePanel)
{
    ASSERT_EQ(pane->cameraList->cameraList().size(), 2);
    FakeCamera* cam = openFake();
    ASSERT_EQ(pane->currentCamera(), cam);
    EXPECT_EQ(cam->opens, 1);
    ASSERT_EQ(window->tabWidget()->count(), 1);
    EXPECT_EQ(window->tabWidget()->tabText(0), "Video[Fake]");
    EXPECT_EQ(qobject_cast<KvView*>(window->tabWidget()->widget(0))->viewType(), ViewVideo);
    KvCapturePanel* cap = pane->capturePanel;
    ASSERT_EQ(cap->previewResolutionBox->count(), 2);
    EXPECT_EQ(cap->previewResolutionBox->itemText(0), "640 x 480");
    EXPECT_EQ(cap->snapResolutionBox->itemText(1), "320 x 240");
    EXPECT_EQ(cap->previewResolutionBox->currentIndex(), 1);
    EXPECT_TRUE(cap->snapButton->isEnabled());
    EXPECT_TRUE(cap->recordButton->isEnabled());
    // The model's still list is not chosen separately: the snap list stays disabled.
    EXPECT_FALSE(cap->snapResolutionBox->isEnabled());
    ASSERT_NE(pane->infoTimer, nullptr);
    EXPECT_TRUE(pane->infoTimer->isActive());

    // Wired: the live list reaches the controller; a second click on the list opens nothing.
    cam->previewIndexes.clear();
    cap->setPreviewResolutionIndex(0);
    EXPECT_EQ(cam->previewIndexes, QList<int>{0});
    window->statusBar()->clearMessage();
    emit pane->cameraList->camClicked(pane->cameraList->cameraList()[1]);
    EXPECT_EQ(pane->currentCamera(), cam);
    // ... and says why in the status bar.
    const QString oneOpen = lookupText("ids_oneopencamera");
    EXPECT_FALSE(oneOpen.isEmpty());
    EXPECT_EQ(window->statusBar()->currentMessage(), oneOpen);
    // The window's wiring puts a capture panel's watermark on the live view.
    emit cap->showWatermark(QStringLiteral("mark 1"));
    EXPECT_EQ(qobject_cast<KvView*>(window->tabWidget()->widget(0))->watermark(), QStringLiteral("mark 1"));

    // Closing the live view closes the camera without a message and empties the size lists.
    BoxAnswerer boxes({0});
    QPointer<FakeCamera> watch(cam);
    qobject_cast<KvView*>(window->tabWidget()->widget(0))->closeView(false);
    EXPECT_EQ(pane->currentCamera(), nullptr);
    EXPECT_EQ(watch->closes, 1);
    EXPECT_EQ(cap->previewResolutionBox->count(), 0);
    EXPECT_FALSE(cap->snapButton->isEnabled());
    EXPECT_EQ(pane->infoTimer, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(boxes.texts.empty());
    // The wiring went with it: the list no longer reaches a controller.
    cap->addPreviewResolution("1 x 1");
}

TEST_F(Lifetime, FailedOpenReportsAndLeavesNoTab)
{
    BoxAnswerer boxes({0});
    QSignalSpy errors(pane, &KvCtrlPanel::errorOccured);
    QPointer<FakeCamera> cam;
    openFake(1, &cam);
    EXPECT_EQ(pane->currentCamera(), nullptr);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].value<eErrors>(), ErrorOpen);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], lookupText("ids_previewfail"));
    EXPECT_EQ(window->tabWidget()->count(), 0);
    EXPECT_FALSE(pane->capturePanel->snapButton->isEnabled());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(cam.isNull());
    // The list can be clicked again: a new controller opens.
    openFake(0);
    EXPECT_NE(pane->currentCamera(), nullptr);
}

TEST_F(Lifetime, ErrorEventInsideTheControllersSlotClosesItLater)
{
    FakeCamera* cam = openFake();
    QPointer<FakeCamera> watch(cam);
    BoxAnswerer boxes({0});
    // A real click (through the event system, as a user's): the slot raises EventError, then reads
    // a member of its object.
    QPushButton* snap = pane->capturePanel->snapButton;
    const QPoint at = snap->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, snap->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, snap->mapToGlobal(at), Qt::LeftButton, {}, {});
    QCoreApplication::sendEvent(snap, &press);
    QCoreApplication::sendEvent(snap, &release);
    EXPECT_EQ(pane->currentCamera(), nullptr);
    ASSERT_FALSE(watch.isNull());  // not deleted under the running slot
    EXPECT_EQ(watch->afterError, 320);
    EXPECT_EQ(watch->closes, 1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], lookupText("ids_previewfail"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

TEST_F(Lifetime, EventsRaisedOnAnotherThreadArriveQueued)
{
    FakeCamera* cam = openFake();
    QPointer<FakeCamera> watch(cam);
    BoxAnswerer boxes({0});
    std::thread t([cam] { emit cam->errorRaised(ErrorRemoved); });
    t.join();
    EXPECT_EQ(pane->currentCamera(), cam);  // nothing happens on the library's thread
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->currentCamera(), nullptr);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], lookupText("ids_surpriseremoval"));
}

TEST_F(Lifetime, ShrinkingDeviceListClosesTheOpenCamera)
{
    openFake();
    BoxAnswerer boxes({0});
    g_devices = 3;  // a camera more: stays open
    window->onDeviceChange();
    EXPECT_NE(pane->currentCamera(), nullptr);
    EXPECT_EQ(pane->cameraList->cameraList().size(), 3);
    g_devices = 2;  // another camera went: the open one is closed with the removal message
    window->onDeviceChange();
    EXPECT_EQ(pane->currentCamera(), nullptr);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], lookupText("ids_surpriseremoval"));
}

TEST_F(Lifetime, LastCameraGoneLeavesThePlaceholder)
{
    g_devices = 1;
    window->onDeviceChange();
    openFake();
    BoxAnswerer boxes({0});
    g_devices = 0;
    window->onDeviceChange();
    EXPECT_EQ(pane->currentCamera(), nullptr);
    const QList<KVCamList> list = pane->cameraList->cameraList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].kind, 0);
    EXPECT_EQ(boxes.texts.size(), 1u);
}

TEST_F(Lifetime, PanelStatesAreReadAtOpenAndWrittenAtClose)
{
    QSettings store(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    store.setValue("PanelStatus/PanelCapture", 1);
    store.sync();
    openFake();
    EXPECT_TRUE(pane->capturePanel->isCollapsed());
    pane->capturePanel->hideGroupBox();
    pane->cameraList->hideGroupBox();
    pane->closeCamera();
    store.sync();
    EXPECT_EQ(store.value("PanelStatus/PanelCapture").toInt(), 0);
    EXPECT_EQ(store.value("PanelStatus/PanelCamList").toInt(), 1);
}

TEST_F(Lifetime, ExposureRangeTexts)
{
    QString minText, maxText;
    pane->expTimeRangeText(minText, maxText);  // no camera: unchanged
    EXPECT_TRUE(minText.isEmpty() && maxText.isEmpty());
    FakeCamera* cam = openFake();
    struct Case {
        int64_t min, max;
        QString minText, maxText;
    } cases[] = {
        {1500000, 5000000, "1s500ms", "5s"},
        {250, 3723000000LL, "250" + lookupText("ids_us"), "1h2m3s"},
        {0, 1001, "", "1ms1" + lookupText("ids_us")},
    };
    for (const Case& c : cases) {
        cam->setTriggerRange(c.min, c.max);
        QString a, b;
        pane->expTimeRangeText(a, b);
        EXPECT_EQ(a, c.minText) << c.min;
        EXPECT_EQ(b, c.maxText) << c.max;
    }
}

TEST_F(Lifetime, VideoStartedResizesTheLiveViewUnlessAnImageIsShown)
{
    FakeCamera* cam = openFake();
    auto* live = qobject_cast<KvView*>(window->tabWidget()->widget(0));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->imageSize(), QSize(320, 240));
    pane->capturePanel->setSnapResolutionIndex(0);
    cam->restartAt(QSize(640, 480));
    EXPECT_EQ(live->imageSize(), QSize(640, 480));
    // The still size follows the preview size (the model has no separate still list).
    EXPECT_EQ(pane->capturePanel->snapResolutionBox->currentIndex(), 1);

    // With an image tab current the live view is left as it is.
    KvView* image = window->newImageView(1);
    window->addView(image, QString(), 50, 40, 0.0, true);
    ASSERT_EQ(window->currentView(), image);
    cam->restartAt(QSize(320, 240));
    EXPECT_EQ(live->imageSize(), QSize(640, 480));
}

TEST_F(Lifetime, NetworkListChangesAndEventsReachTheOpenNetworkCamera)
{
    g_netIds = {"n1", "n2"};
    window->onDeviceChange();
    QList<KVCamList> list = pane->cameraList->cameraList();
    ASSERT_EQ(list.size(), 4);  // every network camera is listed
    EXPECT_EQ(list[2].kind, 2);
    EXPECT_EQ(list[2].name, "Net n1");
    EXPECT_EQ(list[3].name, "Net n2");
    EXPECT_EQ(list[3].index, 1);

    auto* cam = new FakeCamera(0);
    cam->type = 2;
    pane->currentNetDevice = pane->netDevices[0];  // as a click on the first network entry does
    pane->camera = cam;
    pane->openCamera();
    ASSERT_EQ(pane->currentCamera(), cam);
    // Other network events go to the open network camera.
    emit window->korvnetEvent(KORVNET_EVENT_IMAGE, 7);
    ASSERT_EQ(cam->events.size(), 1);
    EXPECT_EQ(cam->events[0], qMakePair(uint(KORVNET_EVENT_IMAGE), 7u));
    // A list change that keeps it: still open.
    g_netIds = {"n1"};
    emit window->korvnetEvent(KORVNET_EVENT_ENUM, 0);
    EXPECT_EQ(pane->currentCamera(), cam);
    // Its identifier left the list: closed with the removal message.
    BoxAnswerer boxes({0});
    g_netIds = {"n2"};
    emit window->korvnetEvent(KORVNET_EVENT_ENUM, 0);
    EXPECT_EQ(pane->currentCamera(), nullptr);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], lookupText("ids_surpriseremoval"));
    list = pane->cameraList->cameraList();
    EXPECT_EQ(list.last().name, "Net n2");
}

TEST_F(Lifetime, NetworkCameraReplacesThePlaceholderAtTheNextRefresh)
{
    g_devices = 0;
    window->onDeviceChange();
    ASSERT_EQ(pane->cameraList->cameraList().size(), 1);
    EXPECT_EQ(pane->cameraList->cameraList()[0].kind, 0);
    g_netIds = {"n1"};
    window->onDeviceChange();
    const QList<KVCamList> list = pane->cameraList->cameraList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].kind, 2);
}
