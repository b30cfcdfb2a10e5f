// The exposure-time entry (time texts, the fields a range needs, range checks without 32-bit
// wrap-around, the unit of milliseconds) and the countdown dialog.
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/shell/kvautocapturedlg.h"
#include "app/shell/kvdialogs.h"
#include "app/camera/kvtimedialogs.h"
#include "app/shell/saverules.h"
#include "tests/app/window_test_support.h"

namespace {

// Tests the exposure-time entry, the countdown and the file names that the save previews show. The
// entry dialogs are never shown: a test fills their boxes, calls acceptTime and reads the result,
// with BoxAnswerer closing the out-of-range message. The countdown is driven by calling tick by
// hand, so nothing waits for the clock. The last test opens the window's own dialogs over a folder
// with prepared files, where the order of the steps matters because each save or new file changes
// the next free name.
class TimeDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        // The entry test compares the whole message, so the text is set here, with two places that
        // take the shortest and the longest time.
        map.insert(QStringLiteral("ids_exptimeoutofrange"),
                   QStringLiteral("The exposure time is out of range. It must be between %s and %s."));
    }
    void TearDown() override { g_translationMap = nullptr; }
    TranslationMap map;
};

TEST_F(TimeDialogs, TimeTexts)
{
    KvExpTimeEditDialog us(0, 0, 10, false);
    KvExpTimeEditDialog ms(0, 0, 10, true);
    // The first two dialogs differ only in the unit of their times, microseconds or milliseconds.
    // 1234567 us is 1 s and 234.567 ms, shown as 01s234.57ms, while whole milliseconds get no
    // decimals. Once a larger unit appears, the smaller ones follow even when zero, as in
    // 01h00m00s00ms.
    const struct {
        const KvExpTimeEditDialog* dialog;
        int time;
        const char* text;
    } cases[] = {{&us, 1234567, "01s234.57ms"}, {&us, 500, "0.50ms"},         {&us, 0, "00ms"},
                 {&us, 100, "0.10ms"},          {&us, 5000000, "05s00ms"},     {&us, 61000000, "01m01s00ms"},
                 {&ms, 3600000, "01h00m00s00ms"}, {&ms, 1500, "01s500ms"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.dialog->formatTime(c.time), QString::fromLatin1(c.text)) << c.time;
}

TEST_F(TimeDialogs, EntryShowsTheFieldsItsRangeNeedsAndRefusesTimesOutsideIt)
{
    // The arguments are the start value, the shortest and longest time, and whether the unit is
    // milliseconds. The longest time here is 5 s, so seconds and milliseconds are enough.
    KvExpTimeEditDialog d(1000, 100, 5000000, false);
    EXPECT_EQ(d.minText + QLatin1Char(',') + d.maxText, QStringLiteral("0.10ms,05s00ms"));
    // isVisibleTo works for a dialog that is not on screen, where isVisible would be false for
    // every box.
    EXPECT_TRUE(d.secondsBox->isVisibleTo(&d));
    EXPECT_TRUE(d.millisecondsBox->isVisibleTo(&d));
    EXPECT_FALSE(d.minutesBox->isVisibleTo(&d));
    EXPECT_FALSE(d.hoursBox->isVisibleTo(&d));
    // 6 s is 6000000 us, above the limit of 5000000, so accepting must show the message and leave
    // the result at 0.
    d.secondsBox->setValue(6);
    d.millisecondsBox->setValue(0);
    {
        BoxAnswerer answer({MsgOk});
        d.acceptTime();
        ASSERT_EQ(answer.texts.size(), 1u);
        EXPECT_EQ(answer.texts[0], QStringLiteral("The exposure time is out of range. It must be between 0.10ms and 05s00ms."));
    }
    EXPECT_EQ(d.result(), 0);
    d.secondsBox->setValue(2);
    d.millisecondsBox->setValue(500);
    d.acceptTime();
    EXPECT_EQ(d.result(), int(QDialog::Accepted));
    // 2 s and 500 ms make 2 * 1000000 + 500 * 1000 = 2500000 us.
    EXPECT_EQ(d.value, 2500000);

    // The range ends below one second, so milliseconds stand alone and keep their fraction: 250500
    // us is 250.5 ms. With a seconds box, as in the next dialog, the same half millisecond is
    // lost.
    KvExpTimeEditDialog small(250500, 10, 500000, false);
    EXPECT_TRUE(small.millisecondsBox->isVisibleTo(&small));
    EXPECT_FALSE(small.secondsBox->isVisibleTo(&small));
    EXPECT_DOUBLE_EQ(small.millisecondsBox->value(), 250.5);

    KvExpTimeEditDialog rest(1250500, 10, 5000000, false);
    EXPECT_EQ(rest.secondsBox->value(), 1);
    EXPECT_DOUBLE_EQ(rest.millisecondsBox->value(), 250.0) << "the microsecond rest is dropped";

    // In milliseconds 1500 is 1 s and 500 ms, and the limit of 3600000 is one hour, so the hours
    // box is needed. Accepting it unchanged must give 1500 back, not a value in microseconds.
    KvExpTimeEditDialog inMs(1500, 1, 3600000, true);
    EXPECT_EQ(inMs.secondsBox->value(), 1);
    EXPECT_DOUBLE_EQ(inMs.millisecondsBox->value(), 500.0);
    EXPECT_TRUE(inMs.hoursBox->isVisibleTo(&inMs));
    inMs.acceptTime();
    EXPECT_EQ(inMs.value, 1500);

    // 1 h 20 min is 4.8e9 us: beyond 32 bits, and refused, not wrapped into the range.
    KvExpTimeEditDialog hours(1000, 1, 1000000000, false);
    // Cut to 32 bits, 4800000000 would become 505032704, which lies inside the range of 1 to
    // 1000000000 and would be accepted. The sum therefore has to be checked before it is narrowed.
    hours.hoursBox->setValue(1);
    hours.minutesBox->setValue(20);
    hours.secondsBox->setValue(0);
    hours.millisecondsBox->setValue(0);
    BoxAnswerer answer({MsgOk});
    hours.acceptTime();
    EXPECT_EQ(answer.answered, 1u);
    // A refused time leaves the start value in place.
    EXPECT_EQ(hours.value, 1000);
}

TEST_F(TimeDialogs, CountdownShowsEachSecondAndClosesAtZero)
{
    KvTimerDialog d;
    d.startCountdown(3);
    EXPECT_EQ(d.countLabel->text(), QStringLiteral("3"));
    EXPECT_EQ(d.timer->interval(), 1000);
    QStringList shown;
    for (int i = 0; i < 3; ++i) {
        d.tick();
        shown << d.countLabel->text();
    }
    EXPECT_EQ(shown, QStringList({"2", "1", "0"}));
    // Reaching zero both stops the timer and accepts the dialog.
    EXPECT_FALSE(d.timer->isActive());
    EXPECT_EQ(d.result(), int(QDialog::Accepted));

    KvTimerDialog none;
    // Starting at 0, the first tick already shows -1 and must still close the dialog, so the end
    // test has to cover values below zero as well.
    none.startCountdown(0);
    none.tick();
    EXPECT_EQ(none.countLabel->text(), QStringLiteral("-1"));
    EXPECT_EQ(none.result(), int(QDialog::Accepted));
}

}  // namespace

