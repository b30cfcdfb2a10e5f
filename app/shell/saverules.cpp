/*
 * Turns a save rule into a file path and gives the user a panel to edit one image rule and one
 * video rule. A path is built in steps: the folder for the day, then prefix, stem and extension,
 * then a number in brackets while the name is taken. Saving and previewing share these steps, but
 * saving makes the folder and moves the caller's counter, while the preview works on a copy. The
 * panel keeps both rules and a single counter for them; the checked radio button decides which
 * rule the widgets show and the edit slots change, and those slots refresh the preview.
 */
#include "app/shell/saverules.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/common/translation.h"

namespace {

// Indexed by the naming rule, so the order must match the first four entries of namingBox. In Qt
// formats MM is the month and mm the minutes: 14:07:09 ends the first pattern as 140709.
const char* const kNamePatterns[4] = {"yyMMddHHmmss", "yyyyMMddHHmmss", "yy-MM-dd-HH-mm-ss",
                                      "yyyy-MM-dd-HH-mm-ss"};

QString picturesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

}  // namespace

QString saveRuleFolder(const SaveRule& rule, const QDate& date)
{
    switch (rule.subPath) {
    case 1:
        return rule.path + QLatin1Char('/') + date.toString(QStringLiteral("yyMMdd"));
    case 2:
        return rule.path + QLatin1Char('/') + date.toString(QStringLiteral("yy")) + QLatin1Char('/') +
               date.toString(QStringLiteral("MM")) + QLatin1Char('/') + date.toString(QStringLiteral("dd"));
    default:
        return rule.path;
    }
}

QString saveRuleStem(const SaveRule& rule, const QDateTime& now, int& counter)
{
    // The range check guards the array index; a rule outside 0 to 4 falls through to the empty
    // stem, which leaves just the prefix as the name.
    if (rule.rule >= 0 && rule.rule < 4)
        return now.toString(QString::fromLatin1(kNamePatterns[rule.rule]));
    // The counter holds the last number used, so 0 gives "0001". Four digits are a minimum width:
    // after 9999 comes "10000".
    if (rule.rule == 4)
        return QString::asprintf("%04d", ++counter);
    return QString();
}

QString saveRuleExtension(const SaveRule& rule, bool video)
{
    if (video)
        return rule.type == 0 ? QStringLiteral(".mp4") : QStringLiteral(".ser");
    switch (rule.type) {
    case 1: return QStringLiteral(".png");
    case 2: return QStringLiteral(".tif");
    case 3: return QStringLiteral(".fits");
    default: return QStringLiteral(".jpg");
    }
}

namespace {

// folder/prefix+stem+extension, with "(n)" before the extension while that file exists.
QString freeSaveRulePath(const QString& folder, const SaveRule& rule, bool video, int& counter, const QDateTime& now)
{
    // The stem is taken once, before the search for a free name, so the counter moves by one
    // however many suffixes are tried. With counter 4 and 0005.jpg present the result is
    // 0005(1).jpg, and the next call starts from 0006.
    const QString base = folder + QLatin1Char('/') + rule.prefix + saveRuleStem(rule, now, counter);
    const QString ext = saveRuleExtension(rule, video);
    QString candidate = base + ext;
    // The name is tested but not created. Two calls within one second under a date-time rule give
    // the same path unless the first file has been written in between.
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = base + QLatin1Char('(') + QString::number(n) + QLatin1Char(')') + ext;
    return candidate;
}

}  // namespace

QString nextSaveRulePath(const SaveRule& rule, bool video, int& counter, const QDateTime& now)
{
    const QString folder = saveRuleFolder(rule, now.date());
    // The folder comes before the name because forming the name advances the counter; a folder
    // that cannot be made must not use up a number. mkpath also succeeds when the folder is
    // already there.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    return freeSaveRulePath(folder, rule, video, counter, now);
}

QString previewSaveRulePath(const SaveRule& rule, bool video, int counter, const QDateTime& now)
{
    // The counter came in by value, so the increment inside ends with this call. A folder that
    // does not exist yet holds no files, so its preview has no suffix.
    return freeSaveRulePath(saveRuleFolder(rule, now.date()), rule, video, counter, now);
}

