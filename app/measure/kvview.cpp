/*
 * Handles closing a view and converts between its zoom factor and the percent steps of
 * g_zoomPercents.
 */
#include "app/measure/kvview.h"

#include "app/shell/appglobals.h"

void KvView::closeView(bool save)
{
    savedOnClose = save;
    if (viewType() == ViewVideo)
        emit close(ViewVideo);
}

int KvView::currentZoomIndex() const
{
    const int percent = static_cast<int>(zoomFactor * 100.0);
    for (int i = 0; i < 13; ++i)
        if (g_zoomPercents[i] == percent)
            return i;
    // A zoom that matches none of the 13 steps reports index 8.
    return 8;
}

void KvView::setZoomPercent(const int* percent)
{
    // A null pointer or zero percent leaves the zoom as it is.
    if (!percent || *percent == 0)
        return;
    zoomFactor = *percent / 100.0;
}
