// Device-change notices: a udev monitor whose events reach one callback on the GUI thread.
#pragma once

#include <QObject>

struct udev;
struct udev_monitor;
class QSocketNotifier;

class DeviceWatcher : public QObject {
    Q_OBJECT
public:
    explicit DeviceWatcher(QObject* parent = nullptr);
    ~DeviceWatcher() override;
    bool isActive() const { return notifier != nullptr; }
signals:
    // A device was added to or removed from the machine.
    void devicesChanged();
private:
    void onReadable();
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;
};
