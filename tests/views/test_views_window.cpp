// The main window's view services: opening png, jpg, tif (also JPEG strips in a TIFF) and FITS
// files into tabs, tab titles and numbering, the current tab's zoom, save and status fields,
// the end of a processing run, the side-bar mode of the camera panels and the about box.
#include <QAction>
#include <QBuffer>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QUndoCommand>
#include <QUndoStack>
#include <QTest>
#include <gtest/gtest.h>

#include "app/camera/kvctrlpanel.h"
#include "app/camera/kvhistpanel.h"
#include "app/measure/kvcanvasmeasure.h"
#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvshape.h"
#include "app/measure/shapelayer.h"
#include "app/views/kvview.h"
#include "app/views/kvwidget.h"
#include "app/common/appglobals.h"
#include "app/shell/kvdock.h"
#include "app/views/kvtabwidget.h"
#include "app/common/kvwidgets.h"
#include "app/shell/mainwindow.h"
#include "app/common/translation.h"
#include "imagepro/files/kvfitswriter.h"
#include "tests/app/qt_test_support.h"
#include "tests/app/window_test_support.h"
#include "tests/imagefiles/tiff_fixture.h"

namespace {

QString tmpDir()
{
    const QString t = qEnvironmentVariable("QV_TEST_TMP", QDir::tempPath() + QStringLiteral("/qv_views_window"));
    QDir().mkpath(t);
    return t;
}

// A picture with a gradient and a frame, so a screenshot shows where it lies.
QImage samplePicture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool edge = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
            img.setPixelColor(x, y, edge ? QColor(255, 0, 0) : QColor(x * 255 / w, y * 255 / h, 128));
        }
    return img;
}

// A TIFF whose one strip holds a whole JPEG stream, with a compression code that the TIFF
// plugin does not decode, so only the fallback reader can open it.
QString jpegInTiff(const QString& name, const QImage& img)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPG", 90);
    TiffBuilder b(true);
    const uint32_t at = b.addData(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    b.addIfd({{256, 4, 1, {uint32_t(img.width())}},
              {257, 4, 1, {uint32_t(img.height())}},
              {258, 3, 3, {8, 8, 8}},
              {259, 3, 1, {34999}},
              {273, 4, 1, {at}},
              {277, 3, 1, {3}},
              {279, 4, 1, {uint32_t(jpeg.size())}}});
    const QString path = tmpDir() + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(reinterpret_cast<const char*>(b.bytes.data()), qint64(b.bytes.size()));
    return path;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        map.insert("ids_edf", "Extended Depth of Field");
        map.insert("ids_stitch", "Live Stitching");
        map.insert("ids_res", "Resolution");
        map.insert("IDD_CALIBRATE.pm", "pixels/m");
        map.insert("ids_built", "Built");
        map.insert("ids_version", "Version");
    }
    void TearDown() override { g_translationMap = nullptr; }
    TranslationMap map;
};

KvView* viewAt(MainWindow& w, int i) { return qobject_cast<KvView*>(w.tabWidget()->widget(i)); }

// A rectangle drawn with the mouse in rectangle mode around the canvas centre.
void drawRectangle(KvImageView* view)
{
    KvCanvasMeasure* measure = view->measureManager();
    const int before = measure->shapeCount();
    measure->setMode(2);
    KvPresentWidget* canvas = view->canvas();
    const QPoint centre((canvas->width() - 1) / 2, (canvas->height() - 1) / 2);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, centre - QPoint(30, 20));
    QTest::mouseMove(canvas, centre + QPoint(10, 5));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, centre + QPoint(30, 20));
    if (measure->shapeCount() == before)
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, centre + QPoint(30, 20));
}

// A JPEG file without its metadata segments (APPn, COM): the tables, frame header and the
// compressed scan, which a metadata writer must leave alone.
QByteArray jpegImageData(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray b = f.readAll();
    QByteArray out;
    int i = 2;  // after SOI
    while (i + 4 <= b.size() && uchar(b[i]) == 0xFF) {
        const uchar marker = uchar(b[i + 1]);
        const int length = (uchar(b[i + 2]) << 8) | uchar(b[i + 3]);
        if (marker == 0xDA)  // start of scan: the rest is image data
            return out + b.mid(i);
        if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE))
            out += b.mid(i, 2 + length);
        i += 2 + length;
    }
    return QByteArray();  // no scan found
}

}  // namespace

