#include "app/shell/kvdock.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "app/camera/kvctrlpanel.h"
#include "app/shell/appglobals.h"

KvDockTitle::KvDockTitle(int index, QWidget* parent) : QWidget(parent), index(index)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->addStretch(1);
    auto* hide = new QToolButton(this);
    hide->setIcon(QIcon(QStringLiteral(":/images/hide.png")));
    hide->setAutoRaise(true);
    hide->setIconSize(QSize(scaleByDpi(12), scaleByDpi(12)));
    layout->addWidget(hide);
    connect(hide, &QToolButton::clicked, this, &KvDockTitle::hideDock);
}

KvDockBar::KvDockBar(QWidget* parent) : QToolBar(parent)
{
    setAllowedAreas(Qt::LeftToolBarArea);
    setFloatable(false);
    setMovable(false);
    auto* show = addAction(QIcon(QStringLiteral(":/images/show.png")), QString());
    connect(show, &QAction::triggered, this, [this] { emit sideBarHidden(false); });
}

void KvDockBar::clear()
{
    panels.clear();
}

void KvDockBar::addPanel(KvPanel* panel)
{
    panels << panel;
}
