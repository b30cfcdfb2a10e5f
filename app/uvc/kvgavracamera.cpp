// The direct-UVC enumerator: the family's USB identifiers and display names, over the capture
// nodes the platform's capture layer gives (the emulated cameras' or the machine's).
#include "app/uvc/kvgavracamera.h"

#include <QMetaObject>
#include <cstdlib>

#include "app/common/appglobals.h"
#include "app/common/sdktable.h"

namespace {

struct UsbId {
    uint16_t vendor, product;
};
// Only membership counts, so the order of the entries is free. The assertion below fixes the
// count: adding or removing a pair means changing that number too.
constexpr UsbId kIds[] = {
    {0x1e4e, 0x0100}, {0x1e4e, 0x0102}, {0x05e3, 0x0510}, {0x05e3, 0xf12c}, {0x2ce3, 0x3894}, {0x0bda, 0x5035},
    {0x1b17, 0x6689}, {0x0603, 0x3140}, {0x0ac8, 0x3420}, {0x0ac8, 0x3450}, {0x0ac8, 0x3610}, {0x0ac8, 0x3370},
    {0x04fc, 0x2000}, {0x1e4e, 0x0568}, {0x0c45, 0x6366}, {0x053a, 0x9230}, {0x058f, 0x3822}, {0x058f, 0x5566},
    {0x0ac8, 0x8610}, {0x0ac8, 0x8450}, {0x1b17, 0x8689}, {0x0ac8, 0x8371}, {0x0ac8, 0x8370}, {0x5001, 0x0547},
    {0x0c45, 0x6367}, {0x1b17, 0x3346}, {0x0547, 0xabcd}, {0x0547, 0xabce}, {0x0547, 0xab01}, {0x0547, 0xab02},
    {0x0547, 0xab03}, {0x0547, 0xab04}, {0x0547, 0xab05}, {0x0547, 0xab07}, {0x0547, 0xab0c}, {0x0bda, 0x3038},
    {0x0bda, 0x3036}, {0x0bc8, 0x5880}, {0x0bda, 0x3027}, {0x088f, 0x5132}, {0x0a47, 0x510a}, {0x0a47, 0x310a},
    {0xaa47, 0x510a}, {0xaa47, 0x3502}, {0xaa47, 0x3503}, {0xaa47, 0x5102}, {0xaa47, 0x5103}, {0xaa47, 0x12ab},
    {0xaa47, 0x830b}, {0xaa47, 0x310b}, {0xaa47, 0x092b}, {0xaa47, 0x12aa}, {0xaa47, 0x092a}, {0xaa47, 0x830a},
    {0xaa47, 0x510b}, {0xaa47, 0x510c}, {0xaa47, 0x210b}, {0xaa47, 0x210a}, {0xaa47, 0x12ac}, {0xaa47, 0x830c},
    {0xaa47, 0x510e}, {0xaa47, 0x510d}, {0xaa47, 0x310c}, {0xaa47, 0x210c}, {0xaa47, 0x092c}, {0xaa47, 0x5111},
    {0xaa47, 0x2111}, {0xaa47, 0x2112}, {0xaa47, 0x921b}, {0xaa47, 0x1301}, {0x0547, 0xab08}, {0x0547, 0xab09},
    {0x0547, 0xab0a}, {0x0547, 0xab0b}, {0x0547, 0xab0d}, {0x0547, 0xab0e}, {0x0547, 0xab0f},
};
static_assert(std::size(kIds) == 77);

// Gives four lowercase, zero-padded hex digits for each identifier: 0x0547 and 0xabce become
// "vid_0547&pid_abce". The searches in this file are case-sensitive and depend on exactly this
// form.
QString idText(uint16_t vendor, uint16_t product)
{
    return QString::asprintf("vid_%04x&pid_%04x", vendor, product);
}

}  // namespace

// The handler may run on another thread, so it only queues the signal to this object's thread. The
// signal therefore goes out after the handler has returned, even when both share a thread.
KvGavraCamera::KvGavraCamera(qv::video::V4l2Io& io_, const MjpgDecoderFunctions& d) : QObject(nullptr), io(io_), decoder(d)
{
    // A camera plugged into or pulled from the emulated bus is told on the GUI thread.
    io.setChangeHandler([this] { QMetaObject::invokeMethod(this, [this] { emit gavraHotPlug(QString()); }, Qt::QueuedConnection); });
}

// The handler captures this object, so it has to be cleared before the object goes away.
KvGavraCamera::~KvGavraCamera() { io.setChangeHandler(nullptr); }

KvGavraCamera* KvGavraCamera::instance()
{
    // Built once, on the first call, and never deleted. The function table is read only at that
    // moment: if g_sdk is still null then, the decoder entries stay null for the life of the
    // process.
    static KvGavraCamera* enumerator = [] {
        MjpgDecoderFunctions d;
        if (g_sdk) {
            d.open = g_sdk->MJPGDecoderOpen;
            d.decode = g_sdk->MJPGDecoderDecode;
            d.close = g_sdk->MJPGDecoderClose;
        }
        // The capture layer gives the emulated cameras when the run has them, else the machine's.
        return new KvGavraCamera(qv::video::captureV4l2Io(), d);
    }();
    return enumerator;
}

// Looks for each identifier text anywhere in the path, so the node name in front of it does not
// matter.
bool KvGavraCamera::isGavraDevice(const QString& path)
{
    for (const UsbId& id : kIds)
        if (path.contains(idText(id.vendor, id.product)))
            return true;
    return false;
}

QVector<QPair<QString, QString>> KvGavraCamera::enumerate()
{
    QVector<QPair<QString, QString>> out;
    const bool all = qEnvironmentVariableIntValue("QV_UVC_ALL") == 1;
    for (const qv::video::CaptureNode& n : io.list()) {
        // This string is both the key for the family test and what open later receives; KvGavra
        // takes the node from the part before the last '#'.
        const QString path = QString::fromStdString(n.node) + QLatin1Char('#') + idText(n.vendor, n.product);
        if (!all && !isGavraDevice(path))
            continue;
        QString name = QString::fromStdString(n.name);
        // These three models get their name from the program whatever the node reports, so they
        // stay listed even when the node's own name is empty.
        if (path.contains(QLatin1String("vid_5001&pid_0547")))
            name = QString::fromLatin1(modelNameVanta7X());
        else if (path.contains(QLatin1String("vid_0547&pid_abce")))
            name = QString::fromLatin1(modelNameVanta7B());
        else if (path.contains(QLatin1String("vid_0547&pid_abcd")))
            name = QString::fromLatin1(modelNameVanta7A());
        if (name.isEmpty())
            continue;  // a camera without a name cannot be listed
        out.append({path, name});
    }
    return out;
}

KvGavra* KvGavraCamera::open(const QString& devicePath)
{
    if (devicePath.isEmpty())
        return nullptr;
    // Hands over the path without checking it against the family, which lets cameras listed
    // through QV_UVC_ALL be opened too.
    return new KvGavra(io, devicePath, decoder);
}
