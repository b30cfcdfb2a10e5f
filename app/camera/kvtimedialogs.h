// Two small dialogs of the control pane: KvExpTimeEditDialog takes an exposure time as hours,
// minutes, seconds and milliseconds within a range; KvTimerDialog counts whole seconds down and
// closes at zero.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

class QDoubleSpinBox;
class QLabel;
class QSpinBox;
class QTimer;

class KvExpTimeEditDialog : public QDialog {
    Q_OBJECT
public:
    // Times in milliseconds when inMilliseconds, else in microseconds.
    KvExpTimeEditDialog(int current, int minimum, int maximum, bool inMilliseconds, QWidget* parent = nullptr);
    // "01h00m00s00ms", "01s234.57ms", "0.50ms", ... for a time in the dialog's unit.
    QString formatTime(int time) const;
    // Reads the fields; accepts a time within the range, else says so and stays open.
    void acceptTime();

    QString minText, maxText;
    int value;
    int minimum, maximum;
    bool inMilliseconds;
    QSpinBox* hoursBox = nullptr;
    QSpinBox* minutesBox = nullptr;
    QSpinBox* secondsBox = nullptr;
    QDoubleSpinBox* millisecondsBox = nullptr;

private:
    int64_t toMicroseconds(int time) const { return inMilliseconds ? int64_t(time) * 1000 : int64_t(time); }
};

class KvTimerDialog : public QDialog {
    Q_OBJECT
public:
    explicit KvTimerDialog(QWidget* parent = nullptr);
    void startCountdown(int seconds);
    void tick();

    QLabel* countLabel = nullptr;
    int secondsLeft = 0;
    QTimer* timer = nullptr;
};
