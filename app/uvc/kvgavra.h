// KvGavra: the driver object of one opened direct-UVC camera. It sorts the device into a kind by
// the USB identifiers in its device path (3 a standard UVC camera, 4 to 6 the vendor cameras with
// register tunnels), picks the extension-unit model for the known sensors, streams the camera's
// capture node (YUYV, MJPG or BGR24, mmap buffers) on a thread of its own and delivers every
// frame through imageCome as a 24-bit bottom-up BGR frame, and answers the camera controls. The
// vendor cameras of kinds 5 and 6 tunnel most of their controls through register channels that the
// camera terminal's roll selects and its zoom carries; the kernel keeps the stream throughout.
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/uvc/gavraxu.h"
#include "platform/video/v4l2_io.h"
#include "quendelnet/quendelnet.h"

// The three entry points of the network library's MJPG decoder.
struct MjpgDecoderFunctions {
    decltype(&::MJPGDecoderOpen) open = nullptr;
    decltype(&::MJPGDecoderDecode) decode = nullptr;
    decltype(&::MJPGDecoderClose) close = nullptr;
};

class KvGavra : public QObject, private uvc::XuTransport {
    Q_OBJECT
public:
    // devicePath: the enumeration's path ("<node>#vid_vvvv&pid_pppp"); the capture node is the
    // part before the last '#'.
    KvGavra(qv::video::V4l2Io& io, const QString& devicePath, const MjpgDecoderFunctions& mjpg);
    ~KvGavra() override;

    // The kind of a device path (3 to 6).
    static int kindOf(const QString& devicePath);
    // The USB identifiers in a device path (false when it holds none).
    static bool identifiersOf(const QString& devicePath, uint16_t* vendor, uint16_t* product);

    const int kind;
    const bool hasModel;
    uvc::GavraXu* model() const { return xu.get(); }

    // Stops a running stream, reads the formats, sets the stream up and runs it: true when frames
    // will arrive.
    bool start();
    // Stops the stream, releases the device and destroys the object.
    void close();
    QList<QSize> resolutions() const { return sizes; }
    // Restarts the stream at entry index of resolutions (an index outside the list does nothing).
    void setResolution(int index);
    QSize currentResolution() const;
    bool isRunning() const { return running; }
    // Frames dropped because their data could not be decoded or was short.
    uint64_t droppedFrames() const { return dropped; }
    // Why the last start failed or why the stream ended by itself, for the user; empty while
    // nothing went wrong.
    QString errorText() const;
    // The frame interval the stream runs at, in seconds (numerator, denominator); (0, 0) when the
    // camera tells none.
    QPair<uint32_t, uint32_t> frameInterval() const { return interval; }
    // Kinds 5 and 6: whether the register channels can be reached (false when the kernel refused
    // to map the camera terminal's roll or the amplifier's digital multiplier); true before the
    // first channel access.
    bool channelsReachable() const { return unitMapping >= 0; }

    // Controls (units as the ranges give them; exposure in microseconds).
    bool probeAutoExposure();
    bool isAutoExposure() { return probeAutoExposure(); }
    HRESULT setAutoExposure(bool on);
    bool hasBacklightCompensation();
    void resetBacklightCompensation();
    void aeTargetRange(int* min, int* max, int* def);
    HRESULT setAETarget(int v);
    int exposureTime();
    void setAERect(const QRect& r);
    QRect aeRect();
    int gain();
    void exposureTimeRange(int* min, int* max, int* def);
    HRESULT setExposureTime(int us);
    void gainRange(int* min, int* max, int* def);
    HRESULT setGain(int v);
    bool hasGain();
    bool hasAutoWhiteBalance();
    HRESULT setWhiteBalanceMode(int mode);
    HRESULT whiteBalanceOnce();
    void wbRedRange(int* min, int* max, int* def);
    HRESULT setWBRed(int v);
    int wbRed();
    void wbGreenRange(int* min, int* max, int* def);
    HRESULT setWBGreen(int v);
    int wbGreen();
    void wbBlueRange(int* min, int* max, int* def);
    HRESULT setWBBlue(int v);
    int wbBlue();
    bool probeAutoWhiteBalance();
    bool isAutoWhiteBalance() { return probeAutoWhiteBalance(); }
    HRESULT setAutoWhiteBalance(int v);
    void wbTemperatureRange(int* min, int* max, int* def);
    HRESULT setWBTemperature(int v);
    int wbTemperature();
    bool hasWBTemperature();
    void setAWBRect(const QRectF& r);
    void hueRange(int* min, int* max, int* def);
    HRESULT setHue(int v);
    void saturationRange(int* min, int* max, int* def);
    HRESULT setSaturation(int v);
    void brightnessRange(int* min, int* max, int* def);
    HRESULT setBrightness(int v);
    void contrastRange(int* min, int* max, int* def);
    HRESULT setContrast(int v);
    void gammaRange(int* min, int* max, int* def);
    HRESULT setGamma(int v);
    void sharpnessRange(int* min, int* max, int* def);
    HRESULT setSharpness(int v);
    void denoiseRange(int* min, int* max, int* def);
    HRESULT setDenoise(int v);
    // 0 when the camera runs at 50 Hz, 1 at 60 Hz, 2 otherwise.
    int powerLineFrequency();
    // 0 50 Hz, 1 60 Hz, 2 off.
    HRESULT setPowerLineFrequency(int code);
    HRESULT setColorMode(int mode);
    // Whether the camera flips that axis (0 horizontal, 1 vertical) itself.
    bool hasHardwareFlip(int axis);
    bool isFlipped(int axis) { return hasHardwareFlip(axis); }
    HRESULT setFlip(int axis, bool on);

signals:
    // One frame: w x h pixels, 24-bit BGR rows padded to 4 bytes, bottom row first. Emitted on
    // the streaming thread; data is valid only during the emission.
    void imageCome(void* data, int w, int h);
    // The stream ended by itself, with the reason for the user: removed when the camera is gone,
    // otherwise its node failed. Emitted once on the streaming thread; a stop or close never
    // emits it.
    void streamEnded(QString reason, bool removed);

private:
    struct Mapping {
        void* address = nullptr;
        size_t length = 0;
    };
    struct SizeEntry {
        QSize size;
        uint32_t fourccs = 0;  // bit 0 YUYV, bit 1 MJPG, bit 2 BGR24
    };
    HRESULT xuQuery(uint8_t unit, uint8_t selector, bool set, uint8_t* data, uint16_t size) override;
    bool openNode();
    void readFormats();
    bool setFormat(const QSize& size);
    // The camera's fastest frame interval for the stream's format and size, set on the camera.
    void chooseFrameInterval();
    void setError(const QString& text);
    bool run();
    void stop();
    void releaseBuffers();
    void streamLoop();
    // Turns one sample into the frame buffer: false when it is dropped.
    bool convertSample(const uint8_t* data, size_t length);
    void deliverFrame();

