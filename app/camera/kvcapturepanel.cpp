/*
 * Provides the snap and record buttons and the preview and snap resolution boxes of the capture
 * panel. KvCapturePanel makes the widgets, connects them to its own members and offers setters for
 * their state; KvNCapturePanel arranges them in a group box. The setters test the widget pointer
 * first, so a call for a widget that is null does nothing.
 */
#include "app/camera/kvcapturepanel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/appglobals.h"
#include "app/common/translation.h"

// Leaves init to the derived constructor, since virtual calls made from here would not reach a
// derived initContent.
KvCapturePanel::KvCapturePanel(QWidget* owner) : KvPanel(nullptr), owner(owner) {}

void KvCapturePanel::initTitle()
{
    iconPath = QStringLiteral(":/images/res.png");
    title = lookupText("ids_capres");
    titleBar = new KvNavBar(makeTitleIcon(iconPath), title, owner);
}

void KvCapturePanel::setItemEnabled(int item, bool enabled)
{
    QWidget* target = nullptr;
    // Callers depend on these numbers; note that 2 is the snap box and 3 the preview box. An
    // unknown number is ignored.
    switch (item) {
    case 0: target = snapButton; break;
    case 1: target = recordButton; break;
    case 2: target = snapResolutionBox; break;
    case 3: target = previewResolutionBox; break;
    default: break;
    }
    if (target)
        target->setEnabled(enabled);
}

void KvCapturePanel::clearResolutions()
{
    // Clearing a filled box emits currentIndexChanged with -1, so whatever handles the index
    // change must accept -1.
    if (previewResolutionBox)
        previewResolutionBox->clear();
    if (snapResolutionBox)
        snapResolutionBox->clear();
}

void KvCapturePanel::addPreviewResolution(const QString& text)
{
    // The first item added to an empty box becomes current, so this emits index 0 before
    // setPreviewResolutionIndex is called.
    if (previewResolutionBox)
        previewResolutionBox->addItem(text);
}

void KvCapturePanel::addSnapResolution(const QString& text)
{
    if (snapResolutionBox)
        snapResolutionBox->addItem(text);
}

void KvCapturePanel::setPreviewResolutionIndex(int index)
{
    // Emits the same signal as a user's choice, but only if the index differs from the current
    // one. An index outside the list leaves nothing selected (-1).
    if (previewResolutionBox)
        previewResolutionBox->setCurrentIndex(index);
}

void KvCapturePanel::setSnapResolutionIndex(int index)
{
    if (snapResolutionBox)
        snapResolutionBox->setCurrentIndex(index);
}

void KvCapturePanel::setRecording(bool recording)
{
    if (!recordButton)
        return;
    // The false state uses the same icon and text that makeCaptureButtons starts with.
    recordButton->setIcon(QIcon(recording ? QStringLiteral(":/images/record_stop.png")
                                          : QStringLiteral(":/images/record_start.png")));
    recordButton->setText(lookupText(recording ? "ids_stop" : "ids_reco"));
    // Setting the text may take over the button's shortcut (a "&" in the text).
    recordButton->setShortcut(QKeySequence(Qt::Key_F9));
}

KvNCapturePanel::KvNCapturePanel(QWidget* owner) : KvCapturePanel(owner)
{
    init();
}

QLayout* KvCapturePanel::makeCaptureButtons()
{
    const int icon = scaleByDpi(45);
    auto* buttons = new QHBoxLayout;
    // owner is only the first parent: the buttons move to the group box when its layout is set.
    snapButton = new QPushButton(QIcon(QStringLiteral(":/images/capture.png")), lookupText("ids_snap"), owner);
    recordButton = new QPushButton(QIcon(QStringLiteral(":/images/record_start.png")), lookupText("ids_reco"), owner);
    for (QPushButton* b : {snapButton, recordButton}) {
        // Both start disabled, which also silences their shortcuts, until setItemEnabled turns
        // them on.
        b->setEnabled(false);
        b->setFixedHeight(g_panelRowHeight);
        b->setIconSize(QSize(icon, icon));
        buttons->addWidget(b);
    }
    snapButton->setShortcut(QKeySequence(Qt::Key_F8));
    recordButton->setShortcut(QKeySequence(Qt::Key_F9));
    connect(snapButton, &QPushButton::clicked, this, &KvCapturePanel::clickedBtnCapture);
    connect(recordButton, &QPushButton::clicked, this, &KvCapturePanel::clickedBtnRecord);
    // The layout has no parent yet; the caller must add it to another layout, which then owns it.
    return buttons;
}

void KvCapturePanel::makeResolutionBoxes()
{
    previewResolutionBox = new QComboBox;
    snapResolutionBox = new QComboBox;
    // Connected while the boxes are still empty, so even the first addItem is reported. qOverload
    // picks the int form of a signal that Qt 5 also offers with a string.
    connect(previewResolutionBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &KvCapturePanel::curPrevResIndexChanged);
    connect(snapResolutionBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &KvCapturePanel::curSnapResIndexChanged);
}

void KvNCapturePanel::initContent()
{
    // Both makers must run before the grid is filled, because they set the box pointers used
    // below.
    QLayout* buttons = makeCaptureButtons();
    makeResolutionBoxes();
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(lookupText("IDD_CAMERATRIGGER.live")), 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(previewResolutionBox, 0, 1, 1, 5);
    grid->addWidget(new QLabel(lookupText("ids_snap") + QLatin1Char(':')), 1, 0);
    grid->addWidget(snapResolutionBox, 1, 1, 1, 5);

    auto* column = new QVBoxLayout;
    column->addLayout(buttons);
    column->addLayout(grid);
    content = new QGroupBox;
    // Setting the layout makes the group box the parent of every widget placed in it, including
    // the labels and boxes created without one.
    content->setLayout(column);
}
