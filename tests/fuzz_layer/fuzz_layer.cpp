// libFuzzer target of the shape-layer decoder: the input is either a whole maker-note value or a
// package body that the harness seals with a valid length and digest, so the fuzzer reaches the
// record decoding and not only the checksum. Every decoded shape is measured, hit-tested and
// painted, as opening a file would.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/measure/kvshapes.h"
#include "app/measure/shapelayer.h"

namespace {

// Writes one seed per stored shape kind (and one with all of them) into the folder.
void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    QList<KvShape*> all;
    for (int type = 0; type <= 26; ++type) {
        KvShape* s = createShape(type);
        if (!s)
            continue;
        for (int i = 0; i < 4; ++i)
            s->setPoint(i, QPointF(10 + 37 * i, 20 + 23 * (i % 3)));
        s->setText(QStringLiteral("seed"));
        all << s;
        // Mode byte 1: a body to be sealed by the harness (the package without its 36 bytes).
        const QByteArray pkg = KvShapeLayer::instance().encode({s}, 1000.0);
        QFile f(dir + QStringLiteral("/type%1").arg(type));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(1, '\1') + pkg.mid(36));
    }
    QFile f(dir + QStringLiteral("/all"));
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray(1, '\0') + KvShapeLayer::instance().note(all, 2000000.0));
    qDeleteAll(all);
}

void exercise(const QList<KvShape*>& shapes)
{
    static QImage canvas(64, 64, QImage::Format_RGB32);
    QPainter painter(&canvas);
    for (KvShape* s : shapes) {
        s->pictureSize = QSizeF(64, 64);  // as on a canvas of the picture's size
        (void)s->length();
        (void)s->angle();
        (void)s->area();
        (void)s->perimeter();
        (void)s->diameter();
        (void)s->distance();
        (void)s->width();
        (void)s->boundingRect();
        (void)s->labelText(Length, 0);
        (void)s->contains(QPointF(30, 30));
        s->selected = true;
        s->draw(painter);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    if (const char* seeds = std::getenv("FUZZ_LAYER_WRITE_SEEDS"))
        writeSeeds(QString::fromLocal8Bit(seeds));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    const KvShapeLayer& layer = KvShapeLayer::instance();
    double resolution = 0;
    QString error;
    QList<KvShape*> shapes;
    if (data[0] == 0) {
        // A whole maker-note value, as read from a file.
        shapes = layer.decodeNote(QByteArray(reinterpret_cast<const char*>(data + 1), int(size - 1)), resolution,
                                  &error);
    } else {
        // A body sealed here: package GUID, digest of length and body, length, body.
        const QByteArray body(reinterpret_cast<const char*>(data + 1), int(size - 1));
        QByteArray lengthAndBody(4, '\0');
        const uint32_t total = uint32_t(36 + body.size());
        for (int i = 0; i < 4; ++i)
            lengthAndBody[i] = char(total >> (8 * i));
        lengthAndBody += body;
        QByteArray pkg(reinterpret_cast<const char*>(KvShapeLayer::kPackageGuid), 16);
        pkg += QCryptographicHash::hash(lengthAndBody, QCryptographicHash::Md5);
        pkg += lengthAndBody;
        shapes = layer.decode(reinterpret_cast<const uint8_t*>(pkg.constData()), int(pkg.size()), resolution, &error);
    }
    if (!(resolution >= 0) || std::isinf(resolution))
        std::abort();  // the decoder must never hand back a resolution that is no length
    exercise(shapes);
    qDeleteAll(shapes);
    return 0;
}
