// Video recording of the live stream: the file comes from the video save rules and is written
// by the network-camera library's video writer, which copies each frame into its bounded queue
// and encodes on its own thread. A full queue drops the frame (counted and shown in the status
// text) rather than holding up the live view.
#include "app/camera/kvcamera.h"

#include <QFile>
#include <algorithm>
#include <cmath>

#include "app/common/appglobals.h"
#include "app/shell/mainwindow.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

int KvCamera::recordFrameRate(float averageRate)
{
    if (!std::isfinite(averageRate) || averageRate < 1.0f)
        return 1;
    return static_cast<int>(std::min(averageRate, 1000.0f));
}

void KvCamera::startRecord(int width, int height)
{
    if (recording) {
        stopRecord();
        return;
    }
    // The main window says itself when no path could be made.
    const QString path = g_mainWindow ? g_mainWindow->savePath(1) : QString();
    if (path.isEmpty())
        return;
    HKorvnetVideo handle = nullptr;
    if (g_sdk && g_sdk->Korvnet_OpenVideo && g_sdk->Korvnet_WriteVideo && g_sdk->Korvnet_CloseVideo && width > 0 &&
        height > 0)
        handle = g_sdk->Korvnet_OpenVideo(width, height, recordFrameRate(averageFrameRate), 10000000, 100,
                                          QFile::encodeName(path).constData(), KORVNET_VIDEO_DROP);
    if (!handle) {
        emit startedRecVideo(1);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        videoHandle = handle;
        recordDropped = 0;
        recordFailed = false;
        recording = true;
    }
    recordStart = QTime::currentTime();
    recordPath = path;
    noteRecordingStarted(path);
    emit startedRecVideo(0);
}

void KvCamera::stopRecord()
{
    std::lock_guard<std::mutex> lock(recordMutex);
    recording = false;
    if (!videoHandle)
        return;
    const int closed = g_sdk->Korvnet_CloseVideo(static_cast<HKorvnetVideo>(videoHandle));
    videoHandle = nullptr;
    noteRecordingEnded(recordPath);
    // A file that stopped taking frames, or could not be finished, is reported, not passed off
    // as a good recording.
    emit stopedRecVideo(closed == KORVNET_OK && !recordFailed ? 0 : 1, recordPath);
}

void KvCamera::writeRecordFrame(const uint8_t* data, int, int)
{
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        if (!recording || !videoHandle || recordFailed)
            return;
        const int64_t ms = streamTimer.isValid() ? streamTimer.elapsed() : 0;
        const int r = g_sdk->Korvnet_WriteVideo(static_cast<HKorvnetVideo>(videoHandle), data, ms);
        if (r == KORVNET_E_STATE) {
            ++recordDropped;
            return;
        }
        if (r == KORVNET_OK)
            return;
        recordFailed = true;
    }
    // The file stopped taking frames (a full disk, a vanished folder): the recording ends now and
    // says so, rather than counting on until the user stops it.
    stopRecord();
}

QString KvCamera::recordTimeText() const
{
    if (!recording || !recordStart.isValid())
        return QString();
    const int secs = recordStart.secsTo(QTime::currentTime());
    QString text = QString::asprintf("%s: %.2d:%.2d:%.2d", lookupText("ids_record").toUtf8().constData(), secs / 3600,
                                     secs / 60 % 60, secs % 60);
    const int64_t dropped = recordDropped;
    if (dropped > 0)
        text += QStringLiteral("; %1: %2").arg(lookupText("ids_dropframes")).arg(dropped);
    return text;
}
