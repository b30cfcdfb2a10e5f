// Magnification calibration: the resolution arithmetic and its refusals, the calibration dialog
// (OK only for a usable resolution, duplicate names refused, a moved line asks for the length
// again, cancel), the resolution chooser, the translated-text filler, and a whole calibration in
// the main window followed by a measurement in micrometres, and the scale-bar dialog.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "app/measure/kvcalibrationdlg.h"
#include "app/measure/kvmanagedmeasure.h"
#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvmeasureinfo.h"
#include "app/measure/kvscalebardlg.h"
#include "app/measure/kvmeasuremanager.h"
#include "app/measure/kvshapes.h"
#include "app/common/appglobals.h"
#include "app/views/kvtabwidget.h"
#include "app/shell/mainwindow.h"
#include "app/common/translation.h"
#include "app/common/utils.h"
#include "app/views/kvview.h"
#include "app/views/kvwidget.h"
#include "tests/app/qt_test_support.h"
#include "tests/app/window_test_support.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_measure_calibration {

namespace {

// The tests climb from the plain arithmetic and text filling, through each dialog on its own, to a
// whole calibration in the main window. The dialogs are driven by setting their fields and calling
// their slots, and message boxes are met by a BoxAnswerer that is put in place before the step
// that raises them. SetUp prepares the window environment and adds the texts that calibration
// shows.
class Calibrate : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        // The marks in these patterns are replaced at run time; the duplicate-name test expects
        // this one with 10X in place of %s.
        map.insert(QStringLiteral("ids_calibratedlgmagnificationexists"),
                   QStringLiteral("The magnification \"%s\" already exists."));
        map.insert(QStringLiteral("ids_videozoomfloat"), QStringLiteral("Zoom %.1f%%?"));
        map.insert(QStringLiteral("ids_abbrum"), QStringLiteral("um"));
    }
    // The global pointer must not outlive the map, which is destroyed together with the fixture.
    void TearDown() override { g_translationMap = nullptr; }
    TranslationMap map;
};

TEST_F(Calibrate, ResolutionArithmeticAndItsRefusals)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The resolution is in pixels per metre, the pixels divided by the length in metres: 250 px
    // over 50 um is 250 / 0.00005 = 5000000, and 254 px over an inch is 254 / 0.0254 = 10000. A
    // usable one is finite and above zero.
    const struct {
        double pixels, actual;
        int unit;
        double expected;  // NaN: compare only usability
        bool usable;
    } cases[] = {
        {250, 50, 2, 5000000.0, true},   // 250 px over 50 um
        {254, 1, 6, 10000.0, true},      // 254 px over one inch
        {100, 50, 2, 2000000.0, true},   // 0.5 um per pixel
        {250, 50, 3, 5000.0, true},      // the same texts in mm: a thousandth
        {250, 50, 1, 5e9, true},         // nm
        {3, 1, 5, 3.0, true},            // m
        {100, 0, 2, inf, false},         // zero length
        {100, -5, 2, -2e7, false},       // negative length
        {0, 50, 2, 0.0, false},          // no line: not a calibration
        {100, std::nan(""), 2, std::nan(""), false},
    };
    for (const auto& c : cases) {
        // The calculation itself refuses nothing: a zero length simply yields infinity and a
        // negative one a negative result. Callers have to ask isUsableResolution before they use
        // the value.
        const double r = calibrationResolution(c.pixels, c.actual, c.unit);
        // NaN is unequal even to itself, so comparing it would fail on a correct result.
        if (!std::isnan(c.expected)) {
            EXPECT_DOUBLE_EQ(r, c.expected) << c.pixels << " / " << c.actual << " unit " << c.unit;
        }
        EXPECT_EQ(isUsableResolution(r), c.usable) << c.pixels << " / " << c.actual << " unit " << c.unit;
    }
    EXPECT_FALSE(isUsableResolution(-inf));
}

