/*
 * Builds the measurement toolbar and turns its clicks and box selections into signals. The tool
 * buttons come from one table and share an exclusive group; a click on one emits its current tool
 * code, which measureModeForAct translates into a drawing mode. The setters let the owner bring
 * the bar in line with the current picture, and those that move a box's selection also cause its
 * change signal. The layer mode flag is shared by the click handler and its setter, which both
 * refresh the button through showLayerMode.
 */
#include "app/measure/kvmeasurebar.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QSignalBlocker>
#include <algorithm>

#include "app/measure/kvmeasuremanager.h"
#include "app/common/appglobals.h"
#include "app/common/kvwidgets.h"
#include "app/common/translation.h"

namespace {

QIcon measureIcon(const char* name)
{
    return QIcon(QStringLiteral(":/images/measure/") + QLatin1String(name));
}

// One tool button of the bar: its initial id, icon, tooltip key and the variants of its menu.
struct ToolDef {
    int id;
    const char* icon;
    const char* key;
    std::initializer_list<std::pair<int, const char*>> variants;
};

// The order here is the order on the bar. The select tool must stay first: the constructor sets
// the first entry apart between separators, and resetTool checks the first action of the group.
const ToolDef kTools[] = {
    {ActSelect, "select.svg", "ids_toolbarselect", {}},
    {ActPoint, "point.svg", "ids_point", {}},
    {ActArrow, "arrow.svg", "ids_arrow", {}},
    {ActAngle, "angle.svg", "ids_angle", {{ActAngle, "angle1.svg"}, {Act4PtAngle, "angle2.svg"}}},
    {ActArbLine, "arbline.svg", "ids_line",
     {{ActArbLine, "arbline.svg"}, {ActHLine, "hline.svg"}, {ActVLine, "vline.svg"}}},
    {ActParallel, "parallel.svg", "ids_parallel",
     {{ActParallel, "parallel.svg"}, {ActTwoParallels, "twoParallel.svg"}}},
    {ActVertical, "vtline.svg", "ids_vertical",
     {{ActVertical, "vtline2.svg"}, {Act4PtVertical, "vtline1.svg"}}},
    {ActArc, "arc.svg", "ids_arc", {}},
    {ActCurve, "curve.svg", "ids_curve", {}},
    {ActRect, "rectangle.svg", "ids_rect", {}},
    {ActEllipse, "ellipse.svg", "ids_ellipse", {}},
    {ActCircle, "circle.svg", "ids_circle",
     {{ActCircle, "circle1.svg"}, {Act2PtCircle, "circle2.svg"}, {Act3PtCircle, "circle3.svg"}}},
    {ActTwoCircles, "twoCircles.svg", "ids_twocircles",
     {{ActTwoCircles, "twoCircles1.svg"}, {Act3PtTwoCircles, "twoCircles2.svg"}}},
    {ActAnnulus, "annulus.svg", "ids_annulus", {}},
    {ActPolygon, "polygon.svg", "ids_polygon", {}},
    {ActText, "text.svg", "ids_text", {}},
};

}  // namespace

