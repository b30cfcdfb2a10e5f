// The measurement table as CSV: a header of captions and one line per visible row, fields quoted
// as RFC 4180 says, lines ending in CR LF, UTF-8 without a byte-order mark.
#pragma once

#include <QList>
#include <QString>

#include "app/measure/kvshape.h"

// One field: quoted (inner quotes doubled) when it holds a comma, a quote or a line break. A
// text field that a spreadsheet would read as a formula (first character =, +, -, @, tab or
// carriage return) gets a leading apostrophe inside quotes, so it is shown as the text it is.
QString csvField(const QString& value, bool text);
// One data line, without its line break: type caption, name, text, centre, start and end point,
// then diameter, perimeter, area, length, angle, distance and width (empty when absent).
QString measurementCsvRow(const ShapeInfo& info);
// The header and every row whose shape is visible, each line ending in CR LF.
QString measurementCsv(const QList<ShapeInfo>& rows);
// Writes the text to path through a temporary file that replaces path only once everything was
// written; on failure path is untouched and error says why.
bool writeCsvFile(const QString& path, const QString& text, QString* error);
