// The image canvas and the view frame: coordinate mapping, frames, zoom fitting and the zoom
// index, scroll-bar ranges, the save-as dialog with its suffix question, saving (FITS, layer,
// burn, metadata kept), and the view kinds' own rules.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QUndoCommand>
#include <QUndoStack>
#include <exiv2/exiv2.hpp>
#include <fitsio.h>
#include <gtest/gtest.h>

#include "app/measure/kvcanvasmeasure.h"
#include "app/views/kvview.h"
#include "app/views/kvwidget.h"
#include "app/common/appglobals.h"
#include "app/common/translation.h"
#include "tests/app/qt_test_support.h"

namespace {

QString tmpDir()
{
    const QString t = qEnvironmentVariable("QV_TEST_TMP", QDir::tempPath() + QStringLiteral("/qv_views"));
    QDir().mkpath(t);
    return t;
}

// A manager that reports shapes and records what the canvas asks of it.
struct FakeMeasure : KvEmptyMeasure {
    using KvEmptyMeasure::KvEmptyMeasure;
    int shapeCount() const override { return shapesHeld; }
    void burnShapes(QImage& image) override
    {
        ++burns;
        image.setPixelColor(0, 0, Qt::red);
    }
    void clearShapes() override
    {
        shapesHeld = 0;
        KvEmptyMeasure::clearShapes();
    }
    void writeLayer(const QString& path, double) override { layerPaths << path; }
    int shapesHeld = 2;
    int burns = 0;
    QStringList layerPaths;
};
FakeMeasure* g_lastFake = nullptr;
KvCanvasMeasure* makeFake(QObject* parent)
{
    g_lastFake = new FakeMeasure(parent);
    return g_lastFake;
}

// Scripted answers of the save-file dialog; each call is recorded. The user picks the offered
// filter that starts with chosen (when set), else the dialog keeps the preselected one.
struct DialogScript {
    QStringList answers;
    QString chosen;
    int calls = 0;
    QString lastDir;
    QString lastFilters;
    QString preselected;
    void install()
    {
        KvView::saveDialog = [this](QWidget*, const QString& dir, const QString& filters, QString* selected) {
            ++calls;
            lastDir = dir;
            lastFilters = filters;
            preselected = selected ? *selected : QString();
            for (const QString& f : filters.split(QStringLiteral(";;")))
                if (selected && !chosen.isEmpty() && f.startsWith(chosen))
                    *selected = f;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
    }
};

// The format of a written file by its content: the image reader's name, or "fits".
QByteArray writtenFormat(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadOnly) && f.peek(9) == "SIMPLE  =")
        return "fits";
    return QImageReader::imageFormat(path);
}

// One edit on the manager's undo stack.
void pushEdit(KvView& view) { view.measureManager()->undoStack()->push(new QUndoCommand(QStringLiteral("edit"))); }

class Views : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        g_zoomCount = 13;
        initTranslationMap(&map);
        map.insert("IDD_SFT.com", "This file type cannot be written. Supported types:");
        map.insert("ids_savefilefail2", "Failed to save the file %s.");
        map.insert("ids_res", "Resolution");
        map.insert("IDD_CALIBRATE.pm", "pixels/m");
        saved = KvView::saveDialog;
        script.install();
    }
    void TearDown() override
    {
        KvView::saveDialog = saved;
        setCanvasMeasureFactory(nullptr);
        g_translationMap = nullptr;
    }
    TranslationMap map;
    DialogScript script;
    KvView::SaveDialogFn saved;
};

// An image view of w x h with a canvas of cw x ch.
struct Sized {
    Sized(int w, int h, int cw, int ch) : view(true)
    {
        view.resize(cw + 40, ch + 40);
        view.canvas()->setFixedSize(cw, ch);
        view.layout()->activate();
        view.allocFrame(w, h);
    }
    KvImageView view;
};

}  // namespace