KvMeasureBar::KvMeasureBar(QWidget* parent) : QToolBar(parent)
{
    // Registering the type lets an eActType argument be copied when a signal is delivered through
    // a queued connection.
    qRegisterMetaType<eActType>("eActType");
    setAllowedAreas(Qt::TopToolBarArea);
    setFloatable(false);
    setIconSize(QSize(g_toolIconSize, g_toolIconSize));

    toolGroup = new QActionGroup(this);
    toolGroup->setExclusive(true);
    QList<QAction*> tools;
    for (const ToolDef& t : kTools) {
        KvAction* action;
        // A tool without variants becomes a plain action. Otherwise ids and icons are filled in
        // step, so that equal positions in the two lists describe the same variant.
        if (t.variants.size() == 0) {
            action = new KvAction(t.id, this);
        } else {
            QList<int> ids;
            QList<QIcon> icons;
            for (const auto& [id, icon] : t.variants) {
                ids << id;
                icons << measureIcon(icon);
            }
            action = new KvAction(t.id, ids, icons, this);
        }
        action->setIcon(measureIcon(t.icon));
        action->setCheckable(true);
        bindText(action, t.key, [action](const QString& text) { action->setToolTip(text); });
        toolGroup->addAction(action);
        tools << action;
    }

    scaleBarAction = new QAction(measureIcon("scalebar.svg"), QString(), this);
    bindText(scaleBarAction, "ids_scalebar");
    calibrationAction = new QAction(measureIcon("calibration.svg"), QString(), this);
    bindText(calibrationAction, "ids_calibrate");
    layerAction = new QAction(measureIcon("layernorm.svg"), QStringLiteral("Layer Mode"), this);
    deleteAllAction = new QAction(measureIcon("delete.svg"), QString(), this);
    bindText(deleteAllAction, "IDD_LAYER_DELETE.tl");
    deleteAllAction->setEnabled(false);
    exportAction = new QAction(measureIcon("export.svg"), QString(), this);
    bindText(exportAction, "ids_exportcsv");
    exportAction->setEnabled(false);

    unitCombo = new QComboBox(this);
    bindText(unitCombo, "ids_unit", [box = unitCombo](const QString& text) { box->setToolTip(text); });
    // Each unit's name in the language, then its symbol (that of µm comes from the language file).
    static const struct {
        const char* key;
        const char* symbol;
        const char* symbolKey;
    } units[] = {{"ids_pixel", nullptr, nullptr}, {"ids_nm", "nm", nullptr}, {"ids_um", nullptr, "ids_abbrum"},
                 {"ids_mm", "mm", nullptr},       {"ids_cm", "cm", nullptr}, {"ids_m", "m", nullptr},
                 {"ids_in", "in", nullptr}};
    for (const auto& unit : units) {
        // The index is taken before the item is added and captured by value, so the text callback
        // keeps addressing this entry. The item starts empty because its text comes from that
        // callback.
        const int index = unitCombo->count();
        unitCombo->addItem(QString());
        bindText(unitCombo, unit.key, [box = unitCombo, index, unit](const QString& text) {
            const QString symbol = unit.symbolKey ? lookupText(unit.symbolKey) : QLatin1String(unit.symbol);
            // The entry for ids_mm becomes its name followed by "(mm)"; ids_pixel has neither
            // symbol nor symbol key, so it shows the name alone.
            box->setItemText(index, symbol.isEmpty() ? text : text + QStringLiteral("(") + symbol + QStringLiteral(")"));
        });
    }
    magnifyCombo = new QComboBox(this);
    bindText(magnifyCombo, "ids_beilv", [box = magnifyCombo](const QString& text) { box->setToolTip(text); });
    magnifyCombo->addItem(QStringLiteral("NA"));
    magnifyCombo->setFixedWidth(scaleByDpi(90));

    addWidget(unitCombo);
    addWidget(magnifyCombo);
    addSeparator();
    addAction(tools.first());
    addSeparator();
    for (int i = 1; i < tools.size(); ++i)
        addAction(tools[i]);
    addAction(scaleBarAction);
    addSeparator();
    addAction(calibrationAction);
    addSeparator();
    addAction(layerAction);
    addAction(exportAction);
    addSeparator();

    // Connected only after both boxes are filled: the first item added to an empty box makes it
    // current, which would already emit a change.
    connect(unitCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &KvMeasureBar::curUnitChanged);
    connect(magnifyCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &KvMeasureBar::curMagnifyChanged);
    connect(layerAction, &QAction::triggered, this, &KvMeasureBar::onLayerClicked);
    connect(toolGroup, &QActionGroup::triggered, this, &KvMeasureBar::onActionClicked);
    connect(scaleBarAction, &QAction::triggered, this, &KvMeasureBar::scaleBarClicked);
    connect(deleteAllAction, &QAction::triggered, this, &KvMeasureBar::deleteAllClicked);
    connect(calibrationAction, &QAction::triggered, this, &KvMeasureBar::calibrationClicked);
    connect(exportAction, &QAction::triggered, this, &KvMeasureBar::exportClicked);
    // The whole bar starts disabled. setToolsEnabled switches single actions and boxes only, so
    // the owner must also enable the bar itself.
    setEnabled(false);
}

/// Emits the tool code that the action stands for now (a variant tool stands for the variant
/// last chosen from its menu).
void KvMeasureBar::onActionClicked(QAction* action)
{
    // The group's signal carries a plain QAction; only a KvAction has a tool id, and anything else
    // is ignored.
    if (auto* tool = qobject_cast<KvAction*>(action))
        emit clicked(static_cast<eActType>(tool->id));
}

void KvMeasureBar::onLayerClicked()
{
    // Flipped before the button is redrawn and the signal sent, so both show the new mode.
    layerMode = !layerMode;
    showLayerMode();
    emit saveWithLayer(layerMode);
}

void KvMeasureBar::showLayerMode()
{
    layerAction->setIcon(measureIcon(layerMode ? "layernorm.svg" : "layerburn.svg"));
    const QString tip = layerMode ? QStringLiteral("Layer Mode") : QStringLiteral("Burn Mode");
    layerAction->setText(tip);
    layerAction->setToolTip(tip);
}

