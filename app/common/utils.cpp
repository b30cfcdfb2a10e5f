/*
 * Gathers helpers without a common object: integer settings, a persistent list of running
 * recordings, number and caption texts, and in-place or copying operations on 24-bit images.
 * Settings and the recording list go through short-lived QSettings objects, so the state between
 * calls lies in the store and not in memory. Captions come from lookupText and therefore follow
 * the translation map loaded at the time of the call. The image functions work on rows padded to a
 * multiple of four bytes and hand the pixel loops to a variant picked once for the CPU. Colour
 * swapping needs separate source and target buffers, so the in-place function goes through a stack
 * buffer.
 */
#include "app/common/utils.h"

#include <QSettings>
#include <csignal>
#include <cerrno>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "app/common/appglobals.h"
#include "app/common/translation.h"

namespace {

// The upper bound is tested first, which settles a crossed range: with min 5 and max 3, a value of
// 4 gives 3, while 2 gives 5.
int64_t clampHighFirst(int64_t v, int64_t min, int64_t max)
{
    if (v > max)
        return max;
    if (v < min)
        return min;
    return v;
}

// The default stands in for a missing key. A stored text that is no number converts to 0 instead,
// which the callers then clamp into their range.
int64_t readSetting(const char* group, const char* key, int64_t def)
{
    QSettings store(QString::fromUtf8(companyName()), QString::fromUtf8(appName()));
    store.beginGroup(QString::fromUtf8(group));
    const int64_t v = store.value(QString::fromUtf8(key), QVariant::fromValue<qlonglong>(def)).toLongLong();
    store.endGroup();
    return v;
}

// The caption keys and the color may be null, so the accessors check the type's range or the
// pointer before use.
struct ShapeRow {
    const char* prefix;
    const char* captionKey;
    const char* typeCaptionKey;
    const char* color;
};

// Indexed by shape type, so the order of the rows is fixed by the type numbers. Rows 25 and 26
// have a prefix and a caption but neither type caption nor color; row 24 has an empty prefix and
// no caption.
const ShapeRow kShapes[27] = {
    {"R", "ids_rect", "ids_rect", "blue"},
    {"E", "ids_ellipse", "ids_ellipse", "darkred"},
    {"Py", "ids_polygon", "ids_polygon", "darkgreen"},
    {"L", "ids_line", "ids_hline", "pink"},
    {"L", "ids_line", "ids_vline", "deeppink"},
    {"L", "ids_line", "ids_line", "red"},
    {"Ao", "ids_arrow", "ids_arrow", "brown"},
    {"Pt", "ids_point", "ids_point", "green"},
    {"A", "ids_angle", "ids_angle3p", "yellow"},
    {"A", "ids_angle", "ids_angle4p", "gold"},
    {"P", "ids_parallel", "ids_parallel", "orangered"},
    {"P", "ids_line4", "ids_line4", "lightblue"},
    {"V", "ids_vertical", "ids_vertical3p", "orangered"},
    {"V", "ids_vertical", "ids_vertical4p", "lightblue"},
    {"C", "ids_circle", "ids_circle", "green"},
    {"C", "ids_circle", "ids_circle2", "lime"},
    {"C", "ids_circle", "ids_circle3", "forestgreen"},
    {"Cv", "ids_curve", "ids_curve", "black"},
    {"An", "ids_annulus", "ids_annulus", "purple"},
    {"Tc", "ids_twocircles", "ids_twocircles", "darkblue"},
    {"Tc", "ids_twocircles", "ids_twocircle2p", "mediumblue"},
    {"Ar", "ids_arc", "ids_arc", "purple"},
    {"T", "ids_text", "ids_text", "red"},
    {"S", "ids_scalebar", "ids_scalebar", "red"},
    {"", nullptr, "ids_calibrate", "red"},
    {"L", "ids_line", nullptr, nullptr},
    {"L", "ids_line", nullptr, nullptr},
};

// Runs parallel to kValueEnglish: the same index must mean the same column in both, and
// measureValueCaptions relies on twelve entries in each.
const char* const kValueKeys[12] = {"ids_label", "ids_text", "ids_sheet2", "ids_sheet7",
                                    "ids_sheet8", "ids_sheet3", "ids_perimeter", "ids_sheet4",
                                    "ids_sheet5", "ids_angle", "ids_sheet9", "ids_width"};
const char* const kValueEnglish[12] = {"Label", "Text", "Center", "Start", "End", "Diameter",
                                       "Perimeter", "Area", "Length", "Angle", "Distance", "Width"};

// Both lists must have the same length and order, or the columns would shift with the translated
// flag.
QStringList keysOrEnglish(bool translated, std::initializer_list<const char*> keys,
                          std::initializer_list<const char*> english)
{
    QStringList out;
    if (translated)
        for (const char* k : keys)
            out << lookupText(k);
    else
        for (const char* e : english)
            out << QString::fromLatin1(e);
    return out;
}

} // namespace

