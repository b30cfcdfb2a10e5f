// The measurement toolbar inside the main window (offscreen): the tools draw their shapes on an
// opened picture with the mouse, values show, undo and redo, the unit and magnification boxes,
// the keys and delete commands, and a picture saved in layer mode (and in burn mode) opened again.
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QUndoStack>
#include <cmath>
#include <gtest/gtest.h>

#include "app/measure/kvcanvasmeasure.h"
#include "app/measure/kvmanagedmeasure.h"
#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvmeasuremanager.h"
#include "app/measure/kvshape.h"
#include "app/views/kvview.h"
#include "app/views/kvwidget.h"
#include "app/common/appglobals.h"
#include "app/views/kvtabwidget.h"
#include "app/common/kvwidgets.h"
#include "app/shell/mainwindow.h"
#include "app/common/translation.h"
#include "tests/app/qt_test_support.h"
#include "tests/app/window_test_support.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_measure_window {

namespace {

QString tmpDir()
{
    const QString t = qEnvironmentVariable("QV_TEST_TMP", QDir::tempPath() + QStringLiteral("/qv_measure_window"));
    QDir().mkpath(t);
    return t;
}

QImage samplePicture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor(40 + x * 120 / w, 60 + y * 120 / h, 150));
    return img;
}

class MeasureWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        const char* keys[][2] = {{"ids_sheet5", "Length"}, {"ids_sheet4", "Area"}, {"ids_perimeter", "Perimeter"},
                                 {"ids_sheet3", "Diameter"}, {"ids_angle", "Angle"}, {"ids_sheet9", "Distance"},
                                 {"ids_width", "Width"}, {"ids_pixel", "Pixel"}, {"ids_mm", "Millimeter"}};
        for (auto& k : keys)
            map.insert(QString::fromLatin1(k[0]), QString::fromLatin1(k[1]));
    }
    void TearDown() override { g_translationMap = nullptr; }

    // Opens a fresh picture in the window and returns its view.
    KvView* open(MainWindow& w, const QString& name)
    {
        const QString path = tmpDir() + QLatin1Char('/') + name;
        EXPECT_TRUE(samplePicture(400, 300).save(path));
        w.onShowImage(QFileInfo(path));
        QApplication::processEvents();
        return w.currentView();
    }
    static KvMeasureManager* manager(KvView* v)
    {
        return static_cast<KvManagedMeasure*>(v->measureManager())->manager();
    }
    static KvAction* tool(MainWindow& w, int button)
    {
        return qobject_cast<KvAction*>(w.measureBar()->toolGroup->actions()[button]);
    }
    // Chooses a tool as the user does: the button, or a variant from its menu.
    static void choose(MainWindow& w, int button, int variant = -1)
    {
        KvAction* a = tool(w, button);
        if (variant >= 0)
            a->menu()->actions()[variant]->trigger();
        else
            a->trigger();
    }
    // Clicks on the canvas at offsets from its centre (screen pixels).
    static KvPresentWidget* canvasOf(KvView* v) { return static_cast<KvImageView*>(v)->canvas(); }
    static void clickAt(KvView* v, std::initializer_list<QPoint> offsets)
    {
        KvPresentWidget* canvas = canvasOf(v);
        const QPoint centre((canvas->width() - 1) / 2, (canvas->height() - 1) / 2);
        for (const QPoint& o : offsets) {
            QTest::mouseMove(canvas, centre + o);
            QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, centre + o);
        }
    }
    TranslationMap map;
};

}  // namespace

