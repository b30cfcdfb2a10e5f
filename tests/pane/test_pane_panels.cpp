// The panel frame (collapsing, side-bar mode, pointer), the normal capture panel, the camera
// list panel and the pane's column and collapsed-state keys, without camera libraries.
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/camera/kvcamlistpanel.h"
#include "app/camera/kvcapturepanel.h"
#include "app/camera/kvctrlpanel.h"
#include "app/camera/kvpanelframe.h"
#include "app/common/appglobals.h"
#include "app/common/kvwidgets.h"
#include "app/common/translation.h"
#include "../app/qt_test_support.h"
#include "pane_fixture.h"

namespace {

using Pane = PaneFixture;

// A panel with a plain content box, as the feature panels build theirs.
class TestPanel : public KvPanel {
public:
    // init() runs here and not in a base constructor, because a virtual call reaches the overrides
    // below only once the object is a TestPanel. withContent is set in the initializer list, so
    // initContent() can already read it.
    explicit TestPanel(bool withContent = true) : withContent(withContent) { init(); }
    // Counts calls of onHideStatusChanged(), so a test can tell one toggle from two that cancel
    // each other out.
    int statusChanges = 0;
protected:
    void initTitle() override
    {
        iconPath = QStringLiteral(":/images/camera.png");
        title = QStringLiteral("Test");
        // iconPath and title must be set before this line, which reads both.
        titleBar = new KvNavBar(makeTitleIcon(iconPath), title, this);
    }
    void initContent() override
    {
        // Returning here creates no content box, the case PanelWithoutContentOnlyTogglesState
        // needs.
        if (!withContent)
            return;
        content = new QGroupBox;
        // Constructing the layout on content installs it there, so the button added next becomes a
        // child of content and is hidden and shown with it.
        auto* l = new QVBoxLayout(content);
        l->addWidget(new QPushButton(QStringLiteral("x")));
    }
    void onHideStatusChanged() override { ++statusChanges; }
    bool withContent;
};

// QTest delivers the press and release to w itself, whichever child lies under the point. The
// default point is not null, since QTest would take a null point as the widget's centre.
void releaseOn(QWidget* w, QPoint at = QPoint(2, 2)) { QTest::mouseClick(w, Qt::LeftButton, {}, at); }

}  // namespace

TEST_F(Pane, TitleBarClicksToggleTheContentOncePerClick)
{
    TestPanel panel;
    panel.resize(300, 200);
    panel.show();
    // The window must be laid out before the positions of the bar's children mean anything; the
    // free point below is computed from them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    KvNavBar* bar = panel.titleBar;
    // Title text, free space of the bar (right of the title button), arrow button.
    // Free space of the bar: between the title button and the arrow button.
    ASSERT_TRUE(bar->isAncestorOf(bar->collapseButton));
    // Takes the point 4 pixels left of the arrow button at half its height, in bar coordinates.
    // With the button at (270, 5) and 20 high, that is (266, 15). mapTo() needs the bar to be an
    // ancestor of the button, hence the assertion before it.
    const QPoint freeSpace = bar->collapseButton->mapTo(bar, QPoint(-4, bar->collapseButton->height() / 2));
    QWidget* under = bar->childAt(freeSpace);
    // childAt() returns null where no child lies, which passes as free space too.
    ASSERT_TRUE(under != bar->titleButton && under != bar->collapseButton);
    struct Where {
        const char* name;
        std::function<void()> click;
    } places[] = {
        {"title", [&] { releaseOn(bar->titleButton); }},
        {"bar", [&] { releaseOn(bar, freeSpace); }},
        {"arrow", [&] { releaseOn(bar->collapseButton); }},
    };
    // Each place is clicked twice, so the panel is expanded again before the next place is tried.
    for (const Where& w : places) {
        ASSERT_FALSE(panel.isCollapsed()) << w.name;
        w.click();
        EXPECT_TRUE(panel.isCollapsed()) << w.name;
        // isHidden() reads the widget's own hidden state and does not depend on whether its window
        // is on screen.
        EXPECT_TRUE(panel.content->isHidden()) << w.name;
        w.click();
        EXPECT_FALSE(panel.isCollapsed()) << w.name;
        EXPECT_FALSE(panel.content->isHidden()) << w.name;
    }
    // Three places times two clicks make 6 notifications. A click handled by both a button and the
    // bar behind it would toggle twice and raise the count.
    EXPECT_EQ(panel.statusChanges, 6);
}