// Sets the mode without emitting saveWithLayer, so an owner that applies a mode gets no echo of
// its own call.
void KvMeasureBar::setLayerMode(bool withLayer)
{
    layerMode = withLayer;
    showLayerMode();
}

/// Rebuilds the magnification box: "NA" and one entry per calibration, keeping the entry that was
/// selected, or the last one when the list became shorter.
void KvMeasureBar::setCalibrations(const QList<Calibration>& calibrations)
{
    const int before = magnifyCombo->currentIndex();
    // An empty selection has index -1 and is treated as entry 0, "NA".
    const int keep = std::max(before, 0);
    {
        // The transient entries of the rebuild are no changes of the user's choice.
        const QSignalBlocker block(magnifyCombo);
        magnifyCombo->clear();
        magnifyCombo->addItem(QStringLiteral("NA"));
        for (const Calibration& c : calibrations) {
            magnifyCombo->addItem(c.name);
            // Clamped again after each added entry, so the selection climbs until it reaches keep
            // or the list ends. With keep 3 and two calibrations it goes to 1, then 2, and stays
            // on the last entry. With no calibrations the loop does not run and "NA" stays
            // current.
            magnifyCombo->setCurrentIndex(std::clamp(keep, 0, magnifyCombo->count() - 1));
        }
    }
    // The blocked box could not report its change, so it is announced here by hand, and only if
    // the index differs from the one before the rebuild.
    if (magnifyCombo->currentIndex() != before)
        emit curMagnifyChanged(magnifyCombo->currentIndex());
}

void KvMeasureBar::appendMagnification(const QString& name) { magnifyCombo->addItem(name); }

void KvMeasureBar::setToolsEnabled(bool enabled)
{
    for (QAction* a : toolGroup->actions())
        a->setEnabled(enabled);
    scaleBarAction->setEnabled(enabled);
    calibrationAction->setEnabled(enabled);
    magnifyCombo->setEnabled(enabled);
    unitCombo->setEnabled(enabled);
}

// Covers the three actions that setToolsEnabled leaves alone, so the two groups can be switched
// independently.
void KvMeasureBar::setShapeActionsEnabled(bool enabled)
{
    exportAction->setEnabled(enabled);
    deleteAllAction->setEnabled(enabled);
    layerAction->setEnabled(enabled);
}

void KvMeasureBar::setCurrentMagnification(int index)
{
    // The "NA" entry keeps the count at 1 or more, so the upper bound never falls below 0, as
    // std::clamp requires. A changed index emits curMagnifyChanged.
    magnifyCombo->setCurrentIndex(std::clamp(index, 0, magnifyCombo->count() - 1));
}

void KvMeasureBar::setCurrentUnit(int index)
{
    // With seven units an index of 9 selects entry 6 and -1 selects entry 0. As with a choice by
    // the user, a change emits curUnitChanged.
    unitCombo->setCurrentIndex(std::clamp(index, 0, unitCombo->count() - 1));
}

/// Checks the select tool without emitting clicked.
void KvMeasureBar::resetTool()
{
    const QList<QAction*> tools = toolGroup->actions();
    // setChecked raises toggled but not triggered, and onActionClicked hangs on the group's
    // triggered signal. The exclusive group unchecks the tool used before.
    if (!tools.isEmpty())
        tools.first()->setChecked(true);
}

int KvMeasureBar::currentMagnification() const { return magnifyCombo->currentIndex(); }
int KvMeasureBar::currentUnit() const { return unitCombo->currentIndex(); }

/// Drawing mode of the manager for a tool code of the toolbar; 0 for codes that are no tool.
int measureModeForAct(int act)
{
    // Indexed by the tool code, so the order must follow the values of eActType, and a new tool
    // needs an entry here and a larger bound below. Code 5 gives ModeArbLine; -1 and 24 lie
    // outside the table and give 0.
    static const int kModes[24] = {
        ModeSelect,   ModePoint,     ModeAngle,        Mode4PtAngle,  ModeArrow,        ModeArbLine,
        ModeHLine,    ModeVLine,     ModeParallel,     ModeTwoParallels, ModeVertical,  Mode4PtVertical,
        ModeArc,      ModeCurve,     ModeRect,         ModeEllipse,   ModeCircle,       Mode2PtCircle,
        Mode3PtCircle, ModeTwoCircles, Mode3PtTwoCircles, ModeAnnulus, ModePolygon,     ModeText,
    };
    return act >= 0 && act < 24 ? kModes[act] : 0;
}
