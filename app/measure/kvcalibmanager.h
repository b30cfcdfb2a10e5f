// The stored calibrations in the settings dialog: KvCalibManagerPanel lists them and edits,
// deletes or clears them; KvCalibEditDlg edits one of them.
#pragma once

#include <QDialog>
#include <functional>
#include <QList>
#include <QWidget>

#include "app/measure/calibration.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class KvCalibEditDlg : public QDialog {
    Q_OBJECT
public:
    KvCalibEditDlg(const Calibration& edited, const QList<Calibration>& stored, QWidget* parent = nullptr);
    // The calibration the fields describe now (valid after acceptance).
    Calibration calibration() const;

    QString name;
    double resolution;
    int unit;
    QStringList names;
    QComboBox* magnifyCombo = nullptr;
    QLineEdit* resolutionEdit = nullptr;
    QComboBox* unitCombo = nullptr;

public slots:
    void onAccept();
};

class KvCalibManagerPanel : public QWidget {
    Q_OBJECT
public:
    explicit KvCalibManagerPanel(QWidget* parent = nullptr);
    void setCalibrations(const QList<Calibration>& list);
    QList<Calibration> calibrations() const { return list; }

    QTableWidget* table = nullptr;
    QPushButton* editButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* clearButton = nullptr;
    // Runs the edit dialog; replaceable so that the panel can be driven without a modal loop.
    std::function<bool(KvCalibEditDlg&)> runEdit;

public slots:
    void onItemClicked(QTableWidgetItem* item);
    void onItemDoubleClicked(QTableWidgetItem* item);
    void onEditBtnClicked();
    void onDeleteBtnClicked();
    void onClearBtnClicked();

private:
    void fillRow(int row);
    QList<Calibration> list;
};
