// The metadata (Exif, IPTC, XMP) of an image file kept across a rewrite of the file: read it
// before the file is written anew, put it back afterwards.
#pragma once

#include <memory>
#include <string>

namespace imagepro {

class MetadataSnapshot {
public:
    MetadataSnapshot();
    ~MetadataSnapshot();
    MetadataSnapshot(const MetadataSnapshot&) = delete;
    MetadataSnapshot& operator=(const MetadataSnapshot&) = delete;

    // Reads the file's metadata; false (and nothing kept) when the file has none or cannot be
    // read.
    bool read(const std::string& path);
    // Writes the kept metadata into the file; false when nothing is kept or writing failed.
    bool writeTo(const std::string& path) const;
    bool empty() const;
    // Forgets one Exif entry (e.g. a tag that the caller writes afresh).
    void removeExif(const std::string& key);

private:
    struct Data;
    std::unique_ptr<Data> data;
};

}  // namespace imagepro
