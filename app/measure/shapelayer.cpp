// The shape layer in image metadata: a byte-exact little-endian record format behind a GUID,
// written into and read from "Exif.Photo.MakerNote" through Exiv2.
#include "app/measure/shapelayer.h"

#include <QColor>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <cmath>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <limits>
#include <vector>

#include "app/measure/kvshapes.h"

// note() puts this identifier in front of the package, and decodeNote() uses it to tell a shape
// layer from another maker note. Changing either identifier makes stored layers unreadable.
const uint8_t KvShapeLayer::kLayerGuid[16] = {0x0D, 0x78, 0xF9, 0x54, 0x9A, 0x0A, 0xC0, 0x49,
                                              0x88, 0x88, 0x1F, 0xE8, 0xE5, 0x70, 0x87, 0x4A};
const uint8_t KvShapeLayer::kPackageGuid[16] = {0xE1, 0x02, 0xA1, 0x2E, 0xCF, 0x6B, 0xAE, 0x4F,
                                                0x90, 0xA7, 0x72, 0x08, 0x80, 0x5E, 0xAD, 0xE6};

namespace {
// The head is 16 + 16 + 4 bytes. The body header and record header sizes below must equal the
// bytes that encode() and writeRecordHeader() put out, because decode() steps by them.
constexpr int kPackageHead = 36;   // package GUID, digest, total length
constexpr int kBodyHeader = 156;
constexpr int kRecordHeader = 197;
// Upper limit for widths read from a file; decode() clamps to it.
constexpr int32_t kMaxStoredPenWidth = 255;
const char* const kTagKey = "Exif.Photo.MakerNote";

// Storage kind, category and fixed payload size of a shape type; payload -1 when it depends on
// the shape (polygon, curve, text); kind -1 for shapes that are not stored.
struct KindInfo {
    int kind;
    int category;
    int payload;
};

// Several shape types share a kind and are told apart in the payload by a variant number, or for
// angles by the payload size, 24 against 33 bytes. A fixed size here must equal what the matching
// case in encode() writes.
KindInfo kindOf(int type)
{
    switch (type) {
    case ShapeRect: return {3, 3, 28};
    case ShapeEllipse: return {3, 5, 28};
    case ShapePolygon: return {6, 3, -1};
    case ShapeHLine: case ShapeVLine: case ShapeArbLine: case ShapeArrow: return {3, 2, 28};
    case ShapePoint: return {0, 1, 4};
    case ShapeAngle: return {1, 8, 24};
    case Shape4PtAngle: return {1, 8, 33};
    case ShapeParallel: case ShapeTwoParallels: case ShapeVertical: case Shape4PtVertical: return {8, 4, 100};
    case ShapeCircle: case Shape2PtCircle: case Shape3PtCircle: return {10, 7, 72};
    case ShapeCurve: return {16, 2, -1};
    case ShapeAnnulus: return {12, 7, 72};
    case ShapeTwoCircles: case Shape3PtTwoCircles: return {13, 4, 72};
    case ShapeArc: return {11, 2, 72};
    case ShapeText: return {7, 0, -1};
    case ShapeScaleBar: return {15, 0, 32};
    default: return {-1, 0, 0};
    }
}

// Null pointers and types without a storage kind are left out of the layer.
bool isStored(const KvShape* s)
{
    return s && kindOf(s->type).kind >= 0;
}

// Counts UTF-16 units plus one for the terminating zero, so "abc" gives 4.
int textUnits(const KvShape* s)
{
    return int(s->text().size()) + 1;
}

// Must agree with the length that writeRecordHeader() stores. A rectangle takes 197 + 28 = 225
// bytes, a polygon of 5 points 197 + 4 + 40 = 241, and the text "abc" 197 + 104 + 8 = 309.
int recordLength(const KvShape* s)
{
    const KindInfo k = kindOf(s->type);
    if (k.payload >= 0)
        return kRecordHeader + k.payload;
    if (s->type == ShapeText)
        return kRecordHeader + 104 + 2 * textUnits(s);
    return kRecordHeader + 4 + 8 * s->pointCount();
}

// Converting a double outside the int range is undefined in C++, so large values are held at the
// limits, while NaN and infinity become 0. A value of -3.7 becomes -3.
int32_t toI32(double v)
{
    if (!std::isfinite(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);  // truncation toward zero
}

// Writes the bytes by shifting, so the result is little-endian on any host, and moves the caller's
// cursor on. None of the put functions checks the end of the buffer; encode() must have sized it
// exactly.
void putI32(uint8_t*& c, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    c[0] = uint8_t(u);
    c[1] = uint8_t(u >> 8);
    c[2] = uint8_t(u >> 16);
    c[3] = uint8_t(u >> 24);
    c += 4;
}

void putF64(uint8_t*& c, double v)
{
    uint64_t u;
    // Copies the bit pattern into an integer, so the value survives unchanged, including an
    // infinity or NaN.
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i)
        c[i] = uint8_t(u >> (8 * i));
    c += 8;
}

// Coordinates are stored as whole numbers: a point at 10.7, 20.2 comes back as 10, 20.
void putPoint(uint8_t*& c, const QPointF& p)
{
    putI32(c, toI32(p.x()));
    putI32(c, toI32(p.y()));
}

void putZero(uint8_t*& c, int n)
{
    std::memset(c, 0, size_t(n));
    c += n;
}

// Red is in the lowest byte and alpha is dropped. The colour 255, 128, 0 gives 33023, stored as
// the bytes FF 80 00 00.
int32_t colourWord(const QColor& c)
{
    return int32_t(uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16));
}

