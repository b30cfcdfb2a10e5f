/*
 * Puts a canvas and two scroll bars into one page and handles its zooming, scrolling, fitting and
 * saving. KvView passes calls on to canvasWidget and gives neutral answers without one; the
 * concrete views make their canvas in the constructor, attach it and override what differs. A zoom
 * goes to the canvas first, then updateScrollBars derives the bar ranges, and bar movements come
 * back as canvas offsets. Saving runs from saveImage through a path choice to the virtual saveTo,
 * with folder and filter kept in a shared KvSaveContext. Processing views must end processing
 * before they save, because that can produce the final picture.
 */
#include "app/views/kvview.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QUndoStack>
#include <QVBoxLayout>
#include <cmath>

#include "app/measure/kvcanvasmeasure.h"
#include "app/views/kvedfwidget.h"
#include "app/views/kvstitchwidget.h"
#include "app/views/kvwidget.h"
#include "app/common/appglobals.h"
#include "app/common/imagefiletypes.h"
#include "app/common/kvmessagebox.h"
#include "app/common/translation.h"

namespace {

// Halves away from zero.
int nearest(double v) { return int(std::lround(v)); }

// A missing manager or a resolution of 0 or less reads as NA; 2.5 reads as 2.50.
QString resolutionTextOf(const KvCanvasMeasure* manager)
{
    const double r = manager ? manager->resolution() : 0.0;
    return lookupText("ids_res") + QStringLiteral(": ") +
           (r > 0 ? QString::number(r, 'f', 2) : QStringLiteral("NA")) + QLatin1Char(' ') +
           lookupText("IDD_CALIBRATE.pm");
}

// The save values of the views made without a window (tests, tools): shared by all of them, so
// the folder and filter last chosen are offered again as in a window.
std::shared_ptr<KvSaveContext> standaloneContext()
{
    static const std::shared_ptr<KvSaveContext> context = std::make_shared<KvSaveContext>();
    return context;
}

// Serves as the test for unsaved measurements, so undoing them back to the start makes a view
// unmodified again.
bool canUndo(const KvCanvasMeasure* manager) { return manager && manager->undoStack()->canUndo(); }

}  // namespace

// A replaceable function, so that the save path can run without the system dialog. A replacement
// must keep the contract: an empty result means cancelled, and the chosen filter is written back
// through selected.
KvView::SaveDialogFn KvView::saveDialog = [](QWidget* parent, const QString& dir, const QString& filters,
                                             QString* selected) {
    return QFileDialog::getSaveFileName(parent, QString(), dir, filters, selected);
};

// Lays out the bars without a canvas; the derived constructors add theirs through attachCanvas.
// Until a window hands over its own save context, the shared standalone one is used.
KvView::KvView(QWidget* parent) : QWidget(parent), context(standaloneContext())
{
    verticalBar = new QScrollBar(Qt::Vertical, this);
    horizontalBar = new QScrollBar(Qt::Horizontal, this);
    for (QScrollBar* bar : {verticalBar, horizontalBar}) {
        bar->setTracking(true);
        bar->hide();
    }
    verticalBar->setFixedWidth(scaleByDpi(14));
    horizontalBar->setFixedHeight(scaleByDpi(14));
    // The slots call the virtual offset setters, so a derived view's overrides are reached
    // although the connection is made here.
    connect(verticalBar, &QScrollBar::valueChanged, this, &KvView::onVerScrollBarChanged);
    connect(horizontalBar, &QScrollBar::valueChanged, this, &KvView::onHorScrollBarChanged);

    canvasRow = new QHBoxLayout;
    canvasRow->addWidget(verticalBar);
    canvasRow->setSpacing(2);
    canvasRow->setContentsMargins(0, 0, 0, 0);
    auto* barRow = new QHBoxLayout;
    barRow->addWidget(horizontalBar);
    // The right margin is taken from the vertical bar's width, so the horizontal bar ends below
    // the canvas and not below the other bar.
    barRow->setContentsMargins(0, 0, verticalBar->sizeHint().width(), 0);
    auto* column = new QVBoxLayout;
    column->addLayout(canvasRow);
    column->addLayout(barRow);
    column->setSpacing(2);
    column->setContentsMargins(0, 0, 0, 0);
    setLayout(column);
}

