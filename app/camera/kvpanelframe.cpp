/*
 * Builds the frame that panels share: a title bar above a content box, with switching between
 * expanded, collapsed and side-bar display. init() runs the subclass's initTitle and initContent
 * and then stacks the results, so members those two read must be set before it. A mouse release on
 * the bar goes through KvNavBar::eventFilter and the switchHideStatus signal to
 * KvPanel::hideGroupBox, which shows or hides the content and changes the bar's icon. Panel and
 * bar each keep a side-bar flag, and KvPanel::setSideBarMode sets both. The free functions at the
 * end lay out and update slider rows.
 */
#include "app/camera/kvpanelframe.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/common/appglobals.h"
#include "app/common/kvwidgets.h"
#include "app/common/translation.h"

namespace {
const char* const kCollapseStyle =
    "QPushButton{border:0px;background-color: qlineargradient(spread:reflect, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(90, 90, 90, 0), stop:1 rgba(50, 50, 50, 0));}";
}

KvNavBar::KvNavBar(const QIcon& icon, const QString& label, QWidget* parent) : QToolBar(parent)
{
    setMouseTracking(true);
    initBar(icon, label);
    installEventFilter(this);
}

KvNavBar::~KvNavBar()
{
    // Override cursors form an application-wide stack. A bar destroyed under the pointer may have
    // had no Leave event, so its entry is popped here; otherwise the hand cursor would stay.
    if (cursorOverridden)
        QApplication::restoreOverrideCursor();
}

void KvNavBar::initBar(QIcon icon, QString label)
{
    barLayout = new QHBoxLayout;
    barLayout->setContentsMargins(0, 0, 0, 0);
    // The title is display text: an "&" in it (as in "Capture & Resolution") is no mnemonic.
    QString shown = label;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    titleButton = new KvToolButton(icon, shown, this);
    titleButton->installEventFilter(this);
    collapseButton = new QPushButton(this);
    collapseButton->setFlat(true);
    collapseButton->setIcon(QIcon(QStringLiteral(":/images/collapse.png")));
    collapseButton->setStyleSheet(QLatin1String(kCollapseStyle));
    collapseButton->installEventFilter(this);
    container = new QWidget(this);
    container->setLayout(barLayout);
    arrange(false);
    addWidget(container);
    setFixedHeight(scaleByDpi(28));
    setAutoFillBackground(true);
}