TEST_F(Pane, SideBarModeShowsContentAndIgnoresClicks)
{
    TestPanel panel;
    panel.show();
    // The panel is collapsed first, so that content seen in side-bar mode is shown by the mode and
    // not by an expanded state.
    panel.hideGroupBox();
    ASSERT_TRUE(panel.isCollapsed());
    panel.setSideBarMode(true);
    EXPECT_TRUE(panel.isSideBarMode());
    EXPECT_FALSE(panel.content->isHidden());
    EXPECT_TRUE(panel.titleBar->collapseButton->isHidden());
    EXPECT_TRUE(static_cast<QToolButton*>(panel.titleBar->titleButton)->icon().isNull());  // the icon is centred without arrow
    // Side-bar mode halves the width limit: 320 before DPI scaling, against 640 once the mode is
    // left.
    EXPECT_EQ(panel.maximumWidth(), scaleByDpi(320));
    // Neither a click nor a direct call may change the collapsed state in this mode. That state
    // has to survive, as it decides whether the content is hidden again on leaving.
    releaseOn(panel.titleBar->titleButton);
    panel.hideGroupBox();
    EXPECT_TRUE(panel.isCollapsed());
    // Leaving side-bar mode with a collapsed panel hides its content again.
    panel.toggleSideBarMode();
    EXPECT_FALSE(panel.isSideBarMode());
    EXPECT_TRUE(panel.content->isHidden());
    EXPECT_FALSE(panel.titleBar->collapseButton->isHidden());
    EXPECT_EQ(panel.maximumWidth(), scaleByDpi(640));
}

TEST_F(Pane, PanelWithoutContentOnlyTogglesState)
{
    TestPanel panel(false);
    // With no content box there is nothing to hide, yet the state still flips and the subclass is
    // still notified once.
    panel.hideGroupBox();
    EXPECT_TRUE(panel.isCollapsed());
    EXPECT_EQ(panel.statusChanges, 1);
}

TEST_F(Pane, PointerOverTitleBarOverridesCursorUntilItLeaves)
{
    TestPanel panel;
    // Override cursors form one stack for the whole application, so the test first makes sure that
    // nothing is left on it.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    // sendEvent() delivers the event before it returns, so the cursor can be checked at once, and
    // the panel need not be shown.
    QApplication::sendEvent(panel.titleBar, &enter);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    QApplication::sendEvent(panel.titleBar, &enter);  // a second enter does not stack
    // One leave must undo both enters. Had the second enter pushed another cursor, one would
    // remain after this and the check for null would fail.
    QApplication::sendEvent(panel.titleBar, &leave);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Pane, CapturePanelSignalsFollowTheBoxes)
{
    QWidget owner;
    // The panel is declared after its parent and so is destroyed first. In the opposite order the
    // parent would try to delete an object that lives on the stack.
    KvNCapturePanel panel(&owner);
    // The spies are attached before the boxes are filled, so that the change from -1 to 0 caused
    // by the first item is recorded.
    QSignalSpy prev(&panel, &KvCapturePanel::curPrevResIndexChanged);
    QSignalSpy snap(&panel, &KvCapturePanel::curSnapResIndexChanged);
    EXPECT_EQ(panel.title, lookupText("ids_capres"));
    EXPECT_FALSE(panel.snapButton->isEnabled());
    EXPECT_FALSE(panel.recordButton->isEnabled());

    panel.addPreviewResolution("640 x 480");  // the first item becomes current: 0
    panel.addPreviewResolution("320 x 240");
    panel.addSnapResolution("640 x 480");
    // Three items were added but only one preview signal came: the second preview item leaves the
    // current index alone, and the snap item reports through the other signal.
    ASSERT_EQ(prev.count(), 1);
    EXPECT_EQ(prev[0][0].toInt(), 0);
    panel.setPreviewResolutionIndex(0);  // already current: nothing
    EXPECT_EQ(prev.count(), 1);
    panel.setPreviewResolutionIndex(1);
    ASSERT_EQ(prev.count(), 2);
    EXPECT_EQ(prev[1][0].toInt(), 1);
    panel.clearResolutions();  // both boxes report -1
    ASSERT_EQ(prev.count(), 3);
    EXPECT_EQ(prev[2][0].toInt(), -1);
    // The first snap signal came from adding its only item, the second from clearing the box.
    ASSERT_EQ(snap.count(), 2);
    EXPECT_EQ(snap[1][0].toInt(), -1);
    EXPECT_EQ(panel.previewResolutionBox->count(), 0);
}