TEST_F(MeasureWindow, ToolsDrawOnAnOpenedPictureWithUndoUnitsAndALayerRoundTrip)
{
    MainWindow w;
    w.resize(1200, 800);
    w.show();
    EXPECT_FALSE(w.measureBar()->isEnabled());  // nothing to measure on yet
    KvView* view = open(w, QStringLiteral("measure.png"));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(w.measureBar()->isEnabled());
    EXPECT_FALSE(w.measureBar()->exportAction->isEnabled());
    KvMeasureManager* m = manager(view);

    // One shape per press count: point (1), rectangle (2), angle (3), four-point angle (4),
    // three-point circle (3), horizontal line from the line tool's menu (2).
    struct Step {
        int button, variant, mode, type;
        std::initializer_list<QPoint> clicks;
    };
    const Step steps[] = {
        {1, -1, ModePoint, ShapePoint, {{-150, -100}}},
        {9, -1, ModeRect, ShapeRect, {{-120, -60}, {-40, 0}}},
        {3, 0, ModeAngle, ShapeAngle, {{40, -100}, {0, -40}, {100, -40}}},
        {3, 1, Mode4PtAngle, Shape4PtAngle, {{-150, 40}, {-60, 60}, {-150, 120}, {-60, 90}}},
        {11, 2, Mode3PtCircle, Shape3PtCircle, {{60, 20}, {120, 80}, {60, 140}}},
        {4, 1, ModeHLine, ShapeHLine, {{-20, 130}, {120, 150}}},
    };
    int count = 0;
    for (const Step& s : steps) {
        choose(w, s.button, s.variant);
        EXPECT_EQ(m->currentMode(), s.mode) << s.type;
        EXPECT_EQ(w.measureBar()->toolGroup->checkedAction(), tool(w, s.button));
        clickAt(view, s.clicks);
        ASSERT_EQ(m->shapes().size(), ++count) << s.type;
        EXPECT_EQ(m->shapes().last()->type, s.type);
        EXPECT_EQ(m->currentDrawState(), 0) << s.type;
    }
    EXPECT_TRUE(w.measureBar()->exportAction->isEnabled());
    EXPECT_TRUE(w.measureBar()->layerAction->isEnabled());
    const KvShape* rect = m->shapes()[1];
    EXPECT_NEAR(rect->length(), 80 / canvasOf(view)->zoom(), 1.01 / canvasOf(view)->zoom());
    EXPECT_TRUE(rect->labelText(Area, 0).endsWith(QStringLiteral("px") + QChar(0xB2) + QLatin1Char(' ')));

    // Polygon: clicks, then the right button ends it; the right button again leaves the tool
    // and the toolbar returns to its select tool.
    choose(w, 14);
    clickAt(view, {{150, -120}, {190, -80}, {150, -60}});
    const QPoint rubber = canvasOf(view)->rect().center() + QPoint(120, -70);
    QTest::mouseMove(canvasOf(view), rubber);  // the rubber band that the right button drops
    QTest::mouseClick(canvasOf(view), Qt::RightButton, Qt::NoModifier, rubber);
    ASSERT_EQ(m->shapes().size(), ++count);
    EXPECT_EQ(m->shapes().last()->type, ShapePolygon);
    EXPECT_EQ(m->shapes().last()->pointCount(), 3);
    QTest::mouseClick(canvasOf(view), Qt::RightButton, Qt::NoModifier, rubber);
    EXPECT_EQ(m->currentMode(), ModeSelect);
    EXPECT_EQ(w.measureBar()->toolGroup->checkedAction(), tool(w, 0));

    // A screenshot of the window with its shapes, for a person to look at.
    QApplication::processEvents();
    const QImage shot = w.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    shot.save(tmpDir() + QStringLiteral("/measure_window.png"));
    if (qEnvironmentVariableIsSet("QV_SCREENSHOT_DIR"))
        shot.save(qEnvironmentVariable("QV_SCREENSHOT_DIR") + QStringLiteral("/measure_window.png"));

    // Undo and redo through the canvas's history.
    QUndoStack* undo = view->measureManager()->undoStack();
    undo->undo();
    EXPECT_EQ(m->shapes().size(), count - 1);
    undo->redo();
    EXPECT_EQ(m->shapes().size(), count);

    // Magnification: choosing a calibration selects its unit and the values follow it.
    w.setCalibrations({Calibration{QStringLiteral("10x"), 1000.0, 3}});
    w.measureBar()->setCalibrations(w.calibrations());
    manager(view)->resolution = 1000.0;  // 1 px = 1 mm
    w.measureBar()->setCurrentMagnification(1);
    EXPECT_EQ(w.measureBar()->currentUnit(), 3);
    EXPECT_EQ(w.currentUnit(), 3);
    EXPECT_TRUE(rect->labelText(Length, 0).endsWith(QStringLiteral("mm ")));
    w.measureBar()->setCurrentMagnification(0);
    w.measureBar()->setCurrentUnit(0);
    manager(view)->resolution = 0;

    // Keys: the arrows move the selection by one pixel, Delete removes it after the question.
    m->selectShape(1, false);
    const QPointF before = m->shapes()[1]->point(0);
    w.onShapeClicked(ActMoveRight);
    w.onShapeClicked(ActMoveDown);
    EXPECT_EQ(m->shapes()[1]->point(0), before + QPointF(1, 1));
    {
        BoxAnswerer answer({0});  // closed: nothing removed
        w.onShapeClicked(ActDeleteSelected);
    }
    EXPECT_EQ(m->shapes().size(), count);
    {
        BoxAnswerer answer({MsgOk});
        w.onShapeClicked(ActDeleteSelected);
    }
    EXPECT_EQ(m->shapes().size(), --count);
    undo->undo();
    EXPECT_EQ(m->shapes().size(), ++count);

    // Saved in layer mode and opened again: the same shapes at the same places.
    QList<QList<QPointF>> points;
    QList<int> types;
    for (KvShape* s : m->shapes()) {
        types << s->type;
        QList<QPointF> pts;
        for (const QPointF& p : s->points)
            pts << QPointF(std::trunc(p.x()), std::trunc(p.y()));
        points << pts;
    }
    const QString layered = tmpDir() + QStringLiteral("/layered.png");
    QFile::remove(layered);
    KvView::SaveDialogFn keep = KvView::saveDialog;
    KvView::saveDialog = [layered](QWidget*, const QString&, const QString&, QString*) { return layered; };
    ASSERT_TRUE(w.saveWithLayer());
    static_cast<KvImageView*>(view)->path.clear();  // saved under a new name
    w.onSaveImage();
    {
        MainWindow other;
        other.onShowImage(QFileInfo(layered));
        ASSERT_NE(other.currentView(), nullptr);
        const QList<KvShape*> back = manager(other.currentView())->shapes();
        ASSERT_EQ(back.size(), types.size());
        for (int i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i]->type, types[i]) << i;
            EXPECT_EQ(back[i]->points, points[i]) << i;
        }
    }

    // The toggle switches to burn mode: the next save burns the shapes into the pixels.
    w.measureBar()->layerAction->trigger();
    EXPECT_FALSE(w.saveWithLayer());
    const QString burnt = tmpDir() + QStringLiteral("/burnt.png");
    QFile::remove(burnt);
    KvView::saveDialog = [burnt](QWidget*, const QString&, const QString&, QString*) { return burnt; };
    static_cast<KvImageView*>(view)->path.clear();
    w.onSaveImage();
    KvView::saveDialog = keep;
    EXPECT_EQ(m->shapes().size(), 0);
    {
        MainWindow other;
        other.onShowImage(QFileInfo(burnt));
        ASSERT_NE(other.currentView(), nullptr);
        EXPECT_EQ(other.currentView()->measureManager()->shapeCount(), 0);
        EXPECT_NE(other.currentView()->image().convertToFormat(QImage::Format_RGB888), samplePicture(400, 300));
    }

    // Delete-all after its question, and the bar follows the tab: no view, no tools.
    choose(w, 9);
    clickAt(view, {{0, 0}, {30, 30}});
    ASSERT_EQ(m->shapes().size(), 1);
    {
        BoxAnswerer answer({MsgOk});
        w.onDeleteAllClicked();
    }
    EXPECT_EQ(m->shapes().size(), 0);
    EXPECT_FALSE(w.measureBar()->exportAction->isEnabled());
    w.tabWidget()->removeTab(w.tabWidget()->indexOf(view));
    QApplication::processEvents();
    EXPECT_FALSE(w.measureBar()->isEnabled());
}

}  // namespace test_measure_window