TEST_F(Calibrate, TranslatedPatternsTakeValuesWithoutPrintf)
{
    // Marks take the values from left to right, and numbers arrive already formatted as text. A
    // doubled percent sign becomes a single one, so "%.1f%%" with "50.0" reads "50.0%". The
    // backslash sequences in the second row are literal characters and pass through unchanged.
    const struct {
        const char* pattern;
        QStringList values;
        const char* expected;
    } cases[] = {
        {"The magnification \"%s\" exists.", {"10X"}, "The magnification \"10X\" exists."},
        {"%dx%d, max %dx%d\\r\\n", {"640", "480", "1280", "960"}, "640x480, max 1280x960\\r\\n"},
        {"Zoom %.1f%%?", {"50.0"}, "Zoom 50.0%?"},
        {"%s and %s", {"one"}, "one and %s"},       // surplus marks stay
        {"no marks", {"dropped"}, "no marks"},      // surplus values are dropped
        {"%n%s", {"x"}, "%nx"},                      // not a mark of ours: kept as text
        {"%s", {"%s%d"}, "%s%d"},                    // a value is never read as a pattern
    };
    for (const auto& c : cases)
        EXPECT_EQ(fillMarks(QString::fromUtf8(c.pattern), c.values), QString::fromUtf8(c.expected)) << c.pattern;
}