// The item supplies both the default and the limits, so even a default outside its own range comes
// back clamped.
int64_t readSettingClamped(const char* group, const char* key, const ParamItem& item)
{
    return clampHighFirst(readSetting(group, key, item.value), item.min, item.max);
}

int64_t readSettingInRange(const char* group, const char* key, int64_t def, int64_t min, int64_t max)
{
    return clampHighFirst(readSetting(group, key, def), min, max);
}

void writeSetting(const char* group, const char* key, int64_t value)
{
    QSettings store(QString::fromUtf8(companyName()), QString::fromUtf8(appName()));
    store.beginGroup(QString::fromUtf8(group));
    store.setValue(QString::fromUtf8(key), QVariant::fromValue<qlonglong>(value));
    store.endGroup();
    // Writing at once makes the status below reflect this value; otherwise QSettings would delay
    // the write and a failure would show up later.
    store.sync();
    if (store.status() == QSettings::AccessError)
        reportSettingsNotWritable(store.fileName());
}

namespace {

// Entries "pid:path" of the recordings that were running.
const char kRecordingsGroup[] = "Recording";
const char kRecordingsKey[] = "InProgress";

// A missing key reads as an empty list.
QStringList recordingEntries(QSettings& store)
{
    return store.value(QStringLiteral("%1/%2").arg(QLatin1String(kRecordingsGroup), QLatin1String(kRecordingsKey)))
        .toStringList();
}

void storeRecordingEntries(QSettings& store, const QStringList& entries)
{
    const QString key = QStringLiteral("%1/%2").arg(QLatin1String(kRecordingsGroup), QLatin1String(kRecordingsKey));
    // An empty list removes the key rather than leaving an empty value in the store.
    if (entries.isEmpty())
        store.remove(key);
    else
        store.setValue(key, entries);
    store.sync();
}

QString recordingEntry(const QString& path)
{
    // The process id marks which running program owns the entry. The path is inserted last, so a
    // "%1" within it is not taken for a placeholder.
    return QStringLiteral("%1:%2").arg(qint64(::getpid())).arg(path);
}

}  // namespace

void noteRecordingStarted(const QString& path)
{
    QSettings store(QString::fromUtf8(companyName()), QString::fromUtf8(appName()));
    QStringList entries = recordingEntries(store);
    entries.append(recordingEntry(path));
    storeRecordingEntries(store, entries);
}

void noteRecordingEnded(const QString& path)
{
    QSettings store(QString::fromUtf8(companyName()), QString::fromUtf8(appName()));
    QStringList entries = recordingEntries(store);
    // An entry matches on the process id and the exact path text, so the path must be spelled as
    // it was at the start. The store is rewritten only when something was removed.
    if (entries.removeAll(recordingEntry(path)) > 0)
        storeRecordingEntries(store, entries);
}

// Returns the paths whose recording process is gone and drops them from the store, so a second
// call does not report them again. Call it before this process notes a recording of its own:
// entries with its own process id count as interrupted, because they can stem from an earlier
// process that had the same number.
QStringList takeInterruptedRecordings()
{
    QSettings store(QString::fromUtf8(companyName()), QString::fromUtf8(appName()));
    const QStringList entries = recordingEntries(store);
    QStringList running, interrupted;
    for (const QString& entry : entries) {
        // The first colon ends the process id, so "812:/a/b:c.mp4" yields the path "/a/b:c.mp4".
        // An entry without an id before a colon joins neither list and is dropped.
        const int colon = entry.indexOf(QLatin1Char(':'));
        bool ok = false;
        const qint64 pid = colon > 0 ? entry.left(colon).toLongLong(&ok) : 0;
        // A recording of a process that still runs (another window of the program) is its own.
        if (ok && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM) && pid != qint64(::getpid()))
            running.append(entry);
        else if (colon > 0)
            interrupted.append(entry.mid(colon + 1));
    }
    // Unequal sizes mean that at least one entry was dropped; otherwise the store stays untouched.
    if (running.size() != entries.size())
        storeRecordingEntries(store, running);
    return interrupted;
}

