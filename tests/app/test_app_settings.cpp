// The settings dialog: its pages take the window's values, hand back what the user changed only on
// OK, and the window stores them so that the next start reads them back; the calibration page's
// edit, delete and clear, and the shape-default page's reset.
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/measure/kvcalibmanager.h"
#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvmeasurecells.h"
#include "app/measure/kvmeasureinfo.h"
#include "app/shell/kvdialogs.h"
#include "app/shell/kvsetpages.h"
#include "app/shell/saverules.h"
#include "app/common/utils.h"
#include "tests/app/window_test_support.h"

namespace {

// Drives the settings dialog through a real main window, then the calibration panel by itself. A
// test queues the user's actions with answerSettings, and opening the settings runs them inside
// the modal dialog, which ends in OK or Cancel. What the window holds afterwards shows whether the
// edits were taken, and a second window shows whether they were stored. The calibration test
// replaces the edit dialog's modal run with a callback and answers the message boxes through
// BoxAnswerer.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { setUpWindowTest(map); }
    // The map is a member of the fixture and dies with it, so the global pointer must not outlast
    // the test.
    void TearDown() override { g_translationMap = nullptr; }
    TranslationMap map;
};

// Runs the window's settings with the user's actions, then OK or Cancel.
void answerSettings(std::function<void(KvSetDlg&)> act, bool ok)
{
    // Must be called before onSetting, which blocks while the dialog is open. The zero timer
    // cannot fire until an event loop runs, and that is the dialog's own, so the dialog is the
    // active modal widget by then. The action and the answer are captured by value because
    // answerSettings has long returned when the timer fires.
    QTimer::singleShot(0, [act, ok] {
        auto* dlg = qobject_cast<KvSetDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        act(*dlg);
        ok ? dlg->accept() : dlg->reject();
    });
}

TEST_F(Settings, ValuesChangedInThePagesAreStoredAndReadBackOnlyAfterOk)
{
    // The same edits run twice, first cancelled and then confirmed, so the answer is the one thing
    // that can explain a different outcome.
    auto change = [](KvSetDlg& d) {
        d.navigation->button(3)->click();
        EXPECT_EQ(d.pages->currentIndex(), 3);
        // The tab bar is hidden, so the navigation buttons are what switches pages.
        EXPECT_FALSE(d.pages->tabBar()->isVisible());
        d.langPage->radios[2]->setChecked(true);
        QListWidget* list = d.optionPage->list;
        d.optionPage->onItemClicked(list->item(list->count() - 1));  // hide the pen-style column
        d.optionPage->onItemClicked(list->item(1));                   // the lock column stays
        d.shapePage->items[0]->colorItem->setCurrentIndex(15);        // rectangles: blue
        d.shapePage->items[5]->widthItem->setValue(3);
        d.calibPage->setCalibrations({{QStringLiteral("4X"), 1500.0, 3}});
        d.savePage->prefixEdit->setText(QStringLiteral("shot_"));
    };
    // The language behind radio button 2, which the edits select. The check after Cancel also
    // proves that the window did not start in this language, as otherwise the check after OK would
    // show nothing.
    const QString language = QString::fromLatin1(g_languages[2].code);
    {
        MainWindow w;
        // A copy taken before any dialog opens, to compare with the colours after Cancel and the
        // untouched row after OK.
        const QList<ShapeDefault> before = w.shapeDefaults;
        answerSettings(change, false);
        w.onSetting();
        EXPECT_NE(w.languageCode, language);
        EXPECT_EQ(w.shapeDefaults[0].color, before[0].color) << "cancel takes nothing";
        EXPECT_TRUE(w.calibrations.isEmpty());

        answerSettings(change, true);
        w.onSetting();
        EXPECT_EQ(w.languageCode, language);
        EXPECT_FALSE(w.measureColumns.last());
        // Clicking the lock column had no effect, although the same click hid the last one.
        EXPECT_TRUE(w.measureColumns[1]);
        EXPECT_TRUE(w.measureInfo->isColumnHidden(KvMeasureInfo::ColStyle));
        EXPECT_EQ(w.shapeDefaults[0].color, QColor(QStringLiteral("blue")));
        EXPECT_EQ(w.shapeDefaults[1].color, before[1].color) << "only the changed row";
        EXPECT_EQ(w.shapeDefaults[5].width, 3);
        ASSERT_EQ(w.calibrations.size(), 1);
        // With one calibration stored, the combo holds two entries, one more than the list.
        EXPECT_EQ(w.measureBar->magnifyCombo->count(), 2);
        EXPECT_EQ(w.saveRules.image.prefix, QStringLiteral("shot_"));
        // Saved explicitly before the block ends. The first window is then gone, so the values
        // that the next one shows can come from the stored settings alone.
        w.saveSettings();
    }
    MainWindow again;
    EXPECT_EQ(again.languageCode, language);
    EXPECT_FALSE(again.measureColumns.last());
    EXPECT_EQ(again.shapeDefaults[0].color, QColor(QStringLiteral("blue")));
    EXPECT_EQ(again.shapeDefaults[5].width, 3);
    ASSERT_EQ(again.calibrations.size(), 1);
    EXPECT_EQ(again.calibrations[0].name, QStringLiteral("4X"));
    EXPECT_DOUBLE_EQ(again.calibrations[0].resolution, 1500.0);
    EXPECT_EQ(again.saveRules.image.prefix, QStringLiteral("shot_"));

    // The page shows what the window holds at every opening, and loading is not an edit.
    answerSettings([&](KvSetDlg& d) {
        EXPECT_EQ(d.selectedLanguage(), language);
        EXPECT_EQ(d.shapePage->items[0]->colorItem->color(), QColor(QStringLiteral("blue")));
        EXPECT_EQ(d.calibPage->table->rowCount(), 1);
        // Resets the shape page, but the window takes the defaults over only because this run ends
        // with OK.
        d.shapePage->onDefBtnClicked();
    }, true);
    again.onSetting();
    EXPECT_EQ(again.shapeDefaults[0].color, shapeDefaultColor(0));
    // Width 0 is the default after a reset; the row was 3 before it.
    EXPECT_EQ(again.shapeDefaults[5].width, 0);
}