KvView::~KvView() = default;

// Placed before the vertical bar, with stretch 1 so that the canvas takes the spare width. The
// canvas gets the current context here; setSaveContext reaches it when the context changes later.
void KvView::attachCanvas(KvPresentWidget* canvas)
{
    canvasWidget = canvas;
    canvas->setSaveContext(context);
    canvasRow->insertWidget(0, canvas, 1);
    connect(canvas, &KvWidget::postCustomMsg, this, &KvView::customMeasureMsg);
    connect(canvas, &KvWidget::postProMsg, this, &KvView::profileMsg);
}

// Null goes back to the standalone context, so context can be used without a check.
void KvView::setSaveContext(std::shared_ptr<KvSaveContext> shared)
{
    context = shared ? std::move(shared) : standaloneContext();
    if (canvasWidget)
        canvasWidget->setSaveContext(context);
}

// Passes the pixels without copying them: constBits does not detach the shared image.
void KvView::putSharedFrame(const QImage& frame) { putFrame(frame.constBits(), frame.width(), frame.height()); }

void KvView::allocFrame(int w, int h)
{
    if (canvasWidget)
        canvasWidget->allocFrame(w, h);
}

KvCanvasMeasure* KvView::measureManager() const { return canvasWidget ? canvasWidget->measureManager() : nullptr; }

QPointF KvView::viewCenter() const { return canvasWidget ? canvasWidget->viewCenter() : QPointF(0, 0); }

// The smaller of the picture's width and what fits at this zoom: a canvas 800 wide at 0.5 has room
// for 1600 pixels, so a picture 1200 wide gives 1200. A zoom of 0 counts as nothing shown.
double KvView::visibleImageWidth() const
{
    const double z = zoom();
    const double shown = z > 0 ? canvasSize().width() / z : 0.0;
    return std::min(double(imageSize().width()), shown);
}

QString KvView::imageSizeText() const
{
    const QSize s = imageSize();
    if (s.width() <= 0 || s.height() <= 0)
        return QString();
    return QStringLiteral("%1 x %2").arg(s.width()).arg(s.height());
}

// The defaults from here on describe a view with no result of its own: unmodified, not live and
// free to close.
QString KvView::resolutionText() const { return QString(); }
bool KvView::isModified() const { return false; }
bool KvView::isLiveView() const { return false; }
void KvView::setProcessing(bool on) { processing = on; }
double KvView::zoom() const { return canvasWidget ? canvasWidget->zoom() : 1.0; }
QImage KvView::image() const { return QImage(); }
bool KvView::canMeasure() const { return true; }
bool KvView::closeView(bool) { return true; }

void KvView::setWatermark(const QString& text)
{
    if (canvasWidget)
        canvasWidget->setWatermark(text);
}

QString KvView::watermark() const { return canvasWidget ? canvasWidget->watermark() : QString(); }
// Asks for a name; KvImageView overrides this to reuse the path it already has.
QString KvView::saveAsDialog() { return frameSaveAsDialog(); }

void KvView::setZoom(double z)
{
    if (canvasWidget)
        canvasWidget->setZoom(z);
}

// A size of -1 marks a missing canvas, so callers that divide or fit have to test for it.
QSize KvView::canvasSize() const { return canvasWidget ? canvasWidget->size() : QSize(-1, -1); }
QSize KvView::imageSize() const { return canvasWidget ? canvasWidget->imageSize() : QSize(-1, -1); }
// The size fitToWindow fits, kept apart from imageSize so that a view can be fitted as if it were
// smaller.
QSize KvView::contentSize() const { return imageSize(); }
// Reports failure, so saveImage cannot claim success for a view that does not override it.
bool KvView::saveTo(const QString&, bool) { return false; }