TEST_F(Views, CanvasMapsPointsToPicturePixels)
{
    KvPresentWidget canvas(false);
    canvas.resize(101, 101);
    canvas.allocFrame(640, 480);
    EXPECT_EQ(canvas.centre(), QPoint(319, 239));
    canvas.setZoom(2.0);
    EXPECT_EQ(canvas.widgetToImage(QPointF(50, 50)), QPointF(319, 239));
    EXPECT_EQ(canvas.widgetToImage(QPointF(0, 0)), QPointF(294, 214));
    // Clamped to the width and height themselves, never beyond.
    canvas.setZoom(1.0);
    EXPECT_EQ(canvas.widgetToImage(QPointF(100, 100)), QPointF(369, 289));
    canvas.setHorOffset(400);
    canvas.setVerOffset(-400);
    EXPECT_EQ(canvas.widgetToImage(QPointF(100, 0)), QPointF(640, 0));
    EXPECT_EQ(canvas.viewCenter(), QPointF(719, -161));
    // The shapes of the canvas lie on its picture.
    EXPECT_EQ(canvas.measureManager()->pictureSize(), QSizeF(640, 480));
}

TEST_F(Views, FramesAreCopiedOnlyAtThePictureSize)
{
    KvPresentWidget canvas(true);
    canvas.allocFrame(5, 2);  // 15 bytes a row, padded to 16
    EXPECT_EQ(canvas.auxRect(AuxRectWB)->pictureSize, QSize(5, 2));
    EXPECT_EQ(canvas.image().pixelColor(4, 1), QColor(171, 171, 171));
    std::vector<uchar> frame(32);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uchar(i);
    canvas.putFrame(frame.data(), 5, 2);
    EXPECT_EQ(canvas.image().pixelColor(1, 1), QColor(19, 20, 21));
    // After a picture of another layout, frames of the same size still land as 24-bit RGB.
    QImage argb(5, 2, QImage::Format_ARGB32);
    argb.fill(Qt::white);
    canvas.setImage(argb);
    canvas.putFrame(frame.data(), 5, 2);
    EXPECT_EQ(canvas.image().format(), QImage::Format_RGB888);
    EXPECT_EQ(canvas.image().pixelColor(1, 1), QColor(19, 20, 21));
    std::vector<uchar> big(1280 * 3 * 960, 7);
    canvas.putFrame(big.data(), 1280, 960);
    EXPECT_EQ(canvas.image().pixelColor(1, 1), QColor(19, 20, 21));
    // An image view ignores live frames.
    KvImageView view(false);
    view.allocFrame(5, 2);
    view.putFrame(frame.data(), 5, 2);
    EXPECT_EQ(view.image().pixelColor(1, 1), QColor(171, 171, 171));
    // Each canvas keeps its own picture size for its shapes, whatever another canvas allocates.
    EXPECT_EQ(view.measureManager()->pictureSize(), QSizeF(5, 2));
    KvImageView other(false);
    other.allocFrame(77, 9);
    EXPECT_EQ(view.measureManager()->pictureSize(), QSizeF(5, 2));
    // Zoom within 1e-6 is no change; the live canvas hands its zoom to its rectangles.
    canvas.setZoom(1.0 + 5e-7);
    EXPECT_DOUBLE_EQ(canvas.zoom(), 1.0);
    canvas.setZoom(0.5);
    EXPECT_DOUBLE_EQ(canvas.auxRect(AuxRectAE)->zoom, 0.5);
}

