// Picture file types by suffix, their writer settings, and the save-as dialog's filters.
#include "app/common/imagefiletypes.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QRegularExpression>
#include <iterator>

#include "app/common/translation.h"

namespace {

struct TypeEntry {
    ImageFileType type;
    const char* name;
    const char* suffixes[2];  // the first is the extension given to names without one
};

// In the order the dialog lists them.
const TypeEntry kTypes[] = {
    {ImageFileType::Png, "PNG", {"png", nullptr}},
    {ImageFileType::Jpeg, "JPEG", {"jpg", "jpeg"}},
    {ImageFileType::Tiff, "TIFF", {"tif", "tiff"}},
    {ImageFileType::Fits, "FITS", {"fits", "fit"}},
};

const TypeEntry* entryOf(ImageFileType type)
{
    for (const TypeEntry& e : kTypes)
        if (e.type == type)
            return &e;
    return nullptr;
}

QString patternsOf(const TypeEntry& e)
{
    QString out;
    for (const char* s : e.suffixes)
        if (s)
            out += (out.isEmpty() ? QStringLiteral("*.") : QStringLiteral(" *.")) + QLatin1String(s);
    return out;
}

// The type a filter stands for: the type of its patterns when they all belong to one type;
// Unknown for the all-files filter, "*.*" and anything else.
ImageFileType filterType(const QString& filter)
{
    QString patterns = filter;
    const int open = filter.lastIndexOf(QLatin1Char('('));
    if (open >= 0 && filter.endsWith(QLatin1Char(')')))
        patterns = filter.mid(open + 1, filter.size() - open - 2);
    ImageFileType found = ImageFileType::Unknown;
    const QStringList parts = patterns.split(QRegularExpression(QStringLiteral("[\\s;]+")), Qt::SkipEmptyParts);
    for (const QString& p : parts) {
        if (!p.startsWith(QLatin1String("*.")))
            return ImageFileType::Unknown;
        const ImageFileType t = imageFileType(p);
        if (t == ImageFileType::Unknown || (found != ImageFileType::Unknown && t != found))
            return ImageFileType::Unknown;
        found = t;
    }
    return found;
}

}  // namespace

QString fileNameSuffix(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

ImageFileType imageFileType(const QString& path)
{
    const QString suffix = fileNameSuffix(path);
    for (const TypeEntry& e : kTypes)
        for (const char* s : e.suffixes)
            if (s && suffix.compare(QLatin1String(s), Qt::CaseInsensitive) == 0)
                return e.type;
    return ImageFileType::Unknown;
}

const char* imageWriterFormat(ImageFileType type)
{
    switch (type) {
    case ImageFileType::Jpeg: return "JPG";
    case ImageFileType::Png: return "PNG";
    case ImageFileType::Tiff: return "TIFF";
    default: return nullptr;
    }
}

int imageWriterQuality(ImageFileType type) { return type == ImageFileType::Png ? -1 : 100; }

bool writeImageFile(const QImage& image, const QString& path)
{
    // Written beside the target and renamed over it once whole: a full disk or a failed encoder
    // leaves neither a cut-off picture nor an empty file, and a file being replaced stays as it
    // was.
    // The picture is encoded in memory first: not every encoder of the framework reports a
    // failed write.
    const ImageFileType type = imageFileType(path);
    // Types without a writer of their own are named by the path's suffix, as the framework would.
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    const char* format = imageWriterFormat(type) ? imageWriterFormat(type) : suffix.constData();
    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, format, imageWriterQuality(type)))
            return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(encoded) != encoded.size()) {
        file.cancelWriting();
        file.commit();  // removes the temporary file
        return false;
    }
    return file.commit();
}

namespace {

// The text of key (or the English one while no language file supplies it) with the path put
// in place of its "%s" mark, or after it when the text has none.
QString textWithPath(const char* key, const QString& english, const QString& path)
{
    QString text = lookupText(key);
    if (text.isEmpty())
        text = english;
    const int mark = text.indexOf(QStringLiteral("%s"));
    if (mark >= 0)
        text.replace(mark, 2, path);
    else
        text += QLatin1Char(' ') + path;
    return text;
}

} // namespace

QString saveFailureText(const QString& path)
{
    return textWithPath("ids_savefilefail2", QStringLiteral("Failed to save the file %s."), path);
}

QString openFailureText(const QString& path)
{
    return textWithPath("ids_openfilefail",
                        QStringLiteral("Cannot open %s: the file cannot be read or holds no picture that can be shown."),
                        path);
}

QString openTooLargeText(const QString& path)
{
    return textWithPath("ids_openfiletoolarge",
                        QStringLiteral("Cannot open %s: the picture is larger than this program opens (at most 268 "
                                       "million pixels)."),
                        path);
}

QString interruptedRecordingText(const QString& path)
{
    return textWithPath("ids_recinterrupted",
                        QStringLiteral("The recording %s was interrupted: the file holds the frames written until then."),
                        path);
}

QString replaceFileQuestion(const QString& path)
{
    return textWithPath("ids_fileexists", QStringLiteral("%s already exists. Replace it?"), path);
}

QStringList saveDialogFilters(const QString& allSupported)
{
    QStringList filters;
    QString all;
    for (const TypeEntry& e : kTypes) {
        const QString patterns = patternsOf(e);
        filters << QLatin1String(e.name) + QStringLiteral(" (") + patterns + QLatin1Char(')');
        all += (all.isEmpty() ? QString() : QStringLiteral(" ")) + patterns;
    }
    filters << allSupported + QStringLiteral(" (") + all + QLatin1Char(')');
    return filters;
}

QString saveDialogFilterFor(const QString& stored, const QString& allSupported)
{
    const QStringList filters = saveDialogFilters(allSupported);
    if (stored.contains(QLatin1String("*.*")) || stored == filters.last())
        return filters.last();
    ImageFileType type = filterType(stored);
    if (type == ImageFileType::Unknown)
        type = ImageFileType::Jpeg;
    for (int i = 0; i < int(std::size(kTypes)); ++i)
        if (kTypes[i].type == type)
            return filters[i];
    return filters[1];
}

QString storedSaveFilter(const QString& filter)
{
    const TypeEntry* e = entryOf(filterType(filter));
    return e ? QStringLiteral("*.") + QLatin1String(e->suffixes[0]) : QStringLiteral("*.*");
}

SaveTarget resolveSaveTarget(const QString& answer, const QString& filter)
{
    SaveTarget target;
    target.path = answer;
    target.type = imageFileType(answer);
    if (target.type != ImageFileType::Unknown)
        return target;
    const ImageFileType chosen = filterType(filter);
    if (chosen == ImageFileType::Unknown && !fileNameSuffix(answer).isEmpty()) {
        target.ask = true;
        return target;
    }
    target.type = chosen == ImageFileType::Unknown ? ImageFileType::Jpeg : chosen;
    if (target.path.endsWith(QLatin1Char('.')))
        target.path.chop(1);
    target.path += QLatin1Char('.') + QLatin1String(entryOf(target.type)->suffixes[0]);
    return target;
}