void KvNavBar::arrange(bool sideBar)
{
    // takeAt returns null once the layout is empty, which ends the loop. Both arrangements then
    // start from nothing, so repeated calls add no second stretch.
    while (QLayoutItem* item = barLayout->takeAt(0))
        delete item;  // the buttons stay; only the layout items go
    if (sideBar) {
        // Equal stretches on both sides centre the title; the collapse button is left out, and
        // setSideBarMode hides it.
        barLayout->addStretch(1);
        barLayout->addWidget(titleButton, 0, Qt::AlignLeft | Qt::AlignVCenter);
        barLayout->addStretch(1);
    } else {
        barLayout->addWidget(titleButton, 0, Qt::AlignLeft | Qt::AlignVCenter);
        barLayout->addStretch(1);
        barLayout->addWidget(collapseButton, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void KvNavBar::setSideBarMode(bool on)
{
    sideBarMode = on;
    titleButton->setIconHidden(on);
    collapseButton->setVisible(!on);
    arrange(on);
}

void KvNavBar::toggleSideBarMode() { setSideBarMode(!sideBarMode); }

void KvNavBar::setCollapsedIcon(bool collapsed)
{
    collapseButton->setIcon(QIcon(collapsed ? QStringLiteral(":/images/expansion.png")
                                            : QStringLiteral(":/images/collapse.png")));
}

bool KvNavBar::eventFilter(QObject* watched, QEvent* event)
{
    if (sideBarMode)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        if (watched == titleButton || watched == collapseButton) {
            emit switchHideStatus();
        } else if (watched == this) {
            // A release on the (display-only) title button also travels up to the bar: it was
            // counted on the button already.
            auto* me = static_cast<QMouseEvent*>(event);
            QWidget* under = childAt(me->pos());
            if (under != titleButton && under != collapseButton)
                emit switchHideStatus();
        }
        break;
    case QEvent::Enter:
        // cursorOverridden pairs each push with one pop, so a second Enter without a Leave cannot
        // stack another cursor.
        if (watched == this && !cursorOverridden) {
            QApplication::setOverrideCursor(Qt::PointingHandCursor);
            cursorOverridden = true;
        }
        break;
    case QEvent::Leave:
        if (watched == this && cursorOverridden) {
            QApplication::restoreOverrideCursor();
            cursorOverridden = false;
        }
        break;
    default:
        break;
    }
    // The filter only observes: false passes the event on, so the buttons still react to the mouse
    // as usual.
    return false;
}

KvPanel::KvPanel(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
}

void KvPanel::init()
{
    initTitle();
    if (titleBar)
        connect(titleBar, &KvNavBar::switchHideStatus, this, &KvPanel::hideGroupBox);
    initContent();
    setProperty("iconFile", iconPath);
    layout = new QVBoxLayout(this);
    if (titleBar) {
        titleBar->setStyleSheet(QStringLiteral("background-color: rgb(190, 190, 190);"));
        // The layout makes the panel the parent of the title bar, which makeTitleBar created under
        // owner.
        layout->addWidget(titleBar);
    }
    if (content) {
        content->setStyleSheet(QStringLiteral(";"));
        layout->addWidget(content, 0, Qt::AlignTop);
    }
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setStyleSheet(QStringLiteral("color:rgb(38, 38, 38);"));
}

void KvPanel::hideGroupBox()
{
    if (sideBarMode)
        return;
    collapsed = !collapsed;
    if (content)
        content->setVisible(!collapsed);
    if (titleBar)
        titleBar->setCollapsedIcon(collapsed);
    onHideStatusChanged();
}

void KvPanel::setContentEnabled(bool on)
{
    if (content)
        content->setEnabled(on);
}

void KvPanel::setSideBarMode(bool on)
{
    sideBarMode = on;
    if (titleBar)
        titleBar->setSideBarMode(on);
    // collapsed is kept through side-bar mode: a panel collapsed before is shown in the strip and
    // hidden again when the mode ends.
    if (content)
        content->setVisible(on || !collapsed);
    setMaximumWidth(scaleByDpi(on ? 320 : 640));
}

void KvPanel::toggleSideBarMode() { setSideBarMode(!sideBarMode); }

void KvPanel::makeTitleBar(const char* iconFile, const char* titleKey, QWidget* owner)
{
    iconPath = QString::fromLatin1(iconFile);
    title = lookupText(titleKey);
    titleBar = new KvNavBar(makeTitleIcon(iconPath), title, owner);
}

QIcon KvPanel::makeTitleIcon(const QString& path)
{
    QIcon icon;
    const QPixmap pixmap(path);
    icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    // Without a pixmap of its own for Disabled, Qt would derive a greyed one; the same picture
    // serves both states.
    icon.addPixmap(pixmap, QIcon::Disabled, QIcon::Off);
    return icon;
}

void addPanelRow(QGridLayout* grid, int row, const QString& caption, QWidget* value, QWidget* slider)
{
    grid->addWidget(new QLabel(caption), row, 0, Qt::AlignLeft);
    grid->addWidget(value, row, 7, Qt::AlignRight);
    // The slider takes the row below, so callers advance by two rows for each caption.
    grid->addWidget(slider, row + 1, 0, 1, 8);
}

QSlider* newPanelSlider(int min, int max, int value)
{
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setMaximumHeight(16);
    slider->setRange(min, max);
    slider->setValue(value);
    return slider;
}

void setPanelSlider(QSlider* slider, int value, int min, int max)
{
    if (!slider)
        return;
    // A new range can itself move the value: a slider at 3 given the range 0 to 1 drops to 1 and
    // emits valueChanged before the position is set, which is clamped to the range as well.
    if (min != 0 || max != 0)
        slider->setRange(min, max);
    slider->setSliderPosition(value);
}
