// The measurement table and its CSV export: awkward names read back by an RFC 4180 reader, the
// export written whole or not at all, the table and the canvas keeping one selection, edits in
// the table reaching the shapes, and the rows following removals and tab changes.
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
#include <gtest/gtest.h>
#include <algorithm>

#include "app/measure/kvmanagedmeasure.h"
#include "app/measure/kvmeasurecells.h"
#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvmeasureinfo.h"
#include "app/measure/kvmeasuremanager.h"
#include "app/measure/kvshapes.h"
#include "app/measure/measurecsv.h"
#include "app/common/appglobals.h"
#include "app/views/kvtabwidget.h"
#include "app/shell/mainwindow.h"
#include "app/common/translation.h"
#include "app/views/kvview.h"
#include "tests/app/qt_test_support.h"
#include "tests/app/window_test_support.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_measure_table {

namespace {

// A strict RFC 4180 reader: records of fields, quoted fields with doubled quotes, CR LF endings.
// Fails the test on anything malformed.
std::vector<QStringList> readCsv(const QString& text)
{
    // A small state machine with one character of look-ahead: field collects text, a comma moves
    // it into record, and CR LF moves record into records. The EXPECT checks record a failure and
    // let the reading go on, so the caller still gets the records read so far.
    std::vector<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false, wasQuoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a quote followed by another quote stands for one quote: "say
                // ""hi""" reads as say "hi". Skipping the second one keeps it from being taken as
                // the closing quote. The length test comes first, so a quote at the very end
                // closes the field.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // Commas, CR and LF inside quotes are plain content here, which is how a name such
                // as "two\nlines" comes back whole instead of ending the record.
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            EXPECT_TRUE(field.isEmpty() && !wasQuoted) << "a quote inside an unquoted field at " << i;
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\r')) {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) << "a lone CR at " << i;
            record << field;
            records.push_back(record);
            record.clear();
            field.clear();
            wasQuoted = false;
            // Steps over the LF of the pair; left in place it would reach the bare line break
            // check below and fail a correct ending.
            ++i;
        } else {
            EXPECT_NE(c, QLatin1Char('\n')) << "a bare line break outside quotes at " << i;
            field += c;
        }
    }
    EXPECT_FALSE(quoted) << "an unterminated quoted field";
    // After a closing CR LF both are empty. Anything left over belongs to a record that was never
    // ended, and it is not added to records, so the caller's count comes up short as well.
    EXPECT_TRUE(field.isEmpty() && record.isEmpty()) << "the last line has no CR LF";
    return records;
}

// Types into a cell as the user does: start the edit, type, press Enter.
void typeInto(InfoBaseItem* cell, const char* typed)
{
    cell->setEditing(true);
    // isHidden looks at the line edit's own state, so this works even when a parent widget is not
    // shown, where isVisible would be false. On failure the ASSERT leaves typeInto alone; the
    // calling test goes on.
    ASSERT_FALSE(cell->lineEdit->isHidden()) << "the cell takes the edit";
    cell->lineEdit->setText(QString::fromUtf8(typed));
    QTest::keyClick(cell->lineEdit, Qt::Key_Return);
}

// The cast is unchecked, so the cell's editor must be an InfoBaseItem, as in the name column. A
// point cell holds two of them, xItem and yItem, and its caller passes the wanted one to the
// overload above.
void typeInto(KvMeasureItem* cell, const char* typed) { typeInto(static_cast<InfoBaseItem*>(cell->editor), typed); }

// Sets three members and leaves the others at the defaults of ShapeInfo. The CSV test counts on
// this: a value that was not set must come out as an empty field.
ShapeInfo row(int type, const QString& name, const QString& text = QString())
{
    ShapeInfo i;
    i.type = type;
    i.name = name;
    i.text = text;
    return i;
}

