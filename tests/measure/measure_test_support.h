// Shared set-up of the measurement tests: one application object (fonts need it), a known
// translation table, and a measurement context the tests can steer.
#pragma once

#include <QApplication>
#include <gtest/gtest.h>
#include <optional>

#include "app/measure/kvshape.h"
#include "app/common/translation.h"

struct MeasureEnv {
    std::optional<double> zoom;  // none: no current view
    double resolution = 0;
    int unit = 0;
};

inline MeasureEnv& measureEnv()
{
    static MeasureEnv env;
    return env;
}

class MeasureTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "measuretest";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        initTranslationMap(&map);
        const char* keys[][2] = {{"ids_sheet5", "Length"}, {"ids_sheet4", "Area"}, {"ids_perimeter", "Perimeter"},
                                 {"ids_sheet3", "Diameter"}, {"ids_angle", "Angle"}, {"ids_sheet9", "Distance"},
                                 {"ids_width", "Width"}, {"ids_abbrum", "um"}};
        for (auto& k : keys)
            map.insert(QString::fromLatin1(k[0]), QString::fromLatin1(k[1]));
        auto& ctx = measureContext();
        ctx.viewZoom = [] { return measureEnv().zoom; };
        ctx.resolution = [] { return measureEnv().resolution; };
        ctx.unit = [] { return measureEnv().unit; };
        ctx.defaultStyle = [](int, QColor& c, int& w, int& s) {
            c = QColor(0, 255, 0);
            w = 2;
            s = 0;
            return true;
        };
    }
    void TearDown() override
    {
        measureContext() = KvMeasureContext();
        delete app;
        app = nullptr;
    }

private:
    QApplication* app = nullptr;
    TranslationMap map;
};

// The picture the tests' shapes and managers lie on.
inline const QSizeF kTestPicture(1000, 800);

// Resets the per-test state: no view, uncalibrated.
class MeasureTest : public ::testing::Test {
protected:
    void SetUp() override { measureEnv() = MeasureEnv(); }
};

// The environment is installed once per program, however many of the program's sources ask for it.
inline ::testing::Environment* measureTestEnvironment()
{
    static ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new MeasureTestEnvironment);
    return env;
}

#define MEASURE_TEST_MAIN_ENV \
    [[maybe_unused]] static ::testing::Environment* const measureEnvironment = measureTestEnvironment()

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
