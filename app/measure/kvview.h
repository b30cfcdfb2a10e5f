// Stand-ins of the views until the views and measurement land: a view widget with a type,
// a modified flag and the close operation that the tab area and the main window use.
#pragma once

#include <QWidget>

#include "app/measure/measuretypes.h"

class KvMeasureManager;

class KvView : public QWidget {
    Q_OBJECT
public:
    explicit KvView(QWidget* parent = nullptr) : QWidget(parent) {}
    virtual int viewType() const = 0;
    virtual bool isModified() const { return modified; }
    void setModified(bool on) { modified = on; }
    // Closes the view, saving it first when asked; the live view emits close.
    virtual void closeView(bool save);
    virtual KvMeasureManager* measureManager() { return nullptr; }
    virtual bool canMeasure() const { return false; }
    virtual bool isLiveView() const { return viewType() == ViewVideo; }
    virtual double zoom() const { return 1.0; }
    int currentZoomIndex() const;
    void setZoomPercent(const int* percent);
    virtual QString imageSizeText() const { return QString(); }
    virtual QString resolutionText() const { return QString(); }
    // Whether the last closeView was asked to save (read by tests of the tab area).
    bool savedOnClose = false;
signals:
    void close(int viewType);
    void scaleIndexChanged(int index);
    void canUndoChanged(bool canUndo);
protected:
    bool modified = false;
    double zoomFactor = 1.0;
};

class KvVideoView : public KvView {
    Q_OBJECT
public:
    explicit KvVideoView(QWidget* parent = nullptr) : KvView(parent) {}
    int viewType() const override { return ViewVideo; }
};

class KvImageView : public KvView {
    Q_OBJECT
public:
    KvImageView(int origin, QWidget* parent = nullptr) : KvView(parent), origin(origin) {}
    int viewType() const override { return ViewImage; }
    int origin;
    QString filePath;
};
