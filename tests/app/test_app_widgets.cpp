// The message box, the small widgets and the tab area's close questions.
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionMenuItem>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/views/kvview.h"
#include "app/shell/kvtabwidget.h"
#include "app/common/kvwidgets.h"
#include "app/common/translation.h"
#include "qt_test_support.h"

namespace {

// Drives real widgets with simulated clicks and keys and checks what a user would meet: buttons,
// captions, signals, painted pixels and open tabs. The base fixture gives each test its own
// translation map, from which the expected captions come. Message boxes run modally, so a
// BoxAnswerer with the queued answers must exist before the call that opens a box; it also records
// the buttons and the text offered. The derived tab fixture fills a tab widget with views that
// write each close to a shared log, so the order of closes and the choice between saving and
// discarding can be compared in one step.
class Widgets : public ::testing::Test {
protected:
    // The application exists before any fixture's member widgets are built.
    static void SetUpTestSuite() { testApp(); }
    // The tests compare exact captions, so the English texts are set here instead of being taken
    // from a language file.
    void SetUp() override
    {
        initTranslationMap(&map);
        map.insert("ids_yes", "Yes");
        map.insert("ids_no", "No");
        map.insert("ids_cancel", "Cancel");
        map.insert("ids_ok", "OK");
        map.insert("IDD_PROMTSAVE.yes", "Yes to all");
        map.insert("IDD_PROMTSAVE.no", "No to all");
        map.insert("IDD_PROMTSAVE.com", "Save the changes?");
    }
    // The map dies with the fixture, so the global pointer must not outlive it.
    void TearDown() override { g_translationMap = nullptr; }
    TranslationMap map;
};

// findChildren walks the list of children, so the ids come in the order the buttons were added to
// the box, not by their position on screen.
std::vector<int> buttonIds(KvMessageBox& box)
{
    std::vector<int> ids;
    for (auto* b : box.findChildren<KvMessageButton*>())
        ids.push_back(b->id);
    return ids;
}

TEST_F(Widgets, MessageBoxButtonsInFixedOrder)
{
    // The mask has nine bits set but eight buttons are expected, so a bit without a button has to
    // be passed over.
    KvMessageBox all(nullptr, "text", 0xFF | 256, MsgYes);
    EXPECT_EQ(buttonIds(all), (std::vector<int>{MsgYes, MsgNo, MsgYesToAll, MsgNoToAll, MsgContinue, MsgCancel,
                                                 MsgOk, MsgReselect}));
    EXPECT_EQ(all.windowTitle(), "Ocutrix");
    KvMessageBox none(nullptr, "text", 0, MsgOk);
    EXPECT_TRUE(buttonIds(none).empty());
    // An OR of flags carries no order; Yes before Cancel is therefore the order of the box itself.
    KvMessageBox two(nullptr, "text", MsgCancel | MsgYes, MsgYes);
    EXPECT_EQ(buttonIds(two), (std::vector<int>{MsgYes, MsgCancel}));
    auto captions = two.findChildren<KvMessageButton*>();
    EXPECT_EQ(captions[0]->text(), "Yes");
    // The last constructor argument picks the default button by its id, here Yes, and the other
    // button must not react to Enter.
    EXPECT_TRUE(captions[0]->autoDefault());
    EXPECT_FALSE(captions[1]->autoDefault());
    // Equal minimum, maximum and current size mean that the user cannot resize the box.
    EXPECT_EQ(two.size(), two.minimumSize());
    EXPECT_EQ(two.size(), two.maximumSize());
}

TEST_F(Widgets, MessageBoxResults)
{
    {
        // Each case has its own scope, so that one answerer is gone before the next box opens.
        BoxAnswerer answer({MsgNo});
        KvMessageBox box(nullptr, "q", MsgYes | MsgNo, MsgOk);
        EXPECT_EQ(box.doModal(), MsgNo);
    }
    {
        BoxAnswerer answer({0});  // closed with the window's close button
        KvMessageBox box(nullptr, "q", MsgYes | MsgNo, MsgOk);
        // Closing without a button counts as Cancel even though this box offers no Cancel button.
        EXPECT_EQ(box.doModal(), MsgCancel);
    }
    {
        BoxAnswerer answer({0});
        KvMessageBox box(nullptr, "q", 0, MsgOk);
        // With no buttons at all the result is still Cancel, not the default id that was passed
        // in.
        EXPECT_EQ(box.doModal(), MsgCancel);
    }
}

TEST_F(Widgets, MessageBoxEnterPressesOnlyTheDefault)
{
    KvMessageBox box(nullptr, "q", MsgYes | MsgNo, MsgOk);  // default not among the buttons
    // Shown without doModal, because a box that rightly ignores the key would keep a modal loop
    // running for good.
    box.show();
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_TRUE(box.isVisible());
    box.hide();
    KvMessageBox box2(nullptr, "q", MsgYes | MsgNo, MsgNo);
    // doModal does not return until the box closes, so the key press is queued first and delivered
    // by the box's own event loop.
    QTimer::singleShot(0, &box2, [&box2] { QTest::keyClick(&box2, Qt::Key_Return); });
    EXPECT_EQ(box2.doModal(), MsgNo);
}

TEST_F(Widgets, StatusBarItemHidesWhileEmpty)
{
    QWidget parent;
    // isVisible is true only when the parent is visible too, so the parent has to be shown before
    // the item's state means anything.
    parent.show();
    KvStatusBarItem item(QString(), &parent);
    EXPECT_FALSE(item.isVisible());
    item.setItemText("25 fps");
    EXPECT_TRUE(item.isVisible());
    EXPECT_EQ(item.text(), "25 fps");
    // Clearing the text has to hide an item that was already on screen, not just one that started
    // empty.
    item.setItemText(QString());
    EXPECT_FALSE(item.isVisible());
    QSignalSpy spy(&item, &KvStatusBarItem::itemDoubleClicked);
    // The text brings the item back on screen before it is double-clicked.
    item.setItemText("x");
    QTest::mouseDClick(&item, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
}

// The two modes exclude each other: while one runs, the action of the other is disabled. Each
// start and each stop sends one process signal, which the running totals of the spy rely on.
TEST_F(Widgets, AdvBarTogglesModes)
{
    KvAdvBar bar;
    EXPECT_FALSE(bar.stitchAction->isEnabled());
    EXPECT_FALSE(bar.edfAction->isEnabled());
    QSignalSpy spy(&bar, &KvAdvBar::process);
    // With nothing running there is nothing to stop, so no signal may go out.
    bar.stopActive();
    EXPECT_EQ(spy.count(), 0);
    bar.setActionsEnabled(true);
    bar.stitchAction->trigger();
    EXPECT_TRUE(bar.stitching);
    EXPECT_FALSE(bar.edfAction->isEnabled());
    // The same action both starts and stops its mode; the second trigger ends stitching and frees
    // the other action.
    bar.stitchAction->trigger();
    EXPECT_TRUE(bar.edfAction->isEnabled());
    EXPECT_TRUE(bar.stitchAction->isEnabled());
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].value<eAdvMode>(), AdvStitch);
    bar.edfAction->trigger();
    EXPECT_FALSE(bar.stitchAction->isEnabled());
    bar.stopActive();
    EXPECT_FALSE(bar.edfRunning);
    // The count covers the whole test: stitch start and stop, then the start by edfAction and the
    // stop by stopActive. Index 3 is thus the stop.
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy[3][0].value<eAdvMode>(), AdvEdf);
    EXPECT_EQ(bar.stitchAction->shortcut(), QKeySequence("Alt+T"));
}