KvSavePanel::KvSavePanel(int withModeChoice, QWidget* parent) : QWidget(parent), withModeChoice(withModeChoice)
{
    browseButton = new QPushButton(QStringLiteral("..."), this);
    browseButton->setFocusPolicy(Qt::NoFocus);
    folderEdit = new QLineEdit(picturesFolder(), this);
    // Disabled, so the user changes the folder through the browse button and not by typing.
    folderEdit->setEnabled(false);
    prefixEdit = new QLineEdit(this);
    subFolderBox = new QComboBox(this);
    typeBox = new QComboBox(this);
    namingBox = new QComboBox(this);
    previewLabel = new QLabel(QStringLiteral("0001.png"), this);
    previewLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    imageRadio = new QRadioButton(lookupText("ids_quicksave"), this);
    videoRadio = new QRadioButton(lookupText("ids_record"), this);
    imageRadio->setChecked(true);

    // The position of an entry is the value stored in SaveRule::subPath: 0 none, 1 one dated
    // folder, 2 nested year, month and day folders.
    subFolderBox->addItem(lookupText("ids_none"));
    subFolderBox->addItem(lookupText("ids_date") + QStringLiteral("(YYMMDD)"));
    subFolderBox->addItem(lookupText("ids_year") + QStringLiteral("(YYYY)\\") + lookupText("ids_month") +
                          QStringLiteral("(MM)\\") + lookupText("ids_day") + QStringLiteral("(DD)"));
    // The position is the value stored in SaveRule::rule. These labels write months as mm and
    // minutes as MM, the reverse of the Qt patterns they stand for.
    namingBox->addItems({QStringLiteral("yymmddHHMMSS"), QStringLiteral("yyyymmddHHMMSS"),
                         QStringLiteral("yy-mm-dd-HH-MM-SS"), QStringLiteral("yyyy-mm-dd-HH-MM-SS"),
                         lookupText("ids_nameformatnnnn")});
    // Entry 4 is the numbered name, the default of SaveRule::rule.
    namingBox->setCurrentIndex(4);

    auto* dirBox = new QGroupBox(lookupText("IDD_AUTO.dir"), this);
    auto* dirGrid = new QGridLayout(dirBox);
    dirGrid->setContentsMargins(10, 10, 10, 10);
    dirGrid->addWidget(new QLabel(lookupText("IDD_AUTO.base"), dirBox), 0, 0);
    dirGrid->addWidget(folderEdit, 0, 1, 1, 6);
    dirGrid->addWidget(browseButton, 0, 7);
    dirGrid->addWidget(new QLabel(lookupText("IDD_AUTO.sub"), dirBox), 1, 0);
    dirGrid->addWidget(subFolderBox, 1, 1, 1, 7);

    auto* fileBox = new QGroupBox(lookupText("ids_file"), this);
    auto* fileGrid = new QGridLayout(fileBox);
    fileGrid->setContentsMargins(10, 10, 10, 10);
    fileGrid->addWidget(new QLabel(lookupText("IDD_AUTO.for"), fileBox), 0, 0);
    fileGrid->addWidget(namingBox, 0, 1, 1, 7);
    fileGrid->addWidget(new QLabel(lookupText("IDD_AUTO.pre"), fileBox), 1, 0);
    fileGrid->addWidget(prefixEdit, 1, 1, 1, 7);
    fileGrid->addWidget(new QLabel(lookupText("ids_ftype"), fileBox), 2, 0);
    fileGrid->addWidget(typeBox, 2, 1, 1, 7);

    auto* layout = new QVBoxLayout(this);
    if (withModeChoice) {
        layout->addSpacing(1);
        layout->addWidget(imageRadio);
        layout->addWidget(videoRadio);
    } else {
        // Hidden but still created, because imageShown reads imageRadio; it was checked above, so
        // the panel starts on the image rule.
        imageRadio->hide();
        videoRadio->hide();
    }
    layout->addSpacing(1);
    layout->addWidget(dirBox);
    layout->addSpacing(2);
    layout->addWidget(fileBox);
    layout->addSpacing(2);
    layout->addWidget(previewLabel);
    layout->addStretch();

    // Connected last, so that filling the boxes above does not run the slots. typeBox is missing
    // here because showRule connects it after each refill.
    connect(subFolderBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &KvSavePanel::onCurSubPathChanged);
    connect(namingBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &KvSavePanel::onCurRulesChanged);
    connect(prefixEdit, &QLineEdit::textChanged, this, &KvSavePanel::onCurPrefixChanged);
    connect(browseButton, &QPushButton::clicked, this, &KvSavePanel::onBrowsePath);
    // clicked is emitted for user clicks and not for setChecked, so the slots can set the other
    // button without calling each other.
    connect(imageRadio, &QRadioButton::clicked, this, &KvSavePanel::onImageClicked);
    connect(videoRadio, &QRadioButton::clicked, this, &KvSavePanel::onVideoClicked);
}