TEST_F(Pane, CapturePanelItemsButtonsAndNoOps)
{
    QWidget owner;
    KvNCapturePanel panel(&owner);
    QSignalSpy capture(&panel, &KvCapturePanel::clickedBtnCapture);
    QSignalSpy record(&panel, &KvCapturePanel::clickedBtnRecord);
    // The position in this array is the item number setItemEnabled() takes: 0 snap button, 1
    // record button, 2 snap resolution, 3 preview resolution.
    QWidget* items[] = {panel.snapButton, panel.recordButton, panel.snapResolutionBox, panel.previewResolutionBox};
    for (int i = 0; i < 4; ++i) {
        panel.setItemEnabled(i, true);
        EXPECT_TRUE(items[i]->isEnabled()) << i;
    }
    // All four controls are enabled by now, so a number outside 0..3 that wrongly reached one of
    // them would show up as a disabled control.
    for (int item : {4, 5, 9, 15, 99, -1})
        panel.setItemEnabled(item, false);
    for (QWidget* w : items)
        EXPECT_TRUE(w->isEnabled());

    panel.snapButton->click();
    panel.recordButton->click();
    EXPECT_EQ(capture.count(), 1);
    EXPECT_FALSE(capture[0][0].toBool());
    EXPECT_EQ(record.count(), 1);

    panel.setRecording(true);
    EXPECT_EQ(panel.recordButton->text(), lookupText("ids_stop"));
    // QAbstractButton::setText() replaces the shortcut with the one in the new text, or clears it
    // if there is none. F9 therefore has to be set again after each change of label, in both
    // directions.
    EXPECT_EQ(panel.recordButton->shortcut(), QKeySequence(Qt::Key_F9));
    panel.setRecording(false);
    EXPECT_EQ(panel.recordButton->text(), lookupText("ids_reco"));
    EXPECT_EQ(panel.recordButton->shortcut(), QKeySequence(Qt::Key_F9));
    EXPECT_EQ(panel.snapButton->shortcut(), QKeySequence(Qt::Key_F8));

    // The trigger, exposure, focus and timed-capture family does nothing here.
    CameraParam params{};
    // The setters are called with values that would show if they were stored; the getters below
    // must still return false and zero.
    panel.setAutoExposure(true);
    panel.setTriggerEnabled(true, params);
    panel.setCaptureMode(false);
    EXPECT_FALSE(panel.isAutoExposure());
    EXPECT_FALSE(panel.isTriggerMode());
    EXPECT_EQ(panel.expTimeSliderValue(), 0);
    EXPECT_EQ(panel.expGainSliderValue(), 0);
    EXPECT_EQ(panel.triggerTime(), 0u);
    EXPECT_EQ(panel.autoCaptureInterval() + panel.autoCaptureCount() + panel.autoCaptureTotalTime() +
                  panel.autoCaptureLightComp(),
              0);
}

TEST_F(Pane, CaptureShortcutsActOnlyWhileEnabledAndShown)
{
    QWidget owner;
    auto* layout = new QVBoxLayout(&owner);
    // Created on the heap because the owner, its parent, deletes it.
    auto* panel = new KvNCapturePanel(&owner);
    layout->addWidget(panel);
    QSignalSpy capture(panel, &KvCapturePanel::clickedBtnCapture);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    // Qt matches a widget's shortcut only while its window is active, so the keys below would do
    // nothing without this and the wait.
    QApplication::setActiveWindow(&owner);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    // A shortcut presses the button at once and releases it (the click) a moment later.
    QTest::keyClick(&owner, Qt::Key_F8);
    EXPECT_FALSE(panel->snapButton->isDown());  // disabled
    panel->setItemEnabled(0, true);
    QTest::keyClick(&owner, Qt::Key_F8);
    EXPECT_TRUE(panel->snapButton->isDown());
    // Waiting for the click also lets the button come up again, so that the isDown() check after
    // hiding cannot see the earlier press.
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.count() == 1; }, 5000));
    panel->hide();
    QTest::keyClick(&owner, Qt::Key_F8);
    EXPECT_FALSE(panel->snapButton->isDown());  // hidden
    EXPECT_EQ(capture.count(), 1);
}

