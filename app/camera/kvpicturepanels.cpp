// The frame-speed, chroma, flip, sample and bit-depth panels.
#include "app/camera/kvpicturepanels.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/common/translation.h"

namespace {


// A content box holding the widgets one under the other.
QGroupBox* column(std::initializer_list<QWidget*> widgets)
{
    auto* layout = new QVBoxLayout;
    for (QWidget* w : widgets)
        layout->addWidget(w);
    auto* box = new QGroupBox;
    // setLayout makes the box the parent of the widgets, which the callers create without one.
    box->setLayout(layout);
    return box;
}

// The bit-count text: the translation's "%d" receives the number (the text is never used as a
// format, so a translation with other "%" sequences cannot misread arguments).
QString bitsText(int bits)
{
    QString text = lookupText("ids_bits");
    return text.replace(QStringLiteral("%d"), QString::number(bits));
}

}  // namespace

// init() comes after the member setup because it calls initTitle, which reads owner. The panel
// itself has no parent here; owner only goes to the title bar.
KvFramePanel::KvFramePanel(QWidget* owner) : KvPanel(nullptr), owner(owner) { init(); }

void KvFramePanel::initTitle() { makeTitleBar(":/images/speed.png", "ids_framerate", owner); }

void KvFramePanel::initContent()
{
    speedSlider = new QSlider(Qt::Horizontal);
    speedSlider->setRange(0, 3);
    speedSlider->setTickPosition(QSlider::TicksAbove);
    speedSlider->setTickInterval(1);
    auto* note = new QLabel(lookupText("IDD_CAMERASPEED.com"));
    note->setWordWrap(true);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(lookupText("IDD_CAMERASPEED.low")), 0, 0, Qt::AlignLeft);
    grid->addWidget(new QLabel(lookupText("IDD_CAMERASPEED.high")), 0, 7, Qt::AlignRight);
    grid->addWidget(speedSlider, 1, 0, 1, 8);
    grid->addWidget(note, 2, 0, 4, 8);
    content = new QGroupBox;
    content->setLayout(grid);
    // valueChanged also fires when setFrameSpeed moves the slider, so this signal is not limited
    // to the user's moves.
    connect(speedSlider, &QSlider::valueChanged, this, &KvFramePanel::valueFrameSpeedChanged);
}

// variant must be set before init(), because initContent picks the visible buttons by it.
KvChromaPanel::KvChromaPanel(QWidget* owner, int variant) : KvPanel(nullptr), owner(owner), variant(variant)
{
    init();
}

void KvChromaPanel::initTitle() { makeTitleBar(":/images/mode.png", "ids_colorgray", owner); }

void KvChromaPanel::initContent()
{
    colorButton = new QRadioButton(lookupText("IDD_CAMERAMODE.color"));
    grayButton = new QRadioButton(lookupText("IDD_CAMERAMODE.gray"));
    negativeButton = new QRadioButton(lookupText("IDD_CAMERAMODE.neg"));
    group = new QButtonGroup(this);
    group->addButton(colorButton, 0);
    group->addButton(grayButton, 1);
    group->addButton(negativeButton, 2);
    colorButton->setChecked(true);
    content = variant == 0 ? column({colorButton, grayButton}) : column({colorButton, grayButton, negativeButton});
    // Variant 0 still creates the negative button, so negativeButton is a valid pointer in both
    // variants. It is not in the column, so it gets the box as its parent by hand and stays
    // hidden.
    if (variant == 0) {
        negativeButton->setParent(content);
        negativeButton->hide();
    }
    // clicked comes after the group has moved the check mark, so checkedId is the new mode: a
    // click on gray sends (1, false).
    for (QRadioButton* b : {colorButton, grayButton, negativeButton})
        connect(b, &QRadioButton::clicked, this,
                [this] { emit clickedColorMode(group->checkedId(), colorButton->isChecked()); });
}

void KvChromaPanel::setColorChecked(bool colour)
{
    // An exclusive group does not let its checked button be unchecked directly. With colour
    // checked and false passed in, the first call does nothing and the second, by checking gray,
    // clears it. A negative choice is replaced either way.
    colorButton->setChecked(colour);
    grayButton->setChecked(!colour);
}

