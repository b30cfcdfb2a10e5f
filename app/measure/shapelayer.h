// The shape layer: measurement shapes stored in a saved image's Exif metadata (the MakerNote
// tag), burnt into its pixels, and the watermark text drawn before saving.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

class KvShape;
class QColor;
class QImage;
class QPointF;

class KvShapeLayer {
public:
    static KvShapeLayer& instance();

    // Writes the layer into the file just written by the image writer; keeps the file's other
    // metadata. With an empty list and a resolution not above 0 there is no layer to write: an
    // earlier layer of the file is removed (erase). Returns false (with a reason in error) when
    // the file could not be updated; the file is then left as it was.
    bool write(const QString& path, double resolution, const QList<KvShape*>& shapes,
               QString* error = nullptr) const;
    // Removes the file's layer, keeping its other metadata; a file without one (or whose
    // metadata cannot be read) is not touched. False (with a reason) when the removal failed.
    bool erase(const QString& path, QString* error = nullptr) const;
    // The shapes of the file's layer (owned by the caller). The resolution receives the stored
    // one when a layer is found and is left untouched otherwise. A file without a layer gives an
    // empty list and no error; a foreign or damaged layer gives an empty list and an error text.
    // damaged is set when the file holds a layer of ours that did not decode whole (not for a
    // file without metadata or with another maker's note).
    QList<KvShape*> read(const QString& path, double& resolution, QString* error = nullptr,
                         bool* damaged = nullptr) const;

    // The package of the shapes (package GUID, digest, total length, body).
    QByteArray encode(const QList<KvShape*>& shapes, double resolution) const;
    // Body size in bytes (header included, cross lines excluded).
    int encodedSize(const QList<KvShape*>& shapes) const;
    // Writes one 197-byte record header and advances the cursor.
    static void writeRecordHeader(uint8_t*& cursor, int shapeType, const QList<QPointF>& points,
                                  const QColor& color, const QPointF& label, int penWidth, int textUnits);
    // Decodes a package; the digest and total length are checked and a mismatch refuses the
    // whole package (empty list, error set, resolution untouched).
    QList<KvShape*> decode(const uint8_t* package, int size, double& resolution,
                           QString* error = nullptr) const;
    // The whole tag value: layer GUID followed by the package.
    QByteArray note(const QList<KvShape*>& shapes, double resolution) const;
    // Decodes a whole tag value (layer GUID and package).
    QList<KvShape*> decodeNote(const QByteArray& note, double& resolution, QString* error = nullptr) const;

    void burnShapes(const QList<KvShape*>& shapes, QImage& image) const;
    void drawWatermark(const QString& text, QImage& image) const;

    static const uint8_t kLayerGuid[16];
    static const uint8_t kPackageGuid[16];

private:
    KvShapeLayer() = default;
};