bool reportSettingsNotWritable(const QString& file)
{
    static std::atomic<bool> reported{false};
    // The exchange sets the flag and reads its old value in one step, so with several threads
    // exactly one call logs and returns true. The flag covers the whole process, so a different
    // file is not reported either.
    if (reported.exchange(true))
        return false;
    qWarning("settings: %s cannot be written; changes to the settings are not kept", qPrintable(file));
    return true;
}

// A negative value stands for "no value" and gives a null string; 3.14159 gives "3.14".
QString numberText(double v)
{
    if (v < 0)
        return QString();
    return QStringLiteral("%1").arg(v, 0, 'f', 2);
}

// The exact origin counts as "no point" and gives a null string. The quotes keep the comma inside
// one field of a comma-separated row.
QString pointText(const QPointF& p)
{
    if (p.x() == 0.0 && p.y() == 0.0)
        return QString();
    return QStringLiteral("\"(%1,%2)\"").arg(p.x(), 0, 'f', 2).arg(p.y(), 0, 'f', 2);
}

// Turns a null string into an empty one that is not null, for users that tell the two apart.
QString textOrEmpty(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

// Peels off the largest unit first and goes on with the remainder: 3723004005 gives 1 h, 2 min, 3
// s, 4 ms and 5 us. Hours are not wrapped at 24.
void splitMicroseconds(uint64_t t, int& hours, int& minutes, int& seconds, int& milliseconds,
                       int& microseconds)
{
    hours = static_cast<int>(t / 3600000000ull);
    const uint64_t rest = t % 3600000000ull;
    minutes = static_cast<int>(rest / 60000000ull);
    const uint64_t inMinute = rest % 60000000ull;
    seconds = static_cast<int>(inMinute / 1000000ull);
    const uint64_t r = inMinute % 1000000ull;
    milliseconds = static_cast<int>(r / 1000);
    microseconds = static_cast<int>(r % 1000);
}

QString unitAbbreviation(int unit)
{
    switch (unit) {
    case 1: return QStringLiteral("nm");
    // The one abbreviation taken from the translation map, so it is empty while that key is
    // missing.
    case 2: return lookupText("ids_abbrum");
    case 3: return QStringLiteral("mm");
    case 4: return QStringLiteral("cm");
    case 5: return QStringLiteral("m");
    case 6: return QStringLiteral("inch");
    default: return QStringLiteral("px");
    }
}

// The unit numbers are those of unitAbbreviation, and resolution counts pixels per metre. At
// 1000000 pixels per metre, unit 2 gives 1.0 and unit 3 gives 0.001. A resolution of 0 gives
// infinity for the units 1 to 6.
double unitsPerPixel(double resolution, int unit)
{
    switch (unit) {
    case 1: return 1.0 / (resolution / 1e9);
    case 2: return 1.0 / (resolution / 1e6);
    case 3: return 1.0 / (resolution / 1000.0);
    case 4: return 1.0 / (resolution / 100.0);
    case 5: return 1.0 / resolution;
    case 6: return 1.0 / (resolution * 0.0254);
    default: return 1.0;
    }
}

// Puts ready-made texts in place of printf marks, in order: "%d of %5.2f%%" with "3" and "7.5"
// gives "3 of 7.5%". Width and precision are skipped, so the values must be formatted beforehand.
// Inserted texts are not searched for marks.
QString fillMarks(const QString& pattern, const QStringList& values)
{
    QString out;
    out.reserve(pattern.size());
    int next = 0;
    for (int i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != QLatin1Char('%') || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        if (pattern[i + 1] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        // Flags, width, precision and length letters, then the conversion.
        int j = i + 1;
        // A space is a flag here as in printf, so "50% done" contains the mark "% d"; a literal
        // percent sign has to be written as "%%".
        while (j < pattern.size() && QStringLiteral("-+ #0123456789.lhzjt").contains(pattern[j]))
            ++j;
        if (j < pattern.size() && QStringLiteral("sdiufFgGeExXc").contains(pattern[j]) && next < values.size()) {
            out += values[next++];
            i = j;
        } else {
            // With no valid conversion letter, or no value left, just the percent sign is copied;
            // the letters after it follow as plain text in the next rounds.
            out += pattern[i];
        }
    }
    return out;
}

double readTypedNumber(const QString& text, bool* ok)
{
    bool good = false;
    const double v = foldFullWidth(text).trimmed().toDouble(&good);
    if (ok)
        *ok = good;
    return good ? v : 0.0;
}

QString foldFullWidth(const QString& s)
{
    const QByteArray in = s.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    const int n = in.size();
    for (int i = 0; i < n;) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        // The full-width forms and the ideographic space take three bytes in UTF-8, with a lead
        // byte of 0xE0 to 0xEF. Bytes of shorter or longer sequences pass through one by one.
        if ((b0 & 0xF0) == 0xE0 && i + 2 < n) {
            const auto b1 = static_cast<unsigned char>(in[i + 1]);
            const auto b2 = static_cast<unsigned char>(in[i + 2]);
            const unsigned cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
            if (cp == 0x3000) {
                out.append(' ');
            } else if (cp >= 0xFF01 && cp <= 0xFF5E) {
                // The full-width forms keep the order of ASCII at a distance of 0xFEE0: the
                // full-width digit one, 0xFF11, becomes 0x31, "1".
                out.append(static_cast<char>(cp - 0xFEE0));
            } else {
                out.append(in.constData() + i, 3);
            }
            i += 3;
        } else {
            out.append(in[i]);
            ++i;
        }
    }
    return QString::fromUtf8(out);
}

bool imageSuffixFilter(const QString& path, QString& filter)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // Without a dot, or with the dot as first character, there is no suffix: the result is false
    // and filter keeps its old value.
    if (dot <= 0)
        return false;
    const QString suffix = path.mid(dot + 1);
    static const char* const known[] = {"jpg", "jpeg", "png", "tiff", "tif"};
    // The comparison respects case, so "a.JPG" returns false and sets the filter to "*.JPG". On a
    // match the filter is left alone.
    for (const char* k : known)
        if (suffix == QLatin1String(k))
            return true;
    filter = QStringLiteral("*.") + suffix;
    return false;
}