void KvView::setVerOffset(int oy)
{
    if (canvasWidget)
        canvasWidget->setVerOffset(oy);
}

void KvView::setHorOffset(int ox)
{
    if (canvasWidget)
        canvasWidget->setHorOffset(ox);
}

QPoint KvView::scrollOffset() const { return canvasWidget ? canvasWidget->scrollOffset() : QPoint(0, 0); }
void KvView::setModified(bool) {}

void KvView::setImage(const QImage& image)
{
    if (canvasWidget)
        canvasWidget->setImage(image);
}

// One bar step is 10 picture pixels. updateScrollBars and the stitching canvas divide by the same
// 10, so the factor must change in all three together.
void KvView::onVerScrollBarChanged(int y) { setVerOffset(10 * y); }
void KvView::onHorScrollBarChanged(int x) { setHorOffset(10 * x); }

void KvView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The visible part depends on the canvas size, so the ranges are recomputed at an unchanged
    // zoom.
    if (zoom() > 0)
        updateScrollBars(zoom());
}

void KvView::updateScrollBars(double z)
{
    if (z <= 0)
        return;
    const QSize c = canvasSize();
    const int vw = nearest(c.width() / z);
    const int vh = nearest(c.height() / z);
    const QSize img = imageSize();
    // Read before setRange, which can clamp a bar's value and thereby change the offset through
    // the bar's signal.
    const QPoint off = scrollOffset();
    const int sx = nearest(off.x() / 10.0);
    const int sy = nearest(off.y() / 10.0);
    if (img.width() > vw) {
        const int r = (img.width() - vw) / 20;
        horizontalBar->setRange(-r, r);
        if (horizontalBar->value() != sx)
            horizontalBar->setValue(sx);
        horizontalBar->show();
    } else {
        // A picture that fits has nothing to scroll, so an offset left from a larger zoom is
        // removed and the picture is centred again.
        setHorOffset(0);
        horizontalBar->hide();
    }
    if (img.height() > vh) {
        const int r = (img.height() - vh) / 20;
        verticalBar->setRange(-r, r);
        if (verticalBar->value() != sy)
            verticalBar->setValue(sy);
        verticalBar->show();
    } else {
        setVerOffset(0);
        verticalBar->hide();
    }
}

// Zero and negative percentages leave the zoom unchanged, since the zoom is used as a divisor
// elsewhere.
void KvView::setZoomPercent(const int& percent)
{
    if (percent == 0)
        return;
    const double z = percent / 100.0;
    if (z > 0) {
        setZoom(z);
        updateScrollBars(z);
    }
}

// Chooses a zoom from the table instead of the exact ratio, so the result matches an entry that
// can be selected. With a canvas of 800 x 600 and content of 1600 x 1000 the tighter side gives
// 50; the comparison is strict, so from 25, 50 and 100 it would take 25.
void KvView::fitToWindow()
{
    const QSize content = contentSize();
    // A view without a picture (sizes 0 or -1) is not fitted.
    if (content.width() <= 0 || content.height() <= 0)
        return;
    const QSize c = canvasSize();
    const double ratio = std::min(double(c.width()) / content.width(), double(c.height()) / content.height()) * 100.0;
    // Stays 0, the first entry, when none is below the ratio.
    int index = 0;
    for (int i = g_zoomCount - 1; i >= 0; --i)
        if (g_zoomPercents[i] < ratio) {
            index = i;
            break;
        }
    // Searches downwards from the entry found. With an ascending table this meets 100 when the
    // entry lies above it, so a small picture is shown at its own size and not enlarged.
    for (int i = index; i >= 0; --i)
        if (g_zoomPercents[i] == 100) {
            index = i;
            break;
        }
    fitted = true;
    const int entry = g_zoomPercents[index];
    const double z = entry / 100.0;
    if (entry != 0 && z > 0) {
        setZoom(z);
        updateScrollBars(z);
    }
    emit scaleIndexChanged(index);
}