    // Standard controls: a V4L2 control id.
    bool queryControl(uint32_t id, int* min, int* max, int* def);
    bool getControl(uint32_t id, int* value);
    HRESULT setControl(uint32_t id, int value);
    void controlRange(uint32_t id, int* min, int* max, int* def);
    void modelRange(int type, int* min, int* max, int* def);
    HRESULT modelSet(int type, int v);
    int modelGet(int type);
    // The kind-4 register tunnel: channel n selected through the amplifier's gamma, its value
    // through the hue.
    HRESULT channelWrite(int n, int value);
    bool channelRead(int n, int* value);
    int channelGet(int n);

    // The properties of the camera-control and amplifier objects by their property numbers
    // (camera control: 2 roll, 3 zoom, 4 exposure, 6 focus; amplifier: 0 brightness, 1 contrast,
    // 2 hue, 3 saturation, 4 sharpness, 5 gamma, 7 white-balance temperature, 8 backlight
    // compensation, 9 gain, 10 digital multiplier, 11 its limit, 12 white-balance component,
    // 13 power-line frequency), each on its Video4Linux2 control or, for roll and the digital
    // multiplier, which the kernel offers as none, on the control it was mapped to.
    uint32_t cameraControlId(int p);
    uint32_t amplifierId(int p);
    bool mapUnitControls();
    bool propertyGet(uint32_t id, int* value);
    HRESULT propertySet(uint32_t id, int value);
    // The kind-5/6 register tunnel: channel n selected through the roll, its value through the
    // zoom and its range through the amplifier's hue, digital multiplier and white-balance
    // component (or the multiplier limit). Pauses of 2 ms between the calls.
    HRESULT tunnelWrite(int n, int value);
    bool tunnelRead(int n, int* value);
    void tunnelRange(int n, int* min, int* max, int* def);
    // After channel 16 (white-balance mode) was set to 2: channel 10 is read and written back.
    HRESULT refreshWindowChannel();
    // The kind-5/6 amplifier access: 2 ms before a write or range read, 5 ms before a read.
    HRESULT amplifierWrite(int p, int value);
    int amplifierRead(int p);
    void amplifierRange(int p, int* min, int* max, int* def);
    bool isVendor() const { return kind == 5 || kind == 6; }

    qv::video::V4l2Io& io;
    const QString path;
    const std::string node;
    MjpgDecoderFunctions mjpg;
    std::unique_ptr<uvc::GavraXu> xu;
    int fd = -1;
    QList<QSize> sizes;
    std::vector<SizeEntry> entries;
    uint32_t fourcc = 0;
    int width = 0, height = 0;
    std::vector<Mapping> maps;
    size_t sourceStride = 0;     // bytes per row of an uncompressed sample, as the camera gives it
    QPair<uint32_t, uint32_t> interval{0, 0};
    std::vector<uint8_t> frame;  // the frame buffer: stride * height bytes
    HMjpgDecoder decoder = nullptr;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> dropped{0};
    int expCache[3] = {-1, -1, -1};
    // The mapped ids of roll, digital multiplier and its limit: 0 untried, 1 mapped, -1 refused.
    int unitMapping = 0;
    mutable std::mutex errorMutex;
    QString error;
};
