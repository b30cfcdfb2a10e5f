// Editors of the pen and label properties.
#include "app/measure/kvmeasurecells.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QPixmap>

#include "app/shell/kvwidgets.h"
#include "app/shell/translation.h"

namespace {

// The label flags from the highest bit down, with the text of their entry.
struct LabelBit {
    int bit;
    const char* key;
};
const LabelBit kLabelBits[] = {{0x100, nullptr},      {0x80, "ids_sheet3"},  {0x40, "ids_sheet9"},
                               {0x20, "ids_angle"},   {0x10, "ids_position"}, {0x8, "ids_sheet5"},
                               {0x4, "ids_labelaxis"}, {0x2, "ids_sheet4"},  {0x1, "ids_perimeter"}};

QString labelBitText(const LabelBit& b)
{
    if (!b.key)
        return lookupText("ids_sheet5") + QStringLiteral(" & ") + lookupText("ids_width");
    return lookupText(b.key);
}

}  // namespace

PenWidthItem::PenWidthItem(int value, QWidget* parent) : QSpinBox(parent)
{
    setRange(0, 8);
    setValue(value);
    connect(this, QOverload<int>::of(&QSpinBox::valueChanged), this, &PenWidthItem::penWidthDidChange);
}

const QStringList& PenColorItem::colorNames()
{
    static const QStringList names{
        QStringLiteral("red"),       QStringLiteral("brown"),       QStringLiteral("darkred"),
        QStringLiteral("orangered"), QStringLiteral("pink"),        QStringLiteral("deeppink"),
        QStringLiteral("purple"),    QStringLiteral("indigo"),      QStringLiteral("yellow"),
        QStringLiteral("gold"),      QStringLiteral("darkgreen"),   QStringLiteral("forestgreen"),
        QStringLiteral("green"),     QStringLiteral("lime"),        QStringLiteral("darkblue"),
        QStringLiteral("blue"),      QStringLiteral("mediumblue"),  QStringLiteral("lightblue"),
        QStringLiteral("gray"),      QStringLiteral("black"),       QStringLiteral("white")};
    return names;
}

PenColorItem::PenColorItem(const QColor& color, QWidget* parent) : QComboBox(parent)
{
    setIconSize(QSize(64, 16));
    for (const QString& name : colorNames())
        addSwatch(QColor(name));
    setColor(color);
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PenColorItem::penColorDidChange);
}

void PenColorItem::addSwatch(const QColor& c)
{
    QPixmap swatch(64, 14);
    swatch.fill(c);
    addItem(QIcon(swatch), QString(), c);
}

void PenColorItem::setColor(const QColor& color)
{
    // An entry of an earlier colour outside the palette goes; a new one gets its own.
    const int named = int(colorNames().size());
    while (count() > named)
        removeItem(count() - 1);
    for (int i = 0; i < named; ++i) {
        const QColor c = itemData(i).value<QColor>();
        if (c.red() == color.red() && c.green() == color.green() && c.blue() == color.blue()) {
            setCurrentIndex(i);
            return;
        }
    }
    if (!color.isValid()) {
        setCurrentIndex(0);
        return;
    }
    addSwatch(QColor(color.red(), color.green(), color.blue()));
    setCurrentIndex(count() - 1);
}

QColor PenColorItem::color() const { return currentIndex() >= 0 ? itemData(currentIndex()).value<QColor>() : QColor(); }

PenStyleItem::PenStyleItem(int index, QWidget* parent) : QComboBox(parent)
{
    setIconSize(QSize(64, 16));
    for (const char* name : {"line_solid", "line_dashed", "line_dotted", "line_dash_dot", "line_dash_dot_dot"})
        addItem(QIcon(QStringLiteral(":/images/") + QLatin1String(name) + QStringLiteral(".png")), QString());
    setCurrentIndex(index >= 0 && index < 5 ? index : 0);
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PenStyleItem::penStyleDidChange);
}

LabelItem::LabelItem(QWidget* parent) : QComboBox(parent)
{
    addItem(QStringLiteral("None"));
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &LabelItem::onCurrentIndexChanged);
}

void LabelItem::setAvailableFlags(int flags)
{
    if (flags == availableFlags || flags == 0)
        return;
    const QSignalBlocker block(this);
    while (count() > 1)
        removeItem(count() - 1);
    addItem(QStringLiteral("All support"));
    availableFlags = flags;
    for (const LabelBit& b : kLabelBits)
        if (flags & b.bit)
            addItem(labelBitText(b));
    setCurrentIndex(0);
    shownFlags = 0;
}

