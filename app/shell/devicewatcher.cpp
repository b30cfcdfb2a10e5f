#include "app/shell/devicewatcher.h"

#include <QSocketNotifier>
#include <libudev.h>
#include <string_view>

DeviceWatcher::DeviceWatcher(QObject* parent) : QObject(parent)
{
    // Without udev (a container, a machine without its daemon) there are simply no notices.
    context = udev_new();
    if (!context)
        return;
    monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor)
        return;
    // USB devices, and the capture nodes a UVC camera gets only after its USB device appears.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0)
        return;
    const int fd = udev_monitor_get_fd(monitor);
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &DeviceWatcher::onReadable);
}

DeviceWatcher::~DeviceWatcher()
{
    delete notifier;
    if (monitor)
        udev_monitor_unref(monitor);
    if (context)
        udev_unref(context);
}

void DeviceWatcher::onReadable()
{
    // Drain every waiting notice; one burst of them refreshes once per notice, like the
    // system's own device-change message.
    while (udev_device* dev = udev_monitor_receive_device(monitor)) {
        const char* action = udev_device_get_action(dev);
        const bool relevant = action && (std::string_view(action) == "add" ||
                                         std::string_view(action) == "remove");
        udev_device_unref(dev);
        if (relevant)
            emit devicesChanged();
    }
}