// Finds the table index for the current zoom. A zoom that matches no entry is reported as the 100
// entry, or as index 0 if the table has none.
int KvView::currentZoomIndex() const
{
    const int p = int(zoom() * 100.0);
    for (int i = g_zoomCount - 1; i >= 0; --i)
        if (g_zoomPercents[i] == p)
            return i;
    for (int i = 0; i < g_zoomCount; ++i)
        if (g_zoomPercents[i] == 100)
            return i;
    return 0;
}

// Asks for a file name and settles its type, starting again whenever the user chooses to reselect.
// An empty result means that the user cancelled.
QString KvView::frameSaveAsDialog()
{
    QString all = lookupText("ids_allsupported");
    if (all.isEmpty())
        all = QStringLiteral("All supported files");
    // Preselects the stored filter in the dialog, which writes the user's choice back into the
    // same variable.
    QString filter = saveDialogFilterFor(context->imageFilter, all);
    const QString answer =
        saveDialog(this, context->workDir, saveDialogFilters(all).join(QStringLiteral(";;")), &filter);
    // Stored before the answer is looked at, so a repeated dialog opens with the filter just
    // chosen.
    context->imageFilter = storedSaveFilter(filter);
    if (answer.isEmpty())
        return QString();
    const SaveTarget target = resolveSaveTarget(answer, filter);
    // The user has to confirm this target: the box lists the formats that can be written, and
    // Continue accepts the resolved path.
    if (target.ask) {
        const QString text = lookupText("IDD_SFT.com") + QStringLiteral("<p>  JPEG(*.jpg;*.jpeg)") +
                             QStringLiteral("<p>  PNG(*.png)") + QStringLiteral("<p>  TIFF(*.tif;*.tiff)") +
                             QStringLiteral("<p>  FITS(*.fits;*.fit)");
        KvMessageBox box(this, text, MsgContinue | MsgCancel | MsgReselect, MsgContinue);
        const int choice = box.doModal();
        if (choice == MsgReselect)
            return frameSaveAsDialog();
        return choice == MsgContinue ? target.path : QString();
    }
    // The dialog asked about replacing the name typed, not about the one with the extension.
    if (target.path != answer && QFileInfo::exists(target.path)) {
        // If photo was typed and became photo.jpg, the dialog checked the first name and this box
        // asks about the second. No is the default and leads back to the dialog instead of ending
        // the save.
        KvMessageBox box(this, replaceFileQuestion(target.path), MsgYes | MsgNo, MsgNo);
        if (box.doModal() != MsgYes)
            return frameSaveAsDialog();
    }
    return target.path;
}

// Has three outcomes: true to continue, false with reselect set to pick another file, and false
// with reselect clear to give up.
bool KvView::confirmBurnIntoOriginal(bool& reselect)
{
    reselect = false;
    QString text = lookupText("ids_burnoriginal");
    if (text.isEmpty())
        text = QStringLiteral("The measurements will be drawn into the original image file and cannot be "
                              "removed again. Continue?");
    KvMessageBox box(this, text, MsgContinue | MsgCancel | MsgReselect, MsgContinue);
    const int choice = box.doModal();
    reselect = choice == MsgReselect;
    return choice == MsgContinue;
}

