// The language, measurement-column and shape-default pages of the settings dialog.
#include "app/shell/kvsetpages.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/measure/kvmeasurecells.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

// The language code travels as a property of its radio button, so the visible name can change
// freely. Sharing one parent makes the buttons exclusive.
KvLangPanel::KvLangPanel(QWidget* parent) : QWidget(parent)
{
    auto* note = new QLabel(this);
    bindText(note, "ids_miscte", [note](const QString& t) { note->setText(t); });
    auto* group = new QGroupBox(this);
    auto* inner = new QVBoxLayout(group);
    inner->setContentsMargins(10, 5, 10, 5);
    for (const LanguageEntry& e : g_languages) {
        auto* radio = new QRadioButton(QString::fromUtf8(e.displayName), group);
        radio->setProperty("code", QString::fromLatin1(e.code));
        inner->addWidget(radio);
        radios << radio;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addWidget(note);
    layout->addWidget(group);
    layout->addStretch();
}

// The comparison is exact and case-sensitive. An unknown code leaves the present choice alone.
void KvLangPanel::selectLanguage(const QString& code)
{
    for (QRadioButton* r : radios)
        if (r->property("code").toString() == code) {
            r->setChecked(true);
            return;
        }
}

// Empty until a button is checked, since the constructor checks none.
QString KvLangPanel::selectedLanguage() const
{
    for (QRadioButton* r : radios)
        if (r->isChecked())
            return r->property("code").toString();
    return QString();
}

KvOptionPanel::KvOptionPanel(QWidget* parent) : QWidget(parent)
{
    list = new QListWidget(this);
    list->setAlternatingRowColors(true);
    const QStringList captions = measureColumnCaptions(true);
    for (int i = 0; i < captions.size(); ++i) {
        auto* item = new QListWidgetItem(captions[i], list);
        item->setCheckState(Qt::Checked);
        // Visibility, lock and type always show; the others toggle on a click anywhere on them.
        item->setFlags(i < 3 ? Qt::NoItemFlags : Qt::ItemIsEnabled);
    }
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(10);
    layout->addWidget(list);
    // The items lack the user-checkable flag, so the view does not toggle the box itself; this
    // slot does. Adding that flag would toggle twice on a click on the box and leave it unchanged.
    connect(list, &QListWidget::itemClicked, this, &KvOptionPanel::onItemClicked);
}

QList<bool> KvOptionPanel::columnStates() const
{
    QList<bool> states;
    for (int i = 0; i < list->count(); ++i)
        states << (list->item(i)->checkState() == Qt::Checked);
    return states;
}

// The states go by row, so the list must have one entry for each caption, fixed rows included.
// Those first three take the given value too, and the user cannot change them afterwards.
void KvOptionPanel::setColumnStates(const QList<bool>& states)
{
    if (states.size() != list->count())
        return;
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(states[i] ? Qt::Checked : Qt::Unchecked);
}

void KvOptionPanel::onItemClicked(QListWidgetItem* item)
{
    if (!item || !(item->flags() & Qt::ItemIsEnabled))
        return;
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

PropTreeItem::PropTreeItem(int type, int penWidth, const QColor& color, int penStyle, QWidget* parent)
    : QWidget(parent), type(type)
{
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    grid->setSpacing(0);
    grid->setContentsMargins(5, 5, 5, 5);
    widthItem = new PenWidthItem(penWidth, group);
    colorItem = new PenColorItem(color, group);
    styleItem = new PenStyleItem(penStyle, group);
    grid->addWidget(new QLabel(lookupText("ids_linewidth"), group), 0, 0);
    grid->addWidget(widthItem, 0, 1);
    grid->addWidget(new QLabel(lookupText("ids_linecolor"), group), 1, 0);
    grid->addWidget(colorItem, 1, 1);
    grid->addWidget(new QLabel(lookupText("ids_linestyle"), group), 2, 0);
    grid->addWidget(styleItem, 2, 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);
    // Joins the three editors' signals into one. The flag is tested when a signal arrives, so the
    // same connections serve both edits and loading.
    auto changed = [this] {
        if (!loading)
            emit treeItemChanged();
    };
    connect(widthItem, &PenWidthItem::penWidthDidChange, this, changed);
    connect(colorItem, &PenColorItem::penColorDidChange, this, changed);
    connect(styleItem, &PenStyleItem::penStyleDidChange, this, changed);
}

void PropTreeItem::setPen(int penWidth, const QColor& color, int penStyle)
{
    // Loading values is not an edit.
    loading = true;
    widthItem->setValue(penWidth);
    colorItem->setColor(color);
    // A style outside 0 to 4 shows as the first entry, so 7 becomes 0. Only the editor is
    // corrected; the caller's value stays as it was.
    styleItem->setCurrentIndex(penStyle >= 0 && penStyle < 5 ? penStyle : 0);
    loading = false;
}

// Builds one row per shape type with an editor beneath it. The index in items equals the type, and
// the other methods rely on that. Red with width 0 is only a starting value until setDefaults or
// the reset button supplies pens.
KvShapeSetPanel::KvShapeSetPanel(QWidget* parent) : QWidget(parent)
{
    tree = new QTreeWidget(this);
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::NoSelection);
    for (int type = 0; type < kTypes; ++type) {
        auto* row = new QTreeWidgetItem(tree, {shapeTypeCaption(type)});
        auto* child = new QTreeWidgetItem(row);
        auto* item = new PropTreeItem(type, 0, QColor(QStringLiteral("red")), 0, tree);
        tree->setItemWidget(child, 0, item);
        connect(item, &PropTreeItem::treeItemChanged, this, &KvShapeSetPanel::onTreeItemChanged);
        items << item;
    }
    tree->expandAll();
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(lookupText("IDD_PROP.set"), this));
    auto* reset = new QPushButton(lookupText("ids_default"), this);
    top->addWidget(reset);
    connect(reset, &QPushButton::clicked, this, &KvShapeSetPanel::onDefBtnClicked);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addLayout(top);
    layout->addWidget(tree);
}