void LabelItem::onCurrentIndexChanged(int index)
{
    if (index <= 0) {
        shownFlags = 0;
    } else if (index == 1) {
        shownFlags = availableFlags;
    } else {
        int n = index - 2;
        for (const LabelBit& b : kLabelBits)
            if ((availableFlags & b.bit) && n-- == 0) {
                shownFlags = b.bit;
                break;
            }
    }
    emit labelStatesDidChange();
}

void LabelItem::setShownFlags(int flags)
{
    if (flags == shownFlags)
        return;
    shownFlags = flags;
    int entry = 0;
    if (flags != 0 && flags == availableFlags) {
        entry = 1;
    } else if (flags != 0) {
        int passed = 0;
        for (const LabelBit& b : kLabelBits) {
            if (!(availableFlags & b.bit))
                continue;
            if (flags & b.bit)
                break;
            ++passed;
        }
        entry = 2 + passed;
    }
    const QSignalBlocker block(this);
    setCurrentIndex(entry < count() ? entry : 0);
    onCurrentIndexChanged(currentIndex());
}

TextEditDialog::TextEditDialog(const QString& text, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(lookupText("ids_text"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowMaximizeButtonHint);
    auto* group = new QGroupBox(this);
    auto* inner = new QVBoxLayout(group);
    textEdit = new QPlainTextEdit(group);
    textEdit->setMaximumHeight(80);
    textEdit->setMinimumWidth(120);
    textEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    textEdit->setPlainText(text);
    inner->addWidget(textEdit);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(group);
    connect(addCancelOkRow(this, outer), &QPushButton::released, this, &TextEditDialog::onAccept);
    resize(sizeHint());
    textEdit->setFocus();
}

QString TextEditDialog::text() const { return textEdit->toPlainText(); }

void TextEditDialog::onAccept()
{
    if (textEdit->toPlainText().isEmpty())
        reject();
    else
        accept();
}

CButtonItem::CButtonItem(bool on, QWidget* parent) : QPushButton(parent), state(on)
{
    setFlat(true);
    setStyleSheet(QStringLiteral("background-color:transparent"));
    connect(this, &QPushButton::clicked, this, &CButtonItem::onClicked);
}

void CButtonItem::onClicked()
{
    setState(!state);
    emit buttonStateDidChange();
}

VisibleItem::VisibleItem(bool on, QWidget* parent) : CButtonItem(on, parent) { VisibleItem::setState(on); }

void VisibleItem::setState(bool on)
{
    setIcon(QIcon(on ? QStringLiteral(":/images/visible.png") : QStringLiteral(":/images/unvisible.png")));
    CButtonItem::setState(on);
}

LockItem::LockItem(bool on, QWidget* parent) : CButtonItem(on, parent) { LockItem::setState(on); }

void LockItem::setState(bool on)
{
    setIcon(QIcon(on ? QStringLiteral(":/images/lock.png") : QStringLiteral(":/images/unlock.png")));
    CButtonItem::setState(on);
}

InfoTable::InfoTable(const QStringList& captions, QWidget* parent) : QTableWidget(0, int(captions.size()), parent)
{
    clickTimer = new QTimer(this);
    clickTimer->setSingleShot(true);
    connect(clickTimer, &QTimer::timeout, this, &InfoTable::onSingleClicked);
    setHorizontalHeaderLabels(captions);
    horizontalHeader()->setFrameShape(QFrame::NoFrame);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setVisible(false);
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void InfoTable::mousePressEvent(QMouseEvent* event)
{
    pressPos = event->pos();
    pressedIndex = indexAt(pressPos);
    if (!pressedIndex.isValid())
        setCurrentCell(-1, -1);
    else if (event->button() == Qt::LeftButton)
        clickTimer->start(200);
}

void InfoTable::mouseDoubleClickEvent(QMouseEvent*)
{
    clickTimer->stop();
    setCurrentIndex(pressedIndex);
    emit tableCellDoubleClicked(pressedIndex);
}

void InfoTable::onSingleClicked()
{
    clickTimer->stop();
    if (pressedIndex.isValid() && pressedIndex.row() == currentRow()) {
        QTableWidgetItem* cell = item(pressedIndex.row(), pressedIndex.column());
        if (cell && (cell->flags() & Qt::ItemIsEditable))
            editItem(cell);
    } else {
        setCurrentIndex(pressedIndex);
    }
    emit tableCellSingleClicked(pressedIndex);
}
