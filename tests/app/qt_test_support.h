// Helpers of the Qt tests: one application object, and scripted answers to message boxes.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/common/kvmessagebox.h"

inline QApplication* testApp()
{
    static int argc = 1;
    static char name[] = "apptest";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        QCoreApplication::setOrganizationName(QStringLiteral("Quendel"));
        QCoreApplication::setApplicationName(QStringLiteral("Ocutrix"));
        return new QApplication(argc, argv);
    }();
    return app;
}

// Answers the next message boxes in order: a button id clicks that button, 0 closes the box
// with the window's close (reject). Each box's offered buttons (in layout order) are recorded.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(std::vector<int> answers) : answers(std::move(answers))
    {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }
    std::vector<std::vector<int>> offered;
    std::vector<QString> texts;
    std::size_t answered = 0;

private:
    void poll()
    {
        auto* box = qobject_cast<KvMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == last || answered >= answers.size())
            return;
        last = box;
        std::vector<int> ids;
        KvMessageButton* target = nullptr;
        for (auto* b : box->findChildren<KvMessageButton*>()) {
            ids.push_back(b->id);
            if (b->id == answers[answered])
                target = b;
        }
        offered.push_back(ids);
        if (auto* label = box->findChild<QLabel*>())
            texts.push_back(label->text());
        const int answer = answers[answered++];
        if (answer == 0 || !target)
            box->reject();
        else
            target->click();
    }
    std::vector<int> answers;
    QTimer timer;
    QPointer<KvMessageBox> last;
};