// Entries are matched by position, not by their type field. With a list shorter than kTypes the
// remaining editors keep their old pens; entries beyond kTypes are stored and handed back
// unchanged.
void KvShapeSetPanel::setDefaults(const QList<ShapeDefault>& list)
{
    defaults = list;
    for (int i = 0; i < kTypes && i < defaults.size(); ++i)
        items[i]->setPen(defaults[i].width, defaults[i].color, defaults[i].style);
}

// The editor is found through sender(), so this works only as a slot; a direct call finds no
// editor and returns.
void KvShapeSetPanel::onTreeItemChanged()
{
    auto* item = qobject_cast<PropTreeItem*>(sender());
    // An editor without an entry in the list has nowhere to store its pen, so its edit is dropped.
    // With 3 entries that holds for types 3 and up, and for all types before the first
    // setDefaults.
    if (!item || item->type < 0 || item->type >= defaults.size())
        return;
    // All three values are copied whichever one changed, so a style that setPen had replaced with
    // 0 is now stored as 0 too.
    ShapeDefault& d = defaults[item->type];
    d.width = item->widthItem->value();
    d.style = item->styleItem->currentIndex();
    d.color = item->colorItem->color();
}

// Builds the list anew with exactly kTypes entries, whatever its length was before, so each editor
// has an entry again. The list is filled directly because setPen suppresses the change signal that
// would otherwise do it.
void KvShapeSetPanel::onDefBtnClicked()
{
    defaults.clear();
    for (int type = 0; type < kTypes; ++type) {
        ShapeDefault d;
        d.type = type;
        d.color = shapeDefaultColor(type);
        defaults << d;
        // The editor gets width 0 and style 0, while the entry keeps the width and style a new
        // ShapeDefault starts with. The two must agree, or the page would show a pen other than
        // the stored one.
        items[type]->setPen(0, d.color, 0);
    }
}
