// The exposure-time entry and the countdown dialogs.
#include "app/shell/kvtimedialogs.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/common/appglobals.h"
#include "app/common/kvmessagebox.h"
#include "app/common/kvwidgets.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

namespace {

struct TimeParts {
    int hours, minutes, seconds, milliseconds, microseconds;
};

// A negative time counts as 0; cast to unsigned as it is, it would turn into a huge one.
TimeParts split(int64_t us)
{
    TimeParts t{};
    splitMicroseconds(uint64_t(std::max<int64_t>(us, 0)), t.hours, t.minutes, t.seconds, t.milliseconds, t.microseconds);
    return t;
}

}  // namespace

// The largest non-zero unit decides the form, and smaller units follow even when they are zero. A
// time of 1234560 microseconds splits into 1 s, 234 ms and 560 us and gives "01s234.56ms"; 1500000
// gives "01s500ms". From one minute up the microseconds are left out.
QString KvExpTimeEditDialog::formatTime(int time) const
{
    const TimeParts t = split(toMicroseconds(time));
    if (t.hours)
        return QString::asprintf("%.2dh%.2dm%.2ds%.2dms", t.hours, t.minutes, t.seconds, t.milliseconds);
    if (t.minutes)
        return QString::asprintf("%.2dm%.2ds%.2dms", t.minutes, t.seconds, t.milliseconds);
    const double ms = t.milliseconds + t.microseconds / 1000.0;
    if (t.seconds)
        return t.microseconds ? QString::asprintf("%.2ds%.2fms", t.seconds, ms)
                              : QString::asprintf("%.2ds%.2dms", t.seconds, t.milliseconds);
    return t.microseconds ? QString::asprintf("%.2fms", ms) : QString::asprintf("%.2dms", t.milliseconds);
}

KvExpTimeEditDialog::KvExpTimeEditDialog(int current, int minimum, int maximum, bool inMilliseconds, QWidget* parent)
    : QDialog(parent), value(current), minimum(minimum), maximum(maximum), inMilliseconds(inMilliseconds)
{
    setWindowTitle(lookupText("ids_expti"));
    setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowMaximizeButtonHint &
                   ~Qt::WindowContextHelpButtonHint);
    // Both texts are kept because acceptTime shows them again in its out-of-range message.
    minText = formatTime(minimum);
    maxText = formatTime(maximum);

    auto spin = [this](int max) {
        auto* box = new QSpinBox(this);
        box->setRange(0, max);
        box->setFixedWidth(100);
        return box;
    };
    hoursBox = spin(24);
    minutesBox = spin(59);
    secondsBox = spin(59);
    millisecondsBox = new QDoubleSpinBox(this);
    millisecondsBox->setRange(0, 1000);
    millisecondsBox->setSingleStep(0.01);
    millisecondsBox->setDecimals(2);
    millisecondsBox->setFixedWidth(100);

    // Fills the fields from the largest non-zero unit of the current time downwards and picks that
    // unit's box for the focus, so typing replaces the most significant number. Below one second
    // the decimals carry the microseconds: 2 ms and 500 us show as 2.50.
    const TimeParts now = split(toMicroseconds(current));
    QAbstractSpinBox* selected = millisecondsBox;
    if (now.hours) {
        hoursBox->setValue(now.hours);
        selected = hoursBox;
    }
    if (now.hours || now.minutes) {
        minutesBox->setValue(now.minutes);
        if (!now.hours)
            selected = minutesBox;
    }
    if (now.hours || now.minutes || now.seconds) {
        secondsBox->setValue(now.seconds);
        millisecondsBox->setValue(now.milliseconds);
        if (!now.hours && !now.minutes)
            selected = secondsBox;
    } else {
        millisecondsBox->setValue(now.milliseconds + now.microseconds / 1000.0);
    }
    selected->selectAll();
    selected->setFocus();

    // The fields the maximum needs.
    const TimeParts top = split(toMicroseconds(maximum));
    auto* grid = new QGridLayout;
    grid->setSpacing(5);
    auto unitLabel = [this](const char* text) { return new QLabel(QString::fromLatin1(text), this); };
    // A maximum of an hour or more puts all four fields in rows with the unit beside each. A
    // smaller one uses columns with the unit underneath: a maximum of 5 s shows seconds and
    // milliseconds. If only milliseconds remain, box and unit stand side by side.
    if (top.hours) {
        int row = 0;
        for (auto [box, unit] : {std::pair<QWidget*, const char*>{hoursBox, "(h)"}, {minutesBox, "(min)"},
                                 {secondsBox, "(s)"}, {millisecondsBox, "(ms)"}}) {
            grid->addWidget(box, row, 0);
            grid->addWidget(unitLabel(unit), row++, 1);
        }
    } else {
        QList<std::pair<QWidget*, const char*>> shown;
        if (top.minutes)
            shown << std::pair<QWidget*, const char*>{minutesBox, "(min)"};
        if (top.minutes || top.seconds)
            shown << std::pair<QWidget*, const char*>{secondsBox, "(s)"};
        shown << std::pair<QWidget*, const char*>{millisecondsBox, "(ms)"};
        if (shown.size() == 1) {
            grid->addWidget(millisecondsBox, 0, 0);
            grid->addWidget(unitLabel("(ms)"), 0, 1);
        } else {
            for (int c = 0; c < shown.size(); ++c) {
                grid->addWidget(shown[c].first, 0, c);
                grid->addWidget(unitLabel(shown[c].second), 1, c, Qt::AlignCenter);
            }
        }
    }
    // Boxes left out of the grid are still children of the dialog and would be drawn over its
    // other contents if not hidden. Their values still count in acceptTime.
    for (QWidget* w : std::initializer_list<QWidget*>{hoursBox, minutesBox, secondsBox, millisecondsBox})
        if (grid->indexOf(w) < 0)
            w->hide();

    auto* group = new QGroupBox(this);
    auto* inner = new QVBoxLayout(group);
    inner->setSpacing(20);
    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel(lookupText("ids_range") + QLatin1Char(':'), group));
    range->addStretch();
    range->addWidget(new QLabel(QLatin1Char('[') + minText + QLatin1Char(',') + maxText + QLatin1Char(']'), group));
    inner->addLayout(range);
    auto* fields = new QHBoxLayout;
    fields->addStretch();
    fields->addLayout(grid);
    inner->addLayout(fields);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(group);
    connect(addCancelOkRow(this, outer), &QPushButton::released, this, &KvExpTimeEditDialog::acceptTime);
    // Comes last, since the size hint depends on the finished layout and on which boxes are
    // hidden.
    setFixedSize(sizeHint());
}

