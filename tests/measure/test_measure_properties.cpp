// The shape property dialog and its cells: the label choice's entries and selection, the colour
// list keeping a colour of its own, the text, value and point cells and the cell wrapper, a round trip of every editable property, OK without a change
// counting as cancel, the lock disabling the rest, and a table row edited through the dialog.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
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

// The test's own names, apart from those of the tests built into the same program.
namespace test_measure_properties {

namespace {

// Every test gets its own map, filled before the test body runs. The map is a member of the
// fixture, so it dies with the fixture.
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
    // Runs before the fixture and its map are destroyed, so the global pointer is not left
    // pointing at a dead map for the next test.
    void TearDown() override { g_translationMap = nullptr; }
    TranslationMap map;
};

// The label choice of the dialog's first value row.
QComboBox& labelBox(InfoDialog& d) { return *static_cast<QComboBox*>(d.cell(InfoDialog::RowLabel)->editor); }

// One coordinate (0 = x, 1 = y) of a point row.
InfoBaseItem* coordinate(InfoDialog& d, int row, int which)
{
    // The cast is unchecked, so row must be one whose cell holds a point editor, such as RowCenter
    // or RowStart.
    auto* p = static_cast<InfoPointItem*>(d.cell(row)->editor);
    return which == 0 ? p->xItem : p->yItem;
}

// Types into a cell as the user does: start the edit, type, press Enter.
void typeInto(InfoBaseItem* cell, const char* typed)
{
    // A cell that is locked or not editable keeps its line edit hidden, and the assertion below
    // then ends this helper. A fatal assertion leaves only the helper, so the calling test still
    // runs on to its own checks.
    cell->setEditing(true);
    ASSERT_FALSE(cell->lineEdit->isHidden()) << "the cell takes the edit";
    cell->lineEdit->setText(QString::fromUtf8(typed));
    QTest::keyClick(cell->lineEdit, Qt::Key_Return);
}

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
    // 0x103 is 0x100 + 0x2 + 0x1, so three measurements follow the two fixed entries. They are not
    // listed by rising bit value: 0x100 comes first (entry 2), then 0x2 (entry 3), then 0x1 (entry
    // 4).
    label.setAvailableFlags(0x103);
    EXPECT_EQ(entries(label), QStringList({"None", "All support", "Length & Width", "Area", "Perimeter"}));
    label.setAvailableFlags(0x4);
    EXPECT_EQ(entries(label), QStringList({"None", "All support", "Axes"}));

    // Showing nothing selects entry 0. With 0x4 available and 0x4 shown, the flag is both the
    // whole set and a single measurement, and entry 1, the one for all, wins over entry 2.
    const struct {
        int available, shown, entry;
    } cases[] = {{0x103, 0x100, 2}, {0xC0, 0x40, 3}, {0x4, 0x4, 1}, {0x103, 0, 0}, {0x103, 0x1, 4}};
    for (const auto& c : cases) {
        // A new item for each case keeps one selection from carrying over into the next.
        LabelItem item;
        item.setAvailableFlags(c.available);
        item.setShownFlags(c.shown);
        EXPECT_EQ(item.currentIndex(), c.entry) << std::hex << c.available << " / " << c.shown;
        EXPECT_EQ(item.shownFlags, c.shown);
    }
    LabelItem picked;
    picked.setAvailableFlags(0xC0);
    // This is the second case of the table run backwards: there 0x40 out of 0xC0 selected entry 3,
    // here entry 3 must store 0x40.
    picked.setCurrentIndex(3);  // the user picks "Distance"
    EXPECT_EQ(picked.shownFlags, 0x40);
}

