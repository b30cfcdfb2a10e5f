// Ocutrix started as a user would: from a folder holding the program and the two libraries.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// Starts the real program as a separate process and judges it by exit code, error output and the
// files it leaves. Each test gets its own folder, puts the libraries it wants next to a copy of
// the program, and then calls run, which sets up the environment and waits for the end. Failed
// starts must name their cause and write no settings, while good ones must end with 0.
struct RunResult {
    int exitCode = 0;
    QString stdErr;
};

// SetUp makes a bin folder under root with the program alone in it, so a test that adds no library
// with put is testing its absence. Logs, settings and screenshots go under root as well.
class AppStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name makes the folder unique within a run. QFile::copy does not overwrite, so
        // a folder left over from an earlier run would make SetUp fail.
        root = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + QStringLiteral("/start-") +
               QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(QDir().mkpath(root + "/bin"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(OCUTRIX_EXE), root + "/bin/Ocutrix"));
    }
    void put(const char* from, const char* name)
    {
        // A failed ASSERT leaves this helper but not the calling test, which goes on to start the
        // program.
        ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(from), root + "/bin/" + name));
    }
    RunResult run(const QStringList& extraEnv = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OCUTRIX_CLOSE"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKE_NET_LOG"), root + "/net.log");
        // Each case has a settings folder of its own, so no case sees another's settings file.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + "/config");
        // Splits at the first '=' and keeps later ones in the value, so "A=b=c" sets A to "b=c".
        // These entries go in last and can override the ones above.
        for (const QString& kv : extraEnv)
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(env);
        p.start(root + "/bin/Ocutrix", QStringList());
        // The test sends no input, so the program has to end by itself within 30 seconds.
        EXPECT_TRUE(p.waitForFinished(30000));
        RunResult r;
        // A crash becomes -1000, which no normal exit can give, so it is not mistaken for 0 or for
        // kFailed.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1000;
        r.stdErr = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    QString configFile() const
    {
        return root + "/config/Quendel/Ocutrix.conf";
    }
    QString root;
};

// The exit code -1 reaches the shell as 255.
constexpr int kFailed = 255;

TEST_F(AppStart, FailsWithoutNetworkLibraryEvenWithCameraLibrary)
{
    put(FAKE_VIS_LIB, "libquendelvis.so");
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, kFailed);
    EXPECT_TRUE(r.stdErr.contains("quendelnet")) << r.stdErr.toStdString();
    EXPECT_FALSE(QFile::exists(configFile()));
    EXPECT_FALSE(QFile::exists(root + "/net.log"));
}

TEST_F(AppStart, FailsWithoutCameraLibrary)
{
    put(FAKE_NET_LIB, "libquendelnet.so");
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, kFailed);
    EXPECT_TRUE(r.stdErr.contains("quendelvis")) << r.stdErr.toStdString();
    EXPECT_FALSE(QFile::exists(configFile()));
}

TEST_F(AppStart, FailsWhenCameraLibraryHasNoPrefixQuery)
{
    put(FAKE_VIS_NOPREFIX_LIB, "libquendelvis.so");
    put(FAKE_NET_LIB, "libquendelnet.so");
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, kFailed);
    EXPECT_TRUE(r.stdErr.contains("DllPrefix")) << r.stdErr.toStdString();
    EXPECT_FALSE(QFile::exists(configFile()));
}

TEST_F(AppStart, StartsShowsWindowAndWritesSettingsOnClose)
{
    put(FAKE_VIS_LIB, "libquendelvis.so");
    put(FAKE_NET_LIB, "libquendelnet.so");
    const QString shot = root + "/window.png";
    // The program writes a picture of its window to this path, which is how the test can tell that
    // a window was shown.
    const RunResult r = run({QStringLiteral("OCUTRIX_GRAB=") + shot});
    EXPECT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
    QImage img(shot);
    EXPECT_FALSE(img.isNull());
    EXPECT_GE(img.width(), 600);
    // The network library was initialised with its flag and shut down on close.
    QFile log(root + "/net.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The whole log is compared, so an extra call, a missing one or another order fails the test.
    EXPECT_EQ(QString::fromLatin1(log.readAll()), QStringLiteral("init\npriflag 0 1\nfini\n"));
    ASSERT_TRUE(QFile::exists(configFile()));
    // Opened by path, so the names set in the test process play no part.
    QSettings s(configFile(), QSettings::IniFormat);
    EXPECT_EQ(s.value("DefaultImgFmt").toString(), QStringLiteral("*.jpg"));
    EXPECT_EQ(s.value("SaveRules_Image").toInt(), 4);
    EXPECT_FALSE(s.value("SettingLang").toString().isEmpty());
}

TEST_F(AppStart, StartsWithTheBuiltCameraLibrary)
{
    const QString real = QString::fromLocal8Bit(qgetenv("QV_BIN_DIR")) + "/libquendelvis.so";
    if (!QFile::exists(real))
        GTEST_SKIP() << "libquendelvis.so is not built";
    ASSERT_TRUE(QFile::copy(real, root + "/bin/libquendelvis.so"));
    put(FAKE_NET_LIB, "libquendelnet.so");
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
}

} // namespace
