/*
 * Keeps camera panels reachable from a narrow side bar and provides the dock's title strip. Each
 * added panel gets a checkable action, and the action's position in the group is the panel's index
 * in the list, so both must grow and shrink together. A click goes through the action group to one
 * slot, which moves the panel into a shared popup beside its icon or closes the popup if that
 * panel was open. The shown panel is remembered to tell these two cases apart.
 */
#include "app/shell/kvdock.h"

#include <QActionGroup>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/camera/kvctrlpanel.h"
#include "app/common/appglobals.h"

KvDockTitle::KvDockTitle(int index, QWidget* parent) : QWidget(parent), index(index)
{
    setStyleSheet(QStringLiteral(";"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    hideButton = new QPushButton(this);
    hideButton->setMinimumSize(20, 20);
    hideButton->setIcon(QIcon(QStringLiteral(":/images/hide.png")));
    hideButton->setStyleSheet(QStringLiteral("border: 0px"));
    connect(hideButton, &QPushButton::clicked, this, &KvDockTitle::hideDock);
    layout->addWidget(hideButton, 0, Qt::AlignRight);
}

// The signal is sent even when the parent is no dock widget; only the closing is skipped then.
void KvDockTitle::onClickClose()
{
    if (auto* dock = qobject_cast<QDockWidget*>(parentWidget()))
        dock->close();
    emit closeDock(index);
}

KvDockBar::KvDockBar(QWidget* parent) : QToolBar(parent)
{
    qRegisterMetaType<QAction*>("QAction*");
    group = new QActionGroup(this);
    connect(group, &QActionGroup::triggered, this, &KvDockBar::onActionTriggered);
    setIconSize(QSize(scaleByDpi(20), scaleByDpi(20)));
    setFloatable(false);
    setMovable(false);
    setAllowedAreas(Qt::LeftToolBarArea);
    setOrientation(Qt::Vertical);
    QAction* show = addAction(QIcon(QStringLiteral(":/images/show.png")), QString());
    connect(show, &QAction::triggered, this, &KvDockBar::onHide);
    addSeparator();
    placeholder = addAction(QString());
    placeholder->setEnabled(false);

    // The popup belongs to the bar's parent, because a child of the bar would be clipped to its
    // narrow width.
    popup = new QWidget(parentWidget());
    popupLayout = new QVBoxLayout(popup);
    popupLayout->setSpacing(3);
    popupLayout->setContentsMargins(1, 1, 1, 1);
    popup->hide();
    setStyleSheet(QStringLiteral(";") + QStringLiteral("border-bottom: none;"));
}

void KvDockBar::addPanel(KvPanel* panel)
{
    if (!panel)
        return;
    QString iconFile = panel->property("iconFile").toString();
    QIcon icon = iconFile.isEmpty() ? panel->windowIcon() : QIcon(iconFile);
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/images/list.png"));
    // Having the group as parent also makes the action a member of it, which is what routes its
    // clicks to onActionTriggered.
    auto* action = new QAction(icon, panel->title, group);
    action->setToolTip(panel->title);  // shown as it stands: an "&" in a title is no mnemonic
    action->setCheckable(true);
    action->setChecked(false);
    panels << panel;
    insertAction(placeholder, action);
}

// The panels are neither deleted nor moved: one that was shown stays a child of the popup. The
// loop may delete actions because actions() returns a copy of the list.
void KvDockBar::clear()
{
    popup->hide();
    for (QAction* a : group->actions()) {
        group->removeAction(a);
        removeAction(a);
        delete a;
    }
    panels.clear();
    shownPanel = nullptr;
}

void KvDockBar::onActionTriggered(QAction* a)
{
    const int p = int(group->actions().indexOf(a));
    if (p < 0 || p >= panels.size())
        return;
    for (KvPanel* panel : panels)
        panel->hide();
    // An exclusive group does not let a click uncheck its checked action, so the mark is removed
    // by hand. A second click on the same icon then ends with no mark and no popup.
    a->setChecked(false);
    popup->hide();
    KvPanel* panel = panels[p];
    if (panel != shownPanel) {
        a->setChecked(true);
        popup->show();
        popupLayout->addWidget(panel);
        panel->show();
        // The popup must have its new size before the height test below. With a bar 600 high, an
        // icon at 500 and a popup of 250, y becomes 350.
        popup->adjustSize();
        const int x = width() + 2;
        int y = actionGeometry(a).top();
        if (height() < y + popup->height())
            y = height() - popup->height();
        const QPoint at = parentWidget() ? mapTo(parentWidget(), QPoint(x, y)) : QPoint(x, y);
        popup->move(at);
        popup->raise();
        shownPanel = panel;
    } else {
        shownPanel = nullptr;
    }
    // The histogram panel is told that it is shown in the side bar.
    if (panel->metaObject()->indexOfSignal("histPanelHideStatusChanged(int)") >= 0)
        QMetaObject::invokeMethod(panel, "histPanelHideStatusChanged", Q_ARG(int, 9));
}

// Forgetting the shown panel makes the next click on its icon open it again instead of counting as
// a closing click.
void KvDockBar::onHide()
{
    for (QAction* a : group->actions())
        a->setChecked(false);
    popup->hide();
    hide();
    shownPanel = nullptr;
    emit sideBarHidden(false);
}
