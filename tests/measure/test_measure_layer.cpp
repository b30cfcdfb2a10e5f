// The shape layer: byte layout of the stored records, round trips through saved JPEG, PNG and
// TIFF files, refusal of foreign and damaged layers, burning shapes and the watermark.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <cstring>
#include <limits>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <vector>

#include "app/measure/kvshapes.h"
#include "app/measure/shapelayer.h"
#include "tests/measure/measure_test_support.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_measure_layer {

// Checks how shapes and a picture's resolution are packed into bytes, stored in an image file's
// metadata and taken out again. A package is a 16-byte identifier, an MD5 digest, a length and a
// body of records; a note puts 16 more bytes in front. The tests build shapes through the fixture,
// encode them, and either compare fields at fixed offsets, damage the bytes or send them through a
// file. After a deliberate change to the body the digest has to be renewed, or the decoder stops
// before it reaches the changed field. The last part covers painting shapes and a text into an
// image.
MEASURE_TEST_MAIN_ENV;

namespace {
class Layer : public MeasureTest {
protected:
    // The directory comes from QV_TEST_TMP, or is the system's temporary one when that variable is
    // unset or empty.
    void SetUp() override
    {
        MeasureTest::SetUp();
        dir = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP"));
        if (dir.isEmpty())
            dir = QDir::tempPath();
    }
    void TearDown() override { qDeleteAll(owned); }

    // Creates a shape on the test picture and sets its points in list order. The fixture owns the
    // result, so tests must not delete it. An empty list leaves the points as createShape made
    // them.
    KvShape* make(int type, std::initializer_list<QPointF> pts)
    {
        KvShape* s = createShape(type);
        s->pictureSize = kTestPicture;
        int i = 0;
        for (const QPointF& p : pts)
            s->setPoint(i++, p);
        owned.append(s);
        return s;
    }
    // Writes a plain gray 320 by 240 picture under a fixed name, so a later run overwrites the
    // earlier file. A failed save is recorded, but the path is still returned.
    QString saveImage(const char* name, const char* format)
    {
        const QString path = dir + QLatin1Char('/') + QLatin1String(name);
        QImage img(320, 240, QImage::Format_RGB888);
        img.fill(Qt::gray);
        EXPECT_TRUE(img.save(path, format, 100)) << name;
        return path;
    }
    static QByteArray fileBytes(const QString& path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Reseals a package after a test changed its body: new length field and digest.
    static void reseal(QByteArray& package)
    {
        // The length must go in first: the digest at 16 covers everything from offset 32 on, the
        // length field included. The length counts the whole package, with identifier and digest.
        const int32_t len = int32_t(package.size());
        package.replace(32, 4, QByteArray(reinterpret_cast<const char*>(&len), 4));
        package.replace(16, 16, QCryptographicHash::hash(package.mid(32), QCryptographicHash::Md5));
    }
    // Overwrites four bytes with four, so the package keeps its size and later offsets stay valid.
    // The digest no longer matches afterwards until reseal is called.
    static void put32(QByteArray& b, int at, int32_t v)
    {
        b.replace(at, 4, QByteArray(reinterpret_cast<const char*>(&v), 4));
    }
    static int32_t i32(const QByteArray& b, int at)
    {
        // Copied rather than read through a cast pointer, because fields such as those at record
        // offsets 61 and 65 are not aligned.
        int32_t v;
        std::memcpy(&v, b.constData() + at, 4);
        return v;
    }
    static double f64(const QByteArray& b, int at)
    {
        double v;
        std::memcpy(&v, b.constData() + at, 8);
        return v;
    }

    QString dir;
    // Shapes that TearDown deletes: those from make and those a test adds after decoding or
    // reading.
    QList<KvShape*> owned;
    // One instance serves all tests, so a test must not rely on it being fresh.
    KvShapeLayer& layer = KvShapeLayer::instance();
};

// 16 bytes of identifier, 16 of digest and 4 of length come first.
constexpr int kBody = 36;            // body offset in a package
// The body opens with 156 bytes, 28 of fields and 128 of zeros, so the first record starts at 192.
constexpr int kFirstRecord = 36 + 156;
}  // namespace

// Walks through one encoded point field by field and then decodes it. The fractions in the input
// are there on purpose: they show that coordinates and label offsets are cut to whole numbers when
// stored, so a round trip keeps 10 and -3 out of 10.9 and -3.7.
TEST_F(Layer, HeaderAndRecordLayout)
{
    KvShape* p = make(ShapePoint, {{10.9, -3.7}});
    p->color = QColor(255, 0, 0);
    p->penWidth = 3;
    p->labelOffset = {4.6, -8.2};
    const QByteArray pkg = layer.encode({p}, 1234.5);
    // A point's record is 197 bytes common to the kinds plus 4 bytes of its own, 201 in all, which
    // makes 393 with the header and the opening of the body.
    ASSERT_EQ(pkg.size(), 36 + 156 + 201);
    EXPECT_EQ(QByteArray(pkg.constData(), 16), QByteArray(reinterpret_cast<const char*>(KvShapeLayer::kPackageGuid), 16));
    EXPECT_EQ(i32(pkg, 32), pkg.size());
    // The digest starts at the length field, so it covers neither itself nor the identifier before
    // it.
    EXPECT_EQ(QCryptographicHash::hash(pkg.mid(32), QCryptographicHash::Md5), pkg.mid(16, 16));
    EXPECT_EQ(i32(pkg, kBody + 0), 1);
    EXPECT_EQ(i32(pkg, kBody + 4), -1);
    EXPECT_DOUBLE_EQ(f64(pkg, kBody + 12), 1234.5);
    EXPECT_EQ(i32(pkg, kBody + 20), 1);
    EXPECT_EQ(i32(pkg, kBody + 24), 1);
    const int r = kFirstRecord;
    EXPECT_EQ(i32(pkg, r), 201);
    EXPECT_EQ(i32(pkg, r + 4), 0);
    EXPECT_EQ(i32(pkg, r + 8), 10);   // truncated toward zero
    EXPECT_EQ(i32(pkg, r + 12), -3);
    EXPECT_EQ(i32(pkg, r + 32), 3);
    EXPECT_EQ(pkg.mid(r + 40, 4), QByteArray("\xFF\x00\x00\x00", 4));
    // This single byte is what puts the two label fields after it on odd offsets, 61 and 65.
    EXPECT_EQ(uint8_t(pkg[r + 60]), 1);
    EXPECT_EQ(i32(pkg, r + 61), 4);
    EXPECT_EQ(i32(pkg, r + 65), -8);
    EXPECT_EQ(i32(pkg, r + 197), 12);

    double res = 0;
    QString error;
    QList<KvShape*> back = layer.decode(reinterpret_cast<const uint8_t*>(pkg.constData()), int(pkg.size()), res, &error);
    // Taken over before the size is asserted: a failed ASSERT leaves the test at once, and
    // TearDown must still free the shapes.
    owned += back;
    EXPECT_TRUE(error.isEmpty());
    EXPECT_DOUBLE_EQ(res, 1234.5);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0]->point(0), QPointF(10, -3));
    // The fourth colour byte is stored as 0, yet the colour comes back opaque.
    EXPECT_EQ(back[0]->color, QColor(255, 0, 0, 255));
    EXPECT_EQ(back[0]->labelOffset, QPointF(4, -8));
}