QStringList measureValueCaptions(bool translated)
{
    QStringList out;
    for (int i = 0; i < 12; ++i)
        out << (translated ? lookupText(kValueKeys[i]) : QString::fromLatin1(kValueEnglish[i]));
    return out;
}

QStringList measureColumnCaptions(bool translated)
{
    // The order is that of the table columns: four leading ones, the twelve values, then three for
    // the line, 19 in all.
    QStringList out = keysOrEnglish(translated, {"ids_layer0", "ids_lock", "ids_type", "ids_name"},
                                    {"Visible", "Lock", "Type", "Name"});
    out << measureValueCaptions(translated);
    out << keysOrEnglish(translated, {"ids_linewidth", "ids_linecolor", "ids_linestyle"},
                         {"LineWidth", "LineColor", "LineStyle"});
    return out;
}

QStringList csvHeaderCaptions(bool translated)
{
    // The CSV header leaves out the visibility, lock and line columns, which makes 14.
    QStringList out = keysOrEnglish(translated, {"ids_type", "ids_name"}, {"Type", "Name"});
    out << measureValueCaptions(translated);
    return out;
}

int measurePropertyIndex(const QString& caption)
{
    static const struct {
        const char* key;
        int kind;
    } order[] = {{"ids_layer0", 0}, {"ids_lock", 1},    {"ids_label", 2},  {"ids_linewidth", 3},
                 {"ids_linecolor", 4}, {"ids_linestyle", 5}, {"ids_text", 7}, {"ids_type", 6},
                 {"ids_name", 6},   {"ids_sheet2", 9},  {"ids_sheet7", 9}, {"ids_sheet8", 9}};
    // Captions are compared in the current language, so one fetched before a change of language
    // may no longer match. The first match wins if two keys have the same text; a caption that
    // matches none gives 8.
    for (const auto& e : order)
        if (caption == lookupText(e.key))
            return e.kind;
    return 8;
}