// Shared ground for the table tests: a translation map with the captions they compare against, and
// helpers that reach a view's shape manager and put lines on it.
class Table : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        map.insert(QStringLiteral("ids_type"), QStringLiteral("Type"));
        map.insert(QStringLiteral("ids_name"), QStringLiteral("Name"));
        map.insert(QStringLiteral("ids_rect"), QStringLiteral("Rectangle"));
        // The export test with a missing folder looks for the file name in the message, so the
        // text needs its %s placeholder.
        map.insert(QStringLiteral("ids_savefilefail2"), QStringLiteral("Failed to save the file %s."));
    }
    // The map is a member and dies with the fixture, so the global pointer is cleared first and
    // does not outlive it.
    void TearDown() override { g_translationMap = nullptr; }

    // Both steps rely on the view's measure manager being a KvManagedMeasure; the cast does not
    // check it. The view must not be null.
    static KvMeasureManager* manager(KvView* v) { return static_cast<KvManagedMeasure*>(v->measureManager())->manager(); }
    // Both ends share y, so the length in pixels is x1 - x0: from 10 to 110 gives 100. The shape
    // stays in the manager's list after the call, and callers use the returned pointer to change
    // it further without deleting it.
    static KvShape* addLine(KvMeasureManager* m, double x0, double x1, double y)
    {
        KvShape* s = createShape(ShapeArbLine);
        s->setPoint(0, QPointF(x0, y));
        s->setPoint(1, QPointF(x1, y));
        // Shapes inserted with -1 come in the order of the calls, and the tests use that order as
        // their row numbers.
        m->insertShape(s, -1);
        return s;
    }
    TranslationMap map;
};

// Feeds hand-made rows to measurementCsv and reads the text back, with no window involved. Names
// and texts hold what could break a record: commas, quotes, line breaks and leading formula signs.
TEST_F(Table, CsvOfAwkwardNamesReadsBackFieldForField)
{
    ShapeInfo rect = row(ShapeRect, QStringLiteral("R1"));
    // Centre and area are set while start point and perimeter are not, so this one row checks both
    // the number format and the empty columns.
    rect.center = QPointF(10, 20);
    rect.area = 12.5;
    ShapeInfo hidden = row(ShapeRect, QStringLiteral("hidden"));
    hidden.visible = false;
    // The hidden row sits in the middle on purpose of numbering: the header moves the rows down by
    // one and the skipped row moves the later ones back. So list index 1 is record 2, while index
    // 4, the =SUM row, is record 4.
    const QList<ShapeInfo> rows{
        rect,
        row(ShapeRect, QStringLiteral("a,b"), QStringLiteral("say \"hi\"")),
        row(ShapeRect, QStringLiteral("two\nlines"), QStringLiteral("cr\r\nlf")),
        hidden,
        row(ShapeRect, QStringLiteral("=SUM(A1:A9)"), QStringLiteral("+1")),
        row(ShapeRect, QStringLiteral("-2"), QStringLiteral("@cmd")),
        row(ShapeRect, QStringLiteral("plain"), QStringLiteral("mid=dle")),
    };
    const QString csv = measurementCsv(rows);
    const std::vector<QStringList> records = readCsv(csv);
    ASSERT_EQ(records.size(), 7u) << "header and six visible rows";
    EXPECT_EQ(records[0].size(), 13);
    EXPECT_EQ(records[0][0], QStringLiteral("Type"));
    EXPECT_EQ(records[0][1], QStringLiteral("Name"));
    // A comma or quote that was not escaped would split or join fields, so a width of 13 in all
    // the records shows that none leaked out of its field.
    for (const QStringList& r : records)
        EXPECT_EQ(r.size(), 13) << r.join(QLatin1Char('|')).toStdString();

    EXPECT_EQ(records[1][0], QStringLiteral("Rectangle"));
    EXPECT_EQ(records[1][1], QStringLiteral("R1"));
    EXPECT_EQ(records[1][2], QString());
    EXPECT_EQ(records[1][3], QStringLiteral("(10.00,20.00)"));
    EXPECT_EQ(records[1][4], QString()) << "no start point";
    EXPECT_EQ(records[1][8], QStringLiteral("12.50"));
    EXPECT_EQ(records[1][7], QString()) << "no perimeter";
    // Checked on the raw text because readCsv strips the quotes: the point holds a comma itself
    // and must be quoted to stay one field.
    EXPECT_TRUE(csv.contains(QStringLiteral(",\"(10.00,20.00)\",")));

    const struct {
        int record;
        const char* name;
        const char* text;
    } expected[] = {
        {2, "a,b", "say \"hi\""},
        {3, "two\nlines", "cr\r\nlf"},
        // A spreadsheet would run these as formulas: they are kept as text.
        {4, "'=SUM(A1:A9)", "'+1"},
        {5, "'-2", "'@cmd"},
        {6, "plain", "mid=dle"},
    };
    // The sign matters in first place: =, +, - and @ there get an apostrophe in front, while
    // "mid=dle" in record 6 comes back unchanged.
    for (const auto& e : expected) {
        EXPECT_EQ(records[e.record][1], QString::fromUtf8(e.name)) << e.name;
        EXPECT_EQ(records[e.record][2], QString::fromUtf8(e.text)) << e.text;
    }

    // No visible row: the header alone, with its line end.
    EXPECT_EQ(readCsv(measurementCsv({hidden})).size(), 1u);
    EXPECT_TRUE(measurementCsv({}).endsWith(QStringLiteral("\r\n")));
}

