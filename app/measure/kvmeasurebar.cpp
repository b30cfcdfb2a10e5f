#include "app/measure/kvmeasurebar.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>

#include "app/shell/appglobals.h"
#include "app/shell/translation.h"
#include "app/shell/utils.h"

KvMeasureBar::KvMeasureBar(QWidget* parent) : QToolBar(parent)
{
    setIconSize(QSize(g_toolIconSize, g_toolIconSize));
    setAllowedAreas(Qt::TopToolBarArea);
    setFloatable(false);
    auto* group = new QActionGroup(this);
    static const struct {
        eActType act;
        const char* icon;
        const char* key;
    } tools[] = {{ActSelect, "select", "ids_toolbarselect"}, {ActLine, "arbline", "ids_line"},
                 {ActRect, "rectangle", "ids_rect"},          {ActCircle, "circle", "ids_circle"},
                 {ActAngle, "angle", "ids_angle"},            {ActText, "text", "ids_text"}};
    for (const auto& t : tools) {
        auto* a = addAction(QIcon(QStringLiteral(":/images/measure/%1.svg").arg(QLatin1String(t.icon))),
                            lookupText(t.key));
        a->setCheckable(true);
        group->addAction(a);
        const eActType act = t.act;
        connect(a, &QAction::triggered, this, [this, act] { emit clicked(act); });
        toolActions << a;
    }
    toolActions.first()->setChecked(true);
    auto* scale = addAction(QIcon(QStringLiteral(":/images/measure/scalebar.svg")), lookupText("ids_scalebar"));
    connect(scale, &QAction::triggered, this, &KvMeasureBar::scaleBarClicked);
    auto* calib = addAction(QIcon(QStringLiteral(":/images/measure/calibration.svg")), lookupText("ids_calibrate"));
    connect(calib, &QAction::triggered, this, &KvMeasureBar::calibrationClicked);
    toolActions << scale << calib;
    addSeparator();
    magnifyBox = new QComboBox(this);
    magnifyBox->setToolTip(lookupText("ids_beilv"));
    addWidget(magnifyBox);
    unitBox = new QComboBox(this);
    unitBox->setToolTip(lookupText("ids_unit"));
    for (int u = 0; u < 7; ++u)
        unitBox->addItem(unitAbbreviation(u));
    addWidget(unitBox);
    connect(magnifyBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &KvMeasureBar::curMagnifyChanged);
    connect(unitBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &KvMeasureBar::curUnitChanged);
    addSeparator();
    auto* exp = addAction(QIcon(QStringLiteral(":/images/measure/export.svg")), lookupText("ids_exportcsv"));
    connect(exp, &QAction::triggered, this, &KvMeasureBar::exportClicked);
    auto* del = addAction(QIcon(QStringLiteral(":/images/measure/delete.svg")), lookupText("ids_deleteallitem"));
    connect(del, &QAction::triggered, this, &KvMeasureBar::deleteAllClicked);
    layerAction = addAction(QString());
    connect(layerAction, &QAction::triggered, this, [this] {
        setLayerMode(!withLayer);
        emit saveWithLayer(withLayer);
    });
    shapeActions << exp << del << layerAction;
    setLayerMode(true);
    setCalibrations({});
}

void KvMeasureBar::setCalibrations(const QList<Calibration>& calibrations)
{
    const int keep = magnifyBox->currentIndex();
    const QSignalBlocker block(magnifyBox);
    magnifyBox->clear();
    magnifyBox->addItem(QStringLiteral("NA"));
    for (const Calibration& c : calibrations)
        magnifyBox->addItem(c.name);
    magnifyBox->setCurrentIndex(std::clamp(keep, 0, magnifyBox->count() - 1));
}

void KvMeasureBar::setCurrentMagnification(int index)
{
    magnifyBox->setCurrentIndex(std::clamp(index, 0, magnifyBox->count() - 1));
}

void KvMeasureBar::setCurrentUnit(int index)
{
    unitBox->setCurrentIndex(std::clamp(index, 0, unitBox->count() - 1));
}

void KvMeasureBar::setLayerMode(bool on)
{
    withLayer = on;
    layerAction->setText(on ? QStringLiteral("Layer Mode") : QStringLiteral("Burn Mode"));
    layerAction->setIcon(QIcon(on ? QStringLiteral(":/images/measure/layernorm.svg")
                                  : QStringLiteral(":/images/measure/layerburn.svg")));
}

void KvMeasureBar::setShapeActionsEnabled(bool enabled)
{
    for (QAction* a : shapeActions)
        a->setEnabled(enabled);
}

void KvMeasureBar::setToolsEnabled(bool enabled)
{
    for (QAction* a : toolActions)
        a->setEnabled(enabled);
    magnifyBox->setEnabled(enabled);
    unitBox->setEnabled(enabled);
}

void KvMeasureBar::resetTool() { toolActions.first()->setChecked(true); }

int KvMeasureBar::currentMagnification() const { return magnifyBox->currentIndex(); }
int KvMeasureBar::currentUnit() const { return unitBox->currentIndex(); }