TEST_F(Calibrate, DialogOffersOkOnlyForAUsableResolutionAndRefusesADuplicateName)
{
    // Allocated on the heap because the dialog deletes itself on closing; the guarded pointer
    // below turns null when that has happened.
    auto* dlg = new KvCalibrationDlg({Calibration{QStringLiteral("10X"), 1e6, 2}}, false);
    QPointer<KvCalibrationDlg> alive(dlg);
    QSignalSpy done(dlg, &KvCalibrationDlg::calibrationComplete);
    dlg->show();
    // Stands in for the drawn line reporting its length in pixels, without which no resolution can
    // be worked out.
    dlg->onLengthChanged(250.0);
    EXPECT_EQ(dlg->pixelEdit->text(), QStringLiteral("250.00"));
    // This box has no pixel entry, so its index is one below the unit code: index 1 is code 2, the
    // unit the finished calibration carries below.
    dlg->unitCombo->setCurrentIndex(1);  // um
    // The name is already taken, yet OK will become available further down: the button follows the
    // resolution alone, and the name is checked on the click.
    dlg->magnifyCombo->setEditText(QStringLiteral("10X"));
    // Besides plain non-numbers the list has texts that can be read as infinity or NaN, and 1e400,
    // which overflows a double; none may enable OK.
    for (const char* bad : {"0", "-5", "inf", "nan", "abc", "1e400"}) {
        dlg->actualEdit->setText(QString::fromLatin1(bad));
        EXPECT_FALSE(dlg->okButton->isEnabled()) << bad;
    }
    dlg->actualEdit->setText(QStringLiteral("50"));
    EXPECT_EQ(dlg->resolutionEdit->text(), QStringLiteral("5000000.00"));
    EXPECT_TRUE(dlg->okButton->isEnabled());
    dlg->unitCombo->setCurrentIndex(2);  // mm: a thousandth
    EXPECT_EQ(dlg->resolutionEdit->text(), QStringLiteral("5000.00"));
    dlg->unitCombo->setCurrentIndex(1);

    // A moved line: the typed length belongs to the old one.
    dlg->onLengthChanged(260.0);
    EXPECT_TRUE(dlg->resolutionEdit->text().isEmpty());
    EXPECT_FALSE(dlg->okButton->isEnabled());
    EXPECT_EQ(dlg->actualEdit->text(), QStringLiteral("50")) << "the field keeps what was typed";
    // Returning to the old length does not bring the resolution back; the length has to be entered
    // again.
    dlg->onLengthChanged(250.0);
    // Setting a line edit to the text it already holds emits no change, so a different value goes
    // in first to make the return to 50 count as typing.
    dlg->actualEdit->setText(QStringLiteral("5"));
    dlg->actualEdit->setText(QStringLiteral("50"));
    ASSERT_TRUE(dlg->okButton->isEnabled());

    {
        // The message box blocks inside the click until it is answered, so the answer must be
        // waiting beforehand.
        BoxAnswerer answer({MsgOk});
        QTest::mouseClick(dlg->okButton, Qt::LeftButton);
        ASSERT_EQ(answer.texts.size(), 1u);
        EXPECT_EQ(answer.texts[0], QStringLiteral("The magnification \"10X\" already exists."));
    }
    EXPECT_TRUE(dlg->isVisible()) << "a duplicate keeps the dialog open";
    EXPECT_TRUE(done.isEmpty());
    dlg->magnifyCombo->setEditText(QStringLiteral("10x"));  // names compare case-sensitively
    QTest::mouseClick(dlg->okButton, Qt::LeftButton);
    ASSERT_EQ(done.size(), 1);
    const Calibration c = done[0][0].value<Calibration>();
    EXPECT_EQ(c.name, QStringLiteral("10x"));
    EXPECT_DOUBLE_EQ(c.resolution, 5e6);
    EXPECT_EQ(c.unit, 2);
    // The deletion is deferred to the event loop, which does not run here, so it is delivered by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()) << "the dialog deletes itself when it closes";

    // Cancel: a calibration without a name.
    auto* other = new KvCalibrationDlg({}, true, nullptr);
    QSignalSpy cancelled(other, &KvCalibrationDlg::calibrationComplete);
    QSignalSpy applied(other, &KvCalibrationDlg::calibrationApply);
    other->show();
    other->onApply();
    EXPECT_TRUE(applied.isEmpty()) << "nothing to apply before a resolution exists";
    other->reject();
    ASSERT_EQ(cancelled.size(), 1);
    EXPECT_TRUE(cancelled[0][0].value<Calibration>().name.isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Calibrate, ChooserOffersStoredAndTypedResolutions)
{
    const QList<Calibration> stored{{QStringLiteral("4X"), 1000.0, 3}, {QStringLiteral("10X"), 2500.0, 3}};
    KvReadCalibDlg dlg(stored, 700.0);
    EXPECT_EQ(dlg.resolutionEdit->text(), QStringLiteral("700.00"));
    // Entry 0 is the typed resolution and the stored ones follow, so index 2 is 10X with 2500. The
    // field is locked while a stored entry is chosen.
    dlg.magnifyCombo->setCurrentIndex(2);
    EXPECT_FALSE(dlg.resolutionEdit->isEnabled());
    EXPECT_DOUBLE_EQ(dlg.chosenResolution(), 2500.0);
    dlg.magnifyCombo->setCurrentIndex(0);
    EXPECT_TRUE(dlg.resolutionEdit->isEnabled());
    EXPECT_EQ(dlg.resolutionEdit->text(), QStringLiteral("2500.00")) << "the typed entry starts from the one shown";

    // A refusal shows one message and leaves the result at 0, so the dialog is not accepted. The
    // answerer is made anew for each text, which restarts its count.
    for (const char* bad : {"-1", "abc", "inf", "nan"}) {
        dlg.resolutionEdit->setText(QString::fromLatin1(bad));
        BoxAnswerer answer({MsgOk});
        dlg.onAccept();
        EXPECT_EQ(answer.answered, 1u) << bad << ": refused with a message";
        EXPECT_EQ(dlg.result(), 0) << bad;
    }
    // Zero passes here although isUsableResolution rejects it: in the chooser it is a valid way to
    // say that a picture has no scale.
    dlg.resolutionEdit->setText(QStringLiteral("0"));  // not calibrated: accepted
    dlg.onAccept();
    EXPECT_EQ(dlg.result(), int(QDialog::Accepted));
    EXPECT_DOUBLE_EQ(dlg.chosenResolution(), 0.0);
}

TEST_F(Calibrate, LineOfAHundredPixelsAsFiftyMicrometresThenALineReadsInMicrometres)
{
    MainWindow w;
    w.resize(1200, 800);
    w.show();
    KvView* view = openGrayPicture(w, QStringLiteral("calib.png"));
    ASSERT_NE(view, nullptr);
    // The view hands out a wrapper; the test needs the manager inside it to move the calibration
    // line and insert shapes directly.
    KvMeasureManager* m = static_cast<KvManagedMeasure*>(view->measureManager())->manager();

    {
        BoxAnswerer answer({MsgYes, MsgYes});  // a zoom other than 100 % is accepted
        w.onCalibrationClicked();
    }
    ASSERT_NE(w.calibrationDlg(), nullptr);
    // The calibration line exists only while calibrating, so a null pointer after OK shows that
    // the mode has ended.
    ASSERT_NE(m->calibration(), nullptr);
    EXPECT_FALSE(w.measureBar()->calibrationAction->isEnabled()) << "no drawing while calibrating";
    // Both points have the same y, so the line is exactly 200 - 100 = 100 pixels long.
    m->calibration()->setPoint(0, QPointF(100, 150));
    m->calibration()->setPoint(1, QPointF(200, 150));
    view->measureManager()->refreshMeasurements();
    // repaint() paints before it returns, whereas update() would wait for the event loop and the
    // dialog would not have the length yet.
    static_cast<KvImageView*>(view)->canvas()->repaint();  // the manager reports the line as it paints it
    KvCalibrationDlg* dlg = w.calibrationDlg();
    EXPECT_EQ(dlg->pixelEdit->text(), QStringLiteral("100.00"));
    dlg->unitCombo->setCurrentIndex(1);
    dlg->magnifyCombo->setEditText(QStringLiteral("20X"));
    dlg->actualEdit->setText(QStringLiteral("50"));

    // The dialog works on its view even when another tab is current when it closes.
    KvView* second = w.newImageView(1);
    w.addView(second, QStringLiteral("other"), 10, 10, 0.0, true);
    ASSERT_EQ(w.currentView(), second);
    QTest::mouseClick(dlg->okButton, Qt::LeftButton);
    EXPECT_EQ(m->calibration(), nullptr) << "calibration mode ended on the calibrated view";
    EXPECT_TRUE(w.measureBar()->calibrationAction->isEnabled());
    ASSERT_EQ(w.calibrations().size(), 1);
    EXPECT_EQ(w.calibrations()[0].name, QStringLiteral("20X"));
    EXPECT_DOUBLE_EQ(w.calibrations()[0].resolution, 2e6);  // 0.5 um per pixel
    // Index 0 is "NA", so the first stored calibration is selected as 1; unit code 2 is the
    // micrometre.
    EXPECT_EQ(w.measureBar()->currentMagnification(), 1);
    EXPECT_EQ(w.measureBar()->currentUnit(), 2);
    EXPECT_DOUBLE_EQ(view->measureManager()->resolution(), 2e6) << "the calibrated picture takes its scale";
    EXPECT_DOUBLE_EQ(second->measureManager()->resolution(), 0.0);

    w.tabWidget()->setCurrentWidget(view);
    ASSERT_EQ(w.currentView(), view);
    KvShape* line = createShape(ShapeArbLine);
    line->setPoint(0, QPointF(50, 60));
    line->setPoint(1, QPointF(250, 60));
    m->insertShape(line, -1);
    ASSERT_EQ(w.measureInfo()->rowCount(), 1);
    // 200 pixels / 2000000 per metre = 0.0001 m, which is 100 um.
    EXPECT_NEAR(w.measureInfo()->rowInfo(0).length, 100.0, 1e-9) << "200 pixels at 0.5 um";
}

TEST_F(Calibrate, ScaleBarDialogTakesAPositiveFiniteLengthAndItsUnit)
{
    // Without a calibration there is no unit box, and the unit passed in, 3, is ignored in favour
    // of 0.
    KvScaleBarDlg plain(false, 3);
    EXPECT_EQ(plain.unitCombo, nullptr);
    EXPECT_EQ(plain.unit(), 0) << "without a calibration the length is in pixels";

    KvScaleBarDlg dlg(true, 2);
    ASSERT_NE(dlg.unitCombo, nullptr);
    EXPECT_EQ(dlg.unit(), 2);
    // The length column is compared only for accepted rows. Full-width digits, as an East Asian
    // input method may produce, must read like plain ones.
    const struct {
        const char* text;
        bool accepted;
        float length;
    } cases[] = {
        {"12.5", true, 12.5f},
        {"\xEF\xBC\x91\xEF\xBC\x92.5", true, 12.5f},  // full-width digits
        {"0", false, 0.0f},
        {"-5", false, -5.0f},
        {"", false, 0.0f},
        {"abc", false, 0.0f},
        {"1e400", false, 0.0f},  // beyond every float: refused, not an endless bar
        {"inf", false, 0.0f},
    };
    for (const auto& c : cases) {
        // The dialog is reused for all rows, so an earlier acceptance has to be erased or a later
        // refusal would look accepted.
        dlg.setResult(0);
        dlg.lengthEdit->setText(QString::fromUtf8(c.text));
        BoxAnswerer answer({MsgOk});
        dlg.onAccept();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.text;
        EXPECT_EQ(answer.answered, c.accepted ? 0u : 1u) << c.text << ": a refusal says so";
        if (c.accepted) {
            EXPECT_FLOAT_EQ(dlg.length(), c.length) << c.text;
        }
    }
    // Here index 0 is unit code 0, the pixel, unlike the calibration dialog's box, where index and
    // code are one apart.
    dlg.unitCombo->setCurrentIndex(0);
    EXPECT_EQ(dlg.unit(), 0);
}

}  // namespace

}  // namespace test_measure_calibration
