// The main window's settings: read once when it is built, written once when it closes.
#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QtGlobal>
#include <algorithm>

#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvmeasureinfo.h"
#include "app/common/appglobals.h"
#include "app/shell/kvdialogs.h"
#include "app/common/kvmessagebox.h"
#include "app/shell/mainwindow.h"
#include "app/shell/saverules.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

namespace {

constexpr int kShapeDefaultCount = 25;
// The most entries read of any list in the settings file: a damaged or hostile "size" would
// otherwise make the start, the close and every rewrite of the file take as long as it says.
constexpr int kMaxListEntries = 2000;

} // namespace

void MainWindow::loadSettings()
{
    QSettings s(QString::fromUtf8(companyName()), QString::fromUtf8(appName()));
    defaultWorkDir = s.value(QStringLiteral("DefaultWorkDir"), QDir::homePath()).toString();
    defaultImageFilter = s.value(QStringLiteral("DefaultImgFmt"), QStringLiteral("*.jpg")).toString();
    triggerMode = s.value(QStringLiteral("Trigger_ShowMode"), 0).toInt();
    calibrationIndex = s.value(QStringLiteral("CalibrationIndex"), 1).toInt();
    saveWithLayer = s.value(QStringLiteral("MeasureWithLayer"), true).toBool();
    const int lo = scaleByDpi(320), hi = scaleByDpi(640);
    dockWidth = s.value(QStringLiteral("PanelWidth"), lo).toInt();
    if (dockWidth < lo)
        dockWidth = lo;
    else if (dockWidth > hi)
        dockWidth = hi;

    SaveRule& img = saveRules.image;
    img.path = s.value(QStringLiteral("SavePath_Image"),
                       QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).toString();
    img.subPath = s.value(QStringLiteral("SaveSubPath_Image"), 0).toInt();
    img.prefix = s.value(QStringLiteral("SavePrefix_Image"), QString()).toString();
    img.rule = s.value(QStringLiteral("SaveRules_Image"), 4).toInt();
    img.type = s.value(QStringLiteral("SaveType_Image"), 0).toInt();
    SaveRule& vid = saveRules.video;
    vid.path = s.value(QStringLiteral("SavePath_Video"),
                       QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).toString();
    vid.subPath = s.value(QStringLiteral("SaveSubPath_Video"), 0).toInt();
    vid.prefix = s.value(QStringLiteral("SavePrefix_Video"), QString()).toString();
    vid.rule = s.value(QStringLiteral("SaveRules_Video"), 4).toInt();
    vid.type = s.value(QStringLiteral("SaveType_Video"), 0).toInt();

    ioSettings.debouncerIso = s.value(QStringLiteral("DebouncerTime_ISO"), 0).toInt();
    ioSettings.debouncerG0 = s.value(QStringLiteral("DebouncerTime_G0"), 0).toInt();
    ioSettings.triggerDelay = s.value(QStringLiteral("TriggerDelay"), 0).toInt();
    ioSettings.strobeDelayTime = s.value(QStringLiteral("StrobeDelayTime"), 0).toInt();
    ioSettings.strobeDuration = s.value(QStringLiteral("StrobeDuration"), 0).toInt();
    // The counter counts 1 to 1023 (the camera refuses 0, which earlier versions stored).
    ioSettings.counterValue = std::clamp(s.value(QStringLiteral("CounterValue"), 1).toInt(), 1, 1023);
    ioSettings.userValue = s.value(QStringLiteral("UserValue"), 0).toInt();

    // The language: a stored code outside the language table reads as English; an empty one
    // comes from the system locale and is written back when the window closes.
    languageCode = s.value(QStringLiteral("SettingLang"), QString()).toString();
    if (languageCode.isEmpty())
        languageCode = languageCodeForLocale(QLocale::system());
    else if (!isKnownLanguage(languageCode))
        languageCode = QStringLiteral("en");

    measureColumns.clear();
    for (const QString& caption : measureColumnCaptions(false))
        measureColumns << s.value(QStringLiteral("MeasureState_") + caption, true).toBool();

    shapeDefaults.clear();
    s.beginReadArray(QStringLiteral("Default_Property"));
    for (int i = 0; i < kShapeDefaultCount; ++i) {
        s.setArrayIndex(i);
        ShapeDefault d;
        d.type = i;
        d.row = 0;
        d.visible = false;
        d.locked = false;
        const QVariant c = s.value(QStringLiteral("DefaultColor"));
        d.color = c.isValid() ? c.value<QColor>() : shapeDefaultColor(i);
        d.width = s.value(QStringLiteral("DefaultWidth"), 0).toInt();
        d.style = s.value(QStringLiteral("DefaultStyle"), 0).toInt();
        shapeDefaults << d;
    }
    s.endArray();

    calibrations.clear();
    const int stored = s.beginReadArray(QStringLiteral("Calibration"));
    const int n = std::min(stored, kMaxListEntries);
    if (stored > n)
        qWarning("settings: [Calibration] claims %d entries; the first %d are read, the rest dropped", stored, n);
    for (int i = 0; i < n; ++i) {
        s.setArrayIndex(i);
        if (!s.contains(QStringLiteral("Magnification")) && !s.contains(QStringLiteral("Resolution")))
            continue;  // an entry the file does not hold
        Calibration c;
        c.name = s.value(QStringLiteral("Magnification"), QString()).toString();
        c.resolution = s.value(QStringLiteral("Resolution"), 0.0).toDouble();
        c.unit = s.value(QStringLiteral("Unit"), 0).toInt();
        calibrations << c;
    }
    s.endArray();
    if (!s.isWritable())
        warnSettingsNotWritable(s.fileName());
}