QString shapeTypePrefix(int type)
{
    if (type < 0 || type > 26)
        return QString();
    return QString::fromLatin1(kShapes[type].prefix);
}

QString shapeCaption(int type)
{
    // The type indexes the table, so the range has to be checked before the pointer is read.
    if (type < 0 || type > 26 || !kShapes[type].captionKey)
        return QString();
    return lookupText(kShapes[type].captionKey);
}

QString shapeTypeCaption(int type)
{
    if (type < 0 || type > 24 || !kShapes[type].typeCaptionKey)
        return QString();
    return lookupText(kShapes[type].typeCaptionKey);
}

QColor shapeDefaultColor(int type)
{
    // The limit is 24 and not 26 because the last two rows have no color; the caller gets an
    // invalid QColor for them.
    if (type < 0 || type > 24)
        return QColor();
    return QColor(QString::fromLatin1(kShapes[type].color));
}

void flipRgb24Vertically(uint8_t* data, int width, int height)
{
    if (!data || width <= 0 || height <= 1)
        return;
    // Rows are rounded up to whole 32-bit words: 5 pixels take 15 bytes and get a pitch of 16.
    const size_t pitch = static_cast<size_t>((width * 24 + 31) / 32) * 4;
    uint8_t* top = data;
    uint8_t* bottom = data + pitch * static_cast<size_t>(height - 1);
    // Swap in fixed chunks through a stack buffer: no allocation per frame.
    uint8_t scratch[4096];
    // Half the height is enough, since each step exchanges two rows; with an odd height the middle
    // row stays where it is.
    for (int i = 0; i < height / 2; ++i) {
        for (size_t off = 0; off < pitch; off += sizeof(scratch)) {
            const size_t n = std::min(sizeof(scratch), pitch - off);
            std::memcpy(scratch, top + off, n);
            std::memcpy(top + off, bottom + off, n);
            std::memcpy(bottom + off, scratch, n);
        }
        top += pitch;
        bottom -= pitch;
    }
}

namespace {

// GCC vectorises the 3-byte loops below at O3 only; clang does at its default level.
#if defined(__clang__)
#define KV_UTILS_VECTORISE
#else
#define KV_UTILS_VECTORISE __attribute__((optimize("O3")))
#endif

// Forced inline so that the loop is compiled anew inside each caller, with that caller's
// instruction set. The buffers must not overlap: in place, the first store would destroy the byte
// that the third one needs.
__attribute__((always_inline)) inline void swappedPixelsLoop(uint8_t* __restrict dst, const uint8_t* __restrict src,
                                                             size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        dst[3 * i] = src[3 * i + 2];
        dst[3 * i + 1] = src[3 * i + 1];
        dst[3 * i + 2] = src[3 * i];
    }
}

KV_UTILS_VECTORISE void swappedPixelsBase(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n)
{
    swappedPixelsLoop(dst, src, n);
}

// May run only on a CPU with AVX2; swappedPixels checks that before handing it out.
KV_UTILS_VECTORISE __attribute__((target("avx2"))) void swappedPixelsAvx2(uint8_t* __restrict dst,
                                                                             const uint8_t* __restrict src, size_t n)
{
    swappedPixelsLoop(dst, src, n);
}

using SwappedPixelsFn = void (*)(uint8_t*, const uint8_t*, size_t);

SwappedPixelsFn swappedPixels()
{
    // The CPU is asked once, at the first call; later calls return the stored pointer.
    static const SwappedPixelsFn fn = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? &swappedPixelsAvx2 : &swappedPixelsBase;
    }();
    return fn;
}

}  // namespace

// Takes n tightly packed pixels, 3 * n bytes, and knows nothing of row padding. The buffers must
// not overlap.
void copyPixelsSwapped(uint8_t* dst, const uint8_t* src, size_t n)
{
    static const SwappedPixelsFn swapped = swappedPixels();
    swapped(dst, src, n);
}