TEST_F(Window, OpensImageFilesIntoTabs)
{
    MainWindow w;
    w.resize(1000, 800);
    w.show();
    QApplication::processEvents();

    const QString dir = tmpDir() + QStringLiteral("/open");
    QDir().mkpath(dir);
    const QImage pic = samplePicture(1600, 1200);
    ASSERT_TRUE(pic.save(dir + QStringLiteral("/a.png")));
    ASSERT_TRUE(pic.save(dir + QStringLiteral("/b.jpg"), "JPG", 90));
    ASSERT_TRUE(pic.save(dir + QStringLiteral("/c.tif"), "TIFF"));
    const QString strips = jpegInTiff(QStringLiteral("open/d.tif"), samplePicture(320, 240));
    const QString fits = dir + QStringLiteral("/e.fits");
    QFile::remove(fits);
    {
        std::vector<uint8_t> px(size_t(64 * 48 * 3), 90);
        ASSERT_TRUE(imagepro::KvFitsWriter::instance().write(fits.toUtf8().constData(), 64, 48, px.data(), 3, 8));
    }

    struct Expect {
        const char* name;
        QSize size;
        bool measurable;
    };
    const Expect files[] = {{"a.png", {1600, 1200}, true}, {"b.jpg", {1600, 1200}, true},
                            {"c.tif", {1600, 1200}, true}, {"d.tif", {320, 240}, true},
                            {"e.fits", {64, 48}, false}};
    int tabs = 0;
    for (const Expect& e : files) {
        SCOPED_TRACE(e.name);
        w.onShowImage(QFileInfo(dir + QLatin1Char('/') + QLatin1String(e.name)));
        ASSERT_EQ(w.tabWidget()->count(), ++tabs);
        EXPECT_EQ(w.tabWidget()->tabText(tabs - 1), QLatin1String(e.name));
        ASSERT_EQ(w.currentView(), viewAt(w, tabs - 1));
        EXPECT_EQ(w.currentView()->imageSize(), e.size);
        EXPECT_EQ(w.statusImageSize()->text(), QStringLiteral("%1 x %2").arg(e.size.width()).arg(e.size.height()));
        EXPECT_EQ(w.statusResolution()->text(), QStringLiteral("Resolution: NA pixels/m"));
        EXPECT_TRUE(w.currentView()->fitted);
        EXPECT_LE(w.currentView()->zoom(), 1.0);
        EXPECT_EQ(w.zoomBox()->currentIndex(), w.currentView()->currentZoomIndex());
        EXPECT_TRUE(w.zoomBox()->isEnabled());
        EXPECT_EQ(w.measureBar()->isEnabled(), e.measurable);
        EXPECT_FALSE(w.actSave()->isEnabled());
        EXPECT_EQ(w.defaultWorkDir(), dir);
        // A file without a shape layer (a FITS file holds none) opens without a word about it.
        EXPECT_EQ(w.statusBar()->currentMessage(), QString());
    }
    // The big pictures are fitted below 100 %, with the window's canvas as measure.
    EXPECT_LT(viewAt(w, 0)->zoom(), 1.0);
    EXPECT_EQ(viewAt(w, 4)->zoom(), 1.0);
    // The pixels came through: the red frame of the sample, and the fallback's JPEG.
    EXPECT_EQ(viewAt(w, 0)->image().pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_GT(viewAt(w, 3)->image().pixelColor(1, 1).red(), 200);
    EXPECT_EQ(viewAt(w, 4)->image().pixelColor(10, 10), QColor(90, 90, 90));

    // The same file again only switches to its tab; broken and missing files open nothing.
    w.tabWidget()->setCurrentIndex(4);
    w.onShowImage(QFileInfo(dir + QStringLiteral("/a.png")));
    EXPECT_EQ(w.tabWidget()->count(), 5);
    EXPECT_EQ(w.tabWidget()->currentIndex(), 0);
    QFile bad(dir + QStringLiteral("/broken.tif"));
    bad.open(QIODevice::WriteOnly);
    bad.write("II*\0\x08\0\0\0\xff\xff", 10);
    bad.close();
    {
        BoxAnswerer answer({MsgOk, MsgOk});
        w.onShowImage(QFileInfo(bad.fileName()));
        w.onShowImage(QFileInfo(dir + QStringLiteral("/none.png")));
        EXPECT_EQ(answer.texts.size(), 2u);
    }
    w.onShowImage(QFileInfo(QString()));
    EXPECT_EQ(w.tabWidget()->count(), 5);

    // Zoom box entries reach the current view.
    w.zoomBox()->setCurrentIndex(10);
    EXPECT_DOUBLE_EQ(viewAt(w, 0)->zoom(), 2.0);
    EXPECT_FALSE(viewAt(w, 0)->horizontalBar->isHidden());

    // A screenshot of the window with the opened picture, for a person to look at.
    w.tabWidget()->setCurrentIndex(0);
    w.zoomBox()->setCurrentIndex(viewAt(w, 0)->currentZoomIndex());
    w.zoomBox()->setCurrentIndex(3);
    QApplication::processEvents();
    const QImage shot = w.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    shot.save(tmpDir() + QStringLiteral("/views_window.png"));
    const QString extra = qEnvironmentVariable("QV_VIEWS_SCREENSHOT");
    if (!extra.isEmpty())
        shot.save(extra);

    // Edits mark an opened file's tab; saving writes it back and clears the mark.
    KvView* view = viewAt(w, 0);
    view->measureManager()->undoStack()->push(new QUndoCommand);
    EXPECT_EQ(w.tabWidget()->tabText(0), QStringLiteral("a.png*"));
    EXPECT_TRUE(w.actSave()->isEnabled());
    w.onSaveImage();
    EXPECT_EQ(w.tabWidget()->tabText(0), QStringLiteral("a.png"));
    EXPECT_FALSE(w.actSave()->isEnabled());
    EXPECT_FALSE(view->isModified());

    // Closing every tab empties the view fields of the status bar.
    {
        BoxAnswerer answer({MsgNo, MsgNo, MsgNo});
        EXPECT_TRUE(w.tabWidget()->closeAllExcept(-1));
    }
    EXPECT_EQ(w.currentView(), nullptr);
    EXPECT_EQ(w.statusImageSize()->text(), QString());
    EXPECT_EQ(w.statusResolution()->text(), QString());
    EXPECT_FALSE(w.zoomBox()->isEnabled());
    EXPECT_FALSE(w.actSave()->isEnabled());
}

TEST_F(Window, TabTitlesAndNumbering)
{
    MainWindow w;
    w.statusAutoCapture()->setItemText(QStringLiteral("auto"));
    w.addView(nullptr, QStringLiteral("x"), 10, 10, 0, true);
    EXPECT_EQ(w.tabWidget()->count(), 0);

    // Untitled views take the next numbers, and keep counting after a close.
    w.addView(w.newImageView(0), QString(), 40, 30, 0, false);
    w.addView(w.newImageView(0), QString(), 40, 30, 0, false);
    const int first = w.tabWidget()->tabText(0).toInt();
    EXPECT_GT(first, 0);
    EXPECT_EQ(w.tabWidget()->tabText(1), QString::number(first + 1));
    EXPECT_EQ(w.tabWidget()->currentIndex(), 0);  // not made current
    w.tabWidget()->closeWidgetAt(1);
    w.addView(w.newImageView(1), QString(), 40, 30, 0, false);
    EXPECT_EQ(w.tabWidget()->tabText(1), QString::number(first + 2) + QLatin1Char('*'));  // a capture is modified

    // Processing titles count on their own; a taken title only activates its tab.
    w.addView(w.newEdfView(6), QStringLiteral("Extended Depth of Field"), 64, 48, 0, true);
    w.addView(w.newEdfView(6), QStringLiteral("Extended Depth of Field"), 64, 48, 0, true);
    EXPECT_EQ(w.tabWidget()->tabText(2), QStringLiteral("Extended Depth of Field1*"));
    EXPECT_EQ(w.tabWidget()->tabText(3), QStringLiteral("Extended Depth of Field2*"));
    KvView* spare = w.newImageView(0);
    w.addView(spare, QStringLiteral("Extended Depth of Field1*"), 10, 10, 0, true);
    EXPECT_EQ(w.tabWidget()->count(), 4);
    EXPECT_EQ(w.tabWidget()->currentIndex(), 2);
    delete spare;

    // The resolution given goes to the view's manager, and the current resolution follows it.
    w.addView(w.newImageView(0), QStringLiteral("calibrated"), 64, 48, 2500.0, true);
    EXPECT_DOUBLE_EQ(w.currentView()->measureManager()->resolution(), 2500.0);
    EXPECT_DOUBLE_EQ(w.currentResolution(), 2500.0);
    EXPECT_EQ(w.statusResolution()->text(), QStringLiteral("Resolution: 2500.00 pixels/m"));

    // A live view: quick save on; switching to an image view empties the camera fields.
    KvView* live = w.newVideoView();
    w.addView(live, QStringLiteral("Camera"), 64, 48, 0, true);
    EXPECT_EQ(w.videoView(), live);
    EXPECT_TRUE(w.actQuickSave()->isEnabled());
    EXPECT_EQ(w.statusResolution()->text(), QString());
    w.statusFrameRate()->setItemText(QStringLiteral("30 fps"));
    w.statusTemperature()->setItemText(QStringLiteral("20 C"));
    w.tabWidget()->setCurrentIndex(0);
    EXPECT_FALSE(w.actQuickSave()->isEnabled());
    EXPECT_EQ(w.statusFrameRate()->text(), QString());
    EXPECT_EQ(w.statusTemperature()->text(), QString());
    EXPECT_EQ(w.statusAutoCapture()->text(), QStringLiteral("auto"));
    EXPECT_TRUE(w.activateTab(QStringLiteral("Camera")));
    EXPECT_FALSE(w.activateTab(QStringLiteral("camera")));

    // A running processing view is found, and ended.
    EXPECT_EQ(w.liveProcessView(), nullptr);
    KvView* stitch = w.newStitchView();
    stitch->setProcessing(true);
    w.addView(stitch, QStringLiteral("Live Stitching"), 800, 600, 0, true);
    EXPECT_EQ(w.tabWidget()->tabText(w.tabWidget()->currentIndex()), QStringLiteral("Live Stitching1*"));
    EXPECT_EQ(w.liveProcessView(), stitch);
    EXPECT_FALSE(w.actSave()->isEnabled());  // no saving while it runs
    w.endLiveProcessing();
    EXPECT_FALSE(stitch->processing);
    EXPECT_EQ(w.liveProcessView(), nullptr);
    EXPECT_TRUE(w.actSave()->isEnabled());
    EXPECT_TRUE(stitch->fitted);
}

TEST_F(Window, SideBarModeOfTheCameraPanels)
{
    MainWindow w;
    w.resize(1000, 800);
    w.show();
    QApplication::processEvents();
    auto* title = qobject_cast<KvDockTitle*>(w.cameraDock()->titleBarWidget());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->hideButton->minimumSize(), QSize(20, 20));
    EXPECT_EQ(title->sizeHint(), QSize(250, 20));
    const QList<KvPanel*> panels = w.ctrlPanel()->panels();
    ASSERT_FALSE(panels.isEmpty());

    title->hideButton->click();
    EXPECT_TRUE(w.cameraDock()->isHidden());
    EXPECT_FALSE(w.dockBar()->isHidden());
    EXPECT_TRUE(panels[0]->isSideBarMode());
    w.reLayoutActions();
    ASSERT_EQ(w.dockBar()->group->actions().size(), panels.size());
    EXPECT_TRUE(panels[0]->isHidden());
    // Each icon's tooltip is its panel's title as it stands ("Capture & Resolution" keeps its "&").
    for (int i = 0; i < panels.size(); ++i)
        EXPECT_EQ(w.dockBar()->group->actions()[i]->toolTip(), panels[i]->title) << i;

    // A panel icon opens the popup with the panel; the same icon again closes it.
    QAction* a = w.dockBar()->group->actions()[0];
    a->trigger();
    EXPECT_TRUE(a->isChecked());
    EXPECT_FALSE(w.dockBar()->popup->isHidden());
    EXPECT_EQ(panels[0]->parentWidget(), w.dockBar()->popup);
    EXPECT_EQ(w.dockBar()->shownPanel, panels[0]);
    a->trigger();
    EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(w.dockBar()->popup->isHidden());
    EXPECT_EQ(w.dockBar()->shownPanel, nullptr);
    // The histogram panel is told that it is shown in the side bar.
    const int histAt = int(panels.indexOf(w.ctrlPanel()->histPanel));
    ASSERT_GE(histAt, 0);
    QSignalSpy histShown(w.ctrlPanel()->histPanel, &KvHistPanel::histPanelHideStatusChanged);
    w.dockBar()->group->actions()[histAt]->trigger();
    ASSERT_EQ(histShown.size(), 1);
    EXPECT_EQ(histShown[0][0].toInt(), 9);
    w.dockBar()->group->actions()[histAt]->trigger();

    // The first icon leaves side-bar mode: the panels are back in the dock, in their mode.
    a->trigger();
    w.dockBar()->actions()[0]->trigger();
    EXPECT_TRUE(w.dockBar()->isHidden());
    EXPECT_FALSE(w.cameraDock()->isHidden());
    EXPECT_FALSE(panels[0]->isSideBarMode());
    EXPECT_TRUE(w.ctrlPanel()->isAncestorOf(panels[0]));
    EXPECT_FALSE(panels[0]->isHidden());
    w.dockBar()->clear();
    EXPECT_TRUE(w.dockBar()->group->actions().isEmpty());
    EXPECT_TRUE(w.dockBar()->panels.isEmpty());
}