TEST_F(Properties, ColourListKeepsAColourOutsideItsPalette)
{
    // Half-transparent red must still match the opaque red at the head of the palette.
    PenColorItem colour(QColor(255, 0, 0, 128));
    EXPECT_EQ(colour.currentIndex(), 0) << "alpha is not compared";
    colour.setColor(QColor(0xFF, 0xA5, 0x00));  // orange is not in the palette
    EXPECT_EQ(colour.color(), QColor(0xFF, 0xA5, 0x00));
    // The unknown colour gets one entry added behind the scenes of the palette, so the count is
    // the number of names plus one. Choosing a palette colour afterwards must bring the count
    // back.
    EXPECT_EQ(colour.count(), PenColorItem::colorNames().size() + 1);
    colour.setColor(QColor(QStringLiteral("blue")));
    EXPECT_EQ(colour.color(), QColor(QStringLiteral("blue")));
    EXPECT_EQ(colour.count(), PenColorItem::colorNames().size()) << "the extra entry goes with its colour";
}

TEST_F(Properties, TextAndValueCellsShowTheirContentAndTakeTypedEdits)
{
    InfoBaseItem value(KindValue);
    // A negative value stands for no value and shows dashes, while zero is a real measurement and
    // shows as 0.00. Other numbers are rounded to two decimals for display.
    const struct {
        double v;
        const char* shown;
    } shown[] = {{-1, "--"}, {0, "0.00"}, {3.14159, "3.14"}};
    for (const auto& c : shown) {
        value.setValue(c.v);
        // The qualified call reads the string the label displays, not the number the cell stores.
        EXPECT_EQ(value.QLabel::text(), QString::fromLatin1(c.shown)) << c.v;
    }
    InfoBaseItem fixed(KindText), editable(KindText);
    // The flag is set before the empty text goes in, because it decides what is shown: a fixed
    // cell shows dashes for an empty text, an editable one stays blank.
    editable.editable = true;
    fixed.setText(QString());
    editable.setText(QString());
    EXPECT_EQ(fixed.QLabel::text(), QStringLiteral("--"));
    EXPECT_EQ(editable.QLabel::text(), QString());

    // Full-width digits are read; letters store nothing but still report the edit; a cell that is
    // not editable, or is locked, takes no edit.
    value.editable = true;
    QSignalSpy changed(&value, &InfoBaseItem::contentDidChange);
    typeInto(&value, "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x8e\xef\xbc\x95");  // full-width 12.5
    EXPECT_DOUBLE_EQ(value.value(), 12.5);
    typeInto(&value, "abc");
    EXPECT_DOUBLE_EQ(value.value(), 12.5);
    // One signal for each typed edit, although only the first changed the value. The cell wrapper
    // is stricter and stays silent when nothing changed.
    EXPECT_EQ(changed.size(), 2);
    // The cell is still editable here, so the lock alone has to keep the line edit hidden.
    value.locked = true;
    value.setEditing(true);
    EXPECT_TRUE(value.lineEdit->isHidden());
    fixed.setEditing(true);
    EXPECT_TRUE(fixed.lineEdit->isHidden());
}

TEST_F(Properties, PointCellIgnoresAnEditToTheOriginAndEditsTheHalfThatWasClicked)
{
    KvMeasureItem item(KindPoint);
    // The item is never shown, so no layout gives it a size. At a width of 140 the halves meet at
    // 70, which puts the clicks at 10 and 130 below clearly on either side.
    item.resize(140, 26);
    item.setEditable(true);
    // With x already 0, typing 0 for y would make the point (0, 0), the value reserved for no
    // point.
    item.setPoint(QPointF(0, 7));
    auto* cell = static_cast<InfoPointItem*>(item.editor);
    QSignalSpy changed(&item, &KvMeasureItem::contentChanged);
    typeInto(cell->yItem, "0");
    EXPECT_TRUE(changed.isEmpty()) << "(0, 0) stands for no point: the edit is ignored";
    QPointF p;
    ASSERT_TRUE(item.point(p));
    EXPECT_EQ(p, QPointF(0, 7));
    // Only x is typed, so y must still be 7, which also shows that the ignored edit left no zero
    // behind.
    typeInto(cell->xItem, "2.5");
    ASSERT_TRUE(item.point(p));
    EXPECT_EQ(p, QPointF(2.5, 7));
    // The ignored edit sent nothing and the change to 2.5 sent one signal.
    EXPECT_EQ(changed.size(), 1);

    // A click in the left half edits x, in the right half y.
    item.beginEdit(10);
    EXPECT_FALSE(cell->xItem->lineEdit->isHidden());
    cell->xItem->onEditingFinish();
    item.beginEdit(130);
    EXPECT_FALSE(cell->yItem->lineEdit->isHidden());
    cell->yItem->onEditingFinish();
    EXPECT_EQ(changed.size(), 1) << "an edit that changes nothing reports nothing";
}