TEST_F(Widgets, ActionWithVariantMenu)
{
    QPixmap pm(8, 8);
    pm.fill(Qt::red);
    // The id 3 is the second entry of {2, 3}, so the second menu entry starts out checked.
    KvAction action(3, {2, 3}, {QIcon(pm), QIcon(pm)}, nullptr);
    ASSERT_NE(action.menu(), nullptr);
    const auto subs = action.menu()->actions();
    ASSERT_EQ(subs.size(), 2);
    EXPECT_FALSE(subs[0]->isChecked());
    EXPECT_TRUE(subs[1]->isChecked());
    // Made checkable so that the argument of triggered has a meaning in the check below.
    action.setCheckable(true);
    QSignalSpy spy(&action, &QAction::triggered);
    subs[0]->trigger();
    EXPECT_EQ(action.id, 2);
    ASSERT_EQ(spy.count(), 1);
    // Triggering an unchecked checkable action directly would toggle it and send true. Picking a
    // variant must report the change of id without switching the action on.
    EXPECT_FALSE(spy[0][0].toBool());
    EXPECT_TRUE(subs[0]->isChecked());

    // The id 9 is not among the variants, so no entry may be marked.
    KvAction none(9, {2, 3}, {QIcon(pm), QIcon(pm)}, nullptr);
    for (QAction* a : none.menu()->actions())
        EXPECT_FALSE(a->isChecked());
}

