/*
 * Holds picture views as closable tabs and asks about unsaved changes before one goes. The close
 * button, a double-click on a tab and the menu's first action end in closeWidgetAt, while the
 * second action runs closeAllExcept. Both follow the same order: ask if the view is modified, let
 * closeView save or discard, and only after it succeeds remove the tab and delete the view. The
 * asterisk that markCurrentModified puts on a title is display only; the decision to ask comes
 * from isModified.
 */
#include "app/shell/kvtabwidget.h"

#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>

#include "app/views/kvview.h"
#include "app/common/kvmessagebox.h"
#include "app/common/translation.h"

KvTabWidget::KvTabWidget(QWidget* parent) : QTabWidget(parent)
{
    setTabsClosable(true);
    setStyleSheet(QStringLiteral("QStackedWidget{background-color:rgb(171,171,171);border:none;}"));
    tabBar()->setUsesScrollButtons(true);
    tabBar()->installEventFilter(this);
    connect(this, &QTabWidget::tabCloseRequested, this, &KvTabWidget::closeWidgetAt);
    contextMenu = new QMenu(tabBar());
    QAction* closeThis = contextMenu->addAction(QString());
    QAction* closeOthers = contextMenu->addAction(QString());
    bindText(closeThis, "nccls");
    bindText(closeOthers, "nccla");
    connect(closeThis, &QAction::triggered, this, &KvTabWidget::onCloseAct);
    connect(closeOthers, &QAction::triggered, this, &KvTabWidget::onCloseOtherAct);
    tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tabBar(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint&) { contextMenu->exec(QCursor::pos()); });
}

KvTabWidget::~KvTabWidget() = default;

bool KvTabWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tabBar() && event->type() == QEvent::MouseButtonDblClick) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton) {
            // A double-click beside the tabs gives index -1, for which widget() returns null, so
            // closeWidgetAt does nothing.
            closeWidgetAt(tabBar()->tabAt(me->pos()));
            return true;
        }
    }
    return false;
}

// The save question names the picture it is about (the tab's title without its mark).
static QString saveQuestion(const QString& title)
{
    QString name = title;
    if (name.endsWith(QLatin1Char('*')))
        name.chop(1);
    const QString question = lookupText("IDD_PROMTSAVE.com");
    if (name.isEmpty())
        return question;
    return QStringLiteral("<b>%1</b><p>%2").arg(name.toHtmlEscaped(), question);
}

void KvTabWidget::closeWidgetAt(int index)
{
    auto* view = qobject_cast<KvView*>(widget(index));
    if (!view)
        return;
    bool save = false;
    if (view->isModified()) {
        KvMessageBox box(this, saveQuestion(tabText(index)), MsgYes | MsgNo | MsgCancel, MsgYes);
        const int answer = box.doModal();
        if (answer != MsgYes && answer != MsgNo)
            return;
        save = answer == MsgYes;
    }
    // A save that was cancelled or failed keeps the picture open.
    if (!view->closeView(save))
        return;
    // removeTab only takes the page out of the widget and does not delete it, so the view is
    // deleted separately. The index is looked up again because a dialog may have run since it was
    // passed in.
    removeTab(indexOf(view));
    delete view;
}

void KvTabWidget::onCloseAct() { closeWidgetAt(currentIndex()); }

void KvTabWidget::onCloseOtherAct() { closeAllExcept(currentIndex()); }

bool KvTabWidget::closeAllExcept(int keep)
{
    int toAll = 0;
    bool cancelled = false;
    // Runs from the last tab down so that a removal never shifts a tab still to be visited. With
    // four tabs and keep 1, tabs 3 and 2 go, 1 is skipped and 0 goes.
    for (int i = count() - 1; i >= 0; --i) {
        if (i == keep)
            continue;
        auto* view = qobject_cast<KvView*>(widget(i));
        if (!view)
            continue;
        bool save = false;
        if (view->isModified() && toAll == 0 && !cancelled) {
            // Index 0 is the last one visited, so an answer for all the rest would have nothing
            // left to apply to.
            const int buttons = i != 0 ? (MsgYes | MsgNo | MsgYesToAll | MsgNoToAll | MsgCancel)
                                       : (MsgYes | MsgNo | MsgCancel);
            KvMessageBox box(this, saveQuestion(tabText(i)), buttons, MsgYes);
            const int answer = box.doModal();
            if (answer == MsgYes)
                save = true;
            else if (answer == MsgYesToAll || answer == MsgNoToAll)
                toAll = answer;
            else if (answer != MsgNo)
                cancelled = true;  // Cancel or a box closed without an answer
        }
        // After a cancel the loop runs on without closing anything, unmodified views included;
        // tabs closed before it stay closed.
        if (cancelled)
            continue;
        if (!view->closeView(save || toAll == MsgYesToAll)) {
            cancelled = true;  // the save was cancelled or failed: this view and the rest stay
            continue;
        }
        removeTab(indexOf(view));
        delete view;
    }
    return !cancelled;
}

// Repeated calls with true leave a single mark, because the end of the title is checked first.
void KvTabWidget::markCurrentModified(bool modified)
{
    const int i = currentIndex();
    if (i < 0)
        return;
    QString title = tabText(i);
    if (title.isEmpty())
        return;
    if (modified) {
        if (!title.endsWith(QLatin1Char('*')))
            setTabText(i, title + QLatin1Char('*'));
    } else {
        setTabText(i, title.remove(QLatin1Char('*')));
    }
}