// An empty result means nothing was saved, which closeView relies on. A quick save returns the
// full path; a save through the dialog returns the bare file name when it can split one off.
QString KvView::saveImage(bool quick, bool withLayer)
{
    if (quick) {
        const QString path = context->quickSavePath ? context->quickSavePath() : QString();
        if (path.isEmpty())
            return QString();
        const bool written = saveTo(path, withLayer);
        // Sent for failures as well, since the quick path shows no message box of its own.
        emit quickSaved(path, written);
        return written ? path : QString();
    }
    QString path = saveAsDialog();
    if (path.isEmpty())
        return QString();
    // Burning shapes into the file the image came from destroys the original picture: ask first.
    auto* imageView = qobject_cast<KvImageView*>(this);
    // Without a layer the shapes become part of the pixels, so this asks when an image view has
    // shapes and the target is its own file.
    if (imageView && !withLayer && path == imageView->path && measureManager() &&
        measureManager()->shapeCount() > 0) {
        bool reselect = false;
        if (!confirmBurnIntoOriginal(reselect)) {
            if (!reselect)
                return QString();
            // Opens the dialog directly: saveAsDialog could return the view's own path again
            // without asking.
            path = frameSaveAsDialog();
            if (path.isEmpty())
                return QString();
        }
    }
    if (!saveTo(path, withLayer)) {
        KvMessageBox box(window(), saveFailureText(path), MsgOk, MsgOk);
        box.doModal();
        return QString();
    }
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // Reached after a successful write, so a failed save leaves the folder as it was. For
    // /data/run/a.tif the folder becomes /data/run and the result is a.tif.
    if (slash > 0) {
        context->workDir = path.left(slash);
        const QString name = path.mid(slash + 1);
        if (!name.isEmpty())
            return name;
    }
    return path;
}

// Live view.

KvVideoView::KvVideoView(QWidget* parent) : KvView(parent)
{
    auto* canvas = new KvPresentWidget(true, this);
    attachCanvas(canvas);
    connect(canvas, &KvPresentWidget::auxRectChanged, this, &KvVideoView::auxRectChanged);
    connect(canvas, &KvPresentWidget::auxRectChangedFini, this, &KvVideoView::auxRectChangedFini);
    connect(canvas->measureManager()->undoStack(), &QUndoStack::canUndoChanged, this, &KvView::canUndoChanged);
}

// The canvas is deleted here because QWidget would delete it as a child after the view's own
// members are gone. Null then makes the base class's forwarding calls fall back to their defaults.
// The other views with a canvas do the same.
KvVideoView::~KvVideoView()
{
    delete canvasWidget;
    canvasWidget = nullptr;
}

void KvVideoView::putFrame(const uchar* data, int w, int h) { canvasWidget->putFrame(data, w, h); }

// Hands over the QImage itself, where the base version would break it down into bytes and sizes.
void KvVideoView::putSharedFrame(const QImage& frame) { canvasWidget->showFrame(frame); }

// Has nothing to write, so the save flag is ignored and closing cannot be refused.
bool KvVideoView::closeView(bool)
{
    emit close(ViewVideo);
    return true;
}

void KvVideoView::setAuxRectHidden(int type, const bool& hidden) { canvasWidget->setAuxRectHidden(type, hidden); }

void KvVideoView::setAuxRect(int type, const QRect& rect) { canvasWidget->setAuxRect(type, rect); }

// Image view.

KvImageView::KvImageView(bool unsaved, QWidget* parent) : KvView(parent), unsaved(unsaved)
{
    auto* canvas = new KvPresentWidget(false, this);
    attachCanvas(canvas);
    connect(canvas->measureManager()->undoStack(), &QUndoStack::canUndoChanged, this, &KvView::canUndoChanged);
}

KvImageView::~KvImageView()
{
    delete canvasWidget;
    canvasWidget = nullptr;
}

QString KvImageView::resolutionText() const { return resolutionTextOf(measureManager()); }

// A picture that has not been written counts as modified even without measurements.
bool KvImageView::isModified() const { return canUndo(measureManager()) || unsaved; }

// A deep copy, so the caller's image does not change with the canvas.
QImage KvImageView::image() const { return canvasWidget->image().copy(); }

// Decided by the path: FITS files are excluded, and a picture without a file can be measured.
bool KvImageView::canMeasure() const { return path.isEmpty() || imageFileType(path) != ImageFileType::Fits; }

