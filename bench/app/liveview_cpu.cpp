// The whole application's processor time with one library camera streaming into the live view:
// a main window with its live view (shown, offscreen by default), the camera opened through the
// real camera library, N seconds of streaming. Prints the process's processor time per second of
// streaming, the GUI thread's, each other thread's by name, and the frames the library counted
// against the frames handed to the view.
//
//     QUENDELVIS_VIRTUAL=BoreaF taskset -c 2-5 build/bench/liveview_cpu [seconds]
//
// The emulated camera runs in the process (its threads make the frames); they are listed apart so
// that the application's own share can be read off.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#include "app/camera/kvlibrarycamera.h"
#include "app/common/appglobals.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "app/shell/mainwindow.h"
#include "app/views/kvview.h"

namespace {

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    long paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double processSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Processor seconds of each thread of the process, by thread id: (name, seconds).
std::map<int, std::pair<std::string, double>> threadTimes()
{
    std::map<int, std::pair<std::string, double>> out;
    const long tick = sysconf(_SC_CLK_TCK);
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        const std::string name = line.substr(line.find('(') + 1, close - line.find('(') - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double user = 0, sys = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                user = std::stod(field);
            if (i == 15)
                sys = std::stod(field);
        }
        out[std::atoi(e->d_name)] = {name, (user + sys) / double(tick)};
    }
    closedir(d);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setOrganizationName(QStringLiteral("Quendel"));
    QCoreApplication::setApplicationName(QStringLiteral("OcutrixBench"));
    QApplication app(argc, argv);
    g_zoomCount = 13;
    g_screenDpi = 96;
    static SdkFunctionTable table;
    QString reason;
    const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    if (!loadSdkLibrariesFrom(&table, bin, &reason)) {
        std::fprintf(stderr, "libraries: %s\n", qPrintable(reason));
        return 1;
    }
    g_sdk = &table;
    TranslationMap map;
    initTranslationMap(&map);
    qvapi::DeviceV2 records[128] = {};
    if (table.Quendelvis_EnumV2(records) < 1) {
        std::fprintf(stderr, "no camera: set QUENDELVIS_VIRTUAL (e.g. BoreaF)\n");
        return 1;
    }

    MainWindow w;
    w.resize(1600, 1000);
    w.show();
    KvView* live = w.newVideoView();
    KvLibraryCamera cam(records[0]);
    cam.setCaptureContext(w.captureContext());
    if (cam.open() != 0) {
        std::fprintf(stderr, "the camera does not open\n");
        return 1;
    }
    const QSize size = cam.frameSize();
    w.addView(live, QStringLiteral("live"), size.width(), size.height(), 0.0, true);
    w.attachCamera(&cam, true);
    live->fitToWindow();
    long handed = 0;
    QObject::connect(&cam, &KvCamera::frameReady, &cam, [&handed] { ++handed; });
    // The live canvas: the view's largest child widget.
    PaintCounter painted;
    QWidget* canvas = nullptr;
    for (QWidget* child : live->findChildren<QWidget*>())
        if (!canvas || child->width() * child->height() > canvas->width() * canvas->height())
            canvas = child;
    if (canvas)
        canvas->installEventFilter(&painted);

    // Settle: the first frames and the window's first paints are not counted.
    if (!QTest::qWaitFor([&] { return cam.frames() >= 3; }, 30000)) {
        std::fprintf(stderr, "no frames\n");
        return 1;
    }
    QTest::qWait(1000);

    const auto threads0 = threadTimes();
    const double gui0 = threadSeconds(), proc0 = processSeconds();
    const uint32_t counted0 = cam.frames();
    const long handed0 = handed, paints0 = painted.paints;
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(int(seconds * 1000));
    const double wall = clock.elapsed() / 1000.0;
    const double gui = threadSeconds() - gui0, proc = processSeconds() - proc0;
    const uint32_t counted = cam.frames() - counted0;
    const long shown = handed - handed0, paints = painted.paints - paints0;
    const auto threads1 = threadTimes();
    const QString rateText = cam.frameRateText();
    cam.close();

    std::printf("frame %dx%d, %.1f s streamed, load average ", size.width(), size.height(), wall);
    std::ifstream load("/proc/loadavg");
    std::string la;
    std::getline(load, la);
    std::printf("%s\n", la.c_str());
    std::printf("frames counted by the library %u (%.1f/s), handed to the view %ld (%.1f/s)\n", counted,
                counted / wall, shown, shown / wall);
    std::printf("live canvas painted %ld times (%.1f/s)\n", paints, paints / wall);
    std::printf("status bar at the end: %s\n", qPrintable(rateText));
    std::printf("process CPU %.3f s/s, GUI thread %.3f s/s (%.1f ms a frame handed over)\n", proc / wall, gui / wall,
                shown ? 1000.0 * gui / double(shown) : 0.0);
    // Threads by id (the library names none of its own): the GUI thread is the process's first.
    std::vector<std::pair<double, int>> busiest;
    for (const auto& [tid, t] : threads1) {
        const auto before = threads0.find(tid);
        busiest.emplace_back(t.second - (before != threads0.end() ? before->second.second : 0.0), tid);
    }
    std::sort(busiest.rbegin(), busiest.rend());
    for (const auto& [s, tid] : busiest)
        if (s > 0.0)
            std::printf("  thread %d%s %.3f s/s\n", tid, tid == int(getpid()) ? " (GUI)" : "", s / wall);
    return 0;
}