// Exports through the window twice, first to a writable path and then into a missing folder, and
// compares the file with the rows the table shows.
TEST_F(Table, ExportWritesTheTableOrReportsAndLeavesTheOldFile)
{
    MainWindow w;
    w.resize(1000, 700);
    w.show();
    KvView* view = openGrayPicture(w, QStringLiteral("table_export.png"));
    ASSERT_NE(view, nullptr);
    KvMeasureManager* m = manager(view);
    addLine(m, 10, 110, 20);
    addLine(m, 10, 60, 40)->name = QStringLiteral("x, \"y\"");
    // The second name was set directly on the shape after its insertion, so the rows are refreshed
    // before the table is read and exported.
    m->refreshMeasurements();
    ASSERT_EQ(w.measureInfo()->rowCount(), 2);

    const QString dir = qEnvironmentVariable("QV_TEST_TMP", QDir::tempPath());
    const QString path = dir + QStringLiteral("/export.csv");
    QFile::remove(path);
    // Stands in for the file dialog, so the export runs without a modal window. The lambda holds
    // path by reference, and path must live as long as the prompt can be called.
    w.setExportPathPrompt([&](const QString&) { return path; });
    w.onExportClicked();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::vector<QStringList> records = readCsv(QString::fromUtf8(f.readAll()));
    f.close();
    ASSERT_EQ(records.size(), 3u);
    // Record 0 is the header, so table row r is record r + 1. Column 1 is the name and column 9
    // the length with two decimals; the fixed values below make sure the table and the file are
    // not wrong in the same way.
    for (int r = 0; r < 2; ++r) {
        const ShapeInfo info = w.measureInfo()->rowInfo(r);
        EXPECT_EQ(records[r + 1][1], info.name);
        EXPECT_EQ(records[r + 1][9], QString::number(info.length, 'f', 2));
    }
    EXPECT_EQ(records[2][1], QStringLiteral("x, \"y\""));
    EXPECT_EQ(records[1][9], QStringLiteral("100.00"));
    // A successful export makes its folder the default work folder. Canonical paths are compared
    // because the temporary folder may be reached through a symbolic link.
    EXPECT_EQ(QDir(w.defaultWorkDir()).canonicalPath(), QDir(dir).canonicalPath());

    // A folder that does not exist: a message, and nothing written anywhere.
    const QString bad = dir + QStringLiteral("/missing/folder/out.csv");
    w.setExportPathPrompt([&](const QString&) { return bad; });
    {
        // Answers the one message box with OK and keeps its text; without an answer the modal box
        // would hold up the test. The block ends the answerer's life right after the check.
        BoxAnswerer answer({MsgOk});
        w.onExportClicked();
        ASSERT_EQ(answer.texts.size(), 1u);
        EXPECT_TRUE(answer.texts[0].contains(QStringLiteral("out.csv"))) << answer.texts[0].toStdString();
    }
    EXPECT_FALSE(QFile::exists(bad));
}

