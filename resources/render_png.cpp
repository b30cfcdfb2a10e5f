// Renders images/png-src/<name>.svg to images/<name>.png at the size listed in sizes.txt.
// Build: g++ -fPIC render_png.cpp $(pkg-config --cflags --libs Qt5Svg Qt5Gui) -o /tmp/render_png
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QFile list(QStringLiteral("images/png-src/sizes.txt"));
    if (!list.open(QIODevice::ReadOnly))
        return 1;
    QTextStream in(&list);
    while (!in.atEnd()) {
        const QStringList parts = in.readLine().split(' ', Qt::SkipEmptyParts);
        if (parts.size() != 2)
            continue;
        const int size = parts[1].toInt();
        QSvgRenderer svg(QStringLiteral("images/png-src/%1.svg").arg(parts[0]));
        QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p);
        p.end();
        if (!img.save(QStringLiteral("images/%1.png").arg(parts[0])))
            return 2;
    }
    return 0;
}
