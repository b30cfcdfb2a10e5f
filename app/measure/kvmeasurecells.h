// The cells of the measurement table and of the shape property dialog: the cell wrapper
// KvMeasureItem with its ten kinds, the editors behind it (text, value and point cells, the pen
// width, colour and style choosers, the label choice, the visibility and lock buttons), the table
// that holds them, and the dialog that asks for the text of a text shape.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPointF>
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

class QLineEdit;
class QPlainTextEdit;

// The kind of a cell: which editor it holds.
enum MeasureItemKind {
    KindVisible = 0,
    KindLock = 1,
    KindLabel = 2,
    KindPenWidth = 3,
    KindPenColor = 4,
    KindPenStyle = 5,
    KindText = 6,
    KindLongText = 7,
    KindValue = 8,
    KindPoint = 9
};

// A text or number shown centred. While editing, a line edit over it takes the typing (a long
// text is edited in a TextEditDialog instead); the end of the edit stores what was typed and
// reports it.
class InfoBaseItem : public QLabel {
    Q_OBJECT
public:
    explicit InfoBaseItem(int kind, QWidget* parent = nullptr);
    // A null text on a cell that is not editable shows "--".
    void setText(const QString& text);
    // A negative value shows "--", others with two decimals.
    void setValue(double value);
    // Starts or ends an edit; nothing on a cell that is not editable or is locked.
    void setEditing(bool start);
    QString content() const { return textContent; }
    double value() const { return numberContent; }

    int kind;
    bool editable = false;
    bool locked = false;
    QLineEdit* lineEdit = nullptr;
signals:
    void contentDidChange();
public slots:
    void onEditingFinish();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString textContent;
    double numberContent = -1;
};

// A point as "(x, y)", each coordinate a value cell; (0, 0) stands for no point and shows "--".
class InfoPointItem : public QWidget {
    Q_OBJECT
public:
    explicit InfoPointItem(QWidget* parent = nullptr);
    void setPoint(const QPointF& p);
    QPointF point() const { return pointValue; }

    InfoBaseItem* xItem = nullptr;
    InfoBaseItem* yItem = nullptr;
signals:
    void pointChannged();
public slots:
    void onBaseContentChanged();

private:
    QPointF pointValue;
    QLabel* open = nullptr;
    QLabel* comma = nullptr;
    QLabel* close = nullptr;
};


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

// One cell of the measurement table or the property dialog: the editor of its kind, its content
// accessors and its editable and locked states. Every accessor acts only on its own kinds; a
// getter of another kind returns false and leaves its output as it was.
class KvMeasureItem : public QWidget {
    Q_OBJECT
public:
    explicit KvMeasureItem(int kind, QWidget* parent = nullptr);
    static int minimumWidthOf(int kind);

    void setEditable(bool on);
    // Locks the editor; the lock button itself stays usable.
    void setLocked(bool on);
    // Starts editing a text, value or point cell; x is the click's distance from the left edge
    // (a point edits x in its left half, y in its right half).
    void beginEdit(int x);

    bool isChecked(bool& out) const;
    void setChecked(bool on);
    bool labelFlagsShown(int& out) const;
    void setLabelFlagsShown(int flags);
    void setLabelFlagsAvailable(int flags);
    bool penWidth(int& out) const;
    void setPenWidth(int width);
    bool penColor(QColor& out) const;
    void setPenColor(const QColor& color);
    bool penStyle(int& out) const;
    void setPenStyle(int index);
    bool text(QString& out) const;
    void setText(const QString& text);
    bool value(double& out) const;
    void setValue(double value);
    bool point(QPointF& out) const;
    void setPoint(const QPointF& p);

    int kind;
    QWidget* editor = nullptr;
    bool locked = false;
    bool editable = false;
signals:
    void contentChanged();
};

// The table of the measurement list (main kind: one column per caption) or of the property
// dialog (one row per caption). A press never selects by itself; 200 ms after a press without a
// second one the single click is reported (and a click on the current row starts editing the
// clicked cell), a double click is reported alone.
class InfoTable : public QTableWidget {
    Q_OBJECT
public:
    InfoTable(const QStringList& captions, bool mainKind, QWidget* parent = nullptr);
    // The cell wrapper at a cell, or null.
    KvMeasureItem* measureItem(int row, int column) const;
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