TEST_F(Layer, RecordSizesByKind)
{
    KvShape* text = make(ShapeText, {{1, 2}, {50, 30}});
    text->setText(QStringLiteral("abc"));
    const QByteArray t = layer.encode({text}, 0);
    // 197 common bytes, 100 before the character count, 4 for the count and 8 for the characters
    // give 309.
    ASSERT_EQ(i32(t, kFirstRecord), 309);
    // The count includes the closing zero: "abc" is 4 units of two bytes each, the 8 bytes checked
    // next.
    EXPECT_EQ(i32(t, kFirstRecord + 197 + 100), 4);
    EXPECT_EQ(t.right(8), QByteArray("\x61\x00\x62\x00\x63\x00\x00\x00", 8));
    EXPECT_EQ(i32(t, kFirstRecord + 24), 0);
    EXPECT_EQ(i32(t, kFirstRecord + 61), 1);  // the text's label point is its first corner

    KvShape* poly = make(ShapePolygon, {{0, 0}, {10, 0}, {10, 10}, {5, 15}, {0, 10}});
    // A polygon grows with its points: 197 + 4 for the count + 5 * 8 for the coordinates = 241.
    EXPECT_EQ(i32(layer.encode({poly}, 0), kFirstRecord), 241);

    struct Case {
        int type, length;
    } cases[] = {{0, 225}, {1, 225}, {3, 225}, {4, 225}, {5, 225}, {6, 225}, {7, 201}, {8, 221}, {9, 230},
                 {10, 297}, {11, 297}, {12, 297}, {13, 297}, {14, 269}, {15, 269}, {16, 269}, {18, 269},
                 {19, 269}, {20, 269}, {21, 269}, {23, 229}};
    for (const Case& c : cases) {
        KvShape* s = make(c.type, {});
        // encodedSize counts the body without the 36 header bytes. For type 9 that is 156 + 230 =
        // 386.
        EXPECT_EQ(layer.encodedSize({s}), 156 + c.length) << c.type;
    }
    // Cross lines get no record, so two of them leave just the opening of the body.
    EXPECT_EQ(layer.encodedSize({make(ShapeCrossHLine, {{0, 1}, {2, 1}}), make(ShapeCrossVLine, {{0, 1}, {0, 5}})}), 156);
}

