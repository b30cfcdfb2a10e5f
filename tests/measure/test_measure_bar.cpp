// The measurement toolbar on its own: its items and their order, the variant tools, the unit and
// magnification boxes, the enabling operations and the layer toggle (offscreen).
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QMenu>
#include <QSignalSpy>
#include <QWidgetAction>
#include <gtest/gtest.h>

#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvmeasuremanager.h"
#include "app/common/kvwidgets.h"
#include "app/common/translation.h"
#include "tests/app/qt_test_support.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_measure_bar {

namespace {

// Each test that needs a toolbar builds it on the stack after SetUp has filled the translation
// table, because the expected item texts and tooltips come from that table. The tests then act as
// a user or the window would, through triggered actions and the bar's setters, and read the
// outcome from widget state and signal spies. The helpers hand out the tools by position and make
// calibration lists of a given length.
class Bar : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget exists, so this comes ahead of
        // everything else.
        testApp();
        initTranslationMap(&map);
        // Of the unit abbreviations only the micrometre one is entered here; the unit box is still
        // expected to show nm, mm, cm, m and in.
        const char* keys[][2] = {{"ids_pixel", "Pixel"}, {"ids_nm", "Nanometer"}, {"ids_um", "Micrometer"},
                                 {"ids_abbrum", "um"},    {"ids_mm", "Millimeter"}, {"ids_cm", "Centimeter"},
                                 {"ids_m", "Meter"},      {"ids_in", "Inch"},       {"ids_line", "Line"},
                                 {"ids_unit", "Unit"},    {"ids_beilv", "Magnification"},
                                 {"ids_exportcsv", "Export"}, {"IDD_LAYER_DELETE.tl", "Delete all"}};
        for (auto& k : keys)
            map.insert(QString::fromLatin1(k[0]), QString::fromLatin1(k[1]));
    }
    // The map dies with the fixture, so the global pointer is cleared before it can dangle.
    void TearDown() override { g_translationMap = nullptr; }

    // Lists the tools in the order of the action group, which the tests use as fixed positions: 0
    // is select, 4 the line, 9 the rectangle. An action of another class would become a null entry
    // rather than vanish, so the positions after it would not shift.
    static QList<KvAction*> tools(KvMeasureBar& bar)
    {
        QList<KvAction*> out;
        for (QAction* a : bar.toolGroup->actions())
            out << qobject_cast<KvAction*>(a);
        return out;
    }
    // Entry i is named x(i+1) and has a resolution of 1000 * (i+1): n = 3 gives x1 with 1000, x2
    // with 2000 and x3 with 3000. The number in a name is therefore also its index in the
    // magnification box, where "NA" takes index 0.
    static QList<Calibration> calibrations(int n)
    {
        QList<Calibration> list;
        for (int i = 0; i < n; ++i)
            list << Calibration{QStringLiteral("x%1").arg(i + 1), 1000.0 * (i + 1), 3};
        return list;
    }
    TranslationMap map;
};

}  // namespace

