// The measurement cells, their editors and the table that holds them.
#include "app/measure/kvmeasurecells.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QPixmap>

#include "app/common/kvwidgets.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

namespace {

// The label flags from the highest bit down, with the text of their entry.
struct LabelBit {
    int bit;
    // Text key of the entry; null marks the one combined entry, whose text labelBitText() puts
    // together from two keys.
    const char* key;
};
// The order here is also the order of the entries in LabelItem, which finds a bit's entry by
// counting the available bits before it. setAvailableFlags(), onCurrentIndexChanged() and
// setShownFlags() all walk this table, so a new flag needs only a row here, while a different
// order in one of those loops would break the match.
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

// The range is set before the value, so a start value outside it is clamped: 12 becomes 8.
PenWidthItem::PenWidthItem(int value, QWidget* parent) : QSpinBox(parent)
{
    setRange(0, 8);
    setValue(value);
    connect(this, QOverload<int>::of(&QSpinBox::valueChanged), this, &PenWidthItem::penWidthDidChange);
}

// The list is built once and shared. Its size also marks where the palette ends: the 21 names take
// entries 0 to 20, and an entry from 21 on is a colour outside the palette.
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

// The entry has no text; the colour is stored as its item data, which is where setColor() and
// color() read it back.
void PenColorItem::addSwatch(const QColor& c)
{
    QPixmap swatch(64, 14);
    swatch.fill(c);
    addItem(QIcon(swatch), QString(), c);
}

// Signals are not blocked here, so a change of the current index reaches penColorDidChange even
// when code, not the user, sets the colour.
void PenColorItem::setColor(const QColor& color)
{
    // An entry of an earlier colour outside the palette goes; a new one gets its own.
    const int named = int(colorNames().size());
    // Removing from the end keeps the palette indexes fixed and limits the box to one extra entry,
    // however many foreign colours are set in turn.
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
    // The colour is rebuilt from its three channels, so the stored entry is opaque whatever alpha
    // came in.
    addSwatch(QColor(color.red(), color.green(), color.blue()));
    setCurrentIndex(count() - 1);
}

// An empty selection gives an invalid QColor.
QColor PenColorItem::color() const { return currentIndex() >= 0 ? itemData(currentIndex()).value<QColor>() : QColor(); }

PenStyleItem::PenStyleItem(int index, QWidget* parent) : QComboBox(parent)
{
    setIconSize(QSize(64, 16));
    for (const char* name : {"line_solid", "line_dashed", "line_dotted", "line_dash_dot", "line_dash_dot_dot"})
        addItem(QIcon(QStringLiteral(":/images/") + QLatin1String(name) + QStringLiteral(".png")), QString());
    // An index outside 0 to 4 falls back to the first entry, the solid line. The order of the
    // pictures above defines what each index means.
    setCurrentIndex(index >= 0 && index < 5 ? index : 0);
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PenStyleItem::penStyleDidChange);
}

// "None" is entry 0 and survives each rebuild; the other entries appear once setAvailableFlags()
// is given a non-zero set.
LabelItem::LabelItem(QWidget* parent) : QComboBox(parent)
{
    addItem(QStringLiteral("None"));
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &LabelItem::onCurrentIndexChanged);
}

// The layout it leaves is: 0 none, 1 all, then one entry for each available bit in table order.
// For 0x13 that makes five entries, with 0x10 at 2, 0x2 at 3 and 0x1 at 4.
void LabelItem::setAvailableFlags(int flags)
{
    if (flags == availableFlags || flags == 0)
        return;
    // Without the blocker, removing and adding entries would run onCurrentIndexChanged() while the
    // list is half built and report changes nobody made.
    const QSignalBlocker block(this);
    while (count() > 1)
        removeItem(count() - 1);
    addItem(QStringLiteral("All support"));
    availableFlags = flags;
    for (const LabelBit& b : kLabelBits)
        if (flags & b.bit)
            addItem(labelBitText(b));
    setCurrentIndex(0);
    // The handler did not run because signals are blocked, so the shown flags are reset by hand to
    // match entry 0.
    shownFlags = 0;
}

// Turns the chosen entry back into flags. It runs from the combo box signal on a user's choice and
// is called directly by setShownFlags().
void LabelItem::onCurrentIndexChanged(int index)
{
    if (index <= 0) {
        shownFlags = 0;
    } else if (index == 1) {
        shownFlags = availableFlags;
    } else {
        // Counts down over the available bits only; the short-circuit leaves n alone for the
        // others. With 0x13 available and index 3, n starts at 1, 0x10 lowers it to 0 and 0x2 is
        // the match.
        int n = index - 2;
        for (const LabelBit& b : kLabelBits)
            if ((availableFlags & b.bit) && n-- == 0) {
                shownFlags = b.bit;
                break;
            }
    }
    emit labelStatesDidChange();
}

