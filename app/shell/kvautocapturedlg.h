// The time-lapse dialog: the save rule of the frames, the pace (every frame, or one every n
// seconds) and the number of frames (a fixed count or no limit). It computes nothing itself: the
// main window reads its controls when a series starts.
#pragma once

#include <QDialog>

class QCheckBox;
class QRadioButton;
class QSpinBox;
class KvSavePanel;

class KvAutoCaptureDlg : public QDialog {
    Q_OBJECT
public:
    explicit KvAutoCaptureDlg(QWidget* parent = nullptr);

    KvSavePanel* savePanel() const { return panel; }
    // Seconds between frames; 0 takes every frame.
    double intervalSeconds() const;
    // Frames of a series; 0 is no limit.
    int frameCount() const;

    QRadioButton* everyFrameRadio = nullptr;
    QRadioButton* timedRadio = nullptr;
    QSpinBox* intervalBox = nullptr;
    QCheckBox* limitCheck = nullptr;
    QSpinBox* countBox = nullptr;

private:
    KvSavePanel* panel = nullptr;
};
