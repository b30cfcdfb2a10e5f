// The shape property dialog.
#include "app/measure/kvinfodialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/measure/kvmeasurecells.h"
#include "app/measure/kvmeasureinfo.h"
#include "app/shell/kvwidgets.h"
#include "app/shell/translation.h"
#include "app/shell/utils.h"

namespace {

double ShapeInfo::*const kValueFields[7] = {&ShapeInfo::diameter, &ShapeInfo::perimeter, &ShapeInfo::area,
                                             &ShapeInfo::length,   &ShapeInfo::angle,     &ShapeInfo::distance,
                                             &ShapeInfo::width};
QPointF ShapeInfo::*const kPointFields[3] = {&ShapeInfo::center, &ShapeInfo::startPoint, &ShapeInfo::endPoint};

bool isOrigin(const QPointF& p) { return p.x() == 0.0 && p.y() == 0.0; }

}  // namespace

InfoDialog::InfoDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(lookupText("ids_property"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowMaximizeButtonHint);
    info.visible = false;

    auto* basic = new QGroupBox(lookupText("ids_basic"), this);
    auto* basicGrid = new QGridLayout(basic);
    typeLabel = new QLabel(QStringLiteral("type"), basic);
    nameEdit = new QLineEdit(basic);
    visibleBox = new QCheckBox(lookupText("ids_layer0"), basic);
    lockBox = new QCheckBox(lookupText("ids_lock"), basic);
    basicGrid->addWidget(new QLabel(lookupText("ids_type"), basic), 0, 0);
    basicGrid->addWidget(typeLabel, 0, 1);
    basicGrid->addWidget(new QLabel(lookupText("ids_name"), basic), 1, 0);
    basicGrid->addWidget(nameEdit, 1, 1);
    basicGrid->addWidget(visibleBox, 2, 0);
    basicGrid->addWidget(lockBox, 2, 1);
    connect(lockBox, &QCheckBox::toggled, this, &InfoDialog::onLockBoxToggled);

    valueBox = new QGroupBox(this);
    auto* grid = new QGridLayout(valueBox);
    const QStringList captions = measureValueCaptions(true);
    auto addRow = [&](int row, QWidget* editor) {
        auto* caption = new QLabel(captions.value(row), valueBox);
        grid->addWidget(caption, row, 0);
        grid->addWidget(editor, row, 1);
        rowWidgets << QList<QWidget*>{caption, editor};
    };
    labelItem = new LabelItem(valueBox);
    addRow(0, labelItem);
    textEdit = new QPlainTextEdit(valueBox);
    textEdit->setMaximumHeight(60);
    textEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    addRow(1, textEdit);
    for (int p = 0; p < 3; ++p) {
        auto* pair = new QWidget(valueBox);
        auto* h = new QHBoxLayout(pair);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel(QStringLiteral("("), pair));
        pointEdits[p][0] = new QLineEdit(pair);
        h->addWidget(pointEdits[p][0]);
        h->addWidget(new QLabel(QStringLiteral(","), pair));
        pointEdits[p][1] = new QLineEdit(pair);
        h->addWidget(pointEdits[p][1]);
        h->addWidget(new QLabel(QStringLiteral(")"), pair));
        addRow(2 + p, pair);
    }
    for (int v = 0; v < 7; ++v) {
        valueLabels[v] = new QLabel(valueBox);
        valueLabels[v]->setMinimumWidth(140);
        addRow(5 + v, valueLabels[v]);
    }

    auto* look = new QGroupBox(lookupText("ids_appearance"), this);
    auto* lookGrid = new QGridLayout(look);
    penWidthItem = new PenWidthItem(0, look);
    penColorItem = new PenColorItem(QColor(QStringLiteral("red")), look);
    penStyleItem = new PenStyleItem(0, look);
    lookGrid->addWidget(new QLabel(lookupText("ids_linewidth"), look), 0, 0);
    lookGrid->addWidget(penWidthItem, 0, 1);
    lookGrid->addWidget(new QLabel(lookupText("ids_linecolor"), look), 1, 0);
    lookGrid->addWidget(penColorItem, 1, 1);
    lookGrid->addWidget(new QLabel(lookupText("ids_linestyle"), look), 2, 0);
    lookGrid->addWidget(penStyleItem, 2, 1);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(basic);
    outer->addWidget(valueBox);
    outer->addWidget(look);
    connect(addCancelOkRow(this, outer), &QPushButton::released, this, &InfoDialog::onAccepted);
    resize(sizeHint());
}

