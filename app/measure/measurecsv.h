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
// The header and every row whose shape is visible, each line ending in CR LF. With a unit symbol
// the header names the unit of each number: points and lengths in the unit, areas in its
// square, angles in degrees.
QString measurementCsv(const QList<ShapeInfo>& rows, const QString& unit = QString());
// The symbol of a length unit of the measurement bar (0 px, 1 nm, 2 µm, 3 mm, 4 cm, 5 m, 6 in).
QString lengthUnitSymbol(int unit);
// The file-type entry of the export dialog.
QString csvFileFilter();
// Writes the text to path through a temporary file that replaces path only once everything was
// written; on failure path is untouched and error says why.
bool writeCsvFile(const QString& path, const QString& text, QString* error);
