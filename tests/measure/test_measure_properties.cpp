// The shape property dialog and its editors: the label choice's entries and selection, the colour
// list keeping a colour of its own, a round trip of every editable property, OK without a change
// counting as cancel, the lock disabling the rest, and a table row edited through the dialog.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUndoStack>
#include <functional>
#include <gtest/gtest.h>

#include "app/measure/kvinfodialog.h"
#include "app/measure/kvmanagedmeasure.h"
#include "app/measure/kvmeasurecells.h"
#include "app/measure/kvmeasureinfo.h"
#include "app/measure/kvmeasuremanager.h"
#include "app/measure/kvshapes.h"
#include "app/views/kvview.h"
#include "tests/app/window_test_support.h"

namespace {

class Properties : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        for (auto [k, v] : {std::pair{"ids_sheet5", "Length"}, {"ids_width", "Width"}, {"ids_sheet4", "Area"},
                            {"ids_perimeter", "Perimeter"}, {"ids_labelaxis", "Axes"}, {"ids_sheet3", "Diameter"},
                            {"ids_sheet9", "Distance"}})
            map.insert(QString::fromLatin1(k), QString::fromLatin1(v));
    }
    void TearDown() override { g_translationMap = nullptr; }
    TranslationMap map;
};

QStringList entries(const QComboBox& box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

TEST_F(Properties, LabelChoiceListsTheAvailableMeasurementsAndSelectsTheShownOnes)
{
    LabelItem label;
    label.setAvailableFlags(0x103);
    EXPECT_EQ(entries(label), QStringList({"None", "All support", "Length & Width", "Area", "Perimeter"}));
    label.setAvailableFlags(0x4);
    EXPECT_EQ(entries(label), QStringList({"None", "All support", "Axes"}));

    const struct {
        int available, shown, entry;
    } cases[] = {{0x103, 0x100, 2}, {0xC0, 0x40, 3}, {0x4, 0x4, 1}, {0x103, 0, 0}, {0x103, 0x1, 4}};
    for (const auto& c : cases) {
        LabelItem item;
        item.setAvailableFlags(c.available);
        item.setShownFlags(c.shown);
        EXPECT_EQ(item.currentIndex(), c.entry) << std::hex << c.available << " / " << c.shown;
        EXPECT_EQ(item.shownFlags, c.shown);
    }
    LabelItem picked;
    picked.setAvailableFlags(0xC0);
    picked.setCurrentIndex(3);  // the user picks "Distance"
    EXPECT_EQ(picked.shownFlags, 0x40);
}

TEST_F(Properties, ColourListKeepsAColourOutsideItsPalette)
{
    PenColorItem colour(QColor(255, 0, 0, 128));
    EXPECT_EQ(colour.currentIndex(), 0) << "alpha is not compared";
    colour.setColor(QColor(0xFF, 0xA5, 0x00));  // orange is not in the palette
    EXPECT_EQ(colour.color(), QColor(0xFF, 0xA5, 0x00));
    EXPECT_EQ(colour.count(), PenColorItem::colorNames().size() + 1);
    colour.setColor(QColor(QStringLiteral("blue")));
    EXPECT_EQ(colour.color(), QColor(QStringLiteral("blue")));
    EXPECT_EQ(colour.count(), PenColorItem::colorNames().size()) << "the extra entry goes with its colour";
}

ShapeInfo sampleRecord()
{
    ShapeInfo r;
    r.rowIndex = 3;
    r.type = ShapeText;
    r.name = QStringLiteral("T1");
    r.visible = true;
    r.penWidth = 2;
    r.penStyle = 1;
    r.color = QColor(0x12, 0x34, 0x56);  // not a palette colour
    r.labelFlagsAvailable = 0x103;
    r.labelFlagsShown = 0x103;
    r.text = QStringLiteral("<b>not markup</b>");
    r.center = QPointF(20, 30);
    r.startPoint = QPointF(10, 10);
    r.length = 12.5;
    return r;
}

TEST_F(Properties, EveryEditablePropertyMakesTheRoundTripAndNothingElseChanges)
{
    g_imageWidth = 400;
    g_imageHeight = 300;
    struct Edit {
        const char* what;
        std::function<void(InfoDialog&)> edit;
        std::function<void(ShapeInfo&)> expect;
    };
    const Edit edits[] = {
        {"name", [](InfoDialog& d) { d.nameEdit->setText(QStringLiteral("T,2")); },
         [](ShapeInfo& r) { r.name = QStringLiteral("T,2"); }},
        {"visible", [](InfoDialog& d) { d.visibleBox->setChecked(false); }, [](ShapeInfo& r) { r.visible = false; }},
        {"lock", [](InfoDialog& d) { d.lockBox->setChecked(true); }, [](ShapeInfo& r) { r.locked = true; }},
        {"label", [](InfoDialog& d) { d.labelItem->setCurrentIndex(3); }, [](ShapeInfo& r) { r.labelFlagsShown = 0x2; }},
        {"text", [](InfoDialog& d) { d.textEdit->setPlainText(QStringLiteral("<i>two</i>\nlines")); },
         [](ShapeInfo& r) { r.text = QStringLiteral("<i>two</i>\nlines"); }},
        {"centre", [](InfoDialog& d) { d.pointEdits[0][0]->setText(QStringLiteral("55.5")); },
         [](ShapeInfo& r) { r.center = QPointF(55.5, 30); }},
        {"start beyond the picture",
         [](InfoDialog& d) {
             d.pointEdits[1][0]->setText(QStringLiteral("9999"));
             d.pointEdits[1][1]->setText(QStringLiteral("-4"));
         },
         [](ShapeInfo& r) { r.startPoint = QPointF(400, 0); }},
        {"pen width", [](InfoDialog& d) { d.penWidthItem->setValue(5); }, [](ShapeInfo& r) { r.penWidth = 5; }},
        {"pen colour", [](InfoDialog& d) { d.penColorItem->setCurrentIndex(15); },
         [](ShapeInfo& r) { r.color = QColor(QStringLiteral("blue")); }},
        {"pen style", [](InfoDialog& d) { d.penStyleItem->setCurrentIndex(4); }, [](ShapeInfo& r) { r.penStyle = 4; }},
    };
    for (const Edit& e : edits) {
        InfoDialog dialog;
        dialog.setShapeInfo(sampleRecord());
        e.edit(dialog);
        dialog.onAccepted();
        ASSERT_EQ(dialog.result(), int(QDialog::Accepted)) << e.what;
        ShapeInfo expected = sampleRecord();
        e.expect(expected);
        EXPECT_TRUE(sameShapeInfo(dialog.info, expected)) << e.what;
        EXPECT_EQ(dialog.info.color, expected.color) << e.what;
    }

    // Nothing changed: OK counts as cancel, and the markup-like text stays as it was typed.
    InfoDialog dialog;
    dialog.setShapeInfo(sampleRecord());
    EXPECT_EQ(dialog.textEdit->toPlainText(), QStringLiteral("<b>not markup</b>"));
    EXPECT_FALSE(dialog.rowWidgets[4][1]->isVisibleTo(&dialog)) << "no end point: its row is hidden";
    EXPECT_FALSE(dialog.rowWidgets[5][1]->isVisibleTo(&dialog)) << "no diameter";
    EXPECT_TRUE(dialog.rowWidgets[8][1]->isVisibleTo(&dialog));
    dialog.onAccepted();
    EXPECT_EQ(dialog.result(), int(QDialog::Rejected));

    // The lock disables everything but itself.
    dialog.lockBox->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{dialog.visibleBox, dialog.nameEdit, dialog.valueBox,
                                                      dialog.penWidthItem, dialog.penColorItem, dialog.penStyleItem})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(dialog.lockBox->isEnabled());
    dialog.lockBox->setChecked(false);
    EXPECT_TRUE(dialog.nameEdit->isEnabled());
}