TEST_F(Properties, CellWrapperActsOnlyOnItsOwnKindAndLockSparesTheLockButton)
{
    // A getter of another kind leaves its output as it was.
    KvMeasureItem width(KindPenWidth), lock(KindLock), visible(KindVisible), text(KindText);
    // Starting values that no setter here uses, so an output written by mistake would show.
    int w = 42;
    QString t = QStringLiteral("kept");
    width.setPenWidth(5);
    width.setText(QStringLiteral("ignored"));
    EXPECT_FALSE(width.text(t));
    EXPECT_EQ(t, QStringLiteral("kept"));
    EXPECT_TRUE(width.penWidth(w));
    EXPECT_EQ(w, 5);
    // The output still holds the 5 read from the pen width cell, and the failing getter must leave
    // it there.
    EXPECT_FALSE(text.penWidth(w));
    EXPECT_EQ(w, 5);

    // Locking disables the editors of its row but never the lock button; setChecked moves the icon.
    for (KvMeasureItem* item : {&width, &lock, &visible, &text}) {
        // Each item is made editable first, so a disabled editor below can only come from the
        // lock.
        item->setEditable(true);
        item->setLocked(true);
    }
    EXPECT_FALSE(width.editor->isEnabled());
    EXPECT_FALSE(visible.editor->isEnabled());
    EXPECT_TRUE(lock.editor->isEnabled());
    // For the text cell the lock is checked through its own flag, the one that makes setEditing
    // refuse an edit.
    EXPECT_TRUE(static_cast<InfoBaseItem*>(text.editor)->locked);
    // Two icons with different cache keys have different contents, so comparing keys shows that
    // the button's icon was replaced.
    const qint64 unlockedIcon = static_cast<CButtonItem*>(lock.editor)->icon().cacheKey();
    lock.setChecked(true);
    bool on = false;
    ASSERT_TRUE(lock.isChecked(on));
    EXPECT_TRUE(on);
    EXPECT_NE(static_cast<CButtonItem*>(lock.editor)->icon().cacheKey(), unlockedIcon);
}

// Diameter and end point are left unset on purpose for the hidden-row checks, and each edit in the
// round trip must differ from the values here, or OK would count as cancel.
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
    // Everything available is shown, so the label choice starts at entry 1 and picking entry 3 is
    // a real change, to 0x2.
    r.labelFlagsShown = 0x103;
    r.text = QStringLiteral("<b>not markup</b>");
    r.center = QPointF(20, 30);
    r.startPoint = QPointF(10, 10);
    r.length = 12.5;
    // The picture size bounds the points: typed coordinates are limited to 0 to 400 in x and 0 to
    // 300 in y.
    r.picture = QSizeF(400, 300);
    return r;
}