// The time-lapse names its frames by its own rules: its prefix does not become the quick save's.
// The previews of the settings and the time-lapse dialog show the name the next save takes,
// never one that exists already.
TEST_F(TimeDialogs, TimeLapseRulesStayItsOwnAndPreviewsShowFreeNames)
{
    const QString base = qEnvironmentVariable("QV_TEST_TMP", QDir::tempPath()) + QStringLiteral("/rules_tl");
    // Files left from an earlier run would take names and shift the expected numbers.
    QDir(base).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(base));
    MainWindow w;
    {
        SaveRules rules = w.saveRules();
        rules.image.path = base;
        rules.image.prefix = QString();
        rules.image.subPath = 0;
        rules.image.rule = 4;  // numbered
        rules.image.type = 0;
        w.setSaveRules(rules);
    }

    // Five time-lapse frames of prefix tl_ are on disk (no camera: the dialog's rules are taken).
    for (int i = 1; i <= 5; ++i)
        QFile(base + QStringLiteral("/tl_%1.jpg").arg(i, 4, 10, QLatin1Char('0'))).open(QIODevice::WriteOnly);
    QString lapsePreview;
    answeringDialogs([&] { w.onAutoCap(); },
                     [&](QDialog* dlg) {
                         // Other dialogs that open on the way are rejected, so the flow goes on
                         // without them.
                         if (dlg != w.autoCaptureDlg())
                             return dlg->reject();
                         w.autoCaptureDlg()->savePanel()->prefixEdit->setText(QStringLiteral("tl_"));
                         lapsePreview = w.autoCaptureDlg()->savePanel()->previewText();
                         dlg->accept();
                     });
    EXPECT_FALSE(QFile::exists(lapsePreview)) << lapsePreview.toStdString();
    // tl_0001.jpg exists, so the preview adds (1) to the same number instead of moving on to
    // tl_0006.
    EXPECT_EQ(lapsePreview, base + QStringLiteral("/tl_0001(1).jpg"));
    EXPECT_EQ(w.saveRules().image.prefix, QString());

    // The quick save keeps its own prefix; the time-lapse dialog opens again with tl_.
    const QString quick = w.savePath(0);
    EXPECT_EQ(quick, base + QStringLiteral("/0001.jpg"));
    // savePath returns a name, and the file is made here as a real save would do.
    QFile(quick).open(QIODevice::WriteOnly);
    QString reopened;
    answeringDialogs([&] { w.onAutoCap(); },
                     [&](QDialog* dlg) {
                         reopened = w.autoCaptureDlg()->savePanel()->prefixEdit->text();
                         dlg->reject();
                     });
    EXPECT_EQ(reopened, QStringLiteral("tl_"));

    // The settings preview follows the quick-save counter: the next quick save's name.
    QString settingsPreview;
    answeringDialogs([&] { w.onSetting(); },
                     [&](QDialog* dlg) {
                         if (dlg == w.setDlg())
                             settingsPreview = w.setDlg()->savePage->previewText();
                         dlg->reject();
                     });
    // 0002 rather than 0001(1) shows that the counter moved on with the quick save.
    EXPECT_EQ(settingsPreview, base + QStringLiteral("/0002.jpg"));
    // The real save path matches the preview, so showing it did not use up the number.
    EXPECT_EQ(w.savePath(0), settingsPreview);
    // A name taken already is never the preview.
    QFile(base + QStringLiteral("/0003.jpg")).open(QIODevice::WriteOnly);
    w.setDlg()->setRules(w.saveRules());
    // With the counter at 2 the next number is 3, and as 0003.jpg was just created, the preview
    // becomes 0003(1).jpg.
    w.setDlg()->savePage->setCounter(2);
    EXPECT_EQ(w.setDlg()->savePage->previewText(), base + QStringLiteral("/0003(1).jpg"));
}