TEST_F(Window, AboutBox)
{
    MainWindow w;
    BoxAnswerer answer({MsgOk});
    w.onOpenAbout();
    ASSERT_EQ(answer.texts.size(), 1u);
    const QString text = answer.texts[0];
    EXPECT_TRUE(text.startsWith(QStringLiteral("<p>") + QString::fromUtf8(appName()) + QStringLiteral("<p>Built: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("<p>Version: Linux x64 ") + QString::fromUtf8(appVersion()) +
                              QLatin1Char('.') + QString::fromUtf8(appBuild())));
    const QString domain = QString::fromUtf8(companyDomain());
    EXPECT_EQ(text.contains(QStringLiteral("<a href = ")), domain.size() > 1);
    EXPECT_EQ(answer.offered[0], std::vector<int>{MsgOk});
}

TEST_F(Window, ShapesDrawnOnTheCanvasTravelInTheFileLayer)
{
    MainWindow w;
    w.resize(1000, 800);
    w.show();
    const QString dir = tmpDir() + QStringLiteral("/layer");
    QDir().mkpath(dir);
    const QString src = dir + QStringLiteral("/shapes.png");
    ASSERT_TRUE(samplePicture(200, 150).save(src));
    w.onShowImage(QFileInfo(src));
    ASSERT_NE(w.currentView(), nullptr);
    auto* view = static_cast<KvImageView*>(w.currentView());
    QApplication::processEvents();

    drawRectangle(view);
    ASSERT_EQ(view->measureManager()->shapeCount(), 1);
    EXPECT_TRUE(view->isModified());
    EXPECT_TRUE(w.tabWidget()->tabText(0).endsWith(QLatin1Char('*')));

    // Saved with the layer into a new file, and opened again: the shape comes back.
    KvView::SaveDialogFn keep = KvView::saveDialog;
    const QString copy = dir + QStringLiteral("/copy.png");
    QFile::remove(copy);
    KvView::saveDialog = [copy](QWidget*, const QString&, const QString&, QString*) { return copy; };
    view->path.clear();
    view->measureManager()->setResolution(1000000.0);
    w.onSaveImage();
    KvView::saveDialog = keep;
    EXPECT_EQ(w.tabWidget()->tabText(0), QStringLiteral("copy.png"));
    EXPECT_FALSE(view->isModified());
    w.onShowImage(QFileInfo(dir + QStringLiteral("/copy.png")));
    EXPECT_EQ(w.tabWidget()->count(), 1);  // the tab of that name is the view itself
    MainWindow other;
    other.onShowImage(QFileInfo(copy));
    ASSERT_NE(other.currentView(), nullptr);
    EXPECT_EQ(other.currentView()->measureManager()->shapeCount(), 1);
    EXPECT_DOUBLE_EQ(other.currentView()->measureManager()->resolution(), 1000000.0);
    EXPECT_FALSE(other.currentView()->isModified());

    // Burnt back into its own file (after the question): the old layer does not come back.
    {
        BoxAnswerer answer({MsgContinue});
        EXPECT_EQ(other.currentView()->saveImage(false, false), QStringLiteral("copy.png"));
        EXPECT_EQ(answer.offered.size(), 1u);
    }
    EXPECT_EQ(other.currentView()->measureManager()->shapeCount(), 0);
    MainWindow third;
    third.onShowImage(QFileInfo(copy));
    ASSERT_NE(third.currentView(), nullptr);
    EXPECT_EQ(third.currentView()->measureManager()->shapeCount(), 0);
    // The rectangle is in the pixels now.
    EXPECT_NE(third.currentView()->image().convertToFormat(QImage::Format_RGB888),
              QImage(src).convertToFormat(QImage::Format_RGB888));
}

// A picture whose shape layer is damaged still opens, and the status bar says why its shapes
// are missing; a picture without a layer says nothing.
TEST_F(Window, DamagedShapeLayerIsReportedInTheStatusBar)
{
    MainWindow w;
    const QString dir = tmpDir() + QStringLiteral("/damaged");
    QDir().mkpath(dir);
    const QString plain = dir + QStringLiteral("/plain.jpg"), damaged = dir + QStringLiteral("/damaged.jpg");
    ASSERT_TRUE(samplePicture(200, 150).save(plain, "JPG"));
    ASSERT_TRUE(samplePicture(200, 150).save(damaged, "JPG"));
    KvShape* shape = createShape(ShapeRect);
    ASSERT_NE(shape, nullptr);
    shape->setPoint(0, QPointF(10, 10));
    shape->setPoint(1, QPointF(60, 40));
    ASSERT_TRUE(KvShapeLayer::instance().write(damaged, 1000.0, {shape}));
    delete shape;
    // One byte of the layer's body flipped: its checksum no longer matches.
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const int at = bytes.indexOf(QByteArray(reinterpret_cast<const char*>(KvShapeLayer::kLayerGuid), 16));
    ASSERT_GE(at, 0);
    bytes[at + 16 + 40] = char(bytes[at + 16 + 40] ^ 0x5A);
    f.seek(0);
    f.write(bytes);
    f.close();

    w.onShowImage(QFileInfo(plain));
    ASSERT_NE(w.currentView(), nullptr);
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    w.onShowImage(QFileInfo(damaged));
    ASSERT_EQ(w.tabWidget()->count(), 2) << "the picture itself opens";
    EXPECT_EQ(w.currentView()->measureManager()->shapeCount(), 0);
    const QString message = w.statusBar()->currentMessage();
    EXPECT_TRUE(message.startsWith(QStringLiteral("damaged.jpg: "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("damaged"), Qt::CaseInsensitive)) << message.toStdString();
}

TEST_F(Window, SameNamedFilesFromTwoFoldersOpenInTwoTabs)
{
    MainWindow w;
    w.resize(800, 600);
    w.show();
    const QString a = tmpDir() + QStringLiteral("/twins/a/logo.png");
    const QString b = tmpDir() + QStringLiteral("/twins/b/logo.png");
    QDir().mkpath(QFileInfo(a).path());
    QDir().mkpath(QFileInfo(b).path());
    QImage red(40, 30, QImage::Format_RGB888), blue(50, 20, QImage::Format_RGB888);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    ASSERT_TRUE(red.save(a));
    ASSERT_TRUE(blue.save(b));

    w.onShowImage(QFileInfo(a));
    w.onShowImage(QFileInfo(b));
    ASSERT_EQ(w.tabWidget()->count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(w.tabWidget()->tabText(i), QStringLiteral("logo.png"));
        EXPECT_EQ(w.tabWidget()->tabToolTip(i), i == 0 ? a : b);
    }
    EXPECT_EQ(viewAt(w, 0)->image().pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(viewAt(w, 1)->image().pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_EQ(w.currentView(), viewAt(w, 1));

    // The same file again, also under another spelling of its path, only brings its tab forward.
    w.onShowImage(QFileInfo(tmpDir() + QStringLiteral("/twins/b/../a/logo.png")));
    EXPECT_EQ(w.tabWidget()->count(), 2);
    EXPECT_EQ(w.tabWidget()->currentIndex(), 0);

    // Files that cannot be read open nothing and say which file it was.
    const QString broken = tmpDir() + QStringLiteral("/twins/broken.jpg");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xff\xd8\xff\xe0 not a picture");
    f.close();
    const QString missing = tmpDir() + QStringLiteral("/twins/none.png");
    BoxAnswerer answer({MsgOk, MsgOk});
    w.onShowImage(QFileInfo(broken));
    w.onShowImage(QFileInfo(missing));
    EXPECT_EQ(w.tabWidget()->count(), 2);
    ASSERT_EQ(answer.texts.size(), 2u);
    EXPECT_TRUE(answer.texts[0].contains(broken));
    EXPECT_TRUE(answer.texts[1].contains(missing));
    EXPECT_EQ(answer.offered[0], std::vector<int>{MsgOk});
}

TEST_F(Window, AnOpenedJpegSavedWithItsLayerKeepsItsImageData)
{
    MainWindow w;
    w.resize(1000, 800);
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const QString path = tmpDir() + QStringLiteral("/layer/photo.jpg");
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(samplePicture(240, 180).save(path, "JPG", 80));
    const QByteArray original = jpegImageData(path);
    ASSERT_FALSE(original.isEmpty());

    w.onShowImage(QFileInfo(path));
    auto* view = qobject_cast<KvImageView*>(w.currentView());
    ASSERT_NE(view, nullptr);
    QApplication::processEvents();
    drawRectangle(view);
    KvCanvasMeasure* measure = view->measureManager();
    ASSERT_EQ(measure->shapeCount(), 1);

    // Ctrl+Z undoes; Ctrl+Y and Ctrl+Shift+Z redo.
    KvPresentWidget* canvas = view->canvas();
    canvas->setFocus();
    const std::pair<Qt::Key, Qt::KeyboardModifiers> redoKeys[] = {
        {Qt::Key_Y, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}};
    for (const auto& [key, mods] : redoKeys) {
        QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(measure->shapeCount(), 0);
        QTest::keyClick(canvas, key, mods);
        EXPECT_EQ(measure->shapeCount(), 1) << QKeySequence(int(mods) | key).toString().toStdString();
    }

    // Saved in layer mode into its own file: no question, the image data is untouched and the
    // layer is in the file.
    BoxAnswerer none({});
    w.setSaveWithLayer(true);
    w.onSaveImage();
    EXPECT_TRUE(none.offered.empty());
    EXPECT_FALSE(view->isModified());
    EXPECT_EQ(jpegImageData(path), original);
    double resolution = 0;
    QList<KvShape*> back = KvShapeLayer::instance().read(path, resolution);
    EXPECT_EQ(back.size(), 1);
    qDeleteAll(back);

    // With the shape removed and saved again the layer goes, and the image data still stays.
    measure->clearShapes();
    measure->undoStack()->push(new QUndoCommand);
    w.onSaveImage();
    back = KvShapeLayer::instance().read(path, resolution);
    EXPECT_TRUE(back.isEmpty());
    EXPECT_EQ(jpegImageData(path), original);

    // Pixels that changed are written anew: the burn asks first, as before.
    drawRectangle(view);
    w.setSaveWithLayer(false);
    {
        BoxAnswerer answer({MsgContinue});
        w.onSaveImage();
        EXPECT_EQ(answer.offered.size(), 1u);
    }
    EXPECT_NE(jpegImageData(path), original);
}

namespace {

uint32_t pngCrc(const char* data, int size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < size; ++i) {
        crc ^= uint8_t(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBig(QByteArray& bytes, int at, uint32_t v, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(uint8_t(v >> (8 * (size - 1 - i))));
}

// A small valid file of the format whose header then declares width x height.
QByteArray declaring(const char* format, int width, int height)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImage(16, 16, QImage::Format_RGB888).save(&out, format));
    if (qstrcmp(format, "PNG") == 0) {
        // IHDR: its data at 16, its CRC over type and data at 29.
        putBig(bytes, 16, uint32_t(width), 4);
        putBig(bytes, 20, uint32_t(height), 4);
        putBig(bytes, 29, pngCrc(bytes.constData() + 12, 17), 4);
    } else {
        // The start-of-frame segment holds height and width after its length and precision.
        const int sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
        EXPECT_GT(sof, 0);
        putBig(bytes, sof + 5, uint32_t(height), 2);
        putBig(bytes, sof + 7, uint32_t(width), 2);
    }
    return bytes;
}

// A FITS header of a w x h 8-bit image with no data behind it.
QByteArray fitsDeclaring(int width, int height)
{
    QByteArray header;
    auto card = [&header](const QString& text) { header += text.leftJustified(80, QLatin1Char(' ')).toLatin1(); };
    card(QStringLiteral("SIMPLE  =                    T"));
    card(QStringLiteral("BITPIX  =                    8"));
    card(QStringLiteral("NAXIS   =                    2"));
    card(QStringLiteral("NAXIS1  = %1").arg(width, 20));
    card(QStringLiteral("NAXIS2  = %1").arg(height, 20));
    card(QStringLiteral("END"));
    return header.leftJustified(2880, ' ');
}

}  // namespace

// A file of a few hundred bytes may declare a picture of gigabytes: every reader of the Open
// chain checks the declared size first and says why it refused, without decoding.
TEST_F(Window, PicturesDeclaringTooManyPixelsAreRefusedWithTheReason)
{
    MainWindow w;
    w.show();
    QApplication::processEvents();
    const QString dir = tmpDir() + QStringLiteral("/huge");
    QDir().mkpath(dir);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool refused;
    };
    const Case cases[] = {
        {"wide.png", declaring("PNG", 20000, 20000), true},
        {"tall.jpg", declaring("JPG", 65000, 65000), true},
        {"deep.fits", fitsDeclaring(20000, 20000), true},
        {"edge.fits", fitsDeclaring(16384, 16385), true},
        // Within the limit the reader goes on, and this file then fails as the damaged file it is.
        {"short.fits", fitsDeclaring(4000, 3000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QLatin1Char('/') + QLatin1String(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        QElapsedTimer clock;
        clock.start();
        BoxAnswerer answer({MsgOk});
        w.onShowImage(QFileInfo(path));
        EXPECT_EQ(w.tabWidget()->count(), 0);
        ASSERT_EQ(answer.texts.size(), 1u);
        EXPECT_TRUE(answer.texts[0].contains(path));
        EXPECT_EQ(answer.texts[0].contains(QStringLiteral("larger than this program opens")), c.refused)
            << answer.texts[0].toStdString();
        if (c.refused) {  // refused from the header alone (decoding 20000 x 20000 took 26 s)
            EXPECT_LT(clock.elapsed(), 5000);
        }
    }
}

// "Save changes? Yes" followed by a cancelled Save As keeps the picture: the tab stays, and the
// window does not close. The question names the picture it is about.
TEST_F(Window, CancelledSaveAsKeepsTheStill)
{
    MainWindow w;
    map.insert("IDD_PROMTSAVE.com", "Save the changes?");
    KvView* still = w.newImageView(1);
    w.addView(still, QString(), 40, 30, 0, true);
    still->setImage(samplePicture(40, 30));
    const QString title = w.tabWidget()->tabText(0);
    ASSERT_TRUE(title.endsWith(QLatin1Char('*')));
    KvView::SaveDialogFn keep = KvView::saveDialog;
    int asked = 0;
    KvView::saveDialog = [&asked](QWidget*, const QString&, const QString&, QString*) {
        ++asked;
        return QString();  // the user cancels the dialog
    };

    {
        BoxAnswerer answer({MsgYes});
        w.tabWidget()->closeWidgetAt(0);
        ASSERT_EQ(answer.texts.size(), 1u);
        EXPECT_TRUE(answer.texts[0].contains(title.chopped(1))) << answer.texts[0].toStdString();
        EXPECT_TRUE(answer.texts[0].contains(QStringLiteral("Save the changes?")));
    }
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(w.tabWidget()->count(), 1);
    EXPECT_EQ(viewAt(w, 0), still);
    EXPECT_TRUE(still->isModified());

    // Quitting asks the same way: a cancelled Save As stops the quit.
    {
        BoxAnswerer answer({MsgYes});
        EXPECT_FALSE(w.tabWidget()->closeAllExcept(-1));
        QCloseEvent quit;
        BoxAnswerer again({MsgYes});
        QApplication::sendEvent(&w, &quit);
        EXPECT_FALSE(quit.isAccepted());
    }
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(w.tabWidget()->count(), 1);

    // Yes to all with a cancelled dialog keeps the picture too; No lets it go.
    w.addView(w.newImageView(1), QString(), 40, 30, 0, false);
    static_cast<KvImageView*>(viewAt(w, 1))->setImage(samplePicture(40, 30));
    {
        BoxAnswerer answer({MsgYesToAll});
        EXPECT_FALSE(w.tabWidget()->closeAllExcept(-1));
    }
    EXPECT_EQ(w.tabWidget()->count(), 2);
    {
        BoxAnswerer answer({MsgNoToAll});
        EXPECT_TRUE(w.tabWidget()->closeAllExcept(-1));
    }
    EXPECT_EQ(w.tabWidget()->count(), 0);
    KvView::saveDialog = keep;
}
