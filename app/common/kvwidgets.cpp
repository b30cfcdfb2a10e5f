// Small widgets of the main window, the panels and the measurement toolbar, and the button row
// of the dialogs.
#include "app/common/kvwidgets.h"

#include <QActionGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionMenuItem>

#include "app/common/appglobals.h"
#include "app/common/translation.h"

KvStatusBarItem::KvStatusBarItem(const QString& text, QWidget* parent) : QLabel(parent)
{
    setContentsMargins(10, 0, 10, 0);
    setVisible(!text.isEmpty());
    setText(text);
}

void KvStatusBarItem::setItemText(const QString& text)
{
    // An empty text hides the field, so its margins take no room in the bar either.
    setVisible(!text.isEmpty());
    setText(text);
    // Paints at once instead of at the next pass of the event loop, so the text shows even if the
    // caller goes on with long work.
    repaint();
}

void KvStatusBarItem::mouseDoubleClickEvent(QMouseEvent*)
{
    emit itemDoubleClicked();
}

KvAdvBar::KvAdvBar(QWidget* parent) : QToolBar(parent)
{
    // Registered by name so that process(eAdvMode) can also be delivered over a queued connection.
    qRegisterMetaType<eAdvMode>("eAdvMode");
    setIconSize(QSize(g_toolIconSize, g_toolIconSize));
    setAllowedAreas(Qt::TopToolBarArea);
    setFloatable(false);
    stitchAction = new QAction(QIcon(QStringLiteral(":/images/evf.svg")), QString(), this);
    edfAction = new QAction(QIcon(QStringLiteral(":/images/edf.svg")), QString(), this);
    bindText(stitchAction, "ids_stitch");
    bindText(edfAction, "ids_edf");
    connect(stitchAction, &QAction::triggered, this, &KvAdvBar::onEVFActionClicked);
    connect(edfAction, &QAction::triggered, this, &KvAdvBar::onEDFActionClicked);
    addAction(stitchAction);
    addAction(edfAction);
    // Checked while its mode runs, so the running mode shows on the bar.
    stitchAction->setCheckable(true);
    edfAction->setCheckable(true);
    stitchAction->setShortcut(QKeySequence(QStringLiteral("Alt+T")));
    edfAction->setShortcut(QKeySequence(QStringLiteral("Alt+F")));
    setActionsEnabled(false);
}

void KvAdvBar::setActionsEnabled(bool enabled)
{
    stitchAction->setEnabled(enabled);
    edfAction->setEnabled(enabled);
}

// Ends the running mode as if its action had been clicked again. The flag is cleared before
// process is emitted, because the same signal announces start and stop and a receiver can tell
// them apart only by the flag.
void KvAdvBar::stopActive()
{
    if (stitching) {
        stitching = false;
        stitchAction->setChecked(false);
        emit process(AdvStitch);
    } else if (edfRunning) {
        edfRunning = false;
        edfAction->setChecked(false);
        emit process(AdvEdf);
    }
}

void KvAdvBar::clearActive()
{
    // With no mode running this must change nothing: the call at the end would otherwise enable
    // actions that the owner had disabled.
    if (!stitching && !edfRunning)
        return;
    stitching = edfRunning = false;
    stitchAction->setChecked(false);
    edfAction->setChecked(false);
    setActionsEnabled(true);
}

// A click toggles the mode. The flag is the reference: Qt has already flipped the checkable action
// by itself, and setChecked brings it in line with the flag without triggering the action again.
void KvAdvBar::onEVFActionClicked()
{
    stitching = !stitching;
    stitchAction->setChecked(stitching);
    // The two modes exclude each other, so the other action is disabled for as long as this one
    // runs.
    edfAction->setEnabled(!stitching);
    emit process(AdvStitch);
}

void KvAdvBar::onEDFActionClicked()
{
    edfRunning = !edfRunning;
    edfAction->setChecked(edfRunning);
    stitchAction->setEnabled(!edfRunning);
    emit process(AdvEdf);
}