// A shared live frame becomes the picture itself; nothing the canvas does afterwards writes into
// the camera's memory: a copied frame, a watermark or shapes burnt in by a save go into memory of
// the canvas's own. Frames of another size or layout are not taken.
TEST_F(Views, SharedFramesAreKeptWithoutACopyAndNeverWrittenInto)
{
    KvPresentWidget canvas(true);
    canvas.allocFrame(5, 2);
    std::vector<uchar> camera(32, 0);
    for (size_t i = 0; i < camera.size(); ++i)
        camera[i] = uchar(100 + i);
    const std::vector<uchar> before = camera;
    const QImage shared(static_cast<const uchar*>(camera.data()), 5, 2, 16, QImage::Format_RGB888);
    canvas.showFrame(shared);
    EXPECT_EQ(canvas.image().constBits(), camera.data());
    EXPECT_EQ(canvas.image().pixelColor(1, 1), QColor(119, 120, 121));
    std::vector<uchar> copied(32, 9);
    canvas.putFrame(copied.data(), 5, 2);
    EXPECT_NE(canvas.image().constBits(), camera.data());
    EXPECT_EQ(canvas.image().pixelColor(1, 1), QColor(9, 9, 9));
    canvas.showFrame(shared);
    canvas.setWatermark(QStringLiteral("W"));
    EXPECT_TRUE(canvas.save(tmpDir() + QStringLiteral("/shared.png"), false));
    EXPECT_EQ(camera, before);
    // Another size, another layout: ignored.
    const QImage small(static_cast<const uchar*>(camera.data()), 4, 2, 12, QImage::Format_RGB888);
    canvas.showFrame(small);
    EXPECT_EQ(canvas.image().size(), QSize(5, 2));
    const QImage grey(static_cast<const uchar*>(camera.data()), 5, 2, 16, QImage::Format_Grayscale8);
    canvas.showFrame(grey);
    EXPECT_EQ(canvas.image().format(), QImage::Format_RGB888);
}

TEST_F(Views, FittingChoosesTheLargestEntryBelowTheRatioButNotAbove100)
{
    struct Case {
        int w, h, cw, ch;
        int index;
    };
    // ratio 25 -> 20 %; exactly 50 -> 33 %; above 100 -> 100 %; 10 or less -> 10 %.
    for (const Case c : {Case{4000, 3000, 1000, 1000, 2}, Case{2000, 1000, 1000, 500, 4}, Case{100, 100, 1000, 800, 8},
                         Case{10000, 10000, 1000, 1000, 0}, Case{2000, 2000, 300, 200, 0}}) {
        Sized s(c.w, c.h, c.cw, c.ch);
        QSignalSpy spy(&s.view, &KvView::scaleIndexChanged);
        s.view.fitToWindow();
        ASSERT_EQ(spy.count(), 1) << c.w;
        EXPECT_EQ(spy[0][0].toInt(), c.index) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(s.view.zoom(), g_zoomPercents[c.index] / 100.0);
        EXPECT_TRUE(s.view.fitted);
        EXPECT_EQ(s.view.currentZoomIndex(), c.index);
    }
    // A view without a picture is left alone.
    KvImageView empty(true);
    QSignalSpy spy(&empty, &KvView::scaleIndexChanged);
    empty.fitToWindow();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(empty.fitted);
    EXPECT_DOUBLE_EQ(empty.zoom(), 1.0);
}

TEST_F(Views, ZoomIndexAndPercent)
{
    Sized s(400, 300, 200, 200);
    s.view.setZoomPercent(33);
    EXPECT_EQ(s.view.currentZoomIndex(), 4);
    s.view.setZoomPercent(0);
    EXPECT_DOUBLE_EQ(s.view.zoom(), 0.33);
    s.view.setZoom(0.42);
    EXPECT_EQ(s.view.currentZoomIndex(), 8);
}

TEST_F(Views, ScrollBarsCoverTheExcessInStepsOfTen)
{
    Sized fits(200, 100, 300, 300);
    fits.view.setHorOffset(50);
    fits.view.updateScrollBars(1.0);
    EXPECT_TRUE(fits.view.horizontalBar->isHidden());
    EXPECT_TRUE(fits.view.verticalBar->isHidden());
    EXPECT_EQ(fits.view.scrollOffset(), QPoint(0, 0));

    Sized over(319, 100, 300, 300);  // 19 pixels wider than the visible width
    over.view.updateScrollBars(1.0);
    EXPECT_FALSE(over.view.horizontalBar->isHidden());
    EXPECT_EQ(over.view.horizontalBar->minimum(), 0);
    EXPECT_EQ(over.view.horizontalBar->maximum(), 0);

    Sized big(1000, 800, 300, 200);
    big.view.updateScrollBars(1.0);
    EXPECT_EQ(big.view.horizontalBar->maximum(), 35);
    EXPECT_EQ(big.view.verticalBar->minimum(), -30);
    big.view.horizontalBar->setValue(7);
    EXPECT_EQ(big.view.viewCenter(), QPointF(499 + 70, 399));
    // At zoom 2 the visible part halves and the range grows.
    big.view.setZoomPercent(200);
    EXPECT_EQ(big.view.horizontalBar->maximum(), 42);
    EXPECT_EQ(big.view.horizontalBar->value(), 7);
}

