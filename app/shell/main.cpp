// Ocutrix: program start. Binds the two camera libraries, loads the translations and runs the
// main window.
#include <QApplication>
#include <QDesktopWidget>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "app/common/appglobals.h"
#include "app/shell/mainwindow.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"

int main(int argc, char* argv[])
{
    g_languageCount = 19;
    g_zoomCount = 13;
    QCoreApplication::setOrganizationName(QString::fromUtf8(companyName()));
    QCoreApplication::setOrganizationDomain(QString::fromUtf8(companyDomain()));
    QCoreApplication::setApplicationName(QString::fromUtf8(appName()));
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    auto* app = new QApplication(argc, argv);
    static SdkFunctionTable table;
    QString reason;
    if (!loadSdkLibraries(&table, &reason)) {
        // No window and no message box; the reason goes to standard error.
        std::fprintf(stderr, "%s: cannot start: %s\n", appName(), reason.toLocal8Bit().constData());
        delete app;
        return -1;
    }

    auto* translations = new TranslationMap;
    initTranslationMap(translations);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        g_screenDpi = static_cast<int>(screen->logicalDotsPerInchX() + 0.5);
    g_toolIconSize = mulDivRound(22, g_screenDpi, 96);
    g_panelRowHeight = mulDivRound(48, g_screenDpi, 96);

    auto* window = new MainWindow(nullptr);
    const QRect desktop = QApplication::desktop()->geometry();
    const WindowOrigin origin = initialWindowOrigin(desktop.width(), desktop.height());
    window->move(origin.x, origin.y);
    window->setWindowState(Qt::WindowMaximized);
    app->installEventFilter(window);
    window->show();

    // Test mode: OCUTRIX_GRAB=<file.png> saves a picture of the window once it is shown, and
    // OCUTRIX_CLOSE=1 closes it right away (through the normal close handling).
    const QByteArray grabPath = qgetenv("OCUTRIX_GRAB");
    const bool closeAtOnce = qEnvironmentVariableIntValue("OCUTRIX_CLOSE") != 0;
    if (!grabPath.isEmpty() || closeAtOnce) {
        QTimer::singleShot(300, window, [window, grabPath, closeAtOnce] {
            if (!grabPath.isEmpty())
                window->grab().save(QString::fromLocal8Bit(grabPath));
            if (closeAtOnce)
                window->close();
        });
    }

    const int result = app->exec();
    app->removeEventFilter(window);
    delete window;
    g_translationMap = nullptr;
    delete translations;
    delete app;
    return result;
}