// Adds the fields up in microseconds, converts the sum to the dialog's unit and checks it against
// the limits, both ends included. A time out of range brings a message and leaves the dialog open
// with value unchanged. One hour makes 3600000000 us, more than a 32-bit int holds.
void KvExpTimeEditDialog::acceptTime()
{
    // In doubles and 64 bits: an hour and more does not wrap around.
    const double us = ((hoursBox->value() * 60.0 + minutesBox->value()) * 60.0 + secondsBox->value()) * 1e6 +
                      millisecondsBox->value() * 1000.0;
    const int64_t micro = static_cast<int64_t>(std::trunc(us));
    // The division drops the part below a millisecond: 1.75 ms is 1750 us and becomes 1.
    const int64_t entered = inMilliseconds ? micro / 1000 : micro;
    if (entered < minimum || entered > maximum) {
        KvMessageBox box(this, fillMarks(lookupText("ids_exptimeoutofrange"), {minText, maxText}), MsgOk, MsgOk);
        box.doModal();
        return;
    }
    // The cast loses nothing, because entered now lies between two int limits.
    value = static_cast<int>(entered);
    accept();
}

KvTimerDialog::KvTimerDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(lookupText("IDD_WAIT.t"));
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint & ~Qt::WindowContextHelpButtonHint);
    countLabel = new QLabel(this);
    countLabel->setAlignment(Qt::AlignCenter);
    // Falls back to 96 dpi while no screen value is set. The label is 120 by 40 pixels at 96 dpi
    // and 180 by 60 at 144.
    const int dpi = g_screenDpi > 0 ? g_screenDpi : 96;
    countLabel->setFixedSize(120 * dpi / 96, 40 * dpi / 96);
    auto* row = new QHBoxLayout(this);
    row->addWidget(new QLabel(lookupText("IDD_WAIT.p") + QLatin1Char(':'), this));
    row->addWidget(countLabel);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &KvTimerDialog::tick);
    setFixedSize(sizeHint());
}

// Shows the full number at once; the first tick comes a second later. Starting again while the
// timer runs begins a new full second. A start value of 0 or less also ends at the first tick.
void KvTimerDialog::startCountdown(int seconds)
{
    secondsLeft = seconds;
    countLabel->setText(QString::number(seconds));
    timer->start(1000);
}

// From 3 the label goes to 2, 1 and 0, and at 0 the dialog accepts itself, about three seconds
// after the start. The timer is stopped first so that it does not go on ticking in a closed
// dialog.
void KvTimerDialog::tick()
{
    --secondsLeft;
    countLabel->setText(QString::number(secondsLeft));
    if (secondsLeft <= 0) {
        timer->stop();
        accept();
    }
}