TEST_F(Widgets, IconProxyStyleSizes)
{
    IconProxyStyle style;
    EXPECT_EQ(style.pixelMetric(QStyle::PM_SmallIconSize), 24);
    QStyleOptionMenuItem opt;
    // The base style's answer serves as reference, since its height depends on the platform style
    // and cannot be written down as a number.
    const QSize base = style.baseStyle()->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(10, 20), nullptr);
    const QSize s = style.sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(10, 20), nullptr);
    EXPECT_EQ(s.height(), base.height());
    // The width follows from the height and not from the contents: a base height of 21 gives 31.5,
    // cut to 31.
    EXPECT_EQ(s.width(), static_cast<int>(base.height() * 1.5));
}

TEST_F(Widgets, IconProxyStyleDrawsTheIconOnly)
{
    IconProxyStyle style;
    QPixmap pm(24, 24);
    pm.fill(Qt::red);
    QStyleOptionMenuItem opt;
    opt.rect = QRect(0, 0, 30, 20);
    opt.icon = QIcon(pm);
    opt.text = "ignored";
    opt.state = QStyle::State_Enabled;
    QImage img(30, 20, QImage::Format_ARGB32);
    // On a white ground, any pixel that is not white was painted by the style.
    img.fill(Qt::white);
    {
        // The inner scope ends the painter, so that painting is finished before the pixels are
        // read.
        QPainter p(&img);
        style.drawControl(QStyle::CE_MenuItem, &opt, &p, nullptr);
    }
    // Icon at x = left + (width - height + 2) / 2 = 6, y = top + 1.
    EXPECT_EQ(img.pixelColor(5, 10), QColor(Qt::white));
    // Columns 5 and 6 of row 10 pin the left edge of the icon, rows 0 and 1 of column 10 its top
    // edge.
    EXPECT_EQ(img.pixelColor(6, 10), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(10, 0), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(10, 1), QColor(Qt::red));

    // A selected item gets the highlight under the icon.
    opt.state |= QStyle::State_Selected;
    // Without an icon, whatever is painted now comes from the selection.
    opt.icon = QIcon();
    img.fill(Qt::white);
    {
        QPainter p(&img);
        style.drawControl(QStyle::CE_MenuItem, &opt, &p, nullptr);
    }
    // The point lies left of column 6, where an icon would begin, so it shows the background of
    // the item.
    EXPECT_NE(img.pixelColor(2, 2), QColor(Qt::white));
    // A plain option for the menu-item element draws nothing.
    QStyleOption plain;
    // The option is of the base type and has no icon or text fields; the style has to check the
    // type before it reads them.
    plain.rect = QRect(0, 0, 30, 20);
    // Wipes the highlight of the previous step, which would otherwise fail the last check.
    img.fill(Qt::white);
    {
        QPainter p(&img);
        style.drawControl(QStyle::CE_MenuItem, &plain, &p, nullptr);
    }
    EXPECT_EQ(img.pixelColor(2, 2), QColor(Qt::white));
}

TEST_F(Widgets, ToolButtonIconHiding)
{
    QToolBar bar;
    QPixmap pm(8, 8);
    pm.fill(Qt::blue);
    KvToolButton button(QIcon(pm), "Exposure", &bar);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.width(), 300);
    button.setIconHidden(true);
    // The qualified call asks the base class which icon it holds. Hiding leaves it a null icon, so
    // the button must keep the real one elsewhere to restore it.
    EXPECT_TRUE(button.QToolButton::icon().isNull());
    button.setIconHidden(false);
    EXPECT_FALSE(button.QToolButton::icon().isNull());
}

