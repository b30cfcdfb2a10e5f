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

// How many shape types have stored drawing defaults. The position in the array is the shape type,
// so this is also the number of types loadSettings fills in.
constexpr int kShapeDefaultCount = 25;
// The most entries read of any list in the settings file: a damaged or hostile "size" would
// otherwise make the start, the close and every rewrite of the file take as long as it says.
constexpr int kMaxListEntries = 2000;

} // namespace

// Fills the window's members from the settings store. Each value has a default, so a first start
// with no stored settings gives a complete state. The keys must match those in saveSettings, or a
// value would silently return to its default at the next start.
void MainWindow::loadSettings()
{
    QSettings s(QString::fromUtf8(companyName()), QString::fromUtf8(appName()));
    saveContext->workDir = s.value(QStringLiteral("DefaultWorkDir"), QDir::homePath()).toString();
    saveContext->imageFilter = s.value(QStringLiteral("DefaultImgFmt"), QStringLiteral("*.jpg")).toString();
    // Chooses what onMultiTrigger does with an image: 0 shows it in the live tabs, 1 opens a new
    // tab for it and 2 saves it to a file. Any other number falls to its default case.
    triggerKind = s.value(QStringLiteral("Trigger_ShowMode"), 0).toInt();
    // Kept as a member so that saveSettings can write it back when there is no toolbar to ask.
    calibrationChoice = s.value(QStringLiteral("CalibrationIndex"), 1).toInt();
    saveContext->withLayer = s.value(QStringLiteral("MeasureWithLayer"), true).toBool();
    // The limits are scaled by DPI before the stored width is held between them. If they come out
    // as 320 and 640, a stored 200 becomes 320 and 900 becomes 640.
    const int lo = scaleByDpi(320), hi = scaleByDpi(640);
    cameraDockWidth = s.value(QStringLiteral("PanelWidth"), lo).toInt();
    if (cameraDockWidth < lo)
        cameraDockWidth = lo;
    else if (cameraDockWidth > hi)
        cameraDockWidth = hi;

    // A reference, so the assignments below go straight into saveRuleSet.
    SaveRule& img = saveRuleSet.image;
    img.path = s.value(QStringLiteral("SavePath_Image"),
                       QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).toString();
    img.subPath = s.value(QStringLiteral("SaveSubPath_Image"), 0).toInt();
    img.prefix = s.value(QStringLiteral("SavePrefix_Image"), QString()).toString();
    img.rule = s.value(QStringLiteral("SaveRules_Image"), 4).toInt();
    img.type = s.value(QStringLiteral("SaveType_Image"), 0).toInt();
    SaveRule& vid = saveRuleSet.video;
    vid.path = s.value(QStringLiteral("SavePath_Video"),
                       QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).toString();
    vid.subPath = s.value(QStringLiteral("SaveSubPath_Video"), 0).toInt();
    vid.prefix = s.value(QStringLiteral("SavePrefix_Video"), QString()).toString();
    vid.rule = s.value(QStringLiteral("SaveRules_Video"), 4).toInt();
    vid.type = s.value(QStringLiteral("SaveType_Video"), 0).toInt();

    ioLines.debouncerIso = s.value(QStringLiteral("DebouncerTime_ISO"), 0).toInt();
    ioLines.debouncerG0 = s.value(QStringLiteral("DebouncerTime_G0"), 0).toInt();
    ioLines.triggerDelay = s.value(QStringLiteral("TriggerDelay"), 0).toInt();
    ioLines.strobeDelayTime = s.value(QStringLiteral("StrobeDelayTime"), 0).toInt();
    ioLines.strobeDuration = s.value(QStringLiteral("StrobeDuration"), 0).toInt();
    // The counter counts 1 to 1023 (the camera refuses 0, which earlier versions stored).
    ioLines.counterValue = std::clamp(s.value(QStringLiteral("CounterValue"), 1).toInt(), 1, 1023);
    ioLines.userValue = s.value(QStringLiteral("UserValue"), 0).toInt();

    // The language: a stored code outside the language table reads as English; an empty one
    // comes from the system locale and is written back when the window closes.
    language = s.value(QStringLiteral("SettingLang"), QString()).toString();
    // Only a missing or empty code asks the system locale; a code that is stored but unknown does
    // not.
    if (language.isEmpty())
        language = languageCodeForLocale(QLocale::system());
    else if (!isKnownLanguage(language))
        language = QStringLiteral("en");

    columns.clear();
    // One flag per caption, in caption order, with a column shown unless stored otherwise. The
    // caption is part of the key, so rewording one would lose its stored state.
    for (const QString& caption : measureColumnCaptions(false))
        columns << s.value(QStringLiteral("MeasureState_") + caption, true).toBool();

    shapePens.clear();
    // The stored size is not used: all 25 entries are read, and one the file lacks gets its type's
    // default colour, width 0 and style 0.
    s.beginReadArray(QStringLiteral("Default_Property"));
    for (int i = 0; i < kShapeDefaultCount; ++i) {
        s.setArrayIndex(i);
        ShapeDefault d;
        d.type = i;
        d.row = 0;
        d.visible = false;
        d.locked = false;
        // Read without a default, so that a missing colour can be told from a stored one and
        // replaced by the colour for its type.
        const QVariant c = s.value(QStringLiteral("DefaultColor"));
        d.color = c.isValid() ? c.value<QColor>() : shapeDefaultColor(i);
        d.width = s.value(QStringLiteral("DefaultWidth"), 0).toInt();
        d.style = s.value(QStringLiteral("DefaultStyle"), 0).toInt();
        shapePens << d;
    }
    // Leaves the array's group; without this the Calibration array would be looked up inside
    // Default_Property.
    s.endArray();

    calibrationList.clear();
    const int stored = s.beginReadArray(QStringLiteral("Calibration"));
    // A stored size of 5000 gives 2000 entries read, and a smaller one is taken as it is. Entries
    // beyond the limit also vanish from the file at the next saveSettings, which rewrites the
    // array from memory.
    const int n = std::min(stored, kMaxListEntries);
    if (stored > n)
        qWarning("settings: [Calibration] claims %d entries; the first %d are read, the rest dropped", stored, n);
    for (int i = 0; i < n; ++i) {
        s.setArrayIndex(i);
        // An entry with neither key is skipped, so the list can be shorter than n; one with only
        // one of them is kept, with a default for the other.
        if (!s.contains(QStringLiteral("Magnification")) && !s.contains(QStringLiteral("Resolution")))
            continue;  // an entry the file does not hold
        Calibration c;
        c.name = s.value(QStringLiteral("Magnification"), QString()).toString();
        c.resolution = s.value(QStringLiteral("Resolution"), 0.0).toDouble();
        c.unit = s.value(QStringLiteral("Unit"), 0).toInt();
        calibrationList << c;
    }
    s.endArray();
    if (!s.isWritable())
        warnSettingsNotWritable(s.fileName());
}

