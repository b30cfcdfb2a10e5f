// The views of the tab area: the frame KvView around one canvas (scroll bars, zoom, fitting,
// status texts, save-as and save) and its kinds: the live view, image views, and the two
// processing views.
#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/views/kvauxrect.h"
#include "app/views/kvsavecontext.h"
#include "app/measure/measuretypes.h"

class QHBoxLayout;
class QScrollBar;
class KvCanvasMeasure;
class KvPresentWidget;
class KvEdfWidget;
class KvStitchWidget;
class KvStitchSource;

class KvView : public QWidget {
    Q_OBJECT
public:
    explicit KvView(QWidget* parent = nullptr);
    ~KvView() override;

    virtual void allocFrame(int w, int h);
    virtual KvCanvasMeasure* measureManager() const;
    virtual QPointF viewCenter() const;
    virtual double visibleImageWidth() const;
    virtual QString imageSizeText() const;
    virtual QString resolutionText() const;
    virtual bool isModified() const;
    virtual bool isLiveView() const;
    virtual void setProcessing(bool on);
    virtual double zoom() const;
    virtual void putFrame(const uchar* data, int w, int h) = 0;
    // A live frame the camera shares (RGB888, rows padded to 4 bytes, read-only): kinds that
    // show it whole keep the image itself; the others take it as putFrame does.
    virtual void putSharedFrame(const QImage& frame);
    virtual int viewType() const = 0;
    virtual QImage image() const;
    virtual bool canMeasure() const;
    // Ends the view, saving it first when asked; false when the save was cancelled or failed
    // (the view must then stay open: its picture is not discarded).
    virtual bool closeView(bool save);
    virtual void setWatermark(const QString& text);
    virtual QString watermark() const;
    virtual QString saveAsDialog();
    virtual void setZoom(double z);
    virtual QSize canvasSize() const;
    virtual QSize imageSize() const;
    virtual QSize contentSize() const;
    virtual bool saveTo(const QString& path, bool withLayer);
    virtual void setVerOffset(int oy);
    virtual void setHorOffset(int ox);
    virtual QPoint scrollOffset() const;
    // Marks the view as holding unsaved work (kinds without such a state ignore it).
    virtual void setModified(bool on);
    // The image to show; live and image views hand it to their canvas.
    virtual void setImage(const QImage& image);

    void fitToWindow();
    int currentZoomIndex() const;
    void setZoomPercent(const int& percent);
    void updateScrollBars(double zoom);
    QString saveImage(bool quick, bool withLayer);
    // The save values the view (and its canvas) use from now on; null: those shared by the views
    // made without a window.
    void setSaveContext(std::shared_ptr<KvSaveContext> context);
    const KvSaveContext& saveContext() const { return *context; }

    bool fitted = false;
    bool processing = false;
    QHBoxLayout* canvasRow = nullptr;
    QScrollBar* verticalBar = nullptr;
    QScrollBar* horizontalBar = nullptr;

    // The save-file dialog: (parent, start folder, filter list, in-out chosen filter) -> path.
    // Tests replace it; the default is the framework's save-file dialog.
    using SaveDialogFn = std::function<QString(QWidget*, const QString&, const QString&, QString*)>;
    static SaveDialogFn saveDialog;

signals:
    void customMeasureMsg(eMMsg msg, int value);
    void profileMsg(int* data, int row, bool gray);
    void close(int type);
    void scaleIndexChanged(int index);
    void canvChanged();
    void canUndoChanged(bool bchanged);
    // A quick save wrote the picture to path (written) or failed to.
    void quickSaved(const QString& path, bool written);

public slots:
    void onVerScrollBarChanged(int y);
    void onHorScrollBarChanged(int x);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The frame's own dialog of save-as (without the image view's shortcut).
    QString frameSaveAsDialog();
    // Puts the canvas at position 0 of the canvas row and relays its measurement signals.
    void attachCanvas(KvPresentWidget* canvas);
    // Asks whether the shapes may be burnt into the file the image came from; true to go on.
    // reselect is set when the user wants to pick another file.
    bool confirmBurnIntoOriginal(bool& reselect);

    KvPresentWidget* canvasWidget = nullptr;
    std::shared_ptr<KvSaveContext> context;
};