KvAction::KvAction(int id, QObject* parent) : QAction(parent), id(id) {}

KvAction::KvAction(int id, const QList<int>& ids, const QList<QIcon>& icons, QObject* parent)
    : QAction(parent), id(id)
{
    // The menu, its style and the variants live as long as the program.
    auto* menu = new QMenu;
    menu->setStyle(new IconProxyStyle);
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    // Ids and icons are paired by position and the surplus of the longer list is dropped: 5 ids
    // with 4 icons give 4 entries.
    const int n = std::min(ids.size(), icons.size());
    for (int i = 0; i < n; ++i) {
        auto* sub = new KvAction(ids[i], nullptr);
        sub->setCheckable(true);
        sub->setIcon(icons[i]);
        // The entry matching the starting id is checked; if none matches, the menu opens without a
        // checked entry.
        sub->setChecked(ids[i] == id);
        group->addAction(sub);
    }
    menu->addActions(group->actions());
    connect(group, &QActionGroup::triggered, this, &KvAction::onTriggered);
    setMenu(menu);
}

// Takes over the id of the chosen variant before emitting, so a slot that reads id already sees
// the new one. The menu triggers only the sub-action, hence the signal of this action is emitted
// by hand.
void KvAction::onTriggered(QAction* action)
{
    if (auto* sub = qobject_cast<KvAction*>(action))
        id = sub->id;
    setChecked(true);
    emit triggered(false);
}

// Menu entries are painted entirely here, without the base style, so their text, shortcut and
// check mark do not appear. All other elements go to the base style.
void IconProxyStyle::drawControl(ControlElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const
{
    if (element != CE_MenuItem) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (!item)
        return;
    painter->save();
    const QRect r = item->rect;
    if (item->state & State_Selected)
        painter->fillRect(r, QColor(0, 150, 250, 170));
    else if (item->checked)
        painter->fillRect(r, QColor(0, 150, 250, 170));
    if (!item->icon.isNull()) {
        const int s = proxy()->pixelMetric(PM_SmallIconSize, option, widget);
        const QPixmap pm = item->icon.pixmap(s, s, QIcon::Active, QIcon::Off);
        // Centres the icon in an entry two pixels taller than the icon. With a 24 pixel icon and
        // an entry of 39 x 26 the offset is (39 - 26 + 2) / 2 = 7, which leaves 7 pixels on the
        // left and 8 on the right.
        painter->drawPixmap(r.left() + (r.width() - r.height() + 2) / 2, r.top() + 1, pm);
    }
    painter->restore();
}

int IconProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                const QWidget* widget) const
{
    // drawControl asks for this metric through proxy(), so the size of the painted icons is set
    // here.
    if (metric == PM_SmallIconSize)
        return 24;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize IconProxyStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                       const QSize& size, const QWidget* widget) const
{
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    // The width follows from the height alone, as no text is drawn: a height of 26 gives 39.
    if (type == CT_MenuItem)
        s.setWidth(static_cast<int>(s.height() * 1.5));
    return s;
}

KvToolButton::KvToolButton(const QIcon& icon, const QString& text, QToolBar* parent)
    : QToolButton(parent), icon(icon)
{
    setFixedWidth(300);
    setIcon(icon);
    setText(text);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setEnabled(false);
}

// The member icon keeps the original, since the button's own icon is replaced by an empty one
// while hidden; showing it again needs no reload.
void KvToolButton::setIconHidden(bool hidden)
{
    setIcon(hidden ? QIcon() : icon);
}

QPushButton* addCancelOkRow(QDialog* dialog, QBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(lookupText("ids_cancel"), dialog);
    // Keeps Enter away from Cancel; OK retains the auto-default state that push buttons have in a
    // dialog.
    cancel->setAutoDefault(false);
    auto* ok = new QPushButton(lookupText("ids_ok"), dialog);
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::released, dialog, &QDialog::reject);
    return ok;
}
