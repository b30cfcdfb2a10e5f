// Shared set-up of the tests that run the main window offscreen: the application object, the
// zoom table, an empty settings store and translation table, and a plain picture opened in a tab.
#pragma once

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "app/common/appglobals.h"
#include "app/common/kvmessagebox.h"
#include "app/shell/mainwindow.h"
#include "app/common/translation.h"
#include "tests/app/qt_test_support.h"

// The application object, the zoom table, 96 dots per inch and an empty settings store.
inline void setUpWindowState()
{
    testApp();
    g_zoomCount = 13;
    g_screenDpi = 96;
    QSettings(QStringLiteral("Quendel"), QStringLiteral("Ocutrix")).clear();
}

// The same and an empty translation table.
inline void setUpWindowTest(TranslationMap& map)
{
    setUpWindowState();
    initTranslationMap(&map);
}

// Opens a grey 400 x 300 picture saved under name in the test's folder; the new current view.
inline KvView* openGrayPicture(MainWindow& w, const QString& name)
{
    const QString path = qEnvironmentVariable("QV_TEST_TMP", QDir::tempPath()) + QLatin1Char('/') + name;
    QImage picture(400, 300, QImage::Format_RGB888);
    picture.fill(Qt::gray);
    EXPECT_TRUE(picture.save(path));
    w.onShowImage(QFileInfo(path));
    QApplication::processEvents();
    return w.currentView;
}

// Runs fn while a timer answers the modal windows that open meanwhile: each message box is
// counted and closed; any other dialog goes to answer (accepted when none is given). Returns
// the number of message boxes.
inline int answeringDialogs(const std::function<void()>& fn, const std::function<void(QDialog*)>& answer = {})
{
    int boxes = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<KvMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            box->reject();
        } else if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            answer ? answer(dlg) : dlg->accept();
        }
    });
    timer.start(10);
    fn();
    return boxes;
}
