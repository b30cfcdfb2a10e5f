// The CSV form of the measurement table and its safe write.
#include "app/measure/measurecsv.h"

#include <QSaveFile>

#include "app/common/translation.h"
#include "app/common/utils.h"

// Pass text as false for generated values, which then get no apostrophe. The name =A1,"x" first
// becomes '=A1,"x" and leaves as "'=A1,""x""".
QString csvField(const QString& value, bool text)
{
    QString v = value;
    bool quote = false;
    if (text && !v.isEmpty() && QStringLiteral("=+-@\t\r").contains(v[0])) {
        v.prepend(QLatin1Char('\''));
        quote = true;
    }
    if (v.contains(QLatin1Char(',')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n')) ||
        v.contains(QLatin1Char('\r')))
        quote = true;
    if (!quote)
        return v;
    // Inner quotes are doubled before the outer pair is added, otherwise the enclosing quotes
    // would be doubled too.
    v.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

namespace {

// A point at exactly (0, 0) counts as absent and gives an empty field. The point 1.5, 2 becomes
// (1.50,2.00), which csvField() then quotes because of its comma.
QString pointField(const QPointF& p)
{
    if (p.x() == 0.0 && p.y() == 0.0)
        return QString();
    return csvField(QStringLiteral("(%1,%2)").arg(p.x(), 0, 'f', 2).arg(p.y(), 0, 'f', 2), false);
}

}  // namespace

QString measurementCsvRow(const ShapeInfo& info)
{
    QStringList fields{csvField(shapeCaption(info.type), true), csvField(info.name, true), csvField(info.text, true),
                       pointField(info.center), pointField(info.startPoint), pointField(info.endPoint)};
    // The order must follow the header: six fields come before these seven numbers, which makes
    // the 13 columns that measurementCsv() expects.
    for (double v : {info.diameter, info.perimeter, info.area, info.length, info.angle, info.distance, info.width})
        fields << numberText(v);
    return fields.join(QLatin1Char(','));
}

QString lengthUnitSymbol(int unit)
{
    // Unit 2 is handled apart because its symbol is looked up as a translation and the fallback is
    // not plain ASCII. The empty entry in the table below only keeps the later units at their
    // index.
    if (unit == 2) {
        const QString um = lookupText("ids_abbrum");
        return um.isEmpty() ? QStringLiteral("\u00b5m") : um;
    }
    static const char* const symbols[] = {"px", "nm", "", "mm", "cm", "m", "in"};
    // A unit outside 0 to 6 is shown as px.
    return unit >= 0 && unit < 7 ? QString::fromLatin1(symbols[unit]) : QStringLiteral("px");
}

QString csvFileFilter() { return QStringLiteral("CSV (*.csv)"); }

QString measurementCsv(const QList<ShapeInfo>& rows, const QString& unit)
{
    QStringList header = csvHeaderCaptions(true);
    // The data rows have no such column, so the header must lose it to stay aligned with them.
    // Units are added only if exactly 13 captions remain.
    if (header.size() > 2)
        header.removeAt(2);  // the label choice is not exported
    // Columns 3 to 12: centre, start, end, diameter, perimeter, area, length, angle, distance, width.
    if (!unit.isEmpty() && header.size() == 13)
        for (int i = 3; i < 13; ++i) {
            // With mm as the unit, column 8 ends in (mm²), column 10 in (°) and the others in
            // (mm).
            const QString u = i == 8 ? unit + QChar(0x00b2) : i == 10 ? QString(QChar(0x00b0)) : unit;
            header[i] += QStringLiteral(" (") + u + QLatin1Char(')');
        }
    // Quoting comes last, so that a unit containing a comma or a quote is covered as well.
    for (QString& h : header)
        h = csvField(h, true);
    QString out = header.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    for (const ShapeInfo& info : rows)
        if (info.visible)
            out += measurementCsvRow(info) + QStringLiteral("\r\n");
    return out;
}

bool writeCsvFile(const QString& path, const QString& text, QString* error)
{
    QSaveFile file(path);
    // Opened without text mode, since the line ends are already CR LF and must not be translated
    // again.
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    // commit() runs only after a complete write, and it is the step that replaces the target file.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}