// A bar is stored in one of two ways, and the field not in use tells the decoder which. Without a
// resolution the metres are 0 and the pixel field holds 150. With 1000000 pixels per metre the
// metres are 150 / 1000000 = 0.00015 and the pixel field holds -1. Decoding multiplies back to
// 150, so the bar keeps its length on the picture.
TEST_F(Layer, ScaleBarStoresMetresOrPixels)
{
    auto* bar = static_cast<KvScaleBar*>(make(ShapeScaleBar, {}));
    bar->barLength = 150;
    bar->setPoint(0, {160, 120});
    const QByteArray raw = layer.encode({bar}, 0);
    const int pl = kFirstRecord + 197;
    EXPECT_DOUBLE_EQ(f64(raw, pl + 12), 0.0);
    EXPECT_EQ(i32(raw, pl + 20), 150);
    const QByteArray cal = layer.encode({bar}, 1000000);
    EXPECT_DOUBLE_EQ(f64(cal, pl + 12), 0.00015);
    EXPECT_EQ(i32(cal, pl + 20), -1);
    double res = 0;
    QList<KvShape*> back = layer.decode(reinterpret_cast<const uint8_t*>(cal.constData()), int(cal.size()), res);
    owned += back;
    ASSERT_EQ(back.size(), 1);
    EXPECT_NEAR(back[0]->length(), 150, 1e-9);
    EXPECT_EQ(back[0]->point(0), QPointF(160, 120));
}

