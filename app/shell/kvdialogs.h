// The dialogs that the main window keeps for its whole life: settings, trigger options and
// time lapse. They hold the values the window pushes in and hands them back when accepted.
#pragma once

#include <QDialog>
#include <QList>

#include "app/measure/calibration.h"
#include "app/shell/kvautocapturedlg.h"
#include "app/shell/kvtriggeroptiondlg.h"
#include "app/common/settingtypes.h"

class QButtonGroup;
class QTabWidget;
class KvSavePanel;
class KvLangPanel;
class KvOptionPanel;
class KvShapeSetPanel;
class KvCalibManagerPanel;

// The settings: save rules, language, measurement-table columns, default shape pens and stored
// calibrations, one page each, chosen with a column of buttons.
class KvSetDlg : public QDialog {
    Q_OBJECT
public:
    explicit KvSetDlg(QWidget* parent = nullptr);
    void setRules(const SaveRules& r);
    SaveRules rules() const;
    void selectLanguage(const QString& code);
    QString selectedLanguage() const;
    void setColumnStates(const QList<bool>& s);
    QList<bool> columnStates() const;
    void setDefaults(const QList<ShapeDefault>& d);
    QList<ShapeDefault> defaults() const;
    void setCalibrations(const QList<Calibration>& c);
    QList<Calibration> calibrations() const;

    QButtonGroup* navigation = nullptr;
    QTabWidget* pages = nullptr;
    KvSavePanel* savePage = nullptr;
    KvLangPanel* langPage = nullptr;
    KvOptionPanel* optionPage = nullptr;
    KvShapeSetPanel* shapePage = nullptr;
    KvCalibManagerPanel* calibPage = nullptr;

public slots:
    void onButtonClicked(int id);
};


