// The pages of the settings dialog other than the save rules and the calibrations: the language,
// the columns of the measurement table, and the default pen of every shape type.
#pragma once

#include <QList>
#include <QWidget>

#include "app/common/settingtypes.h"

class QListWidget;
class QListWidgetItem;
class QRadioButton;
class QTreeWidget;
class PenWidthItem;
class PenColorItem;
class PenStyleItem;

class KvLangPanel : public QWidget {
    Q_OBJECT
public:
    explicit KvLangPanel(QWidget* parent = nullptr);
    // Checks the language of the code; a code outside the table changes nothing.
    void selectLanguage(const QString& code);
    // The code of the checked language; empty while none is checked.
    QString selectedLanguage() const;
    QList<QRadioButton*> radios;
};

class KvOptionPanel : public QWidget {
    Q_OBJECT
public:
    explicit KvOptionPanel(QWidget* parent = nullptr);
    QList<bool> columnStates() const;
    // One state per column; a list of another length changes nothing.
    void setColumnStates(const QList<bool>& states);
    QListWidget* list = nullptr;
public slots:
    void onItemClicked(QListWidgetItem* item);
};

// The pen editors of one shape type's row.
class PropTreeItem : public QWidget {
    Q_OBJECT
public:
    PropTreeItem(int type, int penWidth, const QColor& color, int penStyle, QWidget* parent = nullptr);
    void setPen(int penWidth, const QColor& color, int penStyle);
    const int type;
    PenWidthItem* widthItem = nullptr;
    PenColorItem* colorItem = nullptr;
    PenStyleItem* styleItem = nullptr;
signals:
    void treeItemChanged();
private:
    bool loading = false;
};

class KvShapeSetPanel : public QWidget {
    Q_OBJECT
public:
    // One row for each shape type that has a default pen (rectangle to calibration line).
    static constexpr int kTypes = 25;
    explicit KvShapeSetPanel(QWidget* parent = nullptr);
    void setDefaults(const QList<ShapeDefault>& list);
    QList<ShapeDefault> defaults;
    QTreeWidget* tree = nullptr;
    QList<PropTreeItem*> items;
public slots:
    void onDefBtnClicked();
    void onTreeItemChanged();
};
