/*
 * Copies the Exif, IPTC, XMP and comment of one image into memory and puts them into another file
 * through Exiv2. A successful read fills data, which removeExif can thin out before writeTo; while
 * data is null, writeTo returns false and removeExif does nothing. Exiv2 errors become a false
 * result or are swallowed.
 */
#include "imagepro/files/imagemeta.h"

#include <exiv2/exiv2.hpp>

namespace imagepro {

struct MetadataSnapshot::Data {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    std::string comment;
};

MetadataSnapshot::MetadataSnapshot() = default;
// Defined here because unique_ptr can delete Data only where the type is complete.
MetadataSnapshot::~MetadataSnapshot() = default;

bool MetadataSnapshot::read(const std::string& path)
{
    // Dropped first, so a failed read leaves no metadata of an earlier file.
    data.reset();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return false;
        image->readMetadata();
        auto d = std::make_unique<Data>();
        d->exif = image->exifData();
        d->iptc = image->iptcData();
        d->xmp = image->xmpData();
        d->comment = image->comment();
        if (d->exif.empty() && d->iptc.empty() && d->xmp.empty() && d->comment.empty())
            return false;
        data = std::move(d);
        return true;
    } catch (const Exiv2::AnyError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool MetadataSnapshot::writeTo(const std::string& path) const
{
    if (!data)
        return false;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return false;
        image->readMetadata();
        image->setExifData(data->exif);
        image->setIptcData(data->iptc);
        image->setXmpData(data->xmp);
        // With no kept comment, the one just read from the target stays.
        if (!data->comment.empty())
            image->setComment(data->comment);
        image->writeMetadata();
        return true;
    } catch (const Exiv2::AnyError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// Stays false even after removeExif has erased the last entry.
bool MetadataSnapshot::empty() const { return !data; }

void MetadataSnapshot::removeExif(const std::string& key)
{
    if (!data)
        return;
    try {
        auto it = data->exif.findKey(Exiv2::ExifKey(key));
        while (it != data->exif.end()) {
            data->exif.erase(it);
            // Erasing invalidates the iterator, so the search restarts; a key present twice takes
            // two passes.
            it = data->exif.findKey(Exiv2::ExifKey(key));
        }
    } catch (const Exiv2::AnyError&) {
    }
}

}  // namespace imagepro