TEST_F(Pane, CameraListAddsUniqueLinesAndClearsToOneSeparator)
{
    QWidget owner;
    KvCamListPanel list(&owner);
    EXPECT_EQ(list.title, lookupText("ids_cameralist"));
    QSignalSpy clicked(&list, &KvCamListPanel::camClicked);
    list.addCamera("AsterA", 1, 0);
    // Kind and name together identify an entry; the index, 5 here against 0 before, does not make
    // it a new one.
    list.addCamera("AsterA", 1, 5);  // same kind and name: no line
    list.addCamera("AsterA", 2, 0);  // other kind: a line
    list.addCamera("Net", 2, 7);
    ASSERT_EQ(list.cameraList().size(), 3);
    // One separator, then a label and a separator per entry.
    ASSERT_EQ(list.listLayout->count(), 7);
    // The label of entry i sits at layout index 2 * i + 1, so the third entry (i = 2) is at 5. Its
    // position field holds i, counted from 0.
    auto* third = qobject_cast<KvLabel*>(list.listLayout->itemAt(5)->widget());
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->position, 2);
    auto* sep = qobject_cast<QFrame*>(list.listLayout->itemAt(0)->widget());
    ASSERT_NE(sep, nullptr);
    EXPECT_EQ(sep->frameStyle(), 52);

    // The third line emits the third entry, whatever its index.
    QTest::mouseClick(third, Qt::LeftButton);
    ASSERT_EQ(clicked.count(), 1);
    const auto e = clicked[0][0].value<KVCamList>();
    EXPECT_EQ(e.kind, 2);
    EXPECT_EQ(e.name, "Net");
    EXPECT_EQ(e.index, 7);
    // Only the left button selects a camera; the count stays at 1.
    QTest::mouseClick(third, Qt::RightButton);
    EXPECT_EQ(clicked.count(), 1);

    list.clearCameras();
    EXPECT_TRUE(list.cameraList().isEmpty());
    ASSERT_EQ(list.listLayout->count(), 1);
    EXPECT_NE(qobject_cast<QFrame*>(list.listLayout->itemAt(0)->widget()), nullptr);
    // Objects released with deleteLater() live until their DeferredDelete event is handled, and no
    // event loop runs here. The null receiver handles those events for all objects, so
    // findChildren() afterwards sees only labels that really remain.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(list.findChildren<KvLabel*>().isEmpty());
}