int32_t getI32(const uint8_t* p)
{
    // Each byte is widened to unsigned before the shift; shifting a high byte by 24 as a plain int
    // would overflow.
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

// Reads byte by byte, so the value may lie at an unaligned address, as the resolution and other
// fields can.
double getF64(const uint8_t* p)
{
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= uint64_t(p[i]) << (8 * i);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

QPointF getPoint(const uint8_t* p)
{
    return QPointF(getI32(p), getI32(p + 4));
}

// Reverse of colourWord(). The result is fully opaque, since no alpha is stored.
QColor colourFrom(int32_t w)
{
    const uint32_t u = uint32_t(w);
    return QColor(int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF), 255);
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The MD5 covers the length field as well as the body, so a change to either is noticed.
// fromRawData() does not copy, and the view is used only within this call.
QByteArray digestOf(const uint8_t* lengthAndBody, int size)
{
    return QCryptographicHash::hash(QByteArray::fromRawData(reinterpret_cast<const char*>(lengthAndBody), size),
                                    QCryptographicHash::Md5);
}

std::string nativePath(const QString& path)
{
    return std::string(QFile::encodeName(path).constData());
}
}  // namespace

// Created on first use and never deleted, so the object stays usable for code that runs while the
// program shuts down.
KvShapeLayer& KvShapeLayer::instance()
{
    static KvShapeLayer* layer = new KvShapeLayer;
    return *layer;
}

// encode() allocates its buffer from this number, so it has to match the bytes written to the last
// one. With nothing to store it is the body header alone, 156 bytes.
int KvShapeLayer::encodedSize(const QList<KvShape*>& shapes) const
{
    int size = kBodyHeader;
    for (const KvShape* s : shapes)
        if (isStored(s))
            size += recordLength(s);
    return size;
}

// Writes the 197 bytes that start each record and works out the record length itself. units counts
// only for text and must include the terminating zero; polygons and curves take their length from
// the number of points passed.
void KvShapeLayer::writeRecordHeader(uint8_t*& c, int type, const QList<QPointF>& pts, const QColor& color,
                                     const QPointF& label, int penWidth, int units)
{
    const KindInfo k = kindOf(type);
    int length;
    if (k.payload >= 0)
        length = kRecordHeader + k.payload;
    else if (type == ShapeText)
        length = kRecordHeader + 104 + 2 * units;
    else
        length = kRecordHeader + 4 + 8 * int(pts.size());
    // value() yields (0, 0) for a missing point, so a shape with too few points still gives a
    // complete header.
    const QPointF p0 = pts.value(0);
    // Only kinds 3 and 7 keep their second point in the header, which is where decode() fetches
    // it; the others repeat the first point to fill the place.
    const QPointF p1 = (k.kind == 3 || k.kind == 7) ? pts.value(1) : p0;
    putI32(c, length);
    putI32(c, k.kind);
    putPoint(c, p0);
    putPoint(c, p1);
    putI32(c, type == ShapeText ? 0 : 1);
    putI32(c, 0);
    putI32(c, penWidth);
    putI32(c, 1);
    putI32(c, colourWord(color));
    putZero(c, 16);
    *c++ = uint8_t(k.category);
    // After the single category byte the label starts at offset 61 of the record, where decode()
    // reads it.
    putPoint(c, label);
    putZero(c, 128);
}

QByteArray KvShapeLayer::encode(const QList<KvShape*>& all, double resolution) const
{
    // Filtered first, so that the shape count written into the body header equals the number of
    // records that follow.
    QList<KvShape*> shapes;
    for (KvShape* s : all)
        if (isStored(s))
            shapes.append(s);
    const int bodySize = encodedSize(shapes);
    // Filled with zeros and sized once. The head is left blank for now, because its digest depends
    // on the finished body.
    std::vector<uint8_t> package(size_t(kPackageHead + bodySize), 0);
    uint8_t* base = package.data();
    uint8_t* c = base + kPackageHead;

    // These fields fix the offsets that decode() uses: the resolution at 12, after three 4-byte
    // numbers, and the shape count at 20. With the padding they make up the 156 bytes.
    putI32(c, 1);
    putI32(c, -1);
    putI32(c, 0);
    putF64(c, resolution);
    putI32(c, int32_t(shapes.size()));
    putI32(c, 1);
    putZero(c, 128);

    for (const KvShape* s : shapes) {
        const int type = s->type;
        const bool text = type == ShapeText;
        const int units = text ? textUnits(s) : 0;
        // For text the label slot holds the text's own first point, which is why decode() does not
        // read it back as a label offset.
        writeRecordHeader(c, type, s->points, s->color, text ? s->point(0) : s->labelOffset, s->penWidth, units);
        switch (kindOf(type).kind) {
        case 0:
            // decode() does not look at this number; for a point it checks just that 4 bytes are
            // present and takes the position from the record header.
            putI32(c, 12);
            break;
        case 1:
            for (int i = 0; i < 3; ++i)
                putPoint(c, s->point(i));
            // The extra byte pushes the fourth point to offset 25 and brings the payload to 24 + 1
            // + 8 = 33 bytes, the size by which decode() recognises this type.
            if (type == Shape4PtAngle) {
                *c++ = 1;
                putPoint(c, s->point(3));
            }
            break;
        case 3: {
            // Variant 3 stands for both the free line and the arrow; the third number below, 1 for
            // an arrow, separates them.
            const int variant = type == ShapeRect ? 0 : type == ShapeEllipse ? 2 : type == ShapeVLine ? 4
                                : type == ShapeHLine ? 5 : 3;
            putI32(c, variant);
            putI32(c, 0);
            putI32(c, type == ShapeArrow ? 1 : 0);
            putZero(c, 16);
            break;
        }
        case 6:
        case 16:
            // The count is redundant with the record length, and decode() rejects the shape if the
            // two disagree.
            putI32(c, s->pointCount());
            for (const QPointF& p : s->points)
                putPoint(c, p);
            break;
        case 7: {
            // The text colour lands at offset 92, the unit count at 100 and the characters at 104,
            // as decode() expects.
            putZero(c, 92);
            putI32(c, colourWord(s->color));
            putI32(c, 1);
            // The count includes the zero unit written after the characters: "abc" stores 4 and
            // takes 8 bytes.
            putI32(c, units);
            const QString t = s->text();
            for (QChar ch : t) {
                *c++ = uint8_t(ch.unicode());
                *c++ = uint8_t(ch.unicode() >> 8);
            }
            *c++ = 0;
            *c++ = 0;
            break;
        }
        case 8: {
            // Parallel is 0, two parallels 3, vertical 2 and the four-point vertical 1. decode()
            // uses the same numbers to choose the class.
            const int variant = type == ShapeParallel ? 0 : type == ShapeTwoParallels ? 3 : type == ShapeVertical ? 2 : 1;
            putI32(c, variant);
            putI32(c, type == ShapeTwoParallels ? 8 : 4);
            // Eight slots are written whatever the shape has, so the payload stays at 100 bytes;
            // slots without a point hold (0, 0).
            for (int i = 0; i < 8; ++i) {
                // A vertical fills its fourth slot with an auxiliary point instead of one of its
                // own points. decode() therefore reads one point fewer than the stored count, 3
                // instead of 4.
                if (type == ShapeVertical && i == 3)
                    putPoint(c, s->auxPoint(0));
                else
                    putPoint(c, i < s->pointCount() ? s->point(i) : QPointF());
            }
            putI32(c, type == ShapeParallel ? 0 : 1);
            putI32(c, 2);
            putI32(c, s->penWidth);
            putI32(c, 1);
            putI32(c, colourWord(s->color));
            putZero(c, 8);
            break;
        }
        case 10:
        case 11:
        case 12:
        case 13: {
            // All circle-like shapes share a layout of three plus five slots. With the two numbers
            // that is 4 + 24 + 4 + 40 = 72 bytes, and slots not assigned below stay (0, 0).
            QPointF first[3], second[5];
            int variant = 0, count = 0;
            switch (type) {
            // Two points are stored although the count is 0. decode() chooses the number of points
            // by kind and variant and does not read the count.
            case ShapeCircle: variant = 0; count = 0; first[0] = s->point(0); first[1] = s->point(1); break;
            case Shape2PtCircle: variant = 1; count = 2; first[0] = s->point(0); first[1] = s->point(1); break;
            case Shape3PtCircle: case ShapeAnnulus: case ShapeArc:
                variant = type == Shape3PtCircle ? 2 : type == ShapeAnnulus ? 4 : 3;
                count = 3;
                for (int i = 0; i < 3; ++i)
                    first[i] = s->point(i);
                break;
            case ShapeTwoCircles:
                // The second circle starts at the second group, not at the free third slot of the
                // first, so decode() finds it at a fixed offset.
                variant = 5;
                count = 4;
                first[0] = s->point(0);
                first[1] = s->point(1);
                second[0] = s->point(2);
                second[1] = s->point(3);
                break;
            default:  // Kv3PtTwoCircles
                variant = 6;
                count = 6;
                for (int i = 0; i < 3; ++i) {
                    first[i] = s->point(i);
                    second[i] = s->point(3 + i);
                }
                // The auxiliary points are written but not restored; decode() takes three points
                // from each group.
                second[3] = s->auxPoint(0);
                second[4] = s->auxPoint(1);
                break;
            }
            putI32(c, variant);
            for (const QPointF& p : first)
                putPoint(c, p);
            putI32(c, count);
            for (const QPointF& p : second)
                putPoint(c, p);
            break;
        }
        case 15: {
            const double len = s->length();
            putI32(c, 20);
            putI32(c, colourWord(s->color));
            putI32(c, int32_t(0x00FFFFFF));
            // With a resolution the bar is stored as a real length and the pixel field is -1;
            // without one the pixels are stored and the length is 0. A bar of 200 at resolution 4
            // is stored as 50 and -1, and decode() gets 50 * 4 = 200 back.
            putF64(c, resolution != 0 ? len / resolution : 0.0);
            putI32(c, resolution != 0 ? -1 : toI32(len));
            putI32(c, 3);
            putI32(c, 0);
            break;
        }
        default:
            break;
        }
    }

    // The length field sits at offset 32, behind the identifier and the digest, and counts the
    // whole package including the head.
    uint8_t* head = base + 16 + 16;
    putI32(head, kPackageHead + bodySize);
    std::memcpy(base, kPackageGuid, 16);
    // Computed last, because it covers the length field and every record. The identifier and the
    // digest itself lie outside the range.
    const QByteArray md5 = digestOf(base + 32, 4 + bodySize);
    for (int i = 0; i < 16 && i < md5.size(); ++i)
        base[16 + i] = uint8_t(md5[i]);
    return QByteArray(reinterpret_cast<const char*>(base), int(package.size()));
}

// The package's own offsets start after the 16 bytes of the layer identifier, so decodeNote()
// skips these before calling decode().
QByteArray KvShapeLayer::note(const QList<KvShape*>& shapes, double resolution) const
{
    const QByteArray package = encode(shapes, resolution);
    QByteArray out;
    out.reserve(16 + package.size());
    out.append(reinterpret_cast<const char*>(kLayerGuid), 16);
    out.append(package);
    return out;
}

// Builds new shapes that the caller has to take over. Head errors return an empty list with a
// message; a record that is cut short or unknown gives no message. resolution is written only when
// a valid one was read.
QList<KvShape*> KvShapeLayer::decode(const uint8_t* pkg, int size, double& resolution, QString* error) const
{
    QList<KvShape*> out;
    // 36 + 156 = 192 bytes is the smallest package, one without shapes. The check must come before
    // any field is read.
    if (!pkg || size < kPackageHead + kBodyHeader) {
        setError(error, QStringLiteral("The shape layer is too short (%1 bytes).").arg(size));
        return out;
    }
    if (std::memcmp(pkg, kPackageGuid, 16) != 0) {
        setError(error, QStringLiteral("The shape layer has an unknown package identifier."));
        return out;
    }
    // Bytes after the declared length (padding added by a file format) are ignored.
    const int declared = getI32(pkg + 32);
    // The length comes from the file, so it is bounded on both sides before it is used as the
    // range of the digest and of the records.
    if (declared < kPackageHead + kBodyHeader || declared > size) {
        setError(error, QStringLiteral("The shape layer is damaged: its length field says %1 bytes, it holds %2.")
                            .arg(declared)
                            .arg(size));
        return out;
    }
    // The digest was made without padding, so it has to be checked over the declared length and
    // not over the bytes received.
    size = declared;
    if (digestOf(pkg + 32, size - 32) != QByteArray(reinterpret_cast<const char*>(pkg + 16), 16)) {
        setError(error, QStringLiteral("The shape layer is damaged: its checksum does not match."));
        return out;
    }
    const uint8_t* body = pkg + kPackageHead;
    const int bodySize = size - kPackageHead;
    // A resolution that is no number, endless or negative is not taken; the shapes still are.
    const double stored = getF64(body + 12);
    // An invalid value counts as 0 while the shapes are built, which matters for scale bars stored
    // as a real length.
    const bool resolutionValid = std::isfinite(stored) && stored >= 0;
    const double res = resolutionValid ? stored : 0.0;
    const int count = getI32(body + 20);
    int pos = kBodyHeader;
    // A negative count runs no round, and one that is too high ends at the space check below.
    for (int r = 0; r < count; ++r) {
        if (bodySize - pos < kRecordHeader)
            break;
        const uint8_t* rec = body + pos;
        // The lower limit guarantees that the fixed header fields can be read and that each round
        // moves forward.
        const int64_t len = getI32(rec);
        if (len < kRecordHeader || len > int64_t(bodySize) - pos)
            break;  // a record that does not fit ends the layer; the shapes before it stay
        // Moved on before the payload is interpreted, so skipping a record of unknown kind still
        // leads to the start of the next one.
        pos += int(len);
        const int kind = getI32(rec + 4);
        const int payload = int(len - kRecordHeader);
        const uint8_t* pl = rec + kRecordHeader;
        const QPointF h1 = getPoint(rec + 8), h2 = getPoint(rec + 16);
        KvShape* s = nullptr;
        QColor textColour;
        switch (kind) {
        case 0:
            // Every kind compares the payload size before reading from it, since the length was
            // only checked to fit into the body.
            if (payload == 4) {
                s = new KvPoint;
                s->setPoint(0, h1);
            }
            break;
        case 1:
            if (payload == 24 || payload == 33) {
                // The cast gives both branches of the conditional a common pointer type.
                s = payload == 24 ? static_cast<KvShape*>(new KvAngle) : new Kv4PtAngle;
                for (int i = 0; i < 3; ++i)
                    s->setPoint(i, getPoint(pl + 8 * i));
                if (payload == 33)
                    s->setPoint(3, getPoint(pl + 25));
            }
            break;
        case 3:
            if (payload == 28) {
                switch (getI32(pl)) {
                case 0: s = new KvRect; break;
                case 2: s = new KvEllipse; break;
                case 3: s = getI32(pl + 8) == 1 ? static_cast<KvShape*>(new KvArrow) : new KvArbLine; break;
                case 4: s = new KvVLine; break;
                case 5: s = new KvHLine; break;
                default: break;
                }
                if (s) {
                    s->setPoint(0, h1);
                    s->setPoint(1, h2);
                }
            }
            break;
        case 6:
        case 16:
            if (payload >= 4) {
                // Held in 64 bits so that 8 * n cannot overflow for a large stored count. The
                // equality with the payload limits n before memory is reserved and points are
                // read.
                const int64_t n = getI32(pl);
                if (n >= 0 && 4 + 8 * n == payload) {
                    s = kind == 6 ? static_cast<KvShape*>(new KvPolygon) : new KvCurve;
                    s->points.reserve(int(n));
                    for (int i = 0; i < n; ++i)
                        s->setPoint(i, getPoint(pl + 4 + 8 * i));
                }
            }
            break;
        case 7:
            if (payload >= 104) {
                const int64_t m = getI32(pl + 100);
                // Ties the unit count to the record size, so the loop below stays inside the
                // payload.
                if (m >= 0 && 104 + 2 * m == payload) {
                    auto* t = new KvText;
                    t->setPoint(0, h1);
                    t->setPoint(1, h2);
                    QString text;
                    for (int i = 0; i < m; ++i) {
                        const char16_t u = char16_t(pl[104 + 2 * i] | (pl[105 + 2 * i] << 8));
                        // The stored count includes the terminating zero, which must not become
                        // part of the text.
                        if (u == 0)
                            break;
                        text.append(QChar(u));
                    }
                    t->setText(text);
                    // Text takes its colour from the payload and not from the record header; it is
                    // kept here until the shared part after the switch.
                    textColour = colourFrom(getI32(pl + 92));
                    s = t;
                }
            }
            break;
        case 8:
            if (payload == 100) {
                const int variant = getI32(pl);
                // The count comes from the file and is held to the eight slots that the payload
                // has.
                int n = std::clamp(getI32(pl + 4), 0, 8);
                switch (variant) {
                case 0: s = new KvParallel; break;
                case 3: s = new KvTwoParallels; break;
                // The last stored point of a vertical is the auxiliary one, which is not a point
                // of the shape and is left out.
                case 2: s = new KvVertical; n = std::max(0, n - 1); break;
                case 1: s = new Kv4PtVertical; break;
                default: break;
                }
                if (s)
                    for (int i = 0; i < n; ++i)
                        s->setPoint(i, getPoint(pl + 8 + 8 * i));
            }
            break;
        case 10:
        case 11:
        case 12:
        case 13:
            if (payload == 72) {
                const int variant = getI32(pl);
                const uint8_t* first = pl + 4;
                const uint8_t* second = pl + 32;
                int nFirst = 0, nSecond = 0;
                if (kind == 10) {
                    if (variant == 0 || variant == 1) {
                        s = variant == 0 ? static_cast<KvShape*>(new KvCircle) : new Kv2PtCircle;
                        nFirst = 2;
                    } else if (variant == 2) {
                        s = new Kv3PtCircle;
                        nFirst = 3;
                    }
                } else if (kind == 11 || kind == 12) {
                    // Kinds 11 and 12 each stand for one class, so their variant number is not
                    // checked.
                    s = kind == 11 ? static_cast<KvShape*>(new KvArc) : new KvAnnulus;
                    nFirst = 3;
                } else if (variant == 5) {
                    s = new KvTwoCircles;
                    nFirst = nSecond = 2;
                } else if (variant == 6) {
                    s = new Kv3PtTwoCircles;
                    nFirst = nSecond = 3;
                }
                if (s) {
                    for (int i = 0; i < nFirst; ++i)
                        s->setPoint(i, getPoint(first + 8 * i));
                    // The points of the second group are appended after those of the first, as
                    // index 2 and 3 for two circles and 3 to 5 for the three-point form.
                    for (int i = 0; i < nSecond; ++i)
                        s->setPoint(nFirst + i, getPoint(second + 8 * i));
                }
            }
            break;
        case 15:
            if (payload == 32) {
                auto* bar = new KvScaleBar;
                const int32_t px = getI32(pl + 20);
                // A positive pixel count is used directly; otherwise the real length is multiplied
                // by the resolution. With a resolution of 0 the bar then gets length 0.
                bar->barLength = px > 0 ? double(px) : getF64(pl + 12) * res;
                // The stored length may be no number, or the product may overflow; a bar of
                // endless length is not passed on.
                if (!std::isfinite(bar->barLength))
                    bar->barLength = 0;
                bar->setPoint(0, h1);
                s = bar;
            }
            break;
        default:
            break;
        }
        // Unknown kinds, variants or payload sizes drop only this record, and reading goes on with
        // the next.
        if (!s)
            continue;
        if (s->type == ShapeText) {
            s->color = textColour;
        } else {
            s->labelOffset = getPoint(rec + 61);
            s->color = colourFrom(getI32(rec + 40));
        }
        // A stored width outside what the property dialog offers would only stall the painter.
        s->penWidth = std::clamp(getI32(rec + 32), 0, kMaxStoredPenWidth);
        out.append(s);
    }
    // With an invalid resolution the caller's variable keeps its value, and the message is
    // returned together with the shapes.
    if (resolutionValid)
        resolution = res;
    else
        setError(error, QStringLiteral("The shape layer's resolution is not valid; the picture stays uncalibrated."));
    return out;
}

QList<KvShape*> KvShapeLayer::decodeNote(const QByteArray& note, double& resolution, QString* error) const
{
    // A note with nothing behind the identifier counts as having no layer, not as an error. The
    // test also ensures that the comparison below has its 16 bytes.
    if (note.size() <= 16)
        return {};
    if (std::memcmp(note.constData(), kLayerGuid, 16) != 0) {
        setError(error, QStringLiteral("The image's maker note is not a shape layer."));
        return {};
    }
    return decode(reinterpret_cast<const uint8_t*>(note.constData()) + 16, int(note.size()) - 16, resolution,
                  error);
}

// Replaces the stored layer as a whole; shapes already in the file are not merged with the new
// ones.
bool KvShapeLayer::write(const QString& path, double resolution, const QList<KvShape*>& shapes,
                         QString* error) const
{
    // Written as a negated comparison so that NaN counts as no resolution too. With neither shapes
    // nor a resolution there is nothing to keep, and an earlier layer is removed.
    if (shapes.isEmpty() && !(resolution > 0))
        return erase(path, error);
    const QByteArray bytes = note(shapes, resolution);
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(nativePath(path));
        if (!image.get()) {
            setError(error, QStringLiteral("Cannot open %1 to store the shape layer.").arg(path));
            return false;
        }
        // Keep the file's other metadata; only the maker note (and any vendor tags decoded from
        // an earlier one) is replaced.
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        // erase() returns the entry after the removed one, so the iterator is advanced only in the
        // other branch.
        for (auto it = exif.begin(); it != exif.end();) {
            if (it->key() == kTagKey || Exiv2::ExifTags::isMakerGroup(it->groupName()))
                it = exif.erase(it);
            else
                ++it;
        }
        // The undefined type stores the bytes as they are, without treating them as text or
        // numbers.
        Exiv2::DataValue value(Exiv2::undefined);
        value.read(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()), Exiv2::littleEndian);
        exif.add(Exiv2::ExifKey(kTagKey), &value);
        image->setExifData(exif);
        // Until this call the changes exist only in memory; this is what alters the file.
        image->writeMetadata();
    } catch (const Exiv2::AnyError& e) {
        setError(error, QStringLiteral("Cannot store the shape layer in %1: %2").arg(path, QString::fromLocal8Bit(e.what())));
        return false;
    } catch (const std::exception& e) {
        setError(error, QStringLiteral("Cannot store the shape layer in %1: %2").arg(path, QString::fromLocal8Bit(e.what())));
        return false;
    }
    return true;
}

