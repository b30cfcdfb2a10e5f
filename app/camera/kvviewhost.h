// The tab area as the control pane and the camera controller see it: the views they look at and
// the views they open for a camera. The main window implements it and hands it to the pane and to
// every controller it attaches; without one no view is opened (the pane then opens no camera, and
// a controller starts no live processing).
#pragma once

#include <QString>

class KvView;

class KvViewHost {
public:
    // The kinds of view a camera opens.
    enum class CameraView { Live, DepthFusion, Stitching };

    // The view of the current tab, the first live view, and the processing view whose processing
    // runs (current or not); null when there is none.
    virtual KvView* currentView() const = 0;
    virtual KvView* videoView() const = 0;
    virtual KvView* liveProcessView() const = 0;
    // A new view of the kind, made in the tab area with the window's save values; not yet a tab.
    virtual KvView* makeCameraView(CameraView kind) = 0;
    // Shows a view from makeCameraView as the current tab of the title, of w x h pixels measured at
    // the current calibration's resolution. False when a tab of that title was there already:
    // that tab became current, and the view is not shown (the caller deletes it).
    virtual bool showCameraView(KvView* view, const QString& title, int w, int h) = 0;

protected:
    ~KvViewHost() = default;
};