TEST_F(Bar, ItemsToolsAndStartState)
{
    KvMeasureBar bar;
    EXPECT_FALSE(bar.isEnabled());
    EXPECT_FALSE(bar.isFloatable());
    EXPECT_EQ(bar.allowedAreas(), Qt::TopToolBarArea);
    EXPECT_TRUE(bar.isLayerMode());
    // An action's own enabled flag is independent of the toolbar widget's, so the disabled bar
    // above does not already imply these two.
    EXPECT_FALSE(bar.exportAction->isEnabled());
    EXPECT_FALSE(bar.deleteAllAction->isEnabled());
    // An exclusive group may have nothing checked until its first tool is chosen.
    EXPECT_EQ(bar.toolGroup->checkedAction(), nullptr);
    EXPECT_TRUE(bar.toolGroup->isExclusive());

    // Sixteen tools with their initial ids and variant menus, in toolbar order.
    const QList<KvAction*> t = tools(bar);
    ASSERT_EQ(t.size(), 16);
    // A tool with variants starts with the id of its first variant, and the other variant ids are
    // missing from this row: 5 is followed by 8 because 6 and 7 are in the line's menu. Rows and
    // menus together use each code from 0 to 23.
    const int ids[] = {0, 1, 4, 2, 5, 8, 10, 12, 13, 14, 15, 16, 19, 21, 22, 23};
    const QList<int> variants[] = {{}, {}, {}, {2, 3}, {5, 6, 7}, {8, 9}, {10, 11}, {}, {}, {}, {}, {16, 17, 18},
                                   {19, 20}, {}, {}, {}};
    for (int i = 0; i < 16; ++i) {
        ASSERT_NE(t[i], nullptr);
        EXPECT_EQ(t[i]->id, ids[i]) << i;
        EXPECT_TRUE(t[i]->isCheckable()) << i;
        // Stays empty for a tool without a menu, so one comparison covers both kinds of tool.
        QList<int> sub;
        if (t[i]->menu())
            for (QAction* a : t[i]->menu()->actions())
                sub << qobject_cast<KvAction*>(a)->id;
        EXPECT_EQ(sub, variants[i]) << i;
    }
    EXPECT_EQ(t[4]->toolTip(), QStringLiteral("Line"));

    // The bar's items from left to right: unit box, magnification box, separator, select,
    // separator, the other tools, scale bar, separator, calibration, separator, layer, export,
    // separator; the delete-all action is not among them.
    const QList<QAction*> items = bar.actions();
    // The sum is 27, in the order of the list above, which makes the indices 0 to 26 below valid.
    ASSERT_EQ(items.size(), 2 + 1 + 1 + 1 + 15 + 1 + 1 + 1 + 1 + 2 + 1);
    // A toolbar holds a plain widget through a QWidgetAction, so the boxes are reached by way of
    // their items.
    EXPECT_EQ(qobject_cast<QWidgetAction*>(items[0])->defaultWidget(), bar.unitCombo);
    EXPECT_EQ(qobject_cast<QWidgetAction*>(items[1])->defaultWidget(), bar.magnifyCombo);
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3], t[0]);
    EXPECT_TRUE(items[4]->isSeparator());
    // The second separator at index 4 shifts the tools: t[1] is item 5 and t[15] is item 19, just
    // before the scale bar at 20.
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(items[4 + i], t[i]) << i;
    EXPECT_EQ(items[20], bar.scaleBarAction);
    EXPECT_TRUE(items[21]->isSeparator());
    EXPECT_EQ(items[22], bar.calibrationAction);
    EXPECT_TRUE(items[23]->isSeparator());
    EXPECT_EQ(items[24], bar.layerAction);
    EXPECT_EQ(items[25], bar.exportAction);
    EXPECT_TRUE(items[26]->isSeparator());
    EXPECT_FALSE(items.contains(bar.deleteAllAction));

    // Units by code, and the magnification box with "NA" only.
    const QStringList units = {"Pixel", "Nanometer(nm)", "Micrometer(um)", "Millimeter(mm)", "Centimeter(cm)",
                               "Meter(m)", "Inch(in)"};
    // The index in this box is the unit code that setCurrentUnit and currentUnit use, so
    // reordering the entries would change what a code selects.
    ASSERT_EQ(bar.unitCombo->count(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(bar.unitCombo->itemText(i), units[i]);
    EXPECT_EQ(bar.unitCombo->toolTip(), QStringLiteral("Unit"));
    ASSERT_EQ(bar.magnifyCombo->count(), 1);
    EXPECT_EQ(bar.magnifyCombo->itemText(0), QStringLiteral("NA"));
    EXPECT_EQ(bar.magnifyCombo->toolTip(), QStringLiteral("Magnification"));
}

TEST_F(Bar, ToolsEmitTheirCurrentVariant)
{
    KvMeasureBar bar;
    bar.setEnabled(true);
    QSignalSpy spy(&bar, &KvMeasureBar::clicked);
    const QList<KvAction*> t = tools(bar);
    KvAction* line = t[4];
    // The cache key identifies the icon's content; it is kept to show later that choosing a
    // variant leaves the button's icon alone.
    const qint64 icon = line->icon().cacheKey();

    t[9]->trigger();  // rectangle
    // Choosing from the menu gives the button the variant's id, 6 in place of 5, and checks the
    // button itself, which makes the exclusive group release the rectangle.
    line->menu()->actions()[1]->trigger();  // the horizontal-line variant
    EXPECT_EQ(line->id, 6);
    EXPECT_TRUE(line->isChecked());
    EXPECT_FALSE(t[9]->isChecked());
    line->trigger();  // the button again stands for the variant chosen last
    EXPECT_EQ(line->icon().cacheKey(), icon);
    t[6]->menu()->actions()[1]->trigger();  // four-point perpendicular
    t[6]->trigger();
    // Five triggers give exactly five signals: checking the button as a side effect of a menu
    // choice must not emit a second one.
    ASSERT_EQ(spy.size(), 5);
    const int expected[] = {ActRect, ActHLine, ActHLine, Act4PtVertical, Act4PtVertical};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(spy[i][0].value<eActType>(), expected[i]) << i;

    // resetTool checks the select tool and says nothing.
    bar.resetTool();
    EXPECT_EQ(bar.toolGroup->checkedAction(), t[0]);
    EXPECT_EQ(spy.size(), 5);
}

TEST_F(Bar, ToolCodesMapToDrawingModes)
{
    // The index is the tool code and the value its drawing mode. The two numberings differ, so one
    // cannot stand in for the other: code 5 gives mode 8, while code 6 happens to give 6.
    const int modes[24] = {1, 10, 11, 12, 9, 8, 6, 7, 13, 14, 25, 26, 21, 5, 2, 3, 15, 16, 17, 19, 20, 18, 4, 22};
    for (int act = 0; act < 24; ++act)
        EXPECT_EQ(measureModeForAct(act), modes[act]) << act;
    // Codes outside the table, from just past either end (-1 and 24) to far away, give 0, a value
    // that no tool maps to.
    for (int act : {-1, 24, 27, 28, 32, 99})
        EXPECT_EQ(measureModeForAct(act), 0) << act;
    // Every drawing mode draws the shape that its tool names.
    EXPECT_EQ(modeShapeType(measureModeForAct(ActHLine)), ShapeHLine);
    EXPECT_EQ(modeShapeType(measureModeForAct(Act3PtTwoCircles)), Shape3PtTwoCircles);
    EXPECT_EQ(modeShapeType(measureModeForAct(ActText)), ShapeText);
}

TEST_F(Bar, UnitAndMagnificationSelectionClamps)
{
    KvMeasureBar bar;
    QSignalSpy units(&bar, &KvMeasureBar::curUnitChanged);
    QSignalSpy mags(&bar, &KvMeasureBar::curMagnifyChanged);
    // Out-of-range units go to the nearest end of 0 to 6, and the signal carries the clamped
    // value: 99 is reported as 6, not as 99.
    bar.setCurrentUnit(99);
    EXPECT_EQ(bar.currentUnit(), 6);
    bar.setCurrentUnit(-3);
    EXPECT_EQ(bar.currentUnit(), 0);
    bar.setCurrentUnit(0);  // no change, no signal
    ASSERT_EQ(units.size(), 2);
    EXPECT_EQ(units[0][0].toInt(), 6);
    EXPECT_EQ(units[1][0].toInt(), 0);

    // An empty list leaves just "NA", and as the selection was already 0 nothing is emitted.
    bar.setCalibrations({});
    EXPECT_EQ(bar.magnifyCombo->count(), 1);
    EXPECT_EQ(bar.currentMagnification(), 0);
    EXPECT_EQ(mags.size(), 0);

    // Six calibrations and "NA" make seven entries, so x6 is found at index 6.
    bar.setCalibrations(calibrations(6));
    EXPECT_EQ(bar.magnifyCombo->count(), 7);
    EXPECT_EQ(bar.magnifyCombo->itemText(6), QStringLiteral("x6"));
    bar.setCurrentMagnification(5);
    // Drops the signal of the selection just made, so that the counts below belong to the list
    // changes alone.
    mags.clear();
    // Refilling the box must not let a passing selection out as a signal; listeners hear only of a
    // final change.
    bar.setCalibrations(calibrations(8));  // longer: the entry stays
    EXPECT_EQ(bar.currentMagnification(), 5);
    EXPECT_EQ(mags.size(), 0);
    // Three calibrations leave the indices 0 to 3, so the selected 5 falls back to 3 and is
    // reported once.
    bar.setCalibrations(calibrations(3));  // shorter: the last entry
    EXPECT_EQ(bar.currentMagnification(), 3);
    ASSERT_EQ(mags.size(), 1);
    EXPECT_EQ(mags[0][0].toInt(), 3);
    bar.setCurrentMagnification(-1);
    EXPECT_EQ(bar.currentMagnification(), 0);
    bar.setCurrentMagnification(50);
    EXPECT_EQ(bar.currentMagnification(), 3);
}

TEST_F(Bar, EnablingGroupsAndTheLayerToggle)
{
    KvMeasureBar bar;
    bar.setEnabled(true);
    bar.setShapeActionsEnabled(true);
    // The two switches cover separate groups: this one the tools, scale bar, calibration and both
    // boxes, setShapeActionsEnabled the layer, export and delete-all actions. Each is turned off
    // while the other is on, to show that neither reaches into the other's group.
    bar.setToolsEnabled(false);
    for (QAction* a : bar.toolGroup->actions())
        EXPECT_FALSE(a->isEnabled());
    EXPECT_FALSE(bar.scaleBarAction->isEnabled());
    EXPECT_FALSE(bar.calibrationAction->isEnabled());
    EXPECT_FALSE(bar.unitCombo->isEnabled());
    EXPECT_FALSE(bar.magnifyCombo->isEnabled());
    EXPECT_TRUE(bar.layerAction->isEnabled());
    EXPECT_TRUE(bar.exportAction->isEnabled());
    EXPECT_TRUE(bar.deleteAllAction->isEnabled());
    bar.setToolsEnabled(true);
    EXPECT_TRUE(bar.toolGroup->actions().last()->isEnabled());
    bar.setShapeActionsEnabled(false);
    EXPECT_FALSE(bar.layerAction->isEnabled());
    EXPECT_FALSE(bar.exportAction->isEnabled());
    EXPECT_FALSE(bar.deleteAllAction->isEnabled());
    EXPECT_TRUE(bar.scaleBarAction->isEnabled());
    // A disabled action ignores trigger(), so without this the layer toggle and the export and
    // delete-all checks below would see no signals.
    bar.setShapeActionsEnabled(true);

    QSignalSpy layer(&bar, &KvMeasureBar::saveWithLayer);
    const qint64 layerIcon = bar.layerAction->icon().cacheKey();
    // Setting the mode from code updates the tooltip and icon silently; only a trigger emits.
    // Starting from false, the two triggers therefore report true and then false.
    bar.setLayerMode(false);
    EXPECT_FALSE(bar.isLayerMode());
    EXPECT_EQ(bar.layerAction->toolTip(), QStringLiteral("Burn Mode"));
    EXPECT_NE(bar.layerAction->icon().cacheKey(), layerIcon);
    EXPECT_EQ(layer.size(), 0);
    bar.layerAction->trigger();
    EXPECT_TRUE(bar.isLayerMode());
    EXPECT_EQ(bar.layerAction->toolTip(), QStringLiteral("Layer Mode"));
    bar.layerAction->trigger();
    ASSERT_EQ(layer.size(), 2);
    EXPECT_TRUE(layer[0][0].toBool());
    EXPECT_FALSE(layer[1][0].toBool());

    // The plain actions each emit their own signal.
    QSignalSpy scale(&bar, &KvMeasureBar::scaleBarClicked), calib(&bar, &KvMeasureBar::calibrationClicked),
        del(&bar, &KvMeasureBar::deleteAllClicked), exp(&bar, &KvMeasureBar::exportClicked);
    bar.scaleBarAction->trigger();
    bar.calibrationAction->trigger();
    bar.deleteAllAction->trigger();
    bar.exportAction->trigger();
    EXPECT_EQ(scale.size() + calib.size() + del.size() + exp.size(), 4);
    // A sum of 4 alone would also fit counts such as 2, 1, 1 and 0; with a product of 1 as well,
    // each count must be exactly 1.
    EXPECT_EQ(scale.size() * calib.size() * del.size() * exp.size(), 1);
}

}  // namespace test_measure_bar