// False means that the save was cancelled or failed, and the view should stay open.
bool KvImageView::closeView(bool save)
{
    // A view that never received a picture has nothing to write.
    if (save && !canvasWidget->image().isNull())
        return !saveImage(false, context->withLayer).isEmpty();
    return true;
}

// Passes on the current path, so path must be set first.
void KvImageView::keepSourceFile() { canvasWidget->setSourceFile(path); }

QString KvImageView::saveAsDialog()
{
    // A FITS file is not written back without asking: it may hold more than the 8-bit picture
    // shown.
    const ImageFileType type = imageFileType(path);
    // A known, writable type is saved back under its own name without a dialog. A new picture, an
    // unknown type and FITS go on to the dialog.
    if (!path.isEmpty() && type != ImageFileType::Unknown && type != ImageFileType::Fits)
        return path;
    return frameSaveAsDialog();
}

bool KvImageView::saveTo(const QString& target, bool withLayer)
{
    // Written back over the file it came from: the file's other metadata is kept.
    const bool own = !path.isEmpty() && QFileInfo(target) == QFileInfo(path);
    // own compares QFileInfo objects, so a relative and an absolute spelling of the same file
    // match. The state below changes after a successful write, so a failed save leaves the view
    // modified and its path as it was.
    if (!canvasWidget->save(target, withLayer, own))
        return false;
    unsaved = false;
    // Later saves go to the new file, which is now the view's own.
    path = target;
    return true;
}

// Processing views.

KvProView::KvProView(QWidget* parent) : KvView(parent) {}

bool KvProView::closeView(bool save)
{
    // Read first, because setProcessing clears the flag that decides whether the close signal is
    // sent.
    const bool running = processing;
    // Must come before the picture is tested and saved: in a stitching view this call turns the
    // mosaic into the picture.
    setProcessing(false);
    // A view that never received a picture (a mosaic that could not be made) has nothing to write.
    bool written = true;
    if (save && canvasWidget && !canvasWidget->image().isNull())
        written = !saveImage(false, context->withLayer).isEmpty();
    // Processing has ended either way: the pane stops the worker that fed this view (a view
    // kept open by a cancelled save holds the finished result).
    if (running)
        emit close(ViewPro);
    // False keeps the view open after a cancelled or failed save, although processing has ended.
    return written;
}

KvEdfView::KvEdfView(QWidget* parent, int overlayCorner) : KvProView(parent), overlayCorner(overlayCorner)
{
    auto* canvas = new KvEdfWidget(this, overlayCorner);
    attachCanvas(canvas);
    connect(canvas->measureManager()->undoStack(), &QUndoStack::canUndoChanged, this, &KvView::canUndoChanged);
}

KvEdfView::~KvEdfView()
{
    delete canvasWidget;
    canvasWidget = nullptr;
}

// The cast holds because the constructor attached a canvas of this type.
KvEdfWidget* KvEdfView::canvas() const { return static_cast<KvEdfWidget*>(canvasWidget); }
QString KvEdfView::resolutionText() const { return resolutionTextOf(measureManager()); }
// While saved is not set, the result counts as modified even with no shapes drawn.
bool KvEdfView::isModified() const { return canUndo(measureManager()) || !saved; }

void KvEdfView::setProcessing(bool on)
{
    processing = on;
    canvas()->setProcessing(on);
}

void KvEdfView::putFrame(const uchar* data, int w, int h)
{
    // The overlay shows only while processing: frames after the end are not copied.
    if (processing)
        canvas()->putLiveFrame(data, w, h);
}

bool KvEdfView::saveTo(const QString& path, bool withLayer)
{
    if (!canvasWidget->save(path, withLayer))
        return false;
    saved = true;
    return true;
}

// Fused results go into the main picture, while putFrame feeds the live overlay.
void KvEdfView::showEdfImage(const uchar* data, int w, int h) { canvasWidget->putFrame(data, w, h); }