TEST_F(Pane, PlaceholderLineReactsToNothing)
{
    QWidget owner;
    KvCamListPanel list(&owner);
    QSignalSpy clicked(&list, &KvCamListPanel::camClicked);
    // Kind 0 marks the placeholder; the camera added next has kind 1.
    list.addCamera(lookupText("ids_nodevice"), 0, 0);
    list.addCamera("Cam", 1, 0);
    auto* placeholder = qobject_cast<KvLabel*>(list.listLayout->itemAt(1)->widget());
    auto* camera = qobject_cast<KvLabel*>(list.listLayout->itemAt(3)->widget());
    ASSERT_TRUE(placeholder && camera);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(placeholder, &enter);
    EXPECT_TRUE(placeholder->styleSheet().isEmpty());
    // The attribute is tested because cursor() on a widget without its own cursor returns the one
    // inherited from its parent.
    EXPECT_FALSE(placeholder->testAttribute(Qt::WA_SetCursor));
    QTest::mouseClick(placeholder, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);
    // The same event on a real camera line does change it, which shows that the placeholder stayed
    // quiet by its own rule.
    QApplication::sendEvent(camera, &enter);
    EXPECT_TRUE(camera->styleSheet().contains("underline"));
    EXPECT_EQ(camera->cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(camera, &leave);
    EXPECT_EQ(camera->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(Pane, PaneWithoutLibrariesListsThePlaceholderInAColumn)
{
    KvCtrlPanel pane;
    // allPanels holds every variant, 23 panels, and the comparison checks their order as well.
    EXPECT_EQ(pane.allPanels,
              (QList<KvPanel*>{pane.cameraList, pane.normalCapturePanel, pane.triggerPanel, pane.normalExpPanel,
                               pane.lowLightExpPanel,
                               pane.tempTintWbPanel, pane.autoWbPanel, pane.rgbWbPanel, pane.rgbWbPanel1,
                               pane.roiWbPanel, pane.colorPanel, pane.powerPanel, pane.framePanel,
                               pane.chromaPanel0, pane.chromaPanel1, pane.flipPanel, pane.samplePanel,
                               pane.bitdepthPanel, pane.histPanel, pane.dfcPanel, pane.gainPanel, pane.tecPanel,
                               pane.miscPanel}));
    // This list has 16 panels, with one capture, exposure, white balance and chroma panel in place
    // of their variants. The seven left over are not in the column, and the loop below expects
    // them to be uncollapsed too.
    EXPECT_EQ(pane.laidOutPanels,
              (QList<KvPanel*>{pane.cameraList, pane.capturePanel, pane.expPanel, pane.wbPanel, pane.colorPanel,
                               pane.powerPanel, pane.framePanel, pane.chromaPanel, pane.flipPanel, pane.samplePanel,
                               pane.bitdepthPanel, pane.histPanel, pane.dfcPanel, pane.gainPanel, pane.tecPanel,
                               pane.miscPanel}));
    // Before any camera: the list and the capture panel expanded, every other panel collapsed.
    for (KvPanel* p : pane.allPanels)
        EXPECT_EQ(p->isCollapsed(), p != pane.cameraList && p != pane.capturePanel && p != pane.triggerPanel &&
                                        p != pane.lowLightExpPanel && p != pane.autoWbPanel &&
                                        p != pane.rgbWbPanel && p != pane.rgbWbPanel1 && p != pane.roiWbPanel &&
                                        p != pane.chromaPanel1)
            << p->title.toStdString();
    EXPECT_EQ(pane.capturePanel, pane.normalCapturePanel);
    const QList<KVCamList> entries = pane.cameraList->cameraList();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].kind, 0);
    EXPECT_EQ(entries[0].name, lookupText("ids_nodevice"));
    // Without a camera the capture panel's controls are off.
    EXPECT_FALSE(pane.capturePanel->snapButton->isEnabled());
    EXPECT_FALSE(pane.capturePanel->previewResolutionBox->isEnabled());
    EXPECT_EQ(pane.maximumWidth(), scaleByDpi(640));
    // Clicking the placeholder opens nothing.
    emit pane.cameraList->camClicked(entries[0]);
    // The signal was emitted directly, past the label's own check, so the pane's handler must
    // itself refuse an entry of kind 0.
    EXPECT_EQ(pane.currentCamera(), nullptr);
    // The panels sit in the scroll area's column, in order.
    EXPECT_EQ(pane.panelLayout->indexOf(pane.cameraList), 0);
    EXPECT_EQ(pane.panelLayout->indexOf(pane.capturePanel), 1);
}

TEST_F(Pane, CollapsedStatesRoundTripThroughTheStore)
{
    QSettings store(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    {
        KvCtrlPanel pane;
        // Nothing stored: both panels expanded.
        pane.loadPanelLayout();
        EXPECT_FALSE(pane.cameraList->isCollapsed());
        EXPECT_FALSE(pane.capturePanel->isCollapsed());
        // Only one of the two panels is collapsed, so that the stored values differ and swapped
        // keys would be noticed.
        pane.capturePanel->hideGroupBox();
        pane.savePanelLayout();
    }
    // sync() reloads what was written to the same settings through another QSettings object.
    store.sync();
    EXPECT_EQ(store.value("PanelStatus/PanelCamList").toInt(), 0);
    EXPECT_EQ(store.value("PanelStatus/PanelCapture").toInt(), 1);
    {
        // A new pane starts from its defaults, so the collapsed state can reach it only through
        // the store.
        KvCtrlPanel pane;
        pane.loadPanelLayout();
        EXPECT_FALSE(pane.cameraList->isCollapsed());
        EXPECT_TRUE(pane.capturePanel->isCollapsed());
    }
    // A stored value outside 0..1 is clamped: 7 reads as collapsed, -3 as expanded.
    store.setValue("PanelStatus/PanelCamList", 7);
    store.setValue("PanelStatus/PanelCapture", -3);
    // Writes the two values out before the next pane loads them. They reverse the states saved
    // earlier (0 and 1), so neither result below can be left over from the first round.
    store.sync();
    KvCtrlPanel pane;
    pane.loadPanelLayout();
    EXPECT_TRUE(pane.cameraList->isCollapsed());
    EXPECT_FALSE(pane.capturePanel->isCollapsed());
}

TEST_F(Pane, RestoreBringsPanelsBackInColumnOrder)
{
    KvCtrlPanel pane;
    QWidget elsewhere;
    auto* other = new QVBoxLayout(&elsewhere);
    // Adding a panel to another layout also gives it a new parent, so both leave the pane, and in
    // reverse order.
    other->addWidget(pane.capturePanel);
    other->addWidget(pane.cameraList);
    pane.restorePanels();
    EXPECT_EQ(pane.panelLayout->indexOf(pane.cameraList), 0);
    EXPECT_EQ(pane.panelLayout->indexOf(pane.capturePanel), 1);
    // Being back in the layout is not enough; the panel must also be a descendant of the pane
    // again, no longer of the other widget.
    EXPECT_TRUE(pane.isAncestorOf(pane.cameraList));
}