// Sends one list of shapes through each of the three file formats and compares them by position.
// Points and label offsets are whole numbers, because storing cuts fractions and the comparison is
// exact.
TEST_F(Layer, EveryStoredTypeRoundTripsThroughJpegPngAndTiff)
{
    QList<KvShape*> shapes = {
        make(ShapeRect, {{10, 20}, {110, 70}}),
        make(ShapeEllipse, {{30, 30}, {90, 60}}),
        make(ShapePolygon, {{5, 5}, {50, 5}, {40, 40}}),
        make(ShapeHLine, {{10, 100}, {200, 100}}),
        make(ShapeVLine, {{50, 10}, {50, 200}}),
        make(ShapeArbLine, {{0, 0}, {30, 40}}),
        make(ShapeArrow, {{10, 10}, {100, 60}}),
        make(ShapePoint, {{12, 34}}),
        make(ShapeAngle, {{100, 10}, {10, 10}, {10, 100}}),
        make(Shape4PtAngle, {{0, 0}, {100, 0}, {0, 50}, {80, 120}}),
        make(ShapeParallel, {{0, 0}, {100, 0}, {30, 40}, {80, 40}}),
        make(ShapeTwoParallels, {{0, 0}, {100, 0}, {0, 20}, {100, 20}, {0, 100}, {100, 100}, {0, 140}, {100, 140}}),
        make(ShapeVertical, {{0, 0}, {100, 0}, {50, 30}}),
        make(Shape4PtVertical, {{0, 0}, {10, 0}, {5, 0}, {5, 4}}),
        make(ShapeCircle, {{100, 100}, {130, 140}}),
        make(Shape2PtCircle, {{0, 0}, {60, 80}}),
        make(Shape3PtCircle, {{0, 0}, {10, 0}, {0, 10}}),
        make(ShapeCurve, {{0, 0}, {3, 4}, {6, 0}, {9, 4}}),
        make(ShapeAnnulus, {{100, 100}, {150, 100}, {130, 100}}),
        make(ShapeTwoCircles, {{0, 0}, {30, 40}, {200, 0}, {200, 20}}),
        make(Shape3PtTwoCircles, {{0, 50}, {50, 0}, {100, 50}, {200, 50}, {250, 0}, {300, 50}}),
        make(ShapeArc, {{100, 0}, {0, 100}, {-100, 0}}),
        make(ShapeText, {{20, 20}, {200, 60}}),
        make(ShapeScaleBar, {}),
    };
    // The indices 22 and 23 are the places of the text and the scale bar in the list above, so a
    // shape inserted before them would shift both. The text holds characters outside ASCII to show
    // that they survive.
    shapes[22]->setText(QString::fromUtf8("Zelle \xC3\xA9 \xE2\x82\xAC"));
    static_cast<KvScaleBar*>(shapes[23])->barLength = 64;
    shapes[23]->setPoint(0, {160, 200});
    for (int i = 0; i < shapes.size(); ++i) {
        // With i up to 23 the parts reach 230, 25 and 161, so each stays within 0 to 255 and the
        // shapes differ in colour.
        shapes[i]->color = QColor(10 * i, 255 - 10 * i, 7 * i);
        shapes[i]->penWidth = i % 5;
        shapes[i]->labelOffset = QPointF(i, -i);
    }
    // Cross lines are left out; the rest comes back in order.
    QList<KvShape*> withCross = shapes;
    withCross.insert(3, make(ShapeCrossHLine, {{0, 10}, {300, 10}}));

    const struct {
        const char* name;
        const char* format;
    } files[] = {{"layer.jpg", "JPG"}, {"layer.png", "PNG"}, {"layer.tif", "TIFF"}};
    for (const auto& f : files) {
        const QString path = saveImage(f.name, f.format);
        QString error;
        // The list written has one shape more than the list compared below, which proves that the
        // cross line in the middle drops out without disturbing the order.
        ASSERT_TRUE(layer.write(path, 2500.0, withCross, &error)) << f.name << " " << error.toStdString();
        EXPECT_FALSE(QImage(path).isNull()) << f.name;  // still a readable image
        double res = 0;
        QList<KvShape*> back = layer.read(path, res, &error);
        owned += back;
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_DOUBLE_EQ(res, 2500.0);
        ASSERT_EQ(back.size(), shapes.size()) << f.name;
        for (int i = 0; i < shapes.size(); ++i) {
            const KvShape* a = shapes[i];
            const KvShape* b = back[i];
            EXPECT_EQ(b->type, a->type) << f.name << " " << i;
            EXPECT_EQ(b->points, a->points) << f.name << " type " << a->type;
            EXPECT_EQ(b->color, a->color) << a->type;
            EXPECT_EQ(b->penWidth, a->penWidth) << a->type;
            // A text is exempt because its record holds the first corner where the others hold the
            // label offset.
            if (a->type != ShapeText) {
                EXPECT_EQ(b->labelOffset, a->labelOffset) << a->type;
            }
            EXPECT_EQ(b->text(), a->text());
            EXPECT_NEAR(b->length(), a->length(), 1e-9) << a->type;
            EXPECT_NEAR(b->distance(), a->distance(), 1e-9) << a->type;
        }
    }
}

// With no shapes, a resolution of 0 or NaN counts as nothing to store. The write then reports
// success without rewriting the file, so the bytes stay identical.
TEST_F(Layer, NothingToStoreLeavesTheFileUntouched)
{
    const QString path = saveImage("plain.jpg", "JPG");
    const QByteArray before = fileBytes(path);
    EXPECT_TRUE(layer.write(path, 0, {}));
    EXPECT_TRUE(layer.write(path, std::nan(""), {}));
    EXPECT_EQ(fileBytes(path), before);
    double res = -5;
    EXPECT_TRUE(layer.read(path, res).isEmpty());
    EXPECT_DOUBLE_EQ(res, -5);  // no layer: left as the caller set it
}

TEST_F(Layer, ResolutionOnlyAndCrossLinesOnly)
{
    // 16 bytes before the package, 36 of header and 156 of body without records make 208.
    EXPECT_EQ(layer.note({}, 2000000).size(), 208);
    const QString path = saveImage("resonly.png", "PNG");
    ASSERT_TRUE(layer.write(path, 2000000, {}));
    double res = 0;
    EXPECT_TRUE(layer.read(path, res).isEmpty());
    EXPECT_DOUBLE_EQ(res, 2000000);

    const QString path2 = saveImage("crossonly.png", "PNG");
    // Nothing in the list gets a record, but because the list is not empty a layer is written all
    // the same.
    ASSERT_TRUE(layer.write(path2, 0, {make(ShapeCrossVLine, {{5, 0}, {5, 100}})}));
    res = 7;
    EXPECT_TRUE(layer.read(path2, res).isEmpty());
    EXPECT_DOUBLE_EQ(res, 0);  // a layer was found: its resolution 0 is taken
}