TEST_F(Views, SaveAsDialogChecksTheSuffix)
{
    KvImageView view(true);
    view.allocFrame(4, 4);
    const QString dir = tmpDir() + QStringLiteral("/saveas");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + QStringLiteral("/run.v2"));

    script.chosen = QStringLiteral("JPEG");  // stored as "*.jpg", the settings' own form
    view.saveAsDialog();
    script.chosen.clear();
    script.answers = QStringList{dir + QStringLiteral("/a.png")};
    EXPECT_EQ(view.saveImage(false, true), QStringLiteral("a.png"));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/a.png")));
    EXPECT_EQ(view.path, dir + QStringLiteral("/a.png"));
    EXPECT_FALSE(view.isModified());
    // Every filter shows its name and patterns.
    EXPECT_EQ(script.lastFilters, QStringLiteral("PNG (*.png);;JPEG (*.jpg *.jpeg);;TIFF (*.tif *.tiff);;"
                                                 "FITS (*.fits *.fit);;All supported files (*.png *.jpg *.jpeg "
                                                 "*.tif *.tiff *.fits *.fit)"));
    EXPECT_EQ(script.preselected, QStringLiteral("JPEG (*.jpg *.jpeg)"));

    // The next save of that view goes back to its own file without a dialog.
    script.calls = 0;
    EXPECT_EQ(view.saveAsDialog(), dir + QStringLiteral("/a.png"));
    EXPECT_EQ(script.calls, 0);

    // Typed name and chosen filter: the file written and its format. Known suffixes win in any
    // case; other names get the filter's extension.
    struct Case {
        const char* typed;
        const char* filter;
        const char* written;
        const char* format;
    };
    const Case cases[] = {
        {"shot", "JPEG", "shot.jpg", "jpeg"},
        {"shot", "PNG", "shot.png", "png"},
        {"shot", "TIFF", "shot.tif", "tiff"},
        {"shot", "FITS", "shot.fits", "fits"},
        {"plain", "All", "plain.jpg", "jpeg"},
        {"dot.", "PNG", "dot.png", "png"},
        {"PHOTO.JPG", "PNG", "PHOTO.JPG", "jpeg"},
        {"scan.Tiff", "JPEG", "scan.Tiff", "tiff"},
        {"sky.FIT", "PNG", "sky.FIT", "fits"},
        {"b.PNG", "All", "b.PNG", "png"},
        {"cut_1.5mm", "PNG", "cut_1.5mm.png", "png"},
        {"run.v2/shot", "JPEG", "run.v2/shot.jpg", "jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + std::string(" / ") + c.filter);
        KvImageView capture(true);
        capture.allocFrame(4, 4);
        script.answers = QStringList{dir + QLatin1Char('/') + QLatin1String(c.typed)};
        script.chosen = QLatin1String(c.filter);
        BoxAnswerer none({});
        const QString written = dir + QLatin1Char('/') + QLatin1String(c.written);
        EXPECT_EQ(capture.saveImage(false, true), QFileInfo(written).fileName());
        EXPECT_TRUE(none.offered.empty());
        EXPECT_EQ(capture.path, written);
        EXPECT_EQ(writtenFormat(written), QByteArray(c.format));
    }
    // The filter last chosen (PNG before the last case) is preselected next time, also when
    // the dialog was cancelled.
    EXPECT_EQ(script.preselected, QStringLiteral("PNG (*.png)"));
    script.answers = QStringList();
    script.chosen = QStringLiteral("FITS");
    view.path.clear();
    view.saveAsDialog();
    script.chosen.clear();
    view.saveAsDialog();
    EXPECT_EQ(script.preselected, QStringLiteral("FITS (*.fits *.fit)"));

    KvImageView other(true);
    other.allocFrame(4, 4);
    {
        // A name with the filter's extension added that names an existing file: asked first;
        // no shows the dialog again (cancelled here), yes replaces it.
        script.chosen = QStringLiteral("PNG");
        script.answers = QStringList{dir + QStringLiteral("/shot")};
        script.calls = 0;
        BoxAnswerer answer({MsgNo});
        EXPECT_EQ(other.saveImage(false, true), QString());
        ASSERT_EQ(answer.offered.size(), 1u);
        EXPECT_TRUE(answer.texts[0].startsWith(dir + QStringLiteral("/shot.png already exists")));
        EXPECT_EQ(script.calls, 2);
    }
    {
        script.answers = QStringList{dir + QStringLiteral("/shot")};
        BoxAnswerer answer({MsgYes});
        EXPECT_EQ(other.saveImage(false, true), QStringLiteral("shot.png"));
        EXPECT_EQ(answer.offered.size(), 1u);
    }
    // An unknown suffix under the all-files filter is the user's choice: re-select, then
    // cancel the second dialog; cancel; continue writes what the image writer makes of it.
    script.chosen = QStringLiteral("All");
    other.path.clear();
    {
        script.answers = QStringList{dir + QStringLiteral("/c.bmp")};
        BoxAnswerer answer({MsgReselect});
        script.calls = 0;
        EXPECT_EQ(other.saveImage(false, true), QString());
        ASSERT_EQ(answer.offered.size(), 1u);
        EXPECT_EQ(answer.offered[0], (std::vector<int>{MsgContinue, MsgCancel, MsgReselect}));
        EXPECT_TRUE(answer.texts[0].startsWith(QStringLiteral("This file type cannot be written.")));
        EXPECT_EQ(script.calls, 2);
        EXPECT_EQ(script.lastDir, dir);  // the folder of the last save became the start folder
    }
    {
        script.answers = QStringList{dir + QStringLiteral("/c.bmp")};
        BoxAnswerer answer({MsgCancel});
        EXPECT_EQ(other.saveImage(false, true), QString());
        EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/c.bmp")));
    }
    {
        script.answers = QStringList{dir + QStringLiteral("/c.bmp")};
        BoxAnswerer answer({MsgContinue});
        EXPECT_EQ(other.saveImage(false, true), QStringLiteral("c.bmp"));
        EXPECT_EQ(writtenFormat(dir + QStringLiteral("/c.bmp")), QByteArray("bmp"));
    }
    // A failed write shows the message with the path and keeps the view modified.
    KvImageView failing(true);
    failing.allocFrame(4, 4);
    script.answers = QStringList{dir + QStringLiteral("/missing/d.png")};
    BoxAnswerer answer({MsgOk});
    EXPECT_EQ(failing.saveImage(false, true), QString());
    ASSERT_EQ(answer.texts.size(), 1u);
    EXPECT_EQ(answer.texts[0], QStringLiteral("Failed to save the file ") + dir + QStringLiteral("/missing/d.png."));
    EXPECT_TRUE(failing.isModified());
}

