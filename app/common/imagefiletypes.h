// The picture file types the application writes, told apart by the file name's suffix in any
// case, the writer settings of each, and the filters of the save-as dialog with the rule that
// turns a typed name and the chosen filter into the file to write.
#pragma once

#include <QString>
#include <QStringList>

class QImage;

enum class ImageFileType { Unknown, Jpeg, Png, Tiff, Fits };

// The text after the last "." of the file name (not of the folders); empty when the name has no
// "." or only a leading one.
QString fileNameSuffix(const QString& path);
// jpg/jpeg, png, tif/tiff, fits/fit in any case; anything else is Unknown.
ImageFileType imageFileType(const QString& path);
// The format name for the framework's image writer ("JPG", "PNG", "TIFF"); null for FITS and
// Unknown (the writer then goes by the suffix).
const char* imageWriterFormat(ImageFileType type);
// The quality for the framework's image writer: -1 for PNG (zlib's default compression; 100
// would store the pixels uncompressed), 100 for the rest.
int imageWriterQuality(ImageFileType type);
// Writes the picture with the framework's image writer in the type of the path's suffix.
bool writeImageFile(const QImage& image, const QString& path);

// The message of a failed save ("ids_savefilefail2" with the path), of a file that cannot be
// opened, and the question before a file is replaced.
QString saveFailureText(const QString& path);
QString openFailureText(const QString& path);
// The message of a picture that declares more pixels than a picture is opened with.
QString openTooLargeText(const QString& path);
// The notice of a recording that a crash cut off.
QString interruptedRecordingText(const QString& path);
QString replaceFileQuestion(const QString& path);

// The filters of the save-as dialog, each with its name and patterns, the last one
// allSupported followed by every pattern.
QStringList saveDialogFilters(const QString& allSupported);
// The dialog's filter for a stored choice ("*.jpg", "*.tif", "*.*", or one of the filters).
// An unknown choice gives the JPEG filter.
QString saveDialogFilterFor(const QString& stored, const QString& allSupported);
// The choice to store for a filter of the dialog: its first pattern, or "*.*" for the last one.
QString storedSaveFilter(const QString& filter);

// The file a save-as answer names: a known suffix (any case) is kept and gives the type; any other
// name gets the chosen filter's extension ("shot" with the JPEG filter: "shot.jpg", "cut_1.5mm"
// with PNG: "cut_1.5mm.png"; a name without a suffix under the all-files filter becomes JPEG). An
// unknown suffix under the all-files filter is left to the user (ask is true, the type Unknown).
struct SaveTarget {
    QString path;
    ImageFileType type = ImageFileType::Unknown;
    bool ask = false;
};
SaveTarget resolveSaveTarget(const QString& answer, const QString& filter);