// A view whose close is recorded.
struct TestView : KvImageView {
    // The view only borrows the log, which therefore has to exist whenever the view is closed. The
    // modified flag decides whether closing asks a question.
    TestView(bool modified, QStringList* log, const QString& name) : KvImageView(0), log(log), name(name)
    {
        setModified(modified);
    }
    // The entry is written before the base call, so name is not needed once the base has done its
    // part.
    bool closeView(bool save) override
    {
        *log << name + (save ? ":saved" : ":closed");
        return KvImageView::closeView(save);
    }
    QStringList* log;
    QString name;
};

class TabArea : public Widgets {
protected:
    // Names are v0, v1 and so on, equal to the tab index at the time of adding when the widget was
    // empty. The tab widget becomes the parent of the views.
    void addViews(std::initializer_list<bool> modified)
    {
        int i = 0;
        for (bool m : modified) {
            const QString name = QStringLiteral("v%1").arg(i++);
            tabs.addTab(new TestView(m, &log, name), name);
        }
    }
    // Built with the fixture and so before SetUp installs the map; a test of translated menu texts
    // needs a widget of its own.
    KvTabWidget tabs;
    QStringList log;
};

TEST_F(TabArea, UnmodifiedViewClosesWithoutQuestion)
{
    addViews({false, false});
    // No answers are queued, because no question is expected; the empty record of offers confirms
    // that below.
    BoxAnswerer answer({});
    tabs.closeWidgetAt(1);
    EXPECT_EQ(log, QStringList({"v1:closed"}));
    EXPECT_EQ(tabs.count(), 1);
    EXPECT_TRUE(answer.offered.empty());
}

TEST_F(TabArea, SingleCloseAnswers)
{
    addViews({true, true, true});
    BoxAnswerer answer({MsgCancel, MsgYes, MsgNo});
    // Cancel leaves the tab in place, so the next call can use index 2 again and gets Yes.
    tabs.closeWidgetAt(2);
    EXPECT_EQ(tabs.count(), 3);
    tabs.closeWidgetAt(2);
    tabs.closeWidgetAt(1);
    EXPECT_EQ(log, QStringList({"v2:saved", "v1:closed"}));
    ASSERT_EQ(answer.offered.size(), 3u);
    // Closing a single tab offers no answers for all tabs.
    EXPECT_EQ(answer.offered[0], (std::vector<int>{MsgYes, MsgNo, MsgCancel}));
    EXPECT_EQ(answer.texts[0], "<b>v2</b><p>Save the changes?");  // names the picture
    tabs.closeWidgetAt(-1);  // outside any tab
    EXPECT_EQ(tabs.count(), 1);
}

TEST_F(TabArea, YesToAllSavesEveryRemainingView)
{
    addViews({true, true, true});
    BoxAnswerer answer({MsgYesToAll});
    // The index -1 matches no tab, so none is kept.
    EXPECT_TRUE(tabs.closeAllExcept(-1));
    // Tabs close from the last to the first, so the indexes of the tabs still to come do not
    // shift.
    EXPECT_EQ(log, QStringList({"v2:saved", "v1:saved", "v0:saved"}));
    EXPECT_EQ(answer.offered.size(), 1u);
    EXPECT_EQ(answer.offered[0], (std::vector<int>{MsgYes, MsgNo, MsgYesToAll, MsgNoToAll, MsgCancel}));
}

TEST_F(TabArea, NoToAllClosesUnsaved)
{
    addViews({true, true, true});
    BoxAnswerer answer({MsgNoToAll});
    EXPECT_TRUE(tabs.closeAllExcept(-1));
    EXPECT_EQ(log, QStringList({"v2:closed", "v1:closed", "v0:closed"}));
    EXPECT_EQ(tabs.count(), 0);
}