// The available flags must be set first, since the entry is worked out from them and
// setAvailableFlags() resets the choice to none. The box can show none, all or a single
// measurement, so a partial set of several flags is reduced to its highest available one.
void LabelItem::setShownFlags(int flags)
{
    if (flags == shownFlags)
        return;
    shownFlags = flags;
    int entry = 0;
    if (flags != 0 && flags == availableFlags) {
        entry = 1;
    } else if (flags != 0) {
        // Counts the available bits that come before the first wanted one. With 0x13 available and
        // 0x3 asked for, 0x10 is passed, 0x2 stops the loop and the entry is 2 + 1 = 3.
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
    // The blocker lasts to the end of the method, so it also holds back the labelStatesDidChange
    // of the direct call below. Setting flags from code is therefore silent.
    const QSignalBlocker block(this);
    // If none of the wanted bits is available, the computed entry lies just past the end and
    // "None" is chosen instead.
    setCurrentIndex(entry < count() ? entry : 0);
    // The blocked signal cannot call the handler, so it is called here; it sets shownFlags to what
    // the chosen entry really stands for, which may be fewer flags than were passed in.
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

// Only a completely empty text is rejected; spaces or line breaks alone are accepted.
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

// setState() is virtual, so the subclasses change their icon along with the state. The signal is
// sent here and not in setState(), which keeps changes made by code silent.
void CButtonItem::onClicked()
{
    setState(!state);
    emit buttonStateDidChange();
}

// The base constructor only stores the state; this call gives the button its first icon.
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

// ---- Text, value and point cells ----------------------------------------------------------

InfoBaseItem::InfoBaseItem(int k, QWidget* parent) : QLabel(parent), kind(k)
{
    setAlignment(Qt::AlignCenter);
    lineEdit = new QLineEdit(this);
    lineEdit->setAlignment(Qt::AlignCenter);
    lineEdit->hide();
    lineEdit->setReadOnly(true);
    connect(lineEdit, &QLineEdit::editingFinished, this, &InfoBaseItem::onEditingFinish);
    QLabel::setText(QStringLiteral("--"));
}

void InfoBaseItem::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // No layout manages the line edit, so it has to follow the label's size here to keep covering
    // it while a column is resized.
    lineEdit->setGeometry(rect());
}

// Stores and shows a text without a signal; contentDidChange comes only from setEditing(). The
// stored text stays null even where "--" is shown.
void InfoBaseItem::setText(const QString& t)
{
    textContent = t;
    QLabel::setText(t.isNull() && !editable ? QStringLiteral("--") : t);
}

// The number is stored in full and only the display is rounded: 1.2345 shows as "1.23" while
// value() still returns 1.2345.
void InfoBaseItem::setValue(double v)
{
    numberContent = v;
    QLabel::setText(v < 0 ? QStringLiteral("--") : QString::number(v, 'f', 2));
}

// The line edit path needs two calls: one with true opens it, and one with false, sent by
// editingFinished, closes it and stores the result. The flags are tested on both calls.
void InfoBaseItem::setEditing(bool start)
{
    if (!editable || locked)
        return;
    // A long text is finished within one call, because exec() waits for the dialog. Only an
    // accepted and different text is stored and reported.
    if (kind == KindLongText) {
        TextEditDialog dialog(QLabel::text(), this);
        if (dialog.exec() == QDialog::Accepted && dialog.text() != QLabel::text()) {
            setText(dialog.text());
            emit contentDidChange();
        }
        return;
    }
    if (start) {
        lineEdit->setGeometry(rect());
        lineEdit->setReadOnly(false);
        lineEdit->setText(QLabel::text());
        lineEdit->show();
        lineEdit->selectAll();
        lineEdit->setFocus();
        return;
    }
    if (lineEdit->isHidden())
        return;  // the line edit reports the end of an edit twice (Enter, then the loss of focus)
    lineEdit->hide();
    lineEdit->setReadOnly(true);
    const QString typed = lineEdit->text();
    // The comparison is with the displayed text, not the stored number. Opening and leaving a cell
    // that holds 1.2345 finds "1.23" on both sides, so the full value is kept and nothing is
    // reported.
    if (typed == QLabel::text())
        return;
    if (kind == KindValue) {
        bool ok = false;
        const double v = readTypedNumber(typed, &ok);
        if (ok)
            setValue(v);
    } else {
        setText(typed);
    }
    emit contentDidChange();  // also for text that is no number: the value stays as it was
}

void InfoBaseItem::onEditingFinish() { setEditing(false); }

// The stretch factors 1, 4, 0, 4, 1 give the two numbers most of the width. Edits in either
// coordinate cell meet in onBaseContentChanged(), which reports them as one changed point.
InfoPointItem::InfoPointItem(QWidget* parent) : QWidget(parent)
{
    open = new QLabel(QStringLiteral("("), this);
    comma = new QLabel(QStringLiteral(","), this);
    close = new QLabel(QStringLiteral(")"), this);
    open->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    close->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    xItem = new InfoBaseItem(KindValue, this);
    yItem = new InfoBaseItem(KindValue, this);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(5, 0, 5, 0);
    row->addWidget(open, 1);
    row->addWidget(xItem, 4);
    row->addWidget(comma, 0);
    row->addWidget(yItem, 4);
    row->addWidget(close, 1);
    connect(xItem, &InfoBaseItem::contentDidChange, this, &InfoPointItem::onBaseContentChanged);
    connect(yItem, &InfoBaseItem::contentDidChange, this, &InfoPointItem::onBaseContentChanged);
    setPoint(QPointF());
}

void InfoPointItem::setPoint(const QPointF& p)
{
    pointValue = p;
    // Both coordinates must be zero for "no point"; (0, 5) is an ordinary point.
    const bool none = p.x() == 0.0 && p.y() == 0.0;
    // The x cell is left out of this list because it stays visible to show the "--".
    for (QWidget* w : std::initializer_list<QWidget*>{open, comma, close, yItem})
        w->setVisible(!none);
    if (none) {
        xItem->setValue(-1);  // "--"
        return;
    }
    xItem->setValue(p.x());
    yItem->setValue(p.y());
}

// Runs after either coordinate was edited and joins the two cell values into a point. setPoint()
// writes back to the cells without signals, so this does not call itself again.
void InfoPointItem::onBaseContentChanged()
{
    const QPointF p(xItem->value(), yItem->value());
    if (p.x() == 0.0 && p.y() == 0.0) {
        setPoint(pointValue);  // (0, 0) is no point: both cells show the point they had
        return;
    }
    setPoint(p);
    emit pointChannged();
}

// ---- Cell wrapper ---------------------------------------------------------------------------

int KvMeasureItem::minimumWidthOf(int kind)
{
    // The default covers the text, long text and value cells. A point is wider because it holds
    // two numbers.
    switch (kind) {
    case KindVisible:
    case KindLock: return 60;
    case KindLabel:
    case KindPenWidth:
    case KindPenColor:
    case KindPenStyle: return 90;
    case KindPoint: return 140;
    default: return 100;
    }
}

// The kind decides the concrete class behind editor, and the accessors below cast to that class
// after testing only the kind. Kind and editor must therefore never change separately. Whatever
// signal the editor has for a change is passed on as contentChanged, so the owner needs just one
// connection per cell.
KvMeasureItem::KvMeasureItem(int k, QWidget* parent) : QWidget(parent), kind(k)
{
    switch (kind) {
    case KindVisible: {
        auto* b = new VisibleItem(true, this);
        connect(b, &CButtonItem::buttonStateDidChange, this, &KvMeasureItem::contentChanged);
        editor = b;
        break;
    }
    case KindLock: {
        auto* b = new LockItem(false, this);
        connect(b, &CButtonItem::buttonStateDidChange, this, &KvMeasureItem::contentChanged);
        editor = b;
        break;
    }
    case KindLabel: {
        auto* l = new LabelItem(this);
        connect(l, &LabelItem::labelStatesDidChange, this, &KvMeasureItem::contentChanged);
        editor = l;
        break;
    }
    case KindPenWidth: {
        auto* w = new PenWidthItem(0, this);
        connect(w, &PenWidthItem::penWidthDidChange, this, &KvMeasureItem::contentChanged);
        editor = w;
        break;
    }
    case KindPenColor: {
        auto* c = new PenColorItem(QColor(QStringLiteral("red")), this);
        connect(c, &PenColorItem::penColorDidChange, this, &KvMeasureItem::contentChanged);
        editor = c;
        break;
    }
    case KindPenStyle: {
        auto* s = new PenStyleItem(0, this);
        connect(s, &PenStyleItem::penStyleDidChange, this, &KvMeasureItem::contentChanged);
        editor = s;
        break;
    }
    case KindPoint: {
        auto* p = new InfoPointItem(this);
        connect(p, &InfoPointItem::pointChannged, this, &KvMeasureItem::contentChanged);
        editor = p;
        break;
    }
    // Text, long text and value cells share one editor class, which is told the kind so that it
    // can choose how to edit and store.
    default: {
        auto* b = new InfoBaseItem(kind, this);
        connect(b, &InfoBaseItem::contentDidChange, this, &KvMeasureItem::contentChanged);
        editor = b;
        break;
    }
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor);
    setMinimumWidth(minimumWidthOf(kind));
}

namespace {

// True for the kinds that get an InfoBaseItem: 6, 7 and 8, but not 0 to 5 or 9. It relies on the
// numeric order of the enum and has to agree with the default branch of the constructor.
bool isBaseKind(int kind) { return kind != KindPoint && (kind < KindVisible || kind > KindPenStyle); }

}  // namespace

// Buttons, spin box and combo boxes are switched by their enabled state. Text, value and point
// cells stay enabled and only get a flag, which InfoBaseItem::setEditing() tests when an edit
// starts.
void KvMeasureItem::setEditable(bool on)
{
    editable = on;
    if (kind >= KindVisible && kind <= KindPenStyle) {
        editor->setEnabled(on);
    } else if (kind == KindPoint) {
        auto* p = static_cast<InfoPointItem*>(editor);
        p->xItem->editable = p->yItem->editable = on;
    } else {
        static_cast<InfoBaseItem*>(editor)->editable = on;
    }
}

void KvMeasureItem::setLocked(bool on)
{
    locked = on;
    // If the lock button were disabled as well, the user could not click it to unlock again.
    if (kind == KindLock)
        return;  // the lock stays usable
    // These editors have a single enabled state, which setEditable() writes too, so the later of
    // the two calls decides. The text, value and point cells keep two separate flags.
    if (kind >= KindVisible && kind <= KindPenStyle) {
        editor->setEnabled(!on);
    } else if (kind == KindPoint) {
        auto* p = static_cast<InfoPointItem*>(editor);
        p->xItem->locked = p->yItem->locked = on;
    } else {
        static_cast<InfoBaseItem*>(editor)->locked = on;
    }
}

// Called by InfoTable for a click on the row that is already current. The buttons, the spin box
// and the combo boxes take their own input, so nothing happens for them.
void KvMeasureItem::beginEdit(int x)
{
    if (kind == KindPoint) {
        auto* p = static_cast<InfoPointItem*>(editor);
        (x < editor->width() / 2 ? p->xItem : p->yItem)->setEditing(true);
    } else if (isBaseKind(kind)) {
        static_cast<InfoBaseItem*>(editor)->setEditing(true);
    }
}

bool KvMeasureItem::isChecked(bool& out) const
{
    if (kind != KindVisible && kind != KindLock)
        return false;
    out = static_cast<CButtonItem*>(editor)->state;
    return true;
}

// Goes through the virtual setState(), so the icon follows, and contentChanged is not emitted.
void KvMeasureItem::setChecked(bool on)
{
    if (kind == KindVisible || kind == KindLock)
        static_cast<CButtonItem*>(editor)->setState(on);
}

bool KvMeasureItem::labelFlagsShown(int& out) const
{
    if (kind != KindLabel)
        return false;
    out = static_cast<LabelItem*>(editor)->shownFlags;
    return true;
}

void KvMeasureItem::setLabelFlagsShown(int flags)
{
    if (kind == KindLabel)
        static_cast<LabelItem*>(editor)->setShownFlags(flags);
}

void KvMeasureItem::setLabelFlagsAvailable(int flags)
{
    if (kind == KindLabel)
        static_cast<LabelItem*>(editor)->setAvailableFlags(flags);
}

bool KvMeasureItem::penWidth(int& out) const
{
    if (kind != KindPenWidth)
        return false;
    out = static_cast<PenWidthItem*>(editor)->value();
    return true;
}

// Unlike the text, value, point, label and button setters, a new width travels through the spin
// box's own signal and emits contentChanged as if the user had typed it. A caller filling cells
// from contentChanged must allow for that; the same holds for the pen colour and style.
void KvMeasureItem::setPenWidth(int width)
{
    if (kind == KindPenWidth)
        static_cast<PenWidthItem*>(editor)->setValue(width);
}

bool KvMeasureItem::penColor(QColor& out) const
{
    if (kind != KindPenColor)
        return false;
    out = static_cast<PenColorItem*>(editor)->color();
    return true;
}

void KvMeasureItem::setPenColor(const QColor& color)
{
    if (kind == KindPenColor)
        static_cast<PenColorItem*>(editor)->setColor(color);
}

bool KvMeasureItem::penStyle(int& out) const
{
    if (kind != KindPenStyle)
        return false;
    out = static_cast<PenStyleItem*>(editor)->currentIndex();
    return true;
}

void KvMeasureItem::setPenStyle(int index)
{
    if (kind == KindPenStyle)
        static_cast<PenStyleItem*>(editor)->setCurrentIndex(index >= 0 && index < 5 ? index : 0);
}

// Gives the stored text, not the displayed one, so an unset text comes back null and not as "--".
bool KvMeasureItem::text(QString& out) const
{
    if (kind != KindText && kind != KindLongText)
        return false;
    out = static_cast<InfoBaseItem*>(editor)->content();
    return true;
}

void KvMeasureItem::setText(const QString& t)
{
    if (kind == KindText || kind == KindLongText)
        static_cast<InfoBaseItem*>(editor)->setText(t);
}

// Gives the unrounded number; a cell that was never set gives -1.
bool KvMeasureItem::value(double& out) const
{
    if (kind != KindValue)
        return false;
    out = static_cast<InfoBaseItem*>(editor)->value();
    return true;
}

void KvMeasureItem::setValue(double v)
{
    if (kind == KindValue)
        static_cast<InfoBaseItem*>(editor)->setValue(v);
}

bool KvMeasureItem::point(QPointF& out) const
{
    if (kind != KindPoint)
        return false;
    out = static_cast<InfoPointItem*>(editor)->point();
    return true;
}

void KvMeasureItem::setPoint(const QPointF& p)
{
    if (kind == KindPoint)
        static_cast<InfoPointItem*>(editor)->setPoint(p);
}

// ---- Table ----------------------------------------------------------------------------------

InfoTable::InfoTable(const QStringList& captions, bool mainKind, QWidget* parent)
    : QTableWidget(mainKind ? 0 : int(captions.size()), mainKind ? int(captions.size()) : 1, parent)
{
    // A single-shot timer delays the single click, so that a second press can still turn it into a
    // double click.
    clickTimer = new QTimer(this);
    clickTimer->setSingleShot(true);
    connect(clickTimer, &QTimer::timeout, this, &InfoTable::onSingleClicked);
    if (mainKind) {
        setHorizontalHeaderLabels(captions);
        horizontalHeader()->setFrameShape(QFrame::NoFrame);
        horizontalHeader()->setHighlightSections(false);
        verticalHeader()->setVisible(false);
        setShowGrid(false);
    } else {
        setVerticalHeaderLabels(captions);
        verticalHeader()->setFrameShape(QFrame::NoFrame);
        verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
        verticalHeader()->setHighlightSections(false);
        verticalHeader()->setDefaultSectionSize(26);
        horizontalHeader()->setStretchLastSection(true);
        horizontalHeader()->setVisible(false);
        setShowGrid(true);
    }
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The table's built-in editing is off because the cells are widgets with editors of their own,
    // started through beginEdit().
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// The cast gives null both for a cell without a widget and for a widget of another class.
KvMeasureItem* InfoTable::measureItem(int row, int column) const
{
    return qobject_cast<KvMeasureItem*>(cellWidget(row, column));
}

// The base class is not called, so the usual selection on press does not happen. The press is only
// remembered for onSingleClicked() and mouseDoubleClickEvent(). A press outside the cells clears
// the current cell at once, and buttons other than the left one start no timer.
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
    // Stopping the timer drops the single click still waiting from the first press, so the double
    // click does not also start an edit.
    clickTimer->stop();
    setCurrentIndex(pressedIndex);
    // The index comes from the press before and is invalid if that press hit no cell, so receivers
    // have to check it.
    emit tableCellDoubleClicked(pressedIndex);
}

void InfoTable::onSingleClicked()
{
    clickTimer->stop();
    // The current row is compared before it is changed: the first click on a row only selects it,
    // and a later click on the same row starts the edit. The validity test matters because a press
    // beside the cells may have replaced the index while the timer was running.
    if (pressedIndex.isValid() && pressedIndex.row() == currentRow()) {
        if (KvMeasureItem* item = measureItem(pressedIndex.row(), pressedIndex.column()))
            item->beginEdit(pressPos.x() - item->geometry().left());
    } else {
        setCurrentIndex(pressedIndex);
    }
    emit tableCellSingleClicked(pressedIndex);
}