KvFlipPanel::KvFlipPanel(QWidget* owner) : KvPanel(nullptr), owner(owner) { init(); }

void KvFlipPanel::initTitle() { makeTitleBar(":/images/flip.png", "ids_flip", owner); }

void KvFlipPanel::initContent()
{
    hBox = new QCheckBox(lookupText("ids_horz"));
    vBox = new QCheckBox(lookupText("ids_vert"));
    content = column({hBox, vBox});
    // clicked, unlike toggled, stays silent on setChecked, so setHFlip and setVFlip can change the
    // boxes without sending anything.
    connect(hBox, &QCheckBox::clicked, this, &KvFlipPanel::clickedHFlip);
    connect(vBox, &QCheckBox::clicked, this, &KvFlipPanel::clickedVFlip);
}

void KvFlipPanel::setHFlipEnabled(bool on) { hBox->setEnabled(on); }
void KvFlipPanel::setVFlipEnabled(bool on) { vBox->setEnabled(on); }
void KvFlipPanel::setHFlip(bool on) { hBox->setChecked(on); }
void KvFlipPanel::setVFlip(bool on) { vBox->setChecked(on); }

KvSamplePanel::KvSamplePanel(QWidget* owner) : KvPanel(nullptr), owner(owner) { init(); }

void KvSamplePanel::initTitle() { makeTitleBar(":/images/sample.png", "ids_sampling", owner); }

void KvSamplePanel::initContent()
{
    binButton = new QRadioButton(lookupText("ids_bin"));
    skipButton = new QRadioButton(lookupText("ids_skip"));
    content = column({binButton, skipButton});
    for (QRadioButton* b : {binButton, skipButton})
        connect(b, &QRadioButton::clicked, this, [this](bool checked) {
            // The two buttons share a parent and so exclude each other; the mode is read after the
            // click, 0 for bin and 1 for skip.
            emit clickedSubSample(binButton->isChecked() ? 0 : skipButton->isChecked() ? 1 : -1, checked);
        });
}

// No path here enables the content again: after an unsupported mode, setContentEnabled(true) is
// needed before the buttons react.
void KvSamplePanel::setSampleMode(int mode, bool checked)
{
    if (mode == 0 || mode == 1)
        (mode == 0 ? binButton : skipButton)->setChecked(checked);
    else
        setContentEnabled(false);
}

KvBitdepthPanel::KvBitdepthPanel(QWidget* owner) : KvPanel(nullptr), owner(owner) { init(); }

void KvBitdepthPanel::initTitle() { makeTitleBar(":/images/bitdepth.png", "ids_bitdepth", owner); }

void KvBitdepthPanel::initContent()
{
    lowButton = new QRadioButton(bitsText(8));
    highButton = new QRadioButton(bitsText(16));
    content = column({lowButton, highButton});
    for (QRadioButton* b : {lowButton, highButton})
        connect(b, &QRadioButton::clicked, this, [this](bool checked) {
            emit clickedBitdepth(lowButton->isChecked() ? 0 : highButton->isChecked() ? 1 : -1, checked);
        });
}

void KvBitdepthPanel::setBitDepth(int maxBits, int mode, bool checked)
{
    // A maximum of 8 captions the high button with 16 bits and disables it; 12 gives an enabled
    // button for 12 bits. A maximum other than 8, 10, 12, 14 or 16 leaves caption and enabling as
    // they were.
    const QString text = bitsText(maxBits == 8 ? 16 : maxBits);
    if (maxBits == 8) {
        lowButton->setEnabled(true);
        highButton->setEnabled(false);
        highButton->setText(text);
    } else if (maxBits == 10 || maxBits == 12 || maxBits == 14 || maxBits == 16) {
        lowButton->setEnabled(true);
        highButton->setEnabled(true);
        highButton->setText(text);
    }
    // Both buttons are set because checked may be false. The selected button cannot be unchecked
    // alone, so mode 1 with checked false ends with the low button checked, through the second
    // call.
    if (mode == 0 || mode == 1) {
        (mode == 0 ? lowButton : highButton)->setChecked(checked);
        (mode == 0 ? highButton : lowButton)->setChecked(!checked);
    } else {
        setContentEnabled(false);
    }
}