// Called after loading and after saving. The result of reportSettingsNotWritable decides whether
// the user sees the message; on false this returns silently.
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
    s.setValue(QStringLiteral("DefaultWorkDir"), saveContext->workDir);
    s.setValue(QStringLiteral("DefaultImgFmt"), saveContext->imageFilter);
    s.setValue(QStringLiteral("Trigger_ShowMode"), triggerKind);
    // The toolbar has the latest choice; without it the value read at the start is written back
    // unchanged.
    s.setValue(QStringLiteral("CalibrationIndex"),
               measureToolBar ? measureToolBar->currentMagnification() : calibrationChoice);
    s.setValue(QStringLiteral("MeasureWithLayer"), saveContext->withLayer);
    s.setValue(QStringLiteral("PanelWidth"), cameraDockWidth);
    s.setValue(QStringLiteral("SavePath_Image"), saveRuleSet.image.path);
    s.setValue(QStringLiteral("SaveSubPath_Image"), saveRuleSet.image.subPath);
    s.setValue(QStringLiteral("SavePrefix_Image"), saveRuleSet.image.prefix);
    s.setValue(QStringLiteral("SaveRules_Image"), saveRuleSet.image.rule);
    s.setValue(QStringLiteral("SaveType_Image"), saveRuleSet.image.type);
    s.setValue(QStringLiteral("SavePath_Video"), saveRuleSet.video.path);
    s.setValue(QStringLiteral("SaveSubPath_Video"), saveRuleSet.video.subPath);
    s.setValue(QStringLiteral("SavePrefix_Video"), saveRuleSet.video.prefix);
    s.setValue(QStringLiteral("SaveRules_Video"), saveRuleSet.video.rule);
    s.setValue(QStringLiteral("SaveType_Video"), saveRuleSet.video.type);
    s.setValue(QStringLiteral("DebouncerTime_ISO"), ioLines.debouncerIso);
    s.setValue(QStringLiteral("DebouncerTime_G0"), ioLines.debouncerG0);
    s.setValue(QStringLiteral("TriggerDelay"), ioLines.triggerDelay);
    s.setValue(QStringLiteral("StrobeDelayTime"), ioLines.strobeDelayTime);
    s.setValue(QStringLiteral("StrobeDuration"), ioLines.strobeDuration);
    s.setValue(QStringLiteral("CounterValue"), ioLines.counterValue);
    s.setValue(QStringLiteral("UserValue"), ioLines.userValue);
    s.setValue(QStringLiteral("SettingLang"), language);

    const QStringList captions = measureColumnCaptions(false);
    // The flags are matched to captions by position, so they are written only when the counts
    // agree. Otherwise the stored states stay as they are.
    if (columns.size() == captions.size())
        for (int i = 0; i < captions.size(); ++i)
            s.setValue(QStringLiteral("MeasureState_") + captions[i], columns[i]);

    s.beginWriteArray(QStringLiteral("Default_Property"));
    // Clears the array's old entries, so that a list cut from five entries to three leaves no
    // fourth and fifth behind. This must come before setArrayIndex, which narrows the group to a
    // single entry.
    s.remove(QString());
    // The type is not stored: loadSettings takes it from the position, so shapePens must stay in
    // type order.
    for (int i = 0; i < shapePens.size(); ++i) {
        s.setArrayIndex(i);
        s.setValue(QStringLiteral("DefaultColor"), shapePens[i].color);
        s.setValue(QStringLiteral("DefaultWidth"), shapePens[i].width);
        s.setValue(QStringLiteral("DefaultStyle"), shapePens[i].style);
    }
    s.endArray();

    s.beginWriteArray(QStringLiteral("Calibration"));
    s.remove(QString());
    for (int i = 0; i < calibrationList.size(); ++i) {
        s.setArrayIndex(i);
        s.setValue(QStringLiteral("Magnification"), calibrationList[i].name);
        s.setValue(QStringLiteral("Resolution"), calibrationList[i].resolution);
        s.setValue(QStringLiteral("Unit"), calibrationList[i].unit);
    }
    s.endArray();
    // Forces the write now, so that a failure shows in the status checked next and can still be
    // reported.
    s.sync();
    if (s.status() == QSettings::AccessError)
        warnSettingsNotWritable(s.fileName());
}

// Hands the current settings to the dialog and takes them back only on acceptance, so a cancel
// changes nothing. The new values live in memory until saveSettings stores them.
void MainWindow::onSetting()
{
    settingsDlg->setRules(saveRuleSet);
    // The counter is only handed over; it is not read back after acceptance.
    settingsDlg->savePage->setCounter(quickSaveCounter);
    settingsDlg->selectLanguage(language);
    settingsDlg->setColumnStates(columns);
    settingsDlg->setDefaults(shapePens);
    settingsDlg->setCalibrations(calibrationList);
    if (settingsDlg->exec() != QDialog::Accepted)
        return;
    saveRuleSet = settingsDlg->rules();
    // The language is applied only when it really changed.
    if (settingsDlg->selectedLanguage() != language)
        applyLanguage(settingsDlg->selectedLanguage());
    columns = settingsDlg->columnStates();
    shapePens = settingsDlg->defaults();
    calibrationList = settingsDlg->calibrations();
    // The table and the toolbar hold their own view of these lists, so each that exists is given
    // the new values.
    if (measureTable)
        measureTable->setColumnVisibility(columns);
    if (measureToolBar)
        measureToolBar->setCalibrations(calibrationList);
}