TEST_F(Properties, TextDialogKeepsMarkupAsTextAndAnEmptiedTextCancels)
{
    TextEditDialog d(QStringLiteral("<b>bold?</b>\n&amp;"));
    EXPECT_EQ(d.text(), QStringLiteral("<b>bold?</b>\n&amp;"));
    d.onAccept();
    EXPECT_EQ(d.result(), int(QDialog::Accepted));
    TextEditDialog emptied(QStringLiteral("x"));
    emptied.textEdit->clear();
    emptied.onAccept();
    EXPECT_EQ(emptied.result(), int(QDialog::Rejected));
}

TEST_F(Properties, DoubleClickedRowIsEditedInTheDialogAsOneUndoableStep)
{
    MainWindow w;
    w.resize(1000, 700);
    w.show();
    KvView* view = openGrayPicture(w, QStringLiteral("properties.png"));
    KvMeasureManager* m = static_cast<KvManagedMeasure*>(view->measureManager())->manager();
    KvShape* line = createShape(ShapeArbLine);
    line->setPoint(0, QPointF(10, 10));
    line->setPoint(1, QPointF(110, 10));
    m->insertShape(line, -1);
    ASSERT_EQ(w.measureInfo->rowCount(), 1);
    const int undoBefore = m->undo()->count();

    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<InfoDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->nameEdit->setText(QStringLiteral("edge"));
        d->penWidthItem->setValue(4);
        d->onAccepted();
    });
    w.measureInfo->onCellDoubleClicked(0, 3);
    EXPECT_EQ(m->shapes()[0]->name, QStringLiteral("edge"));
    EXPECT_EQ(m->shapes()[0]->penWidth, 4);
    EXPECT_EQ(m->undo()->count(), undoBefore + 1);
    EXPECT_EQ(w.measureInfo->rowInfo(0).name, QStringLiteral("edge"));

    // Cancelled: nothing reaches the shape.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<InfoDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->nameEdit->setText(QStringLiteral("other"));
        d->reject();
    });
    w.measureInfo->onCellDoubleClicked(0, 3);
    EXPECT_EQ(m->shapes()[0]->name, QStringLiteral("edge"));
}

}  // namespace
