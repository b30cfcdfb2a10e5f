// The exposure-time entry (time texts, the fields a range needs, range checks without 32-bit
// wrap-around, the unit of milliseconds) and the countdown dialog.
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/shell/kvtimedialogs.h"
#include "tests/app/window_test_support.h"

namespace {

class TimeDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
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
    KvExpTimeEditDialog d(1000, 100, 5000000, false);
    EXPECT_EQ(d.minText + QLatin1Char(',') + d.maxText, QStringLiteral("0.10ms,05s00ms"));
    EXPECT_TRUE(d.secondsBox->isVisibleTo(&d));
    EXPECT_TRUE(d.millisecondsBox->isVisibleTo(&d));
    EXPECT_FALSE(d.minutesBox->isVisibleTo(&d));
    EXPECT_FALSE(d.hoursBox->isVisibleTo(&d));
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
    EXPECT_EQ(d.value, 2500000);

    KvExpTimeEditDialog small(250500, 10, 500000, false);
    EXPECT_TRUE(small.millisecondsBox->isVisibleTo(&small));
    EXPECT_FALSE(small.secondsBox->isVisibleTo(&small));
    EXPECT_DOUBLE_EQ(small.millisecondsBox->value(), 250.5);

    KvExpTimeEditDialog rest(1250500, 10, 5000000, false);
    EXPECT_EQ(rest.secondsBox->value(), 1);
    EXPECT_DOUBLE_EQ(rest.millisecondsBox->value(), 250.0) << "the microsecond rest is dropped";

    KvExpTimeEditDialog inMs(1500, 1, 3600000, true);
    EXPECT_EQ(inMs.secondsBox->value(), 1);
    EXPECT_DOUBLE_EQ(inMs.millisecondsBox->value(), 500.0);
    EXPECT_TRUE(inMs.hoursBox->isVisibleTo(&inMs));
    inMs.acceptTime();
    EXPECT_EQ(inMs.value, 1500);

    // 1 h 20 min is 4.8e9 us: beyond 32 bits, and refused, not wrapped into the range.
    KvExpTimeEditDialog hours(1000, 1, 1000000000, false);
    hours.hoursBox->setValue(1);
    hours.minutesBox->setValue(20);
    hours.secondsBox->setValue(0);
    hours.millisecondsBox->setValue(0);
    BoxAnswerer answer({MsgOk});
    hours.acceptTime();
    EXPECT_EQ(answer.answered, 1u);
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
    EXPECT_FALSE(d.timer->isActive());
    EXPECT_EQ(d.result(), int(QDialog::Accepted));

    KvTimerDialog none;
    none.startCountdown(0);
    none.tick();
    EXPECT_EQ(none.countLabel->text(), QStringLiteral("-1"));
    EXPECT_EQ(none.result(), int(QDialog::Accepted));
}

}  // namespace