// Success means that no layer is left, so a file without one also returns true. False is returned
// only when rewriting the metadata fails.
bool KvShapeLayer::erase(const QString& path, QString* error) const
{
    // Declared outside the first try block because the second one goes on with it. The two are
    // separate since a failure to read counts as success and a failure to write does not.
    Exiv2::Image::AutoPtr image;
    try {
        image = Exiv2::ImageFactory::open(nativePath(path));
        if (!image.get())
            return true;
        image->readMetadata();
    } catch (const std::exception&) {
        return true;  // metadata that cannot be read holds no layer of ours
    }
    try {
        Exiv2::ExifData exif = image->exifData();
        bool found = false;
        for (auto it = exif.begin(); it != exif.end();) {
            if (it->key() == kTagKey || Exiv2::ExifTags::isMakerGroup(it->groupName())) {
                it = exif.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
        // Returns before writing, so a file without a layer is not rewritten.
        if (!found)
            return true;
        image->setExifData(exif);
        image->writeMetadata();
    } catch (const std::exception& e) {
        setError(error, QStringLiteral("Cannot remove the shape layer from %1: %2").arg(path, QString::fromLocal8Bit(e.what())));
        return false;
    }
    return true;
}

// Reports several outcomes: no maker note gives an empty list without an error, unreadable
// metadata sets error alone, and a bad layer sets error and damaged. Shapes may be returned even
// with an error, as when only the resolution is invalid.
QList<KvShape*> KvShapeLayer::read(const QString& path, double& resolution, QString* error, bool* damaged) const
{
    if (damaged)
        *damaged = false;
    QByteArray bytes;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(nativePath(path));
        if (!image.get())
            return {};
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey(kTagKey));
        if (it == exif.end())
            return {};
        const long n = it->size();
        if (n <= 16)
            return {};
        // The array gets its full size first, because copy() writes straight into its memory.
        bytes.resize(int(n));
        it->copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
    } catch (const Exiv2::AnyError& e) {
        setError(error, QStringLiteral("Cannot read the metadata of %1: %2").arg(path, QString::fromLocal8Bit(e.what())));
        return {};
    } catch (const std::exception& e) {
        setError(error, QStringLiteral("Cannot read the metadata of %1: %2").arg(path, QString::fromLocal8Bit(e.what())));
        return {};
    }
    // A local message shows whether this decoding complained, whatever the caller's string held
    // before and even if none was passed.
    QString why;
    QList<KvShape*> shapes = decodeNote(bytes, resolution, &why);
    if (!why.isEmpty()) {
        setError(error, why);
        if (damaged)
            *damaged = std::memcmp(bytes.constData(), kLayerGuid, 16) == 0;
    }
    return shapes;
}

// Paints the shapes permanently into the pixels of the image, in list order, so later shapes cover
// earlier ones.
void KvShapeLayer::burnShapes(const QList<KvShape*>& shapes, QImage& image) const
{
    if (shapes.isEmpty() || image.isNull())
        return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (KvShape* s : shapes) {
        // Changes the shape itself, also for a calibration shape that is then skipped, and the
        // flag is not set back afterwards.
        s->selected = false;
        if (s->type == ShapeCalibration)
            continue;
        s->draw(painter);
    }
}

void KvShapeLayer::drawWatermark(const QString& text, QImage& image) const
{
    if (text.isEmpty() || image.isNull())
        return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QColor(Qt::darkGreen));
    QFont f = painter.font();
    f.setWeight(75);
    // Given in pixels, so the size does not depend on the resolution recorded in the image.
    f.setPixelSize(20);
    painter.setFont(f);
    // The rectangle leaves a margin of 20 pixels at the right and bottom: in an image of 800 by
    // 600 it is 780 by 580, and the text is aligned to its lower right corner.
    painter.drawText(QRect(0, 0, image.width() - 20, image.height() - 20), Qt::AlignRight | Qt::AlignBottom, text);
}