bool KvSavePanel::imageShown() const { return imageRadio->isChecked(); }

// A reference into saveRules, so an edit slot changes the stored rule directly.
SaveRule& KvSavePanel::currentRule() { return imageShown() ? saveRules.image : saveRules.video; }

void KvSavePanel::setRules(const SaveRules& rules)
{
    saveRules = rules;
    showRule(imageShown());
}

QString KvSavePanel::nextFilePath(bool video) { return nextFilePathAt(video, QDateTime::currentDateTime()); }

QString KvSavePanel::nextFilePathAt(bool video, const QDateTime& now)
{
    // The argument picks the rule, whichever one is shown. Both rules count on the same counter:
    // an image named 0001 can be followed by a recording named 0002.
    return nextSaveRulePath(video ? saveRules.video : saveRules.image, video, sequenceCounter, now);
}

QString KvSavePanel::previewText() const { return previewLabel->text(); }

void KvSavePanel::showRule(bool image)
{
    // The widgets' own signals would write back into the rule while it is being shown.
    SaveRule rule = image ? saveRules.image : saveRules.video;
    // The blockers hold until the function returns. typeBox is not among them; its slot is
    // detached instead.
    const QSignalBlocker b1(folderEdit), b2(prefixEdit), b3(subFolderBox), b4(namingBox);
    folderEdit->setText(rule.path);
    prefixEdit->setText(rule.prefix);
    subFolderBox->setCurrentIndex(rule.subPath);
    namingBox->setCurrentIndex(rule.rule);

    // clear and addItems change the current index, and a connected slot would store those passing
    // values as the rule's type.
    disconnect(typeBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &KvSavePanel::onCurTypeChanged);
    typeBox->clear();
    if (image)
        typeBox->addItems({QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("tif"), QStringLiteral("fits")});
    else
        typeBox->addItems({QStringLiteral("mp4"), QStringLiteral("ser")});  // video types 0 and 1
    connect(typeBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &KvSavePanel::onCurTypeChanged);
    // A type the list lacks becomes -1: type 3 fits the four image entries but not the two video
    // ones. The slot writes through currentRule, so the radio buttons must already agree with the
    // image argument.
    typeBox->setCurrentIndex(rule.type >= 0 && rule.type < typeBox->count() ? rule.type : -1);
    (image ? saveRules.image : saveRules.video).type = typeBox->currentIndex();
    typeBox->setEnabled(typeBox->count() > 1);
    updatePreview();
}

void KvSavePanel::setCounter(int counter)
{
    sequenceCounter = counter;
    updatePreview();
}

void KvSavePanel::updatePreview()
{
    // The name the next save of the shown rule takes, never one that exists already.
    const SaveRule& rule = imageShown() ? saveRules.image : saveRules.video;
    previewLabel->setText(previewSaveRulePath(rule, !imageShown(), sequenceCounter, QDateTime::currentDateTime()));
}

void KvSavePanel::onBrowsePath()
{
    QString start = folderEdit->text();
    if (start.isEmpty())
        start = videoRadio->isChecked() ? QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)
                                        : picturesFolder();
    const QString dir = QFileDialog::getExistingDirectory(this, QString(), start, QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string and leaves the rule alone. No slot listens to
    // folderEdit, so the path is stored here by hand.
    if (!dir.isEmpty()) {
        folderEdit->setText(dir);
        currentRule().path = dir;
    }
    updatePreview();
}

void KvSavePanel::onCurPrefixChanged(QString prefix)
{
    currentRule().prefix = prefix;
    updatePreview();
}

void KvSavePanel::onCurSubPathChanged(int index)
{
    currentRule().subPath = index;
    updatePreview();
}

void KvSavePanel::onCurRulesChanged(int index)
{
    currentRule().rule = index;
    updatePreview();
}

void KvSavePanel::onCurTypeChanged(int index)
{
    currentRule().type = index;
    updatePreview();
}

void KvSavePanel::onImageClicked(bool checked)
{
    // The buttons are set before showRule, since currentRule and updatePreview read them to find
    // the shown rule.
    videoRadio->setChecked(!checked);
    showRule(checked);
}

void KvSavePanel::onVideoClicked(bool checked)
{
    imageRadio->setChecked(!checked);
    // The argument of showRule means image, hence the negation: a checked video button shows the
    // video rule.
    showRule(!checked);
}