void swapRgb24RedBlue(uint8_t* data, int width, int height)
{
    if (!data || width <= 0 || height <= 0)
        return;
    // The product is formed in 64 bits, because 24 times a width above about 89 million exceeds an
    // int.
    const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) * 24 + 31) / 32) * 4;
    // Through a stack buffer in chunks (the vector form does not work in place).
    constexpr size_t kChunk = 1024;
    uint8_t scratch[kChunk * 3];
    const SwappedPixelsFn swapped = swappedPixels();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = data + pitch * static_cast<size_t>(y);
        for (size_t off = 0; off < static_cast<size_t>(width); off += kChunk) {
            // The last chunk is shorter: a width of 2500 is handled as 1024, 1024 and 452 pixels.
            // The padding at the end of the row is not touched.
            const size_t n = std::min(kChunk, static_cast<size_t>(width) - off);
            std::memcpy(scratch, row + 3 * off, 3 * n);
            swapped(row + 3 * off, scratch, n);
        }
    }
}

// Flips and swaps in one pass. Both images have the same pitch, and they must not overlap, because
// source row y lands in row height - 1 - y of the target.
void copyRgb24FlippedSwapped(const uint8_t* src, uint8_t* dst, int width, int height)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) * 24 + 31) / 32) * 4;
    const size_t packed = 3 * static_cast<size_t>(width);
    const SwappedPixelsFn swapped = swappedPixels();
    for (int y = 0; y < height; ++y) {
        uint8_t* d = dst + pitch * static_cast<size_t>(height - 1 - y);
        swapped(d, src + pitch * static_cast<size_t>(y), static_cast<size_t>(width));
        // Clears the padding, which the pixel copy does not reach, so that the target holds no
        // leftover bytes.
        if (pitch > packed)
            std::memset(d + packed, 0, pitch - packed);
    }
}

namespace {

// dst gets the n 3-byte pixels of src in reverse order; the buffers do not overlap.
inline void reversePixels(uint8_t* __restrict dst, const uint8_t* __restrict src, int n)
{
    // Starts at the last source pixel and walks back, so n must be at least 1.
    const uint8_t* s = src + static_cast<size_t>(n - 1) * 3;
    for (int k = 0; k < n; ++k, dst += 3, s -= 3) {
        dst[0] = s[0];
        dst[1] = s[1];
        dst[2] = s[2];
    }
}

// Swaps pixel j with pixel width - 1 - j for j from j0 to the middle of the row.
void mirrorRowPlain(uint8_t* row, int width, int j0)
{
    // Pixels are swapped in blocks through two small stack buffers, so the inner loops copy
    // between buffers that cannot alias.
    constexpr int kBlock = 64;
    uint8_t left[kBlock * 3];
    uint8_t right[kBlock * 3];
    // With an odd width the middle pixel is its own mirror image and is left out.
    const int half = width / 2;
    for (int j = j0; j < half;) {
        const int n = std::min(kBlock, half - j);
        uint8_t* l = row + static_cast<size_t>(j) * 3;
        // The partner block ends where the mirror of pixel j lies: with width 10 and j 0, n is 5,
        // so pixels 0 to 4 trade places with 5 to 9.
        uint8_t* r = row + static_cast<size_t>(width - j - n) * 3;
        // Both blocks are saved before either is overwritten.
        std::memcpy(left, l, static_cast<size_t>(n) * 3);
        std::memcpy(right, r, static_cast<size_t>(n) * 3);
        reversePixels(l, right, n);
        reversePixels(r, left, n);
        j += n;
    }
}

void mirrorRowBase(uint8_t* row, int width)
{
    mirrorRowPlain(row, width, 0);
}

#if defined(__x86_64__) || defined(__i386__)
// The byte shuffles that reverse 16 pixels (48 bytes, three vectors): byte i of result vector o
// comes from lane i of input vector s where the mask holds i, nowhere where it holds 0x80.
struct ReverseMasks {
    // Aligned to 16 bytes because _mm_load_si128 requires it.
    alignas(16) int8_t m[3][3][16] = {};  // [result vector][input vector][byte]
    constexpr ReverseMasks()
    {
        for (int o = 0; o < 3; ++o)
            for (int s = 0; s < 3; ++s)
                for (int i = 0; i < 16; ++i) {
                    const int j = 16 * o + i;                 // byte of the result
                    // Byte 0 of the result comes from byte 45, the start of pixel 15. That is byte
                    // 13 of input vector 2, so m[0][2][0] is 13 and the masks for vectors 0 and 1
                    // hold 0x80 there.
                    const int from = 3 * (15 - j / 3) + j % 3;  // the same byte of the mirrored pixel
                    m[o][s][i] = int8_t(from / 16 == s ? from % 16 : 0x80);
                }
    }
};

// Blocks of 16 pixels from both ends of the row, each reversed in registers and stored at the
// other end; the middle of the row, fewer than 16 pixels, in plain code. The two blocks lie
// symmetrically about the middle, so where they overlap both stores put the same mirrored bytes.
__attribute__((target("ssse3"))) void mirrorRowSsse3(uint8_t* row, int width)
{
    static constexpr ReverseMasks masks;
    __m128i m[3][3];
    for (int o = 0; o < 3; ++o)
        for (int s = 0; s < 3; ++s)
            m[o][s] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[o][s]));
    // The shuffle writes zero where the mask holds 0x80, so each result byte is set by exactly one
    // of the three shuffles and OR joins them. The lambda is a function of its own and needs the
    // target attribute again.
    const auto reverse = [&m](__m128i a, __m128i b, __m128i c, uint8_t* to) __attribute__((target("ssse3"))) {
        for (int o = 0; o < 3; ++o) {
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[o][0]), _mm_shuffle_epi8(b, m[o][1])),
                                           _mm_shuffle_epi8(c, m[o][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * o), v);
        }
    };
    int j = 0;
    // Runs while at least 16 unprocessed pixels remain: width 40 takes one round and leaves 8
    // pixels to the plain code. With width 20 the blocks cover pixels 0 to 15 and 4 to 19, and the
    // plain code finds nothing left.
    for (; 2 * j + 16 <= width; j += 16) {
        uint8_t* l = row + static_cast<size_t>(j) * 3;
        uint8_t* r = row + static_cast<size_t>(width - j - 16) * 3;
        const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l));
        const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 16));
        const __m128i l2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 32));
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 16));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 32));
        // All six vectors are loaded before this first store, since overlapping blocks would
        // otherwise read bytes that are already mirrored.
        reverse(r0, r1, r2, l);
        reverse(l0, l1, l2, r);
    }
    mirrorRowPlain(row, width, j);
}
#endif

