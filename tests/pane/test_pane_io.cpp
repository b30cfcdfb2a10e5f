// The main window with the real camera libraries and an emulated FennaAV2 camera, which has IO
// lines and both triggers: the trigger panel lists the line sources and the software source, the
// trigger options show their IO page, what that page sets reaches the camera's IO registers (read
// back through the library's IO-control queries), and the software source takes one frame per
// click. At the default pane width every control of its panels can be reached, and the exposure
// time is shown on the pane's own background.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/camera/kvctrlpanel.h"
#include "app/camera/kvpanelframe.h"
#include "app/camera/kvlibrarycamera.h"
#include "app/camera/kvtriggerpanel.h"
#include "app/shell/kvtriggeroptiondlg.h"
#include "app/shell/mainwindow.h"
#include "app/common/translation.h"
#include "pane_libraries.h"
#include "tests/app/window_test_support.h"

TEST(IoLines, TriggerOptionsReachTheCamerasIoRegisters)
{
    TranslationMap map;
    setUpWindowTest(map);
    ASSERT_NE(paneLibraries(), nullptr);
    g_sdk = paneLibraries();
    {
        MainWindow window;
        KvCtrlPanel* pane = window.ctrlPanel();
        ASSERT_EQ(pane->cameraList->cameraList().size(), 1);
        pane->onCamClicked(pane->cameraList->cameraList()[0]);
        auto* cam = qobject_cast<KvLibraryCamera*>(pane->currentCamera());
        ASSERT_NE(cam, nullptr);
        ASSERT_EQ(pane->capturePanel, pane->triggerPanel);
        EXPECT_EQ(pane->triggerPanel->triggerSourceBox->count(), 6);
        EXPECT_EQ(pane->triggerPanel->triggerSourceBox->itemText(5), lookupText("ids_sw"));

        int pages = 0;
        answeringDialogs([&] { window.onOpenTriggerOptionDlg(); }, [&](QDialog* d) {
            auto* dlg = qobject_cast<KvTriggerOptionDlg*>(d);
            if (!dlg)
                return d->reject();
            pages = dlg->tabs->count();
            dlg->lineBox->setCurrentIndex(2);
            dlg->gpioModeBox->setCurrentIndex(1);
            dlg->outputModeBox->setCurrentIndex(2);
            dlg->strobeDurationBox->setValue(250);
            dlg->userValueBox->setValue(5);
            dlg->counterValueBox->setValue(7);
            dlg->onAccept();
        });
        EXPECT_EQ(pages, 2) << "the IO page of a model with IO lines";
        auto get = [&](unsigned line, unsigned type) {
            int v = -1;
            EXPECT_EQ(g_sdk->Quendelvis_IoControl(cam->libraryHandle(), line, type, 0, &v), S_OK) << type;
            return v;
        };
        EXPECT_EQ(get(0, 37), 250);  // strobe duration
        EXPECT_EQ(get(0, 21), 7);    // counter value
        EXPECT_EQ(get(0, 39), 5);    // user output value
        EXPECT_EQ(get(2, 31), 2);    // GPIO 0's output mode: strobe

        // The software source among the line sources takes one frame per click.
        KvTriggerPanel* panel = pane->triggerPanel;
        int shown = 0;
        QObject::connect(cam, &KvCamera::frameReady, cam, [&shown] { ++shown; });
        panel->triggerModeButton->click();
        panel->triggerSourceBox->setCurrentIndex(5);
        ASSERT_TRUE(panel->singleButton->isEnabled());
        for (int settled = -1; settled != shown;) {
            settled = shown;
            QTest::qWait(300);
        }
        for (int click = 1; click <= 2; ++click) {
            const int before = shown;
            panel->singleButton->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown == before + 1; }, 10000)) << click;
            QTest::qWait(300);
            EXPECT_EQ(shown, before + 1) << click;
        }
        pane->closeCamera();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_sdk = nullptr;
    g_translationMap = nullptr;
}

namespace {

// The controls of the pane that the user works: buttons, sliders, boxes and value labels.
bool isControl(const QWidget* w)
{
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QLineEdit*>(w) || (qobject_cast<const QLabel*>(w) && !static_cast<const QLabel*>(w)->text().isEmpty());
}

// Why the control cannot be reached (empty when it can): a part of it cut off by a widget it
// lies in, or the content of the pane wider or taller than the pane with no scroll bar for it.
QString unreachable(const QWidget* control, const QScrollArea* area)
{
    const QWidget* content = area->widget();
    QRect r = control->rect();
    for (const QWidget* w = control; w != content; w = w->parentWidget()) {
        if (!w->parentWidget())
            return QStringLiteral("not in the pane");
        r = QRect(w->mapToParent(r.topLeft()), r.size());
        const QRect inside = w->parentWidget()->rect();
        if (!inside.contains(r))
            return QStringLiteral("cut off by %1 (%2,%3 %4x%5 in %6x%7)")
                .arg(QString::fromLatin1(w->parentWidget()->metaObject()->className()))
                .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                .arg(inside.width()).arg(inside.height());
    }
    const QSize view = area->viewport()->size();
    if (r.right() >= view.width() && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
        return QStringLiteral("beyond the pane's width %1 with no scroll bar").arg(view.width());
    if (r.bottom() >= view.height() && area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
        return QStringLiteral("below the pane's height %1 with no scroll bar").arg(view.height());
    return QString();
}

}  // namespace

// At the default pane width every control of the camera's panels is shown whole, or the pane
// scrolls to it.
TEST(IoLines, EveryControlOfThePaneIsReachable)
{
    TranslationMap map;
    setUpWindowTest(map);
    ASSERT_NE(paneLibraries(), nullptr);
    g_sdk = paneLibraries();
    {
        MainWindow window;
        window.resize(1280, 800);
        window.show();
        KvCtrlPanel* pane = window.ctrlPanel();
        ASSERT_EQ(pane->cameraList->cameraList().size(), 1);
        pane->onCamClicked(pane->cameraList->cameraList()[0]);
        ASSERT_NE(pane->currentCamera(), nullptr);
        QTest::qWait(200);
        QApplication::processEvents();
        int checked = 0;
        for (KvPanel* panel : pane->panels()) {
            if (panel->isHidden())
                continue;
            for (QWidget* w : panel->findChildren<QWidget*>()) {
                if (!isControl(w) || !w->isVisibleTo(pane->scrollArea->widget()))
                    continue;
                ++checked;
                const QString why = unreachable(w, pane->scrollArea);
                const QString name = qobject_cast<QAbstractButton*>(w) ? static_cast<QAbstractButton*>(w)->text()
                                   : qobject_cast<QLabel*>(w)          ? static_cast<QLabel*>(w)->text()
                                                                       : QString::fromLatin1(w->metaObject()->className());
                EXPECT_TRUE(why.isEmpty()) << panel->title.toStdString() << ": " << name.toStdString() << ": "
                                           << why.toStdString();
            }
        }
        EXPECT_GT(checked, 20);

        // The exposure time reads as text on the pane's own background, not on a dark box.
        QPushButton* time = pane->triggerPanel->expTimeButton;
        ASSERT_TRUE(time->isVisible());
        const QImage shot = window.grab(QRect(time->mapTo(&window, QPoint(0, 0)), time->size())).toImage();
        int dark = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                dark += qGray(shot.pixel(x, y)) < 80;
        EXPECT_LT(dark, shot.width() * shot.height() / 4) << "dark pixels of " << shot.width() << "x" << shot.height();
        pane->closeCamera();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_sdk = nullptr;
    g_translationMap = nullptr;
}