void InfoDialog::setShapeInfo(const ShapeInfo& record)
{
    info = record;
    typeLabel->setText(shapeCaption(record.type));
    nameEdit->setText(record.name);
    visibleBox->setChecked(record.visible);
    lockBox->setChecked(record.locked);
    onLockBoxToggled(record.locked);
    penWidthItem->setValue(record.penWidth);
    penColorItem->setColor(record.color);
    penStyleItem->setCurrentIndex(record.penStyle >= 0 && record.penStyle < 5 ? record.penStyle : 0);

    labelItem->setAvailableFlags(record.labelFlagsAvailable);
    labelItem->setShownFlags(record.labelFlagsShown);
    auto showRow = [this](int row, bool shown) {
        for (QWidget* w : rowWidgets[row])
            w->setVisible(shown);
    };
    showRow(1, !record.text.isNull());
    textEdit->setPlainText(record.text);
    for (int p = 0; p < 3; ++p) {
        const QPointF pt = record.*kPointFields[p];
        showRow(2 + p, !isOrigin(pt));
        pointEdits[p][0]->setText(QString::number(pt.x(), 'f', 2));
        pointEdits[p][1]->setText(QString::number(pt.y(), 'f', 2));
    }
    for (int v = 0; v < 7; ++v) {
        const double value = record.*kValueFields[v];
        showRow(5 + v, value >= 0);
        valueLabels[v]->setText(value < 0 ? QStringLiteral("--") : QString::number(value, 'f', 2));
    }
}

ShapeInfo InfoDialog::shapeInfo() const
{
    ShapeInfo r = info;
    r.name = nameEdit->text();
    r.visible = visibleBox->isChecked();
    r.locked = lockBox->isChecked();
    r.penWidth = penWidthItem->value();
    // A colour outside the palette stays exactly as it was unless another one was chosen.
    const QColor chosen = penColorItem->color();
    if (chosen.isValid() && chosen.rgb() != info.color.rgb())
        r.color = chosen;
    r.penStyle = penStyleItem->currentIndex();
    r.labelFlagsShown = labelItem->shownFlags;
    if (!info.text.isNull())
        r.text = textEdit->toPlainText();
    const double f = currentUnitFactor();
    for (int p = 0; p < 3; ++p) {
        if (isOrigin(info.*kPointFields[p]))
            continue;
        bool okX = false, okY = false;
        const double x = readTypedNumber(pointEdits[p][0]->text(), &okX);
        const double y = readTypedNumber(pointEdits[p][1]->text(), &okY);
        if (!okX || !okY || (x == 0.0 && y == 0.0))
            continue;  // an unreadable or (0, 0) point keeps the shape's point
        r.*kPointFields[p] = QPointF(std::clamp(x, 0.0, g_imageWidth * f), std::clamp(y, 0.0, g_imageHeight * f));
    }
    return r;
}

void InfoDialog::onLockBoxToggled(bool checked)
{
    for (QWidget* w : std::initializer_list<QWidget*>{visibleBox, nameEdit, valueBox, penWidthItem, penColorItem,
                                                      penStyleItem})
        w->setEnabled(!checked);
}

void InfoDialog::onAccepted()
{
    const ShapeInfo r = shapeInfo();
    // The shown coordinates have two decimals: a point left as shown is no change.
    ShapeInfo compare = r;
    for (int p = 0; p < 3; ++p)
        if (std::fabs((r.*kPointFields[p]).x() - (info.*kPointFields[p]).x()) < 0.005 &&
            std::fabs((r.*kPointFields[p]).y() - (info.*kPointFields[p]).y()) < 0.005)
            compare.*kPointFields[p] = info.*kPointFields[p];
    if (sameShapeInfo(compare, info)) {
        reject();
        return;
    }
    info = compare;
    accept();
}