// Writing a layer must change its own entry and leave the rest of the Exif data alone. Two writes
// in a row show both halves: the artist survives each of them, and the second layer takes the
// place of the first instead of joining it.
TEST_F(Layer, WritingKeepsTheFilesOtherMetadata)
{
    const QString path = saveImage("tagged.jpg", "JPG");
    {
        // The block ends the life of this image object before the layer opens the same file.
        auto img = Exiv2::ImageFactory::open(path.toStdString());
        img->readMetadata();
        Exiv2::ExifData exif = img->exifData();
        exif["Exif.Image.Artist"] = "Lab 3";
        img->setExifData(exif);
        img->writeMetadata();
    }
    ASSERT_TRUE(layer.write(path, 100, {make(ShapeArbLine, {{0, 0}, {10, 10}})}));
    ASSERT_TRUE(layer.write(path, 200, {make(ShapeRect, {{0, 0}, {10, 10}})}));  // replaces the first layer
    auto img = Exiv2::ImageFactory::open(path.toStdString());
    img->readMetadata();
    auto it = img->exifData().findKey(Exiv2::ExifKey("Exif.Image.Artist"));
    ASSERT_NE(it, img->exifData().end());
    EXPECT_EQ(it->toString(), "Lab 3");
    double res = 0;
    QList<KvShape*> back = layer.read(path, res);
    owned += back;
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0]->type, ShapeRect);
    EXPECT_DOUBLE_EQ(res, 200);
}

