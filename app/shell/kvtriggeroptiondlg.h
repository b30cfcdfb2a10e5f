// KvTriggerOptionDlg: what the application does with each triggered image (show it in the live
// view, open it in a new image view, or save it under the embedded save panel's image rule), and
// the camera's IO lines (line, direction, input activation and debouncer, trigger delay, output
// signal with strobe and user value, output inverter, counter and pulse sources). The IO page is
// shown only for a camera with IO lines. The dialog edits an IoCtrlSettings record; the counter
// reset acts at once through counterReset.
#pragma once

#include <QDialog>

#include "app/common/settingtypes.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;
class KvSavePanel;

class KvTriggerOptionDlg : public QDialog {
    Q_OBJECT
public:
    explicit KvTriggerOptionDlg(QWidget* parent = nullptr);

    // Checks the mode's button; the save panel is enabled only for mode 2 (save to a file).
    void setTriggerMode(int mode);
    // Takes the record; the six numeric boxes show its values (the debouncer box that of the
    // line chosen), clamped to their ranges. The choices keep what the user picked last.
    void setIoSettings(const IoCtrlSettings& settings);
    void setIoPageVisible(bool visible);
    void setRules(const SaveRules& rules);
    SaveRules rules() const;
    KvSavePanel* savePanel() const { return savePanelWidget; }

    bool ioPageShown = true;
    QTabWidget* tabs = nullptr;
    QWidget* sequencePage = nullptr;
    QWidget* ioPage = nullptr;
    QButtonGroup* modeGroup = nullptr;
    KvSavePanel* savePanelWidget = nullptr;
    int triggerMode = 0;
    QComboBox* lineBox = nullptr;
    QComboBox* gpioModeBox = nullptr;
    QComboBox* inputActivationBox = nullptr;
    QComboBox* outputInverterBox = nullptr;
    QComboBox* outputModeBox = nullptr;
    QComboBox* strobeDelayModeBox = nullptr;
    QComboBox* counterSourceBox = nullptr;
    QComboBox* pulseSourceBox = nullptr;
    QSpinBox* debouncerBox = nullptr;
    QSpinBox* triggerDelayBox = nullptr;
    QSpinBox* strobeDelayBox = nullptr;
    QSpinBox* strobeDurationBox = nullptr;
    QSpinBox* userValueBox = nullptr;
    QSpinBox* counterValueBox = nullptr;
    QLabel* formatLabel = nullptr;
    QPushButton* resetButton = nullptr;
    IoCtrlSettings ioSettings;

signals:
    void counterReset();

public slots:
    void onTriggerModeClicked(int index);
    void onLsComboIndexChanged(int index);
    void onGmComboIndexChanged(int index);
    void onOmComboIndexChanged(int index);
    void onAccept();

private:
    QWidget* buildIoPage();
};
