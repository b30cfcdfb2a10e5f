// Save rules: where and under which name the application writes files without asking (quick
// saves, time-lapse frames, triggered series, recordings), and KvSavePanel, the widget that edits
// one pair of rules (image and video) and hands out the next file names.
#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

#include "app/common/settingtypes.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The folder of a rule for the given local date: the base folder, then nothing (sub-folder rule
// 0 and unknown rules), "/yyMMdd" (1) or "/yy/MM/dd" (2).
QString saveRuleFolder(const SaveRule& rule, const QDate& date);
// The stem of a name: the date-time patterns of naming rules 0 to 3, or for rule 4 the counter
// after it was incremented, as "%04d". Unknown rules give an empty stem.
QString saveRuleStem(const SaveRule& rule, const QDateTime& now, int& counter);
// ".jpg", ".png", ".tif", ".fits" for image rules (unknown types: ".jpg"); ".mp4" for video type
// 0, ".ser" for any other.
QString saveRuleExtension(const SaveRule& rule, bool video);
// The next path of a rule at the given time: makes the folder (with its parents), forms
// folder/prefix+stem+extension and appends "(n)" before the extension, n = 1, 2, ..., while that
// file exists. Empty when the folder cannot be made; the counter then stays as it was.
QString nextSaveRulePath(const SaveRule& rule, bool video, int& counter, const QDateTime& now);
// The path nextSaveRulePath would give now with this counter, without making the folder or
// counting: what a preview shows.
QString previewSaveRulePath(const SaveRule& rule, bool video, int counter, const QDateTime& now);

class KvSavePanel : public QWidget {
    Q_OBJECT
public:
    explicit KvSavePanel(int withModeChoice, QWidget* parent = nullptr);

    SaveRules rules() const { return saveRules; }
    void setRules(const SaveRules& rules);
    // The next file of the image rule (false) or the video rule (true), its folder made.
    QString nextFilePath(bool video);
    // The same at a given time (tests, and callers that name several files at one instant).
    QString nextFilePathAt(bool video, const QDateTime& now);
    void resetCounter() { setCounter(0); }
    // The counter the next numbered name follows (the preview shows that name).
    void setCounter(int counter);
    int counter() const { return sequenceCounter; }
    QString previewText() const;

public slots:
    void onBrowsePath();
    void onCurPrefixChanged(QString prefix);
    void onCurSubPathChanged(int index);
    void onCurRulesChanged(int index);
    void onCurTypeChanged(int index);
    void onImageClicked(bool checked);
    void onVideoClicked(bool checked);

private:
    void showRule(bool image);
    void updatePreview();
    SaveRule& currentRule();
    bool imageShown() const;

    int withModeChoice;
    SaveRules saveRules;
    int sequenceCounter = 0;

public:
    QPushButton* browseButton = nullptr;
    QLineEdit* folderEdit = nullptr;
    QLineEdit* prefixEdit = nullptr;
    QComboBox* subFolderBox = nullptr;
    QComboBox* typeBox = nullptr;
    QComboBox* namingBox = nullptr;
    QLabel* previewLabel = nullptr;
    QRadioButton* imageRadio = nullptr;
    QRadioButton* videoRadio = nullptr;
};