using MirrorRow = void (*)(uint8_t* row, int width);

// Falls back to the plain version on other processors and on x86 without SSSE3.
MirrorRow pickMirrorRow()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3"))
        return &mirrorRowSsse3;
#endif
    return &mirrorRowBase;
}

} // namespace

void mirrorRgb24Horizontally(uint8_t* data, int width, int height)
{
    if (!data || width <= 1 || height <= 0)
        return;
    const size_t pitch = static_cast<size_t>((width * 24 + 31) / 32) * 4;
    static const MirrorRow mirrorRow = pickMirrorRow();
    // The row function receives the width and not the pitch, so the padding stays at the end of
    // the row.
    for (int y = 0; y < height; ++y)
        mirrorRow(data + pitch * static_cast<size_t>(y), width);
}

int toLog2Seconds(int& v)
{
    // A time of zero or below has no logarithm: it counts as the shortest time, 1 us.
    if (v <= 0)
        v = 1;
    const float f = static_cast<float>(v);
    // Converts microseconds to a power of two in seconds and truncates toward zero: 1000000 gives
    // 0, 500000 gives -1, 300000 (about -1.74) also -1, and 1 gives -19. The argument is changed
    // in place and returned as well.
    v = static_cast<int>(std::log(static_cast<double>(f / 1000000.0f)) / std::log(2.0));
    return v;
}

int fromLog2Seconds(int& v)
{
    // Beyond 2^11 s the microseconds no longer fit 32 bits: keep the largest time that does.
    const double us = std::pow(2.0, v) * 1000000.0;
    // An exponent of 11 gives 2048000000, which still fits; 12 is capped. Fractions are cut off,
    // so -19 gives 1 and -20 gives 0.
    v = us >= 2147483647.0 ? 2147483647 : static_cast<int>(us);
    return v;
}