TEST_F(Views, FitsSavesPackRowsAndReportFailure)
{
    // Width 5: 15 bytes a row, padded to 16 in the picture.
    KvImageView view(true);
    view.allocFrame(5, 3);
    QImage pic(5, 3, QImage::Format_RGB888);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            pic.setPixelColor(x, y, QColor(x * 40, y * 80, 200));
    view.setImage(pic);
    pushEdit(view);
    const QString path = tmpDir() + QStringLiteral("/canvas5.fits");
    QFile::remove(path);
    ASSERT_TRUE(view.saveTo(path, true));
    EXPECT_TRUE(view.isModified());  // the shape history stays after a FITS save
    EXPECT_FALSE(view.canMeasure());

    int status = 0;
    fitsfile* f = nullptr;
    fits_open_diskfile(&f, path.toUtf8().constData(), READONLY, &status);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> red(15), green(15);
    long first[3] = {1, 1, 1};
    fits_read_pix(f, TBYTE, first, 15, nullptr, red.data(), nullptr, &status);
    first[2] = 2;
    fits_read_pix(f, TBYTE, first, 15, nullptr, green.data(), nullptr, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(red[size_t(y * 5 + x)], x * 40);
            EXPECT_EQ(green[size_t(y * 5 + x)], y * 80);
        }

    // A grey picture is written as RGB; an existing file is replaced by a complete one.
    KvImageView grey(true);
    QImage g(3, 2, QImage::Format_Grayscale8);
    g.fill(90);
    grey.allocFrame(3, 2);
    grey.setImage(g);
    ASSERT_TRUE(grey.saveTo(path, true));
    fits_open_diskfile(&f, path.toUtf8().constData(), READONLY, &status);
    int naxis = 0, bitpix = 0;
    long naxes[3] = {};
    fits_get_img_param(f, 3, &bitpix, &naxis, naxes, &status);
    fits_close_file(f, &status);
    EXPECT_EQ(naxis, 3);
    EXPECT_EQ(naxes[0], 3);
    EXPECT_EQ(naxes[2], 3);

    // A write that fails reports failure: the capture stays unsaved.
    KvImageView capture(true);
    capture.allocFrame(3, 2);
    EXPECT_FALSE(capture.saveTo(tmpDir() + QStringLiteral("/no/such/x.fits"), true));
    EXPECT_TRUE(capture.unsaved);
    EXPECT_TRUE(capture.isModified());
    EXPECT_TRUE(capture.path.isEmpty());
    // The suffix counts in any case, and ".fit" is FITS too.
    for (const char* name : {"/x.FITS", "/x.fit"}) {
        const QString other = tmpDir() + QLatin1String(name);
        QFile::remove(other);
        ASSERT_TRUE(grey.saveTo(other, true)) << name;
        EXPECT_EQ(writtenFormat(other), QByteArray("fits")) << name;
    }
}

