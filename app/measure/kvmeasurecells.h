// Editors of the measurement properties shared by the shape property dialog and the measurement
// table: the pen width, colour and style choosers and the label choice.
#pragma once

#include <QColor>
#include <QComboBox>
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
