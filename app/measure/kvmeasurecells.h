// Editors of the measurement properties shared by the shape property dialog and the measurement
// table: the pen width, colour and style choosers and the label choice; and the dialog that asks
// for the text of a text shape.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QModelIndex>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QSpinBox>
#include <QStringList>

// Pen width 0 to 8.
class PenWidthItem : public QSpinBox {
    Q_OBJECT
public:
    explicit PenWidthItem(int value, QWidget* parent = nullptr);
signals:
    void penWidthDidChange();
};

// The palette of named colours as swatches. A colour outside the palette gets an entry of its
// own after the named ones, so choosing nothing keeps it.
class PenColorItem : public QComboBox {
    Q_OBJECT
public:
    explicit PenColorItem(const QColor& color, QWidget* parent = nullptr);
    // Selects the entry of the colour's red, green and blue (alpha is not compared).
    void setColor(const QColor& color);
    QColor color() const;
    static const QStringList& colorNames();
signals:
    void penColorDidChange();

private:
    void addSwatch(const QColor& c);
};

// The five pen styles (solid, dashes, dots, dash-dot, dash-dot-dot) as pictures.
class PenStyleItem : public QComboBox {
    Q_OBJECT
public:
    explicit PenStyleItem(int index, QWidget* parent = nullptr);
signals:
    void penStyleDidChange();
};

// Which of a shape's measurements its label shows: none, all, or one of them.
class LabelItem : public QComboBox {
    Q_OBJECT
public:
    explicit LabelItem(QWidget* parent = nullptr);
    // Rebuilds the entries for the available flags (0 or the same flags: nothing).
    void setAvailableFlags(int flags);
    // Selects the entry that stands for the shown flags.
    void setShownFlags(int flags);
    int availableFlags = 0;
    int shownFlags = 0;
signals:
    void labelStatesDidChange();
public slots:
    void onCurrentIndexChanged(int index);
};

class QPlainTextEdit;

// A flat two-state button; a click flips the state. VisibleItem and LockItem show the state as
// an eye and a padlock.
class CButtonItem : public QPushButton {
    Q_OBJECT
public:
    explicit CButtonItem(bool state, QWidget* parent = nullptr);
    virtual void setState(bool on) { state = on; }
    bool state = false;
signals:
    void buttonStateDidChange();
public slots:
    void onClicked();
};

class VisibleItem : public CButtonItem {
    Q_OBJECT
public:
    explicit VisibleItem(bool state, QWidget* parent = nullptr);
    void setState(bool on) override;
};

class LockItem : public CButtonItem {
    Q_OBJECT
public:
    explicit LockItem(bool state, QWidget* parent = nullptr);
    void setState(bool on) override;
};

// The table of the measurement list: a press never selects by itself; 200 ms after a press
// without a second one the single click is reported (and a click on the current row starts
// editing its cell), a double click is reported alone.
class InfoTable : public QTableWidget {
    Q_OBJECT
public:
    InfoTable(const QStringList& captions, QWidget* parent = nullptr);
    QTimer* clickTimer = nullptr;
    QModelIndex pressedIndex;
    QPoint pressPos;
signals:
    void tableCellSingleClicked(QModelIndex index);
    void tableCellDoubleClicked(QModelIndex index);
public slots:
    void onSingleClicked();
protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// Asks for a text; OK with an emptied text counts as a cancel. The text is taken as plain text,
// so "<b>" stays "<b>".
class TextEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit TextEditDialog(const QString& text, QWidget* parent = nullptr);
    QString text() const;
    QPlainTextEdit* textEdit = nullptr;
public slots:
    void onAccept();
};