TEST_F(Views, LayerAndBurnSaves)
{
    setCanvasMeasureFactory(&makeFake);
    KvImageView view(true);
    FakeMeasure* fake = g_lastFake;
    view.allocFrame(64, 48);
    view.setWatermark(QStringLiteral("WM"));
    pushEdit(view);
    const QString png = tmpDir() + QStringLiteral("/layer.png");
    ASSERT_TRUE(view.saveTo(png, true));
    EXPECT_EQ(fake->layerPaths, QStringList{png});
    EXPECT_EQ(fake->burns, 0);
    EXPECT_FALSE(view.isModified());  // the history was emptied
    // The watermark is now part of the shown picture, near the bottom-right corner.
    const QImage shown = view.image();
    bool marked = false;
    for (int y = 20; y < 28 && !marked; ++y)
        for (int x = 30; x < 44 && !marked; ++x)
            marked = shown.pixelColor(x, y) != QColor(171, 171, 171);
    EXPECT_TRUE(marked);

    const QString burnt = tmpDir() + QStringLiteral("/burnt.png");
    ASSERT_TRUE(view.saveTo(burnt, false));
    EXPECT_EQ(fake->burns, 1);
    EXPECT_EQ(fake->shapesHeld, 0);
    EXPECT_EQ(QImage(burnt).pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(view.image().pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(Views, PngIsCompressedWithoutLosingPixels)
{
    // A smooth 300 x 200 picture: 180000 bytes of pixels, which zlib packs to a few kilobytes.
    QImage pic(300, 200, QImage::Format_RGB888);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            pic.setPixelColor(x, y, QColor(x % 256, y, (x + y) % 256));
    KvImageView view(true);
    view.allocFrame(300, 200);
    view.setImage(pic);
    for (const bool withLayer : {true, false}) {
        SCOPED_TRACE(withLayer ? "layer" : "burnt");
        const QString path = tmpDir() + (withLayer ? QStringLiteral("/packed.png") : QStringLiteral("/packed2.png"));
        ASSERT_TRUE(view.saveTo(path, withLayer));
        EXPECT_LT(QFileInfo(path).size(), 180000 / 4);
        EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB888), pic);
    }
}

TEST_F(Views, BurningIntoTheOpenedFileAsksFirst)
{
    setCanvasMeasureFactory(&makeFake);
    const QString path = tmpDir() + QStringLiteral("/original.png");
    QImage src(8, 8, QImage::Format_RGB888);
    src.fill(Qt::blue);
    ASSERT_TRUE(src.save(path));
    KvImageView view(false);
    view.path = path;
    view.allocFrame(8, 8);
    view.setImage(src);
    {
        BoxAnswerer answer({MsgCancel});
        EXPECT_EQ(view.saveImage(false, false), QString());
        EXPECT_EQ(answer.offered.size(), 1u);
        EXPECT_EQ(QImage(path).pixelColor(0, 0), QColor(Qt::blue));
        EXPECT_EQ(script.calls, 0);
    }
    {
        // Re-select: the dialog is offered and the shapes are burnt into the new file.
        script.answers = QStringList{tmpDir() + QStringLiteral("/copy.png")};
        BoxAnswerer answer({MsgReselect});
        EXPECT_EQ(view.saveImage(false, false), QStringLiteral("copy.png"));
        EXPECT_EQ(QImage(path).pixelColor(0, 0), QColor(Qt::blue));
        EXPECT_EQ(QImage(tmpDir() + QStringLiteral("/copy.png")).pixelColor(0, 0), QColor(Qt::red));
    }
    // With the layer mode nothing is asked.
    BoxAnswerer none({});
    view.path = path;
    EXPECT_EQ(view.saveImage(false, true), QStringLiteral("original.png"));
    EXPECT_TRUE(none.offered.empty());
}

TEST_F(Views, SavingBackKeepsTheFilesMetadata)
{
    const QString path = tmpDir() + QStringLiteral("/meta.jpg");
    QImage src(16, 16, QImage::Format_RGB888);
    src.fill(Qt::gray);
    ASSERT_TRUE(src.save(path, "JPG", 95));
    {
        auto image = Exiv2::ImageFactory::open(path.toStdString());
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Artist"] = "Someone";
        exif["Exif.Photo.UserComment"] = "charset=Ascii kept";
        image->setExifData(exif);
        image->writeMetadata();
    }
    KvImageView view(false);
    view.path = path;
    view.allocFrame(16, 16);
    view.setImage(QImage(path));
    ASSERT_EQ(view.saveImage(false, true), QStringLiteral("meta.jpg"));
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Artist"));
    ASSERT_NE(it, image->exifData().end());
    EXPECT_EQ(it->toString(), "Someone");
    // A copy saved elsewhere is a new file without the old metadata.
    script.answers = QStringList{tmpDir() + QStringLiteral("/meta2.jpg")};
    view.path.clear();
    ASSERT_EQ(view.saveImage(false, true), QStringLiteral("meta2.jpg"));
    auto copy = Exiv2::ImageFactory::open((tmpDir() + QStringLiteral("/meta2.jpg")).toStdString());
    copy->readMetadata();
    EXPECT_EQ(copy->exifData().findKey(Exiv2::ExifKey("Exif.Image.Artist")), copy->exifData().end());
}

TEST_F(Views, ViewKinds)
{
    // Image views: a capture is modified until saved; an opened file is not and saves back to
    // its own path when its type is one that is written (suffix in any case), else asks.
    KvImageView capture(true);
    EXPECT_TRUE(capture.isModified());
    EXPECT_TRUE(capture.canMeasure());
    KvImageView opened(false);
    opened.path = QStringLiteral("/x/y.PNG");
    EXPECT_FALSE(opened.isModified());
    script.answers = QStringList();
    EXPECT_EQ(opened.saveAsDialog(), QStringLiteral("/x/y.PNG"));
    EXPECT_EQ(script.calls, 0);
    // Other types, and FITS (which may hold more than the picture shown), go through the dialog.
    opened.path = QStringLiteral("/x/y.bmp");
    EXPECT_EQ(opened.saveAsDialog(), QString());
    opened.path = QStringLiteral("/x/y.fits");
    EXPECT_EQ(opened.saveAsDialog(), QString());
    EXPECT_EQ(script.calls, 2);
    for (const char* fits : {"/x/y.fits", "/x/y.FIT"}) {
        opened.path = QLatin1String(fits);
        EXPECT_FALSE(opened.canMeasure()) << fits;
    }
    opened.path = QStringLiteral("/x/fits");
    EXPECT_TRUE(opened.canMeasure());
    opened.allocFrame(10, 20);
    EXPECT_EQ(opened.imageSizeText(), QStringLiteral("10 x 20"));
    EXPECT_EQ(opened.resolutionText(), QStringLiteral("Resolution: NA pixels/m"));
    opened.measureManager()->setResolution(2000000);
    EXPECT_EQ(opened.resolutionText(), QStringLiteral("Resolution: 2000000.00 pixels/m"));

    // Live view: never modified, closes by signal, rectangles only for the known types.
    KvVideoView live;
    EXPECT_FALSE(live.isModified());
    EXPECT_TRUE(live.isLiveView());
    EXPECT_EQ(live.resolutionText(), QString());
    QSignalSpy closed(&live, &KvView::close);
    live.closeView(true);
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed[0][0].toInt(), 0);
    live.setAuxRect(AuxRectWB, QRect(1, 2, 30, 40));
    live.setAuxRect(3, QRect(5, 5, 5, 5));
    EXPECT_EQ(live.canvas()->auxRect(AuxRectWB)->rect, QRect(1, 2, 30, 40));
    EXPECT_TRUE(live.canvas()->auxRect(AuxRectAE)->rect.isNull());
    live.setAuxRectHidden(AuxRectWB, false);
    EXPECT_FALSE(live.canvas()->auxRect(AuxRectWB)->hidden);

    // Processing views.
    KvStitchView stitch;
    stitch.allocFrame(8000, 6000);
    stitch.setProcessing(true);
    EXPECT_EQ(stitch.contentSize(), QSize(2000, 1500));
    EXPECT_FALSE(stitch.horizontalBar->isEnabled());
    stitch.setProcessing(false);
    EXPECT_EQ(stitch.contentSize(), QSize(8000, 6000));
    EXPECT_TRUE(stitch.horizontalBar->isEnabled());
    EXPECT_TRUE(stitch.isModified());
    KvEdfView edf(nullptr, 6);
    pushEdit(edf);
    QSignalSpy undo(&edf, &KvView::canUndoChanged);
    edf.setProcessing(true);
    ASSERT_GE(undo.count(), 1);
    EXPECT_FALSE(undo.last()[0].toBool());
    KvProView base;
    EXPECT_TRUE(base.isModified());
    EXPECT_EQ(base.imageSize(), QSize(-1, -1));
    EXPECT_EQ(base.measureManager(), nullptr);
    EXPECT_EQ(base.imageSizeText(), QString());
}

TEST_F(Views, CanvasRelaysMeasurementMessages)
{
    KvImageView view(true);
    std::vector<std::pair<int, int>> got;
    QObject::connect(&view, &KvView::customMeasureMsg, [&got](eMMsg m, int v) { got.emplace_back(int(m), v); });
    emit view.measureManager()->postMeasureMsg(MM_ShapeAdded, 3, 9);
    emit view.measureManager()->postMeasureMsg(MM_Cursor, 2, 2);
    emit view.measureManager()->postMeasureMsg(MM_None, 1, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(int(MM_ShapeAdded), 3));
    EXPECT_EQ(view.canvas()->cursor().shape(), Qt::CrossCursor);
}
