/*
 * Shows the connected cameras as text lines and turns a left click on one into camClicked with the
 * matching entry. Each line carries its position in entries, so a click runs from the label
 * through onCamClicked to a lookup there. addCamera grows the list and the layout in step, and
 * clearCameras empties both, which keeps the stored positions valid.
 */
#include "app/camera/kvcamlistpanel.h"

#include <QFrame>
#include <QGroupBox>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/common/translation.h"

KvLabel::KvLabel(const QString& text, int kind, int position, QWidget* parent)
    : QLabel(text, parent), kind(kind), position(position)
{
}

void KvLabel::mousePressEvent(QMouseEvent* event)
{
    if (kind != 0 && event->button() == Qt::LeftButton)
        emit onCamClicked(position);
}

void KvLabel::enterEvent(QEvent*)
{
    if (kind == 0)
        return;
    setStyleSheet(QStringLiteral("QLabel{color:rgb(0, 100, 255); text-decoration: underline}"));
    setCursor(Qt::PointingHandCursor);
}

void KvLabel::leaveEvent(QEvent*)
{
    if (kind == 0)
        return;
    setStyleSheet(QStringLiteral("color:rgb(38, 38, 38);"));
    setCursor(Qt::ArrowCursor);
}

KvCamListPanel::KvCamListPanel(QWidget* owner) : KvPanel(nullptr), owner(owner)
{
    // Queued connections find an argument's type by its registered name, so this must precede any
    // queued use of camClicked.
    qRegisterMetaType<KVCamList>("KVCamList");
    init();
}

void KvCamListPanel::initTitle()
{
    iconPath = QStringLiteral(":/images/camera.png");
    title = lookupText("ids_cameralist");
    titleBar = new KvNavBar(makeTitleIcon(iconPath), title, owner);
}

void KvCamListPanel::initContent()
{
    listLayout = new QVBoxLayout;
    content = new QGroupBox;
    content->setLayout(listLayout);
    addSeparator();
}

void KvCamListPanel::addSeparator()
{
    auto* line = new QFrame;
    line->setFrameStyle(int(QFrame::HLine) | int(QFrame::Sunken));
    listLayout->addWidget(line);
}

void KvCamListPanel::addCamera(const QString name, int kind, int index)
{
    // Only kind and name are compared: a repeat with another index is dropped, and the first entry
    // keeps its index.
    for (const KVCamList& e : entries)
        if (e.kind == kind && e.name == name)
            return;
    entries.append(KVCamList{kind, name, index});
    // The label gets the place in entries, not the camera's own index: the third line added
    // carries 2 even if index is 0.
    auto* label = new KvLabel(name, kind, int(entries.size()) - 1);
    listLayout->addWidget(label);
    addSeparator();
    connect(label, &KvLabel::onCamClicked, this, &KvCamListPanel::onCamClicked);
}

void KvCamListPanel::clearCameras()
{
    // Empties a layout from the front: nested layouts first, widgets deleted, items deleted.
    struct Emptier {
        static void run(QLayout* layout)
        {
            // takeAt returns null once the layout is empty, which ends the loop, and passes
            // ownership of the item to the caller.
            while (QLayoutItem* item = layout->takeAt(0)) {
                if (QLayout* inner = item->layout())
                    run(inner);
                if (QWidget* w = item->widget()) {
                    // A line may be deleted while its own click is still on the stack (a
                    // message box of a failed open runs an event loop): delete it later.
                    w->hide();
                    w->deleteLater();
                }
                // Deleting an item leaves its widget alive, hence the separate deleteLater. For a
                // nested layout the item is the layout itself, so it is emptied first.
                delete item;
            }
        }
    };
    Emptier::run(listLayout);
    // Puts back the leading line that initContent adds, so a refilled list looks like a new one.
    addSeparator();
    entries.clear();
}

void KvCamListPanel::onCamClicked(int position)
{
    if (position < 0 || position >= entries.size())
        return;
    // The signal takes the entry by value, so a slot may call clearCameras while handling it.
    emit camClicked(entries[position]);
}