void MainWindow::warnSettingsNotWritable(const QString& file)
{
    if (!reportSettingsNotWritable(file))
        return;
    KvMessageBox box(this,
                     QStringLiteral("The settings file %1 cannot be written: changes to the settings will not be kept.")
                         .arg(QDir::toNativeSeparators(file)),
                     MsgOk, MsgOk);
    box.doModal();
}

void MainWindow::saveSettings()
{
    QSettings s(QString::fromUtf8(companyName()), QString::fromUtf8(appName()));
    s.setValue(QStringLiteral("DefaultWorkDir"), defaultWorkDir);
    s.setValue(QStringLiteral("DefaultImgFmt"), defaultImageFilter);
    s.setValue(QStringLiteral("Trigger_ShowMode"), triggerMode);
    s.setValue(QStringLiteral("CalibrationIndex"),
               measureBar ? measureBar->currentMagnification() : calibrationIndex);
    s.setValue(QStringLiteral("MeasureWithLayer"), saveWithLayer);
    s.setValue(QStringLiteral("PanelWidth"), dockWidth);
    s.setValue(QStringLiteral("SavePath_Image"), saveRules.image.path);
    s.setValue(QStringLiteral("SaveSubPath_Image"), saveRules.image.subPath);
    s.setValue(QStringLiteral("SavePrefix_Image"), saveRules.image.prefix);
    s.setValue(QStringLiteral("SaveRules_Image"), saveRules.image.rule);
    s.setValue(QStringLiteral("SaveType_Image"), saveRules.image.type);
    s.setValue(QStringLiteral("SavePath_Video"), saveRules.video.path);
    s.setValue(QStringLiteral("SaveSubPath_Video"), saveRules.video.subPath);
    s.setValue(QStringLiteral("SavePrefix_Video"), saveRules.video.prefix);
    s.setValue(QStringLiteral("SaveRules_Video"), saveRules.video.rule);
    s.setValue(QStringLiteral("SaveType_Video"), saveRules.video.type);
    s.setValue(QStringLiteral("DebouncerTime_ISO"), ioSettings.debouncerIso);
    s.setValue(QStringLiteral("DebouncerTime_G0"), ioSettings.debouncerG0);
    s.setValue(QStringLiteral("TriggerDelay"), ioSettings.triggerDelay);
    s.setValue(QStringLiteral("StrobeDelayTime"), ioSettings.strobeDelayTime);
    s.setValue(QStringLiteral("StrobeDuration"), ioSettings.strobeDuration);
    s.setValue(QStringLiteral("CounterValue"), ioSettings.counterValue);
    s.setValue(QStringLiteral("UserValue"), ioSettings.userValue);
    s.setValue(QStringLiteral("SettingLang"), languageCode);

    const QStringList captions = measureColumnCaptions(false);
    if (measureColumns.size() == captions.size())
        for (int i = 0; i < captions.size(); ++i)
            s.setValue(QStringLiteral("MeasureState_") + captions[i], measureColumns[i]);

    s.beginWriteArray(QStringLiteral("Default_Property"));
    s.remove(QString());
    for (int i = 0; i < shapeDefaults.size(); ++i) {
        s.setArrayIndex(i);
        s.setValue(QStringLiteral("DefaultColor"), shapeDefaults[i].color);
        s.setValue(QStringLiteral("DefaultWidth"), shapeDefaults[i].width);
        s.setValue(QStringLiteral("DefaultStyle"), shapeDefaults[i].style);
    }
    s.endArray();

    s.beginWriteArray(QStringLiteral("Calibration"));
    s.remove(QString());
    for (int i = 0; i < calibrations.size(); ++i) {
        s.setArrayIndex(i);
        s.setValue(QStringLiteral("Magnification"), calibrations[i].name);
        s.setValue(QStringLiteral("Resolution"), calibrations[i].resolution);
        s.setValue(QStringLiteral("Unit"), calibrations[i].unit);
    }
    s.endArray();
    s.sync();
    if (s.status() == QSettings::AccessError)
        warnSettingsNotWritable(s.fileName());
}

void MainWindow::onSetting()
{
    setDlg->setRules(saveRules);
    setDlg->savePage->setCounter(quickSaveCounter);
    setDlg->selectLanguage(languageCode);
    setDlg->setColumnStates(measureColumns);
    setDlg->setDefaults(shapeDefaults);
    setDlg->setCalibrations(calibrations);
    if (setDlg->exec() != QDialog::Accepted)
        return;
    saveRules = setDlg->rules();
    if (setDlg->selectedLanguage() != languageCode)
        applyLanguage(setDlg->selectedLanguage());
    measureColumns = setDlg->columnStates();
    shapeDefaults = setDlg->defaults();
    calibrations = setDlg->calibrations();
    if (measureInfo)
        measureInfo->setColumnVisibility(measureColumns);
    if (measureBar)
        measureBar->setCalibrations(calibrations);
}