TEST_F(Properties, EveryEditablePropertyMakesTheRoundTripAndNothingElseChanges)
{
    // The edit works on the dialog's widgets, and expect makes the same change directly on a fresh
    // record. Comparing whole records then also catches a property that changed along with the
    // edited one.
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
        {"label", [](InfoDialog& d) { labelBox(d).setCurrentIndex(3); }, [](ShapeInfo& r) { r.labelFlagsShown = 0x2; }},
        {"text",
         [](InfoDialog& d) {
             // The long text is edited in its own dialog.
             QTimer::singleShot(0, [] {
                 // Queued before beginEdit, which blocks while the text dialog is open. The timer
                 // fires inside that dialog's event loop, when it is the active modal widget.
                 auto* t = qobject_cast<TextEditDialog*>(QApplication::activeModalWidget());
                 ASSERT_NE(t, nullptr);
                 t->textEdit->setPlainText(QStringLiteral("<i>two</i>\nlines"));
                 t->onAccept();
             });
             d.cell(InfoDialog::RowText)->beginEdit(0);
         },
         [](ShapeInfo& r) { r.text = QStringLiteral("<i>two</i>\nlines"); }},
        {"centre", [](InfoDialog& d) { typeInto(coordinate(d, InfoDialog::RowCenter, 0), "55.5"); },
         [](ShapeInfo& r) { r.center = QPointF(55.5, 30); }},
        {"start beyond the picture",
         [](InfoDialog& d) {
             // Both coordinates fall outside the 400 by 300 picture: 9999 is pulled back to 400
             // and -4 up to 0, giving (400, 0).
             typeInto(coordinate(d, InfoDialog::RowStart, 0), "9999");
             typeInto(coordinate(d, InfoDialog::RowStart, 1), "-4");
         },
         [](ShapeInfo& r) { r.startPoint = QPointF(400, 0); }},
        {"pen width", [](InfoDialog& d) { d.penWidthItem->setValue(5); }, [](ShapeInfo& r) { r.penWidth = 5; }},
        {"pen colour", [](InfoDialog& d) { d.penColorItem->setCurrentIndex(15); },
         [](ShapeInfo& r) { r.color = QColor(QStringLiteral("blue")); }},
        {"pen style", [](InfoDialog& d) { d.penStyleItem->setCurrentIndex(4); }, [](ShapeInfo& r) { r.penStyle = 4; }},
    };
    for (const Edit& e : edits) {
        // A new dialog for each edit, so exactly one property differs from the sample when OK is
        // pressed.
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
    QString shownText;
    ASSERT_TRUE(dialog.cell(InfoDialog::RowText)->text(shownText));
    EXPECT_EQ(shownText, QStringLiteral("<b>not markup</b>"));
    EXPECT_TRUE(dialog.table->isRowHidden(InfoDialog::RowEnd)) << "no end point: its row is hidden";
    EXPECT_TRUE(dialog.table->isRowHidden(InfoDialog::RowFirstValue)) << "no diameter";
    EXPECT_FALSE(dialog.table->isRowHidden(InfoDialog::RowFirstValue + 3)) << "the length";
    EXPECT_FALSE(dialog.table->isRowHidden(InfoDialog::RowText));
    dialog.onAccepted();
    EXPECT_EQ(dialog.result(), int(QDialog::Rejected));

    // The lock disables everything but itself.
    dialog.lockBox->setChecked(true);
    // Disabling the table also disables the cell editors inside it, so they need no check of their
    // own.
    for (QWidget* w : std::initializer_list<QWidget*>{dialog.visibleBox, dialog.nameEdit, dialog.table,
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
    // Unlike the property dialog, this one accepts an unchanged text. Only an empty text turns OK
    // into a cancel.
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
    ASSERT_EQ(w.measureInfo()->rowCount(), 1);
    // Counted after the insertion, so that only the step made by the dialog is measured.
    const int undoBefore = m->undo()->count();

    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<InfoDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->nameEdit->setText(QStringLiteral("edge"));
        // Name and pen width change together, yet the undo count below may grow by only one.
        d->penWidthItem->setValue(4);
        d->onAccepted();
    });
    // Returns only after the dialog has closed, so the checks below see the finished edit. The
    // timer must therefore be set up beforehand.
    w.measureInfo()->onCellDoubleClicked(0, 3);
    EXPECT_EQ(m->shapes()[0]->name, QStringLiteral("edge"));
    EXPECT_EQ(m->shapes()[0]->penWidth, 4);
    EXPECT_EQ(m->undo()->count(), undoBefore + 1);
    // The table row must follow the shape, not just the shape the dialog.
    EXPECT_EQ(w.measureInfo()->rowInfo(0).name, QStringLiteral("edge"));

    // Cancelled: nothing reaches the shape.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<InfoDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        // The name is changed before rejecting, so the check below proves that a pending edit is
        // dropped.
        d->nameEdit->setText(QStringLiteral("other"));
        d->reject();
    });
    w.measureInfo()->onCellDoubleClicked(0, 3);
    EXPECT_EQ(m->shapes()[0]->name, QStringLiteral("edge"));
}

}  // namespace

}  // namespace test_measure_properties