// v3 is asked first and closed with No, then v2 is cancelled. That ends the whole run: v1 stays
// open although it is unmodified and would need no question.
TEST_F(TabArea, CancelAtSecondQuestionKeepsTheRest)
{
    addViews({true, false, true, true});
    BoxAnswerer answer({MsgNo, MsgCancel});
    EXPECT_FALSE(tabs.closeAllExcept(-1));
    EXPECT_EQ(log, QStringList({"v3:closed"}));
    EXPECT_EQ(tabs.count(), 3);
    EXPECT_EQ(answer.offered.size(), 2u);  // nothing more is asked after the cancel
}

TEST_F(TabArea, FirstTabHasNoToAllAnswersAndKeepIsSkipped)
{
    addViews({true, true, false});
    BoxAnswerer answer({MsgYes, MsgNo});
    tabs.setCurrentIndex(2);
    // Keeps the current tab, v2, and works through v1 and then v0.
    tabs.onCloseOtherAct();
    EXPECT_EQ(log, QStringList({"v1:saved", "v0:closed"}));
    ASSERT_EQ(answer.offered.size(), 2u);
    // v0 is the last tab to be asked about, so an answer for all the rest would have nothing left
    // to act on.
    EXPECT_EQ(answer.offered[1], (std::vector<int>{MsgYes, MsgNo, MsgCancel}));
    EXPECT_EQ(tabs.count(), 1);
    EXPECT_EQ(tabs.tabText(0), "v2");
}

TEST_F(TabArea, LiveViewAnnouncesItsClose)
{
    auto* live = new KvVideoView;
    tabs.addTab(live, "Live");
    QSignalSpy spy(live, &KvView::close);
    EXPECT_TRUE(tabs.closeAllExcept(-1));
    // The signal is read from the spy's own records, so live is not touched after its close.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 0);
}

TEST_F(TabArea, ContextMenuActions)
{
    map.insert("nccls", "Close This Tab");
    map.insert("nccla", "Close Other Tabs");
    // Made after the two inserts, because the menu takes its texts when the widget is built.
    KvTabWidget fresh;
    ASSERT_EQ(fresh.contextMenu->actions().size(), 2);
    EXPECT_EQ(fresh.contextMenu->actions()[0]->text(), "Close This Tab");
    EXPECT_EQ(fresh.contextMenu->actions()[1]->text(), "Close Other Tabs");
    EXPECT_EQ(fresh.contextMenu->parent(), fresh.tabBar());
    EXPECT_TRUE(fresh.tabsClosable());
    addViews({false, false, false});
    tabs.setCurrentIndex(1);
    tabs.onCloseAct();
    EXPECT_EQ(log, QStringList({"v1:closed"}));
}

TEST_F(TabArea, ModifiedMarkInTitle)
{
    addViews({false});
    tabs.setTabText(0, "a.png");
    tabs.markCurrentModified(true);
    // Marking twice must not add a second asterisk.
    tabs.markCurrentModified(true);
    EXPECT_EQ(tabs.tabText(0), "a.png*");
    tabs.markCurrentModified(false);
    EXPECT_EQ(tabs.tabText(0), "a.png");
    tabs.setTabText(0, "");
    tabs.markCurrentModified(true);
    EXPECT_EQ(tabs.tabText(0), "");
}

TEST_F(TabArea, DoubleClickOnTabClosesIt)
{
    addViews({false, false});
    tabs.resize(400, 300);
    // The widget is sized and shown first, so that the tab bar is laid out and tabRect gives real
    // coordinates.
    tabs.show();
    const QRect r = tabs.tabBar()->tabRect(0);
    QTest::mouseDClick(tabs.tabBar(), Qt::LeftButton, Qt::NoModifier, r.center());
    EXPECT_EQ(log, QStringList({"v0:closed"}));
    EXPECT_EQ(tabs.count(), 1);
    // x = 390 lies to the right of the one tab that remains, so the double click hits no tab and
    // closes nothing.
    QTest::mouseDClick(tabs.tabBar(), Qt::LeftButton, Qt::NoModifier, QPoint(390, r.center().y()));
    EXPECT_EQ(tabs.count(), 1);
}

} // namespace
