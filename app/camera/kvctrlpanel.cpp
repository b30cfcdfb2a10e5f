#include "app/camera/kvctrlpanel.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/shell/appglobals.h"
#include "app/shell/sdktable.h"
#include "app/shell/translation.h"

KvPanel::KvPanel(const QString& title, QWidget* parent) : QWidget(parent), title(title)
{
    setObjectName(QStringLiteral("KvPanel"));
}

KvCtrlPanel::KvCtrlPanel(QWidget* parent) : QWidget(parent)
{
    auto* listPanel = new KvPanel(lookupText("ids_cameralist"), this);
    auto* header = new QLabel(lookupText("ids_cameralist"), listPanel);
    header->setStyleSheet(QStringLiteral("font-weight:bold; padding:4px;"));
    header->setMinimumHeight(g_panelRowHeight / 2);
    cameraList = new QListWidget(listPanel);
    auto* pl = new QVBoxLayout(listPanel);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(header);
    pl->addWidget(cameraList);
    panelList << listPanel;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(listPanel);
    layout->addStretch(1);
    connect(this, &KvCtrlPanel::eventHotPlug, this, &KvCtrlPanel::refreshCameraList);
    refreshCameraList();
}

void KvCtrlPanel::refreshCameraList()
{
    ++refreshes;
    cameraList->clear();
    if (g_sdk && g_sdk->Quendelvis_EnumV2) {
        std::vector<qvapi::DeviceV2> devices(128);
        unsigned n = g_sdk->Quendelvis_EnumV2(devices.data());
        if (n > 128)
            n = 128;
        for (unsigned i = 0; i < n; ++i) {
            devices[i].displayName[63] = 0;
            cameraList->addItem(QString::fromUtf16(devices[i].displayName));
        }
    }
    if (g_sdk && g_sdk->Korvnet_Enum) {
        std::vector<KorvnetDevice> devices(KORVNET_MAX_DEVICES);
        int n = g_sdk->Korvnet_Enum(devices.data(), KORVNET_MAX_DEVICES);
        n = std::clamp(n, 0, KORVNET_MAX_DEVICES);
        for (int i = 0; i < n; ++i) {
            devices[i].name[sizeof(devices[i].name) - 1] = 0;
            cameraList->addItem(QString::fromUtf8(devices[i].name));
        }
    }
    if (cameraList->count() == 0)
        cameraList->addItem(lookupText("ids_nodevice"));
}

void KvCtrlPanel::expTimeRangeText(QString& minText, QString& maxText) const
{
    minText.clear();
    maxText.clear();
}

void KvCtrlPanel::onKorvnetEvent(unsigned event, unsigned)
{
    if (event == KORVNET_EVENT_ENUM)
        refreshCameraList();
}

void KvCtrlPanel::onQuickSaveImage() {}

void KvCtrlPanel::onViewClosed(int) {}

void KvCtrlPanel::onProcess(eAdvMode) {}