// Each refusal returns no shapes, sets an error and leaves the resolution at -1, even though the
// note holds 500. A caller can thus keep its own value when a layer is rejected. Notes of 16 bytes
// or less differ: they count as absent and set no error.
TEST_F(Layer, ForeignShortAndDamagedLayersAreRefused)
{
    const QByteArray good = layer.note({make(ShapeArbLine, {{0, 0}, {30, 40}})}, 500);
    double res = -1;
    QString error;
    // Sixteen bytes or less: no layer at all.
    EXPECT_TRUE(layer.decodeNote(good.left(16), res, &error).isEmpty());
    EXPECT_TRUE(error.isEmpty());
    // Another maker's note.
    QByteArray foreign = good;
    // Changes the 16 bytes in front of the package, which the package's digest does not cover.
    foreign[0] = 'X';
    EXPECT_TRUE(layer.decodeNote(foreign, res, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_DOUBLE_EQ(res, -1);
    // Padding after the package is ignored.
    error.clear();
    QList<KvShape*> padded = layer.decodeNote(good + QByteArray(8, '\0'), res, &error);
    owned += padded;
    EXPECT_EQ(padded.size(), 1);
    EXPECT_TRUE(error.isEmpty());
    res = -1;
    // A changed body byte, a cut-off package and a wrong length field.
    QByteArray flipped = good;
    // Offset 10 of the record falls inside its first coordinate. The package is not resealed, so
    // the digest gives the change away.
    flipped[16 + kFirstRecord + 10] = char(flipped[16 + kFirstRecord + 10] ^ 0x40);
    QByteArray cut = good.left(good.size() - 20);
    QByteArray badLength = good;
    // A package with one line is 36 + 156 + 225 = 417 bytes long; the field now claims 418.
    badLength[16 + 32] = char(badLength[16 + 32] + 1);
    for (const QByteArray& bad : {flipped, cut, badLength}) {
        error.clear();
        EXPECT_TRUE(layer.decodeNote(bad, res, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_DOUBLE_EQ(res, -1);
    }

    // Through a file: the image still opens and the file keeps its bytes.
    const QString path = saveImage("foreign.jpg", "JPG");
    {
        auto img = Exiv2::ImageFactory::open(path.toStdString());
        Exiv2::ExifData exif;
        Exiv2::DataValue v(Exiv2::undefined);
        // The damaged note is put in through Exiv2 directly, since the layer's own write would
        // produce an intact one.
        v.read(reinterpret_cast<const Exiv2::byte*>(flipped.constData()), long(flipped.size()));
        exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &v);
        img->setExifData(exif);
        img->writeMetadata();
    }
    // Taken after the damaged note is in place, so it shows that reading does not repair or remove
    // the note.
    const QByteArray before = fileBytes(path);
    error.clear();
    EXPECT_TRUE(layer.read(path, res, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_FALSE(QImage(path).isNull());
}

// Each case changes one field and reseals the package, so the digest matches and the record parser
// itself is put to the test. The split is between a record that can be stepped over and one that
// cannot: with a wrong kind its length still leads to the next record, but with a wrong length
// there is no way to find where the next one begins.
TEST_F(Layer, UnknownRecordsAreSkippedAndHostileLengthsStopTheDecoder)
{
    QList<KvShape*> three = {make(ShapeArbLine, {{0, 0}, {30, 40}}), make(ShapePoint, {{5, 6}}),
                             make(ShapeRect, {{1, 1}, {9, 9}})};
    const QByteArray pkg = layer.encode(three, 0);
    // The line's record is 225 bytes long, so the point's record starts at 192 + 225 = 417.
    const int second = kFirstRecord + 225;
    // One 32-bit field of the package changed, and the shapes that still come back.
    struct Case {
        int offset, value;
        std::vector<int> types;
    };
    // Among the lengths tried, 196 is one byte short of the 197 that the common part of a record
    // needs. For the record count, the end of the package has to stop the loop, not the number
    // claimed.
    std::vector<Case> cases;
    // An unknown kind of the second record: that record alone is skipped.
    for (int kind : {2, 4, 5, 9, 14, 17, 99})
        cases.push_back({second + 4, kind, {ShapeArbLine, ShapeRect}});
    // A wrong payload size for its kind is skipped too (a line record claiming kind 0).
    cases.push_back({kFirstRecord + 4, 0, {ShapePoint, ShapeRect}});
    // Lengths that point outside the package end the decoding, keeping what came before.
    for (int len : {-1, 0, 196, 1 << 30})
        cases.push_back({second, len, {ShapeArbLine}});
    // A record count larger than the records present.
    cases.push_back({kBody + 20, 1000000, {ShapeArbLine, ShapePoint, ShapeRect}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " value " << c.value);
        QByteArray p = pkg;
        put32(p, c.offset, c.value);
        // Without this the digest check would refuse the package and no record would be looked at.
        reseal(p);
        double res = 0;
        QList<KvShape*> back = layer.decode(reinterpret_cast<const uint8_t*>(p.constData()), int(p.size()), res);
        owned += back;
        std::vector<int> types;
        for (KvShape* shape : back)
            types.push_back(shape->type);
        EXPECT_EQ(types, c.types);
    }
    // A hostile point count.
    {
        KvShape* poly = make(ShapePolygon, {{0, 0}, {10, 0}, {10, 10}});
        QByteArray p = layer.encode({poly}, 0);
        // At 8 bytes a point this count exceeds both the record and a 32-bit product, so the
        // polygon has to be dropped whole.
        const int n = 0x7FFFFFFF;
        put32(p, kFirstRecord + 197, n);
        reseal(p);
        double res = 0;
        EXPECT_TRUE(layer.decode(reinterpret_cast<const uint8_t*>(p.constData()), int(p.size()), res).isEmpty());
    }
}

// A file that is no image and a file that does not exist both set an error, unlike an image
// without a layer, which reads as empty with no error. The failed write must leave the file's
// bytes as they were.
TEST_F(Layer, UnreadableFilesGiveAClearError)
{
    const QString path = dir + QStringLiteral("/notanimage.jpg");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not an image at all");
    }
    const QByteArray before = fileBytes(path);
    QString error;
    EXPECT_FALSE(layer.write(path, 100, {make(ShapePoint, {{1, 1}})}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(fileBytes(path), before);
    double res = 3;
    error.clear();
    EXPECT_TRUE(layer.read(path, res, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_DOUBLE_EQ(res, 3);
    error.clear();
    EXPECT_TRUE(layer.read(dir + QStringLiteral("/missing.png"), res, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// Burning paints for good into the image, so selection marks must not end up in it. The shape
// passed in is itself unselected and stays so afterwards.
TEST_F(Layer, BurningPaintsWithoutHandlesAndUnselects)
{
    KvShape* r = make(ShapeRect, {{40, 40}, {120, 100}});
    r->color = Qt::blue;
    r->penWidth = 2;
    // With no label shown, the outline alone can colour pixels, and (80, 70), the middle of the
    // rectangle, has to stay white.
    r->labelFlagsShown = 0;
    r->selected = true;
    QImage img(200, 150, QImage::Format_RGB888);
    img.fill(Qt::white);
    layer.burnShapes({r, make(ShapeCalibration, {{0, 140}, {200, 140}})}, img);
    EXPECT_FALSE(r->selected);
    EXPECT_NE(img.pixelColor(40, 70), QColor(Qt::white));   // the outline
    EXPECT_EQ(img.pixelColor(80, 70), QColor(Qt::white));   // no fill
    EXPECT_EQ(img.pixelColor(100, 140), QColor(Qt::white)); // calibration line never burnt
    QImage untouched(10, 10, QImage::Format_RGB888);
    untouched.fill(Qt::white);
    const QImage copy = untouched.copy();
    layer.burnShapes({}, untouched);
    EXPECT_EQ(untouched, copy);
}

// The text is placed by its lower right end, so its start depends on the font while its end does
// not. The test finds the last inked column and row instead of comparing whole images. An empty
// text paints nothing.
TEST_F(Layer, WatermarkEndsTwentyPixelsInside)
{
    QImage img(640, 480, QImage::Format_RGB888);
    img.fill(Qt::white);
    const QImage blank = img.copy();
    layer.drawWatermark(QString(), img);
    EXPECT_EQ(img, blank);
    layer.drawWatermark(QStringLiteral("Sample 7"), img);
    int maxX = -1, maxY = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) != QColor(Qt::white)) {
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
                // Holds for the blended pixels at the glyph edges as well as for the full colour.
                EXPECT_GE(img.pixelColor(x, y).green(), img.pixelColor(x, y).red());
            }
    // Fails if no pixel was painted, in which case the upper limits below would pass without
    // meaning.
    ASSERT_GE(maxX, 0);
    EXPECT_LE(maxX, 640 - 20);
    EXPECT_GE(maxX, 640 - 20 - 4);
    EXPECT_LE(maxY, 480 - 20);
    // The vertical window, 448 to 460, is wider than the horizontal one, 616 to 620, because
    // glyphs may end above the bottom of their font's line.
    EXPECT_GE(maxY, 480 - 20 - 12);
}

namespace {
// Little-endian building blocks of a layer written out by hand from its documented layout.
void le32(QByteArray& b, int32_t v)
{
    // Shifting the value as unsigned makes negative numbers come out right: -5 becomes FB FF FF
    // FF, lowest byte first.
    for (int i = 0; i < 4; ++i)
        b.append(char(uint32_t(v) >> (8 * i)));
}
QByteArray hexBytes(const char* hex) { return QByteArray::fromHex(hex); }
}  // namespace

TEST_F(Layer, ExactBytesOfASmallLayerAlsoAsTheExifToolSeesThem)
{
    KvShape* p = make(ShapePoint, {{12.7, 34.2}});
    p->color = QColor(0x11, 0x22, 0x33);
    p->penWidth = 2;
    p->labelOffset = {-5.9, 6.1};

    QByteArray body;
    le32(body, 1);
    le32(body, -1);
    le32(body, 0);
    const double res = 2000000.0;
    body.append(reinterpret_cast<const char*>(&res), 8);
    le32(body, 1);  // records
    le32(body, 1);
    // Fills the opening of the body up to its 156 bytes.
    body.append(QByteArray(128, '\0'));
    le32(body, 201);
    le32(body, 0);  // kind: point
    for (int32_t v : {12, 34, 12, 34})
        le32(body, v);
    le32(body, 1);
    le32(body, 0);
    le32(body, 2);  // pen width
    le32(body, 1);
    body.append(hexBytes("11223300"));
    body.append(QByteArray(16, '\0'));
    body.append(char(1));  // category
    le32(body, -5);
    le32(body, 6);
    body.append(QByteArray(128, '\0'));
    le32(body, 12);  // the point's payload
    QByteArray lengthAndBody;
    // The body is 156 + 201 = 357 bytes, so the length is 393. It counts the 32 bytes that stand
    // before the field.
    le32(lengthAndBody, int32_t(36 + body.size()));
    lengthAndBody += body;
    // The order matters: the digest is taken over the length and the body and then placed in front
    // of them.
    const QByteArray expected = hexBytes("0D78F9549A0AC04988881FE8E570874A") +
                                hexBytes("E102A12ECF6BAE4F90A77208805EADE6") +
                                QCryptographicHash::hash(lengthAndBody, QCryptographicHash::Md5) + lengthAndBody;
    ASSERT_EQ(expected.size(), 16 + 36 + 156 + 201);
    // Compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(layer.note({p}, res).toHex(), expected.toHex());

    // Written into a PNG, the Exif tool reads back the very same bytes.
    const QString path = saveImage("exact.png", "PNG");
    QString error;
    ASSERT_TRUE(layer.write(path, res, {p}, &error)) << error.toStdString();
    // The comparison with the tool is optional. By this point the exact bytes and the write have
    // already been checked.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    if (tool.isEmpty())
        GTEST_SKIP() << "the exiv2 command-line tool is not installed";
    QProcess proc;
    proc.start(tool, {QStringLiteral("-q"), QStringLiteral("-g"), QStringLiteral("Exif.Photo.MakerNote"),
                      QStringLiteral("-Pv"), path});
    ASSERT_TRUE(proc.waitForFinished(10000));
    // The tool prints each byte as a decimal number; line breaks and repeated blanks are reduced
    // to single blanks before splitting.
    const QStringList numbers = QString::fromLatin1(proc.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    QByteArray seen;
    for (const QString& n : numbers)
        seen.append(char(n.toInt()));
    EXPECT_EQ(seen.toHex(), expected.toHex());
}

// A resolution read from a file has to be finite and not negative. Otherwise the caller's value
// stays and an error is set, but the shapes are still returned. This is the one case here where an
// error and shapes come together.
TEST_F(Layer, ResolutionsThatAreNoLengthAreRefusedButTheShapesStay)
{
    KvShape* bar = make(ShapeScaleBar, {{100, 100}});
    static_cast<KvScaleBar*>(bar)->barLength = 150;
    const QList<KvShape*> shapes = {make(ShapeArbLine, {{0, 0}, {30, 40}}), bar};
    const QByteArray pkg = layer.encode(shapes, 1000000);  // the bar is stored in metres
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {std::nan(""), inf, -inf, -1000000.0}) {
        QByteArray p = pkg;
        p.replace(kBody + 12, 8, QByteArray(reinterpret_cast<const char*>(&bad), 8));
        // Keeps the digest valid, so the bad number is judged by its value and not as damage.
        reseal(p);
        double res = 7;
        QString error;
        QList<KvShape*> back =
            layer.decode(reinterpret_cast<const uint8_t*>(p.constData()), int(p.size()), res, &error);
        owned += back;
        EXPECT_EQ(res, 7) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
        ASSERT_EQ(back.size(), 2) << bad;
        EXPECT_EQ(back[0]->type, ShapeArbLine);
        // The bar was stored in metres and cannot be turned into pixels without a resolution.
        // Multiplying anyway would give NaN, or 0.00015 * -1000000 = -150, and neither may reach
        // the shape.
        const double length = static_cast<KvScaleBar*>(back[1])->barLength;
        EXPECT_TRUE(std::isfinite(length) && length >= 0) << bad;
    }
    // Pen widths from outside are kept within what can be painted.
    QByteArray p = layer.encode({shapes[0]}, 0);
    // The pen width sits 32 bytes into the record. The shape is kept and its width limited,
    // instead of being refused.
    put32(p, kFirstRecord + 32, 0x7FFFFFFF);
    reseal(p);
    double res = 0;
    QList<KvShape*> back = layer.decode(reinterpret_cast<const uint8_t*>(p.constData()), int(p.size()), res);
    owned += back;
    ASSERT_EQ(back.size(), 1);
    EXPECT_LE(back[0]->penWidth, 255);
}

// The two failures differ in where they start: a directory that does not exist, and an existing
// file that cannot be opened as an image. Both return false with an error text.
TEST_F(Layer, AFailedWriteSaysSoAndLeavesTheFileAlone)
{
    KvShape* line = make(ShapeArbLine, {{0, 0}, {30, 40}});
    QString error;
    EXPECT_FALSE(layer.write(dir + QStringLiteral("/missing/none.png"), 0, {line}, &error));
    EXPECT_FALSE(error.isEmpty());
    // A file that is no picture stays as it was.
    const QString text = dir + QStringLiteral("/plain.png");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    error.clear();
    EXPECT_FALSE(layer.write(text, 0, {line}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(fileBytes(text), QByteArray("not a picture"));
}

}  // namespace test_measure_layer
