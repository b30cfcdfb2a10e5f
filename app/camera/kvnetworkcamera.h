// KvNetworkCamera: the controller of a network camera of the network-camera library. It opens the
// camera by the identifier of its device record, builds the parameter blocks from the record's
// descriptor table, sets and reads every property by parameter code, pulls each frame the
// library announces (the events reach it on the GUI thread through the control pane), turns it
// upright for the views, takes stills and records inside the library. Every library result is
// checked: a refused setting goes back to what the camera reports and the status bar says so.
#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QString>

#include "app/camera/kvcamera.h"
#include "app/common/sdktable.h"

class KvNetworkCamera : public KvCamera {
    Q_OBJECT
public:
    explicit KvNetworkCamera(const KorvnetDevice& record);
    ~KvNetworkCamera() override;

    int cameraType() const override { return 2; }
    QString videoTitle() const override;
    int open() override;
    void close() override;
    bool isColor() const override;
    bool hasWBRect() const override { return (device.flags & KORVNET_FLAG_WBROI) != 0; }
    void auxRects(QRect* ae, QRect* wb) const override;
    void quickSave(bool on) override;
    void updateResolutions() override;
    // Recording runs inside the library; a start or stop it refuses is reported as failed.
    void startRecord(int width, int height) override;
    void stopRecord() override;

    // The record's name, read no further than its field.
    static QString recordName(const KorvnetDevice& record);
    // The context the network library hands back with a stream's events (the window whose
    // callback brings them to the GUI thread); set by the window, null without one.
    static void* streamEventContext;
    // The settings group of a camera name: separators of the settings store are escaped, so a
    // name never opens a subgroup. Empty for an empty name.
    static QString profileGroupOf(const QString& name);
    QString profileGroup() const { return profileGroupOf(recordName(device)); }
    bool isOpen() const { return handle != nullptr; }
    HKorvnet cameraHandle() const { return handle; }
    const KorvnetDevice& record() const { return device; }
    // The parameter codes of the flips: the descriptor's code, or the alternate code of a camera
    // without that descriptor.
    int vflipCode() const;
    int hflipCode() const;

public slots:
    pCameraParam loadParamsCfg() override;
    void saveParamsCfg() override;
    void onExpTimeValueChanged(int v) override;
    void onExpGainValueChanged(int v) override;
    void onExpTgtValueChanged(int v) override;
    void onAutoExpStateChanged(int state) override;
    void onExpDftClicked(bool) override;
    void onHueValueChanged(int v) override;
    void onSatValueChanged(int v) override;
    void onBriValueChanged(int v) override;
    void onContrastValueChanged(int v) override;
    void onGammaValueChanged(int v) override;
    void onColorDftClicked(bool) override;
    void onColorModeClicked(int mode, bool checked) override;
    void onAWBStateChanged(int state) override;
    void onWBClicked(bool) override;
    void onWBTempValueChanged(int v) override;
    void onWBTintValueChanged(int v) override;
    void onWBRValueChanged(int v) override;
    void onWBGValueChanged(int v) override;
    void onWBBValueChanged(int v) override;
    void onWBDftClicked(bool) override;
    void onSharpnessValueChanged(int v) override;
    void onDenoiseValueChanged(int v) override;
    void onMiscDftClicked() override;
    void onLightFrequencyClicked(int index, bool) override;
    void onVFlipClicked(bool checked) override;
    void onHFlipClicked(bool checked) override;
    void onAuxRectChanged(QRect rect, eAuxRectType type) override;
    void onPanelHideStatusChanged(int type) override;
    void onRecordVideoClicked(bool) override;
    void onCaptureImageClicked(bool) override;
    void onCurPreviewResIndexChanged(int index) override;
    void onEventCome(uint event, uint param) override;

    // Controls only a network camera serves: the window connects them when it attaches one.
    // While a slider is held, the camera's reports of a parameter do not move its control.
    void onSliderPressed() { sliderPressed = true; }
    void onSliderReleased() { sliderPressed = false; }
    void onLowLightCompStateChanged(int state);

private:
    const KorvnetParaDesc* descriptor(int code) const;
    bool has(int code) const;
    int put(int code, int value);
    int get(int code, int* value) const;
    // How a value the camera took is told: not at all, as applied (exposure time and gain: only
    // their texts follow) or through the item's changed-signal.
    enum class Report { None, Applied, Changed };
    // Puts value to code; when the camera takes it the item holds it and is reported; a refusal
    // puts the camera's value back into the item and its control.
    bool setPara(int code, int item, int value, Report report);
    void restoreFromCamera(int code, int item, Report report);
    // Opens the camera and starts its stream into a buffer of its size; false leaves it closed.
    bool openStream();
    void closeHandle();
    void reopenAfterResize();
    void handleFrame();
    void handleParaReport(int code);
    void sendWbRect(const QRect& rect);
    void readWbRect();
    void finishWbOnce();

    HKorvnet handle = nullptr;
    KorvnetDevice device{};
    QRect wbRect;
    bool wbOncePending = false;
    bool sliderPressed = false;
    bool reopening = false;
    QElapsedTimer reopenClock;
};