// The export dialog names its file type, a name typed without an extension becomes a ".csv"
// file, and the header says the unit of the numbers below it.
TEST_F(Table, ExportDialogNamesTheTypeCompletesTheNameAndTheFileStatesItsUnit)
{
    MainWindow w;
    w.resize(1000, 700);
    w.show();
    // These captions are what the header puts before its units: "Center" becomes "Center (px)",
    // "Area" takes the squared unit, and "Angle" takes the degree sign whatever the length unit.
    for (const auto& [key, caption] : {std::pair{"ids_sheet2", "Center"}, std::pair{"ids_sheet3", "Diameter"},
                                       std::pair{"ids_sheet4", "Area"}, std::pair{"ids_sheet5", "Length"},
                                       std::pair{"ids_angle", "Angle"}})
        map.insert(QString::fromLatin1(key), QString::fromLatin1(caption));
    KvView* view = openGrayPicture(w, QStringLiteral("table_unit.png"));
    ASSERT_NE(view, nullptr);
    addLine(manager(view), 10, 110, 20);
    manager(view)->refreshMeasurements();

    const QString dir = qEnvironmentVariable("QV_TEST_TMP", QDir::tempPath()) + QStringLiteral("/csvtype");
    // Starts from an empty folder, so a results.csv of an earlier run cannot pass for this one's
    // output.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    w.setDefaultWorkDir(dir);
    QStringList filters;
    QString typeRow;
    QTimer poll;
    poll.setInterval(5);
    // onExportClicked does not return while its dialog is open, so the dialog has to be worked
    // from a timer running in the dialog's own event loop. The timer is started before the call
    // and ticks until a file dialog is the active modal window.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the dialog is touched, so a later tick cannot accept it a second time.
        poll.stop();
        filters = dialog->nameFilters();
        // The combo is a child widget of Qt's own file dialog. If it is not found, typeRow stays
        // empty and the check after the export fails.
        if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            typeRow = combo->currentText();
        dialog->selectFile(dir + QStringLiteral("/results"));
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    poll.start();
    w.onExportClicked();
    EXPECT_EQ(filters, QStringList{csvFileFilter()});
    EXPECT_FALSE(typeRow.trimmed().isEmpty());
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/results")));
    QFile f(dir + QStringLiteral("/results.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::vector<QStringList> records = readCsv(QString::fromUtf8(f.readAll()));
    ASSERT_EQ(records.size(), 2u);
    // Uncalibrated: pixels.
    EXPECT_EQ(records[0][3], QStringLiteral("Center (px)"));
    EXPECT_EQ(records[0][8], QStringLiteral("Area (px\u00b2)"));
    EXPECT_EQ(records[0][9], QStringLiteral("Length (px)"));
    EXPECT_EQ(records[0][10], QStringLiteral("Angle (\u00b0)"));
    EXPECT_EQ(records[1][9], QStringLiteral("100.00"));

    // A calibrated unit names its symbol; without a unit the captions stay bare.
    const std::vector<QStringList> mm = readCsv(measurementCsv({}, lengthUnitSymbol(3)));
    EXPECT_EQ(mm[0][6], QStringLiteral("Diameter (mm)"));
    EXPECT_EQ(mm[0][8], QStringLiteral("Area (mm\u00b2)"));
    EXPECT_EQ(lengthUnitSymbol(2), QStringLiteral("\u00b5m"));
    EXPECT_EQ(readCsv(measurementCsv({}))[0][9], QStringLiteral("Length"));
}

// A picture saved with its shape layer and opened again shows its shapes' names and line widths.
TEST_F(Table, NamesAndLineWidthsComeBackFromTheLayer)
{
    const QString dir = qEnvironmentVariable("QV_TEST_TMP", QDir::tempPath());
    const QString copy = dir + QStringLiteral("/layer_names.png");
    QFile::remove(copy);
    {
        // The first window lives in this block and is gone before the copy is opened, so the names
        // and widths seen later must come from the file.
        MainWindow w;
        w.resize(1000, 700);
        w.show();
        KvView* view = openGrayPicture(w, QStringLiteral("layer_names_src.png"));
        ASSERT_NE(view, nullptr);
        KvMeasureManager* m = manager(view);
        addLine(m, 10, 110, 20)->penWidth = 3;
        addLine(m, 10, 60, 40)->penWidth = 5;
        KvShape* rect = createShape(ShapeRect);
        rect->setPoint(0, QPointF(50, 50));
        rect->setPoint(1, QPointF(90, 80));
        rect->penWidth = 2;
        m->insertShape(rect, -1);
        // An empty command changes no shape but leaves the undo stack off its clean state, as an
        // edit would. The stack owns it from here.
        view->measureManager()->undoStack()->push(new QUndoCommand);
        m->refreshMeasurements();
        ASSERT_EQ(w.measureInfo()->rowCount(), 3);
        // The test gives no names; they are assigned with a count for each kind, so the rectangle
        // in the third row is R1 and not R3.
        EXPECT_EQ(w.measureInfo()->rowInfo(0).name, QStringLiteral("L1"));
        EXPECT_EQ(w.measureInfo()->rowInfo(2).name, QStringLiteral("R1"));
        // saveDialog is static and shared by all views, so the old one is kept and put back. That
        // happens before the ASSERT on the file, which would otherwise leave the function with the
        // replacement still in place.
        KvView::SaveDialogFn keep = KvView::saveDialog;
        KvView::saveDialog = [copy](QWidget*, const QString&, const QString&, QString*) { return copy; };
        // With no path of its own the picture is saved through the save dialog, replaced above,
        // and lands in the copy instead of over its source.
        static_cast<KvImageView*>(view)->path.clear();
        w.setSaveWithLayer(true);
        w.onSaveImage();
        KvView::saveDialog = keep;
        ASSERT_TRUE(QFile::exists(copy));
    }
    MainWindow other;
    other.resize(1000, 700);
    other.show();
    other.onShowImage(QFileInfo(copy));
    ASSERT_NE(other.currentView(), nullptr);
    QApplication::processEvents();
    KvMeasureManager* back = manager(other.currentView());
    ASSERT_EQ(back->shapes().size(), 3);
    back->refreshMeasurements();
    QApplication::processEvents();
    ASSERT_EQ(other.measureInfo()->rowCount(), 3);
    const struct {
        const char* name;
        int width;
    } want[] = {{"L1", 3}, {"L2", 5}, {"R1", 2}};
    for (int r = 0; r < 3; ++r) {
        const ShapeInfo info = other.measureInfo()->rowInfo(r);
        EXPECT_EQ(info.name, QString::fromLatin1(want[r].name)) << r;
        EXPECT_EQ(info.penWidth, want[r].width) << r;
    }
    // Reading the layer and refreshing the rows are not edits, so a picture just opened must not
    // ask to be saved.
    EXPECT_FALSE(other.currentView()->isModified());
}

// One long scenario on four lines, where row i stands for shape i. The steps build on each other,
// so moving or removing one changes the counts and positions that later ones expect.
TEST_F(Table, TableAndCanvasKeepOneSelectionAndEditsReachTheShapes)
{
    MainWindow w;
    w.resize(1000, 700);
    w.show();
    KvView* view = openGrayPicture(w, QStringLiteral("table_select.png"));
    KvMeasureManager* m = manager(view);
    for (int i = 0; i < 4; ++i)
        addLine(m, 10, 100 + 10 * i, 20 + 20 * i);
    ASSERT_EQ(w.measureInfo()->rowCount(), 4);
    // Reads the flags of the shapes themselves, so the canvas side is checked apart from what the
    // table says about its selection.
    auto selectedShapes = [&] {
        QList<int> rows;
        for (int i = 0; i < m->shapes().size(); ++i)
            if (m->shapes()[i]->selected)
                rows << i;
        return rows;
    };

    // A click on a row selects its shape alone; Ctrl adds; Shift selects the range from the anchor.
    heldModifierKeys = 0;
    w.measureInfo()->onCellSingleClicked(1, 3);
    EXPECT_EQ(selectedShapes(), QList<int>({1}));
    EXPECT_EQ(m->current(), m->shapes()[1]);
    heldModifierKeys = 1;
    w.measureInfo()->onCellSingleClicked(3, 3);
    EXPECT_EQ(selectedShapes(), QList<int>({1, 3}));
    EXPECT_EQ(w.measureInfo()->selection(), QList<int>({1, 3}));
    // Reads what the table widget shows, a third place besides the shapes' flags and selection().
    // Sorted because selectedRows promises no order.
    auto shownRows = [&] {
        QList<int> rows;
        for (const QModelIndex& i : w.measureInfo()->table->selectionModel()->selectedRows())
            rows << i.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    EXPECT_EQ(shownRows(), QList<int>({1, 3})) << "the table shows both rows selected";
    heldModifierKeys = 2;
    w.measureInfo()->onCellSingleClicked(2, 3);
    // The anchor is row 1, the last plain click, and not row 3 that Ctrl added. The range
    // therefore runs from 1 to 2, and row 3 drops out.
    EXPECT_EQ(selectedShapes(), QList<int>({1, 2}));
    // The held keys are a global, so they are released here; otherwise later clicks would still
    // extend the selection.
    heldModifierKeys = 0;

    // Escape clears the canvas's selection too, without picking the current shape again.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    w.measureInfo()->keyPressed(&escape, 0);
    EXPECT_TRUE(selectedShapes().isEmpty());
    EXPECT_TRUE(w.measureInfo()->selection().isEmpty());

    // The canvas selects: the table follows.
    m->setCurrentShape(m->shapes()[2]);
    EXPECT_EQ(w.measureInfo()->selection(), QList<int>({2}));
    EXPECT_EQ(shownRows(), QList<int>({2}));
    EXPECT_EQ(w.measureInfo()->table->currentRow(), 2);

    // A name typed in the table renames the shape as one undoable step; the same name again does nothing.
    QSignalSpy posted(w.measureInfo(), &KvMeasureInfo::postTableMsg);
    const int undoBefore = m->undo()->count();
    typeInto(w.measureInfo()->cell(2, KvMeasureInfo::ColName), "edge");
    EXPECT_EQ(m->shapes()[2]->name, QStringLiteral("edge"));
    EXPECT_EQ(m->undo()->count(), undoBefore + 1);
    // Counted after the first rename, so the comparison below sees just the messages caused by
    // typing the same name again.
    const int messages = posted.size();
    typeInto(w.measureInfo()->cell(2, KvMeasureInfo::ColName), "edge");
    EXPECT_EQ(posted.size(), messages);
    QTest::mouseClick(w.measureInfo()->cell(2, KvMeasureInfo::ColVisible)->editor, Qt::LeftButton);
    EXPECT_FALSE(m->shapes()[2]->visible);
    m->undo()->undo();
    EXPECT_TRUE(m->shapes()[2]->visible);
    EXPECT_TRUE(w.measureInfo()->rowInfo(2).visible) << "the undo shows in the table";

    // Coordinates typed in a point cell move the shape's point; text that is no number, a point
    // that would become (0, 0) and a point beyond the picture are handled as nothing, nothing and
    // the picture's edge. Full-width digits are read as digits.
    KvMeasureItem* start = w.measureInfo()->cell(0, KvMeasureInfo::ColStart);
    auto* startCell = static_cast<InfoPointItem*>(start->editor);
    // The entries run in order on one point that starts at (10, 20), each expecting what the one
    // before left: (30, 20), (30, 40), unchanged for "abc", then x held at the full picture width
    // with y still 40.
    const struct {
        int coordinate;
        const char* typed;
        QPointF expected;
    } points[] = {{0, "30", {30, 20}},
                  {1, "\xef\xbc\x94\xef\xbc\x90", {30, 40}},  // full-width 40
                  {0, "abc", {30, 40}},
                  {0, "9999", {m->pictureSize().width(), 40}}};
    for (const auto& p : points) {
        typeInto(p.coordinate == 0 ? startCell->xItem : startCell->yItem, p.typed);
        // The row and the shape are compared separately, since a value could reach one and not the
        // other.
        EXPECT_EQ(w.measureInfo()->rowInfo(0).startPoint, p.expected) << p.typed;
        EXPECT_EQ(m->shapes()[0]->point(0), p.expected) << p.typed;
    }

    // Removing every shape empties the table; a tab change refills it from the new view.
    m->removeAllShapes();
    EXPECT_EQ(w.measureInfo()->rowCount(), 0);
    EXPECT_FALSE(w.measureBar()->exportAction->isEnabled());
    // The removal is one undo step, so a single undo brings back all four shapes and their rows.
    m->undo()->undo();
    EXPECT_EQ(w.measureInfo()->rowCount(), 4);
    KvView* other = openGrayPicture(w, QStringLiteral("table_other.png"));
    ASSERT_NE(other, view);
    EXPECT_EQ(w.measureInfo()->rowCount(), 0);
    addLine(manager(other), 5, 50, 5);
    EXPECT_EQ(w.measureInfo()->rowCount(), 1);
    // Messages of a view that is not current leave the table alone.
    addLine(m, 10, 20, 200);
    EXPECT_EQ(w.measureInfo()->rowCount(), 1);
    w.tabWidget()->setCurrentWidget(view);
    // Five rows: the four restored lines and the one added while the other tab was current. Its
    // row was not shown then, but the switch refills the table from the view's shapes.
    EXPECT_EQ(w.measureInfo()->rowCount(), 5);
}

// Drives the table with real mouse events. The two spies tell single from double clicks, and their
// counts run on through the whole test.
TEST_F(Table, APressSelectsAfterTheDoubleClickTimeAndASecondClickEditsTheCell)
{
    MainWindow w;
    w.resize(1000, 700);
    w.show();
    KvView* view = openGrayPicture(w, QStringLiteral("table_clicks.png"));
    w.onInfoBtnClicked();  // the measurement dock opens
    ASSERT_TRUE(w.measureInfo()->isVisible());
    KvMeasureManager* m = manager(view);
    addLine(m, 10, 110, 20);
    addLine(m, 10, 110, 60);
    InfoTable* t = w.measureInfo()->table;
    QSignalSpy single(t, &InfoTable::tableCellSingleClicked);
    QSignalSpy twice(t, &InfoTable::tableCellDoubleClicked);
    heldModifierKeys = 0;
    // The centre of the cell in viewport coordinates. The events are sent to the viewport, which
    // is the widget that receives the mouse in an item view.
    const QPoint name = t->visualRect(t->model()->index(1, KvMeasureInfo::ColName)).center();
    QTest::mousePress(t->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    QTest::mouseRelease(t->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    // No event loop has run since the press, so a click reported already would have come straight
    // from the handler instead of after the delay.
    EXPECT_TRUE(single.isEmpty()) << "nothing before the double-click time";
    EXPECT_TRUE(QTest::qWaitFor([&] { return single.size() == 1; }, 1000));
    EXPECT_EQ(t->currentRow(), 1);
    EXPECT_EQ(m->current(), m->shapes()[1]);
    // The editor a cell opens is the line edit of its text cell.
    auto editing = [t] {
        // Looks through the cells for a line edit that is both visible and writable. isVisible
        // also needs the parents shown, which is why the dock is opened first.
        for (auto* cell : t->viewport()->findChildren<InfoBaseItem*>())
            if (cell->lineEdit->isVisible() && !cell->lineEdit->isReadOnly())
                return true;
        return false;
    };
    EXPECT_FALSE(editing());

    // A second click on the current row edits the clicked cell.
    QTest::mousePress(t->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    EXPECT_TRUE(QTest::qWaitFor([&] { return single.size() == 2; }, 1000));
    EXPECT_TRUE(editing());
    // The wait for the first click had passed before this press, so the two presses count as two
    // single clicks and not as a double one.
    EXPECT_TRUE(twice.isEmpty());

    // A double click is reported alone (its dialog is cancelled here).
    QTimer::singleShot(0, [] {
        // Runs from the event loop of the dialog that the double click opens; rejecting it lets
        // the call that opened it return.
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    const QPoint other = t->visualRect(t->model()->index(0, KvMeasureInfo::ColType)).center();
    // As the system delivers it: press, release, then the double click.
    QTest::mousePress(t->viewport(), Qt::LeftButton, Qt::NoModifier, other);
    QTest::mouseRelease(t->viewport(), Qt::LeftButton, Qt::NoModifier, other);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, other);
    QTest::qWait(300);
    EXPECT_EQ(twice.size(), 1);
    // The total is still 2 from the earlier presses, so the first press of the double click added
    // none.
    EXPECT_EQ(single.size(), 2) << "no single click from a double click";
    EXPECT_EQ(t->currentRow(), 0);
}

// Works the editors placed in a row's cells directly. Edits go from editor to shape, undo goes
// back from shape to editor, and the lock switches the other editors off and on.
TEST_F(Table, PenAndLabelEditorsInTheRowsChangeTheirShapeAndFollowTheLock)
{
    MainWindow w;
    w.resize(1000, 700);
    w.show();
    KvView* view = openGrayPicture(w, QStringLiteral("table_editors.png"));
    KvMeasureManager* m = manager(view);
    KvShape* shape = addLine(m, 10, 110, 20);
    ASSERT_EQ(w.measureInfo()->rowCount(), 1);
    auto* colour = qobject_cast<PenColorItem*>(w.measureInfo()->cell(0, KvMeasureInfo::ColColor)->editor);
    auto* width = qobject_cast<PenWidthItem*>(w.measureInfo()->cell(0, KvMeasureInfo::ColPenWidth)->editor);
    auto* style = qobject_cast<PenStyleItem*>(w.measureInfo()->cell(0, KvMeasureInfo::ColStyle)->editor);
    auto* label = qobject_cast<LabelItem*>(w.measureInfo()->cell(0, KvMeasureInfo::ColLabel)->editor);
    // A cell with another kind of editor gives null from qobject_cast, so the four are checked
    // together before use.
    ASSERT_TRUE(colour && width && style && label);
    EXPECT_EQ(colour->color().rgb(), shape->color.rgb()) << "the editors show the shape";

    const int undoBefore = m->undo()->count();
    colour->setCurrentIndex(15);  // blue
    EXPECT_EQ(shape->color, QColor(QStringLiteral("blue")));
    width->setValue(6);
    EXPECT_EQ(shape->penWidth, 6);
    style->setCurrentIndex(2);
    EXPECT_EQ(shape->penStyle, 2);
    EXPECT_EQ(m->undo()->count(), undoBefore + 3) << "one undoable step per edit";
    m->undo()->undo();
    // The undo takes back the last of the three edits, the style, so the style editor is the one
    // to compare with the shape.
    EXPECT_EQ(style->currentIndex(), shape->penStyle) << "the undo shows in the editor";

    // A locked row keeps its editors still; the lock itself stays usable.
    auto* lock = qobject_cast<LockItem*>(w.measureInfo()->cell(0, KvMeasureInfo::ColLock)->editor);
    ASSERT_NE(lock, nullptr);
    QTest::mouseClick(lock, Qt::LeftButton);
    EXPECT_TRUE(shape->locked);
    // The list type is spelled out because the editors have different classes and a bare list
    // could not settle on one.
    for (QWidget* e : std::initializer_list<QWidget*>{colour, width, style, label,
                                                      w.measureInfo()->cell(0, KvMeasureInfo::ColVisible)->editor})
        EXPECT_FALSE(e->isEnabled());
    EXPECT_TRUE(lock->isEnabled());
    EXPECT_TRUE(lock->state);
    auto* name = static_cast<InfoBaseItem*>(w.measureInfo()->cell(0, KvMeasureInfo::ColName)->editor);
    // typeInto cannot serve here, as it asserts that the edit opens; on a locked row the same
    // request must leave the line edit hidden.
    name->setEditing(true);
    EXPECT_TRUE(name->lineEdit->isHidden()) << "a locked row's text takes no edit";
    // This second click works because the lock's own editor stayed enabled; it is the way back to
    // an editable row.
    QTest::mouseClick(lock, Qt::LeftButton);
    EXPECT_FALSE(shape->locked);
    EXPECT_TRUE(colour->isEnabled());
}

}  // namespace

}  // namespace test_measure_table