TEST_F(Settings, CalibrationPageEditsDeletesAndClears)
{
    KvCalibManagerPanel page;
    page.setCalibrations({{QStringLiteral("4X"), 1000.0, 3}, {QStringLiteral("10X"), 2500.0, 2}});
    EXPECT_TRUE(page.clearButton->isEnabled());
    // Clear needs a list that is not empty, while Edit also needs a clicked row.
    EXPECT_FALSE(page.editButton->isEnabled());
    EXPECT_EQ(page.table->item(1, 1)->text(), QStringLiteral("2500.00"));

    // Edit: names may not collide, resolutions must be finite and above 0.
    page.table->setCurrentCell(0, 0);
    // Called directly because setCurrentCell moves the current cell without sending a click.
    page.onItemClicked(page.table->item(0, 0));
    EXPECT_TRUE(page.editButton->isEnabled());
    // The edits run in order on row 0. "10X" is refused because row 1 has that name, while "4X"
    // with 1200 passes, since a row may keep its own name. Refused edits leave the row as it was,
    // and the last one makes it 5X with 800.
    const struct {
        const char* name;
        const char* resolution;
        bool accepted;
    } edits[] = {{"10X", "1000", false}, {"", "1000", false}, {"5X", "0", false}, {"5X", "inf", false},
                 {"5X", "nan", false},   {"5X", "-3", false},  {"4X", "1200", true}, {"5X", "800", true}};
    for (const auto& e : edits) {
        bool accepted = false;
        // The panel calls this in place of running the dialog modally, and its return value tells
        // the panel whether to take the edit. It captures locals of the loop by reference, so it
        // is set anew in each round.
        page.runEdit = [&](KvCalibEditDlg& d) {
            d.magnifyCombo->setEditText(QString::fromLatin1(e.name));
            d.resolutionEdit->setText(QString::fromLatin1(e.resolution));
            d.unitCombo->setCurrentIndex(1);
            BoxAnswerer answer({MsgOk});
            d.onAccept();
            accepted = d.result() == QDialog::Accepted;
            // A refusal shows exactly one message box and leaves the dialog open; an accepted edit
            // shows none.
            EXPECT_EQ(answer.answered, accepted ? 0u : 1u) << e.name << " " << e.resolution;
            return accepted;
        };
        page.onEditBtnClicked();
        EXPECT_EQ(accepted, e.accepted) << e.name << " " << e.resolution;
    }
    ASSERT_EQ(page.calibrations().size(), 2);
    EXPECT_EQ(page.calibrations()[0].name, QStringLiteral("5X"));
    EXPECT_DOUBLE_EQ(page.calibrations()[0].resolution, 800.0);
    // Index 1 in the unit combo is stored as unit 2.
    EXPECT_EQ(page.calibrations()[0].unit, 2);
    EXPECT_EQ(page.table->item(0, 0)->text(), QStringLiteral("5X"));

    {
        BoxAnswerer answer({MsgOk});
        // Row 0, now 5X, is still the current one, so deleting removes it and 10X stays.
        page.onDeleteBtnClicked();
    }
    ASSERT_EQ(page.calibrations().size(), 1);
    EXPECT_EQ(page.calibrations()[0].name, QStringLiteral("10X"));
    {
        // Clearing asks first, and Cancel must keep the list.
        BoxAnswerer answer({MsgCancel});
        page.onClearBtnClicked();
    }
    EXPECT_EQ(page.calibrations().size(), 1);
    {
        BoxAnswerer answer({MsgOk});
        page.onClearBtnClicked();
    }
    EXPECT_TRUE(page.calibrations().isEmpty());
    EXPECT_EQ(page.table->rowCount(), 0);
    EXPECT_FALSE(page.clearButton->isEnabled());
}

}  // namespace