KvStitchView::KvStitchView(QWidget* parent) : KvProView(parent)
{
    auto* canvas = new KvStitchWidget(this);
    attachCanvas(canvas);
    // These connections must exist before setTrackMode below, whose signal turns the scroll bars
    // off.
    connect(canvas, &KvStitchWidget::canvasSizeChanged, this, &KvStitchView::onCanvasSizeChanged);
    connect(canvas, &KvStitchWidget::trackModeChanged, this, &KvStitchView::onTrackModeChanged);
    // The bar's own signal then returns the value to the canvas as an offset, in steps of 10
    // pixels.
    connect(canvas, &KvStitchWidget::changeVerScrollValue, verticalBar, &QScrollBar::setValue);
    connect(canvas, &KvStitchWidget::changeHorScrollValue, horizontalBar, &QScrollBar::setValue);
    // The view follows the current frame from the start (the scroll bars are off meanwhile).
    canvas->setTrackMode(true);
    connect(canvas->measureManager()->undoStack(), &QUndoStack::canUndoChanged, this, &KvView::canUndoChanged);
}

KvStitchView::~KvStitchView()
{
    delete canvasWidget;
    canvasWidget = nullptr;
}

KvStitchWidget* KvStitchView::canvas() const { return static_cast<KvStitchWidget*>(canvasWidget); }
void KvStitchView::allocFrame(int w, int h) { canvas()->allocFrame(w, h); }
QString KvStitchView::resolutionText() const { return resolutionTextOf(measureManager()); }
bool KvStitchView::isModified() const { return canUndo(measureManager()) || !saved; }

void KvStitchView::setProcessing(bool on)
{
    // Set before finish(), which emits signals: a receiver that asks for contentSize then gets the
    // full size of the mosaic.
    processing = on;
    // Every call without processing finishes: tracking ends, the shapes drawn on the growing
    // mosaic go with their history, and the worker's mosaic becomes the picture.
    if (!on)
        canvas()->finish();
}

void KvStitchView::putFrame(const uchar* data, int w, int h) { canvas()->putFrame(data, w, h); }

// While stitching, a quarter of each side is fitted, so fitToWindow chooses from a ratio four
// times as large: a mosaic of 4000 x 3000 counts as 1000 x 750.
QSize KvStitchView::contentSize() const
{
    const QSize s = imageSize();
    if (!processing)
        return s;
    return QSize(nearest(s.width() * 0.25), nearest(s.height() * 0.25));
}

bool KvStitchView::saveTo(const QString& path, bool withLayer)
{
    if (!canvasWidget->save(path, withLayer))
        return false;
    saved = true;
    return true;
}

// Called on the KvStitchWidget type so that its own versions run, which leave the redraw to the
// next result while stitching.
void KvStitchView::setZoom(double z) { canvas()->setZoom(z); }
void KvStitchView::setVerOffset(int oy) { canvas()->setVerOffset(oy); }
void KvStitchView::setHorOffset(int ox) { canvas()->setHorOffset(ox); }
// Must be set before the first result, because the canvas ignores results without a source. The
// pointer has to stay valid until finish() has made its last copy.
void KvStitchView::setProcessor(KvStitchSource* processor) { canvas()->setProcessor(processor); }

void KvStitchView::showStitchImage(const uchar* outData, int outW, int outH, int curW, int curH, int posX, int posY,
                                   int quality, float sharpness, bool bupdate, bool bsize)
{
    canvas()->showStitchImage(outData, outW, outH, curW, curH, posX, posY, quality, sharpness, bupdate, bsize);
}

// While tracking, the frame decides the position, so the user cannot drag the bars; setValue still
// moves them when they are disabled.
void KvStitchView::onTrackModeChanged(bool bTrack)
{
    verticalBar->setEnabled(!bTrack);
    horizontalBar->setEnabled(!bTrack);
}

void KvStitchView::onCanvasSizeChanged(double scale)
{
    // The ranges follow the growing mosaic before canvChanged tells others about it.
    updateScrollBars(scale);
    emit canvChanged();
}