// The live image of the open camera, with the white-balance and exposure rectangles.
class KvVideoView : public KvView {
    Q_OBJECT
public:
    explicit KvVideoView(QWidget* parent = nullptr);
    ~KvVideoView() override;
    bool isLiveView() const override { return true; }
    void putFrame(const uchar* data, int w, int h) override;
    void putSharedFrame(const QImage& frame) override;
    int viewType() const override { return ViewVideo; }
    bool closeView(bool save) override;
    void setAuxRectHidden(int type, const bool& hidden);
    void setAuxRect(int type, const QRect& rect);
    KvPresentWidget* canvas() const { return canvasWidget; }
signals:
    void auxRectChanged(QRect rect, eAuxRectType type);
    void auxRectChangedFini(QRect rect, eAuxRectType type);
};

// One still image: a capture (unsaved until written) or an image file that was opened.
class KvImageView : public KvView {
    Q_OBJECT
public:
    explicit KvImageView(bool unsaved, QWidget* parent = nullptr);
    ~KvImageView() override;
    QString resolutionText() const override;
    bool isModified() const override;
    void putFrame(const uchar*, int, int) override {}
    int viewType() const override { return ViewImage; }
    QImage image() const override;
    bool canMeasure() const override;
    bool closeView(bool save) override;
    QString saveAsDialog() override;
    bool saveTo(const QString& path, bool withLayer) override;
    void setModified(bool on) override { unsaved = on; }
    // The picture just set is the file at path as it is on disk (see KvWidget::setSourceFile).
    void keepSourceFile();
    KvPresentWidget* canvas() const { return canvasWidget; }

    bool unsaved;
    QString path;
};

// The common base of the processing views: no canvas of its own.
class KvProView : public KvView {
    Q_OBJECT
public:
    explicit KvProView(QWidget* parent = nullptr);
    bool isModified() const override { return !saved; }
    void putFrame(const uchar*, int, int) override {}
    int viewType() const override { return ViewPro; }
    bool closeView(bool save) override;

    bool saved = false;
};

// The extended-depth-of-field result, with the live frame in a small overlay while processing.
class KvEdfView : public KvProView {
    Q_OBJECT
public:
    KvEdfView(QWidget* parent, int overlayCorner);
    ~KvEdfView() override;
    QString resolutionText() const override;
    bool isModified() const override;
    void setProcessing(bool on) override;
    void putFrame(const uchar* data, int w, int h) override;
    bool saveTo(const QString& path, bool withLayer) override;
    // One fused result of the picture's size (24-bit RGB rows padded to 4 bytes).
    void showEdfImage(const uchar* data, int w, int h);
    KvEdfWidget* canvas() const;
    int overlayCorner;
};

// The growing stitched mosaic, and the whole mosaic once stitching has finished.
class KvStitchView : public KvProView {
    Q_OBJECT
public:
    explicit KvStitchView(QWidget* parent = nullptr);
    ~KvStitchView() override;
    void allocFrame(int w, int h) override;
    QString resolutionText() const override;
    bool isModified() const override;
    void setProcessing(bool on) override;
    void putFrame(const uchar* data, int w, int h) override;
    QSize contentSize() const override;
    bool saveTo(const QString& path, bool withLayer) override;
    void setZoom(double z) override;
    void setVerOffset(int oy) override;
    void setHorOffset(int ox) override;
    // The stitching worker whose mosaic the canvas shows (not owned; detached by finishing).
    void setProcessor(KvStitchSource* processor);
    // One stitching result, forwarded to the canvas.
    void showStitchImage(const uchar* outData, int outW, int outH, int curW, int curH, int posX, int posY,
                         int quality, float sharpness, bool bupdate, bool bsize);
    KvStitchWidget* canvas() const;
public slots:
    void onTrackModeChanged(bool bTrack);
    void onCanvasSizeChanged(double scale);
};
