// Free helpers shared by the shell, the camera controllers and panels, and the views.
#pragma once

#include <QColor>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "app/common/paramitem.h"

// Recordings in progress, kept in the per-user store while they run, so that a recording cut off
// by a crash is named at the next start: noted when a recording starts, forgotten when it ends.
void noteRecordingStarted(const QString& path);
void noteRecordingEnded(const QString& path);
// The recordings of processes that ended without finishing them (each named once).
QStringList takeInterruptedRecordings();

// Settings store: one access to key of group of the per-user store.
int64_t readSettingClamped(const char* group, const char* key, const ParamItem& item);
int64_t readSettingInRange(const char* group, const char* key, int64_t def, int64_t min, int64_t max);
void writeSetting(const char* group, const char* key, int64_t value);
// A settings file that cannot be written (a read-only folder): logs it and returns true the first
// time in the run only, so the user is warned once and the rest stays quiet.
bool reportSettingsNotWritable(const QString& file);

// Texts.
QString numberText(double v);
QString pointText(const QPointF& p);
QString textOrEmpty(const QString& s);
void splitMicroseconds(uint64_t t, int& hours, int& minutes, int& seconds, int& milliseconds,
                       int& microseconds);
QString unitAbbreviation(int unit);
double unitsPerPixel(double resolution, int unit);
QString foldFullWidth(const QString& s);
// A translated pattern with its C-style marks ("%s", "%d", "%.1f", ...) replaced in order by the
// given texts; "%%" stands for "%". Nothing is ever handed to printf, so a translation with marks
// of the wrong kind or number cannot misread memory: surplus marks stay as they are and surplus
// values are dropped.
QString fillMarks(const QString& pattern, const QStringList& values);
// A number typed by the user (full-width digits allowed); ok false when it is not a number.
double readTypedNumber(const QString& text, bool* ok);
bool imageSuffixFilter(const QString& path, QString& filter);

// Caption lists of the measurement table.
QStringList measureValueCaptions(bool translated);
QStringList measureColumnCaptions(bool translated);
QStringList csvHeaderCaptions(bool translated);
int measurePropertyIndex(const QString& caption);

// Shape types 0 to 26.
QString shapeTypePrefix(int type);
QString shapeCaption(int type);
QString shapeTypeCaption(int type);
QColor shapeDefaultColor(int type);

// 24-bit frames with rows padded to 4 bytes, modified in place.
void flipRgb24Vertically(uint8_t* data, int width, int height);
void mirrorRgb24Horizontally(uint8_t* data, int width, int height);
// dst gets the n 3-byte pixels of src with the first and third byte of each exchanged; the
// buffers do not overlap. Vectorised where the processor allows.
void copyPixelsSwapped(uint8_t* dst, const uint8_t* src, size_t n);
// Exchanges the first and third byte of every pixel (red-green-blue and blue-green-red); the
// padding bytes stay as they are.
void swapRgb24RedBlue(uint8_t* data, int width, int height);
// dst gets src upside down with the first and third byte of every pixel exchanged (an upright
// red-green-blue frame into a bottom-up blue-green-red one, or back); padding bytes of dst are
// zero. The buffers do not overlap.
void copyRgb24FlippedSwapped(const uint8_t* src, uint8_t* dst, int width, int height);

// Exposure scale of the direct-driver cameras: whole powers of two in seconds.
int toLog2Seconds(int& v);
int fromLog2Seconds(int& v);
