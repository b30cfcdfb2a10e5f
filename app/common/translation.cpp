/*
 * Fills a key-to-text map from XML language files and keeps widget texts, Qt's own texts, the font
 * and the layout direction in the chosen language. Loading reads the chosen language first and
 * then lets English fill the gaps. Bound texts read the map behind g_translationMap, so
 * initTranslationMap and a load must come before a binding can show anything but the empty text. A
 * change of language takes three separate calls: a load, relabel on the root of the objects to
 * refresh, and applyLanguageLook for the application-wide part; none of them triggers the others.
 */
#include "app/common/translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>
#include <cstring>

// Not owned here; null until initTranslationMap runs, a state the one-argument lookupText allows
// for.
TranslationMap* g_translationMap = nullptr;

// Codes are matched exactly and also name the XML files, so renaming one means renaming its file
// and its branches in languageFontFamilies, qtTranslationName and languageCodeForLocale. The size
// 19 is repeated in the header.
const LanguageEntry g_languages[19] = {
    {"en", "English"},
    {"bg", "Bulgarian (Български)"},
    {"ca", "Catalan (Català)"},
    {"fr", "French (Français)"},
    {"de", "German (Deutsch)"},
    {"id", "Indonesian (Bahasa Indonesia)"},
    {"it", "Italian (Italiano)"},
    {"ja", "Japanese (日本語)"},
    {"ko", "Korean (한국어)"},
    {"pl", "Polish (Polski)"},
    {"pt", "Portuguese (Português)"},
    {"ptbr", "Portuguese Brazil (Português (Brasil))"},
    {"ru", "Russian (Русский)"},
    {"hans", "Simplified Chinese (简体中文)"},
    {"es", "Spanish (Español)"},
    {"th", "Thai (ไทย)"},
    {"hant", "Traditional Chinese (繁體中文)"},
    {"tr", "Turkish (Türkçe)"},
    {"uk", "Ukrainian (Українська)"},
};

void initTranslationMap(TranslationMap* map)
{
    // Only the address is kept, so the map must outlive the lookups made through it.
    map->clear();
    g_translationMap = map;
}

QString translationFolder()
{
    // A program in /opt/app/bin gives /opt/app/i18n. If i18n does not exist, cd fails and the
    // result is the parent folder itself, where opening the language files then normally fails
    // without an error.
    QDir dir(QCoreApplication::applicationDirPath());
    dir.cdUp();   // a step that cannot be made leaves the position where it was
    dir.cd(QStringLiteral("i18n"));
    return dir.path();
}

void loadTranslations(TranslationMap& map, const QString& languageCode)
{
    loadTranslationsFrom(map, translationFolder(), languageCode);
}

void loadTranslationsFrom(TranslationMap& map, const QString& folder, const QString& languageCode)
{
    // Only a code of the language table names a file; anything else reads English.
    const QString code = isKnownLanguage(languageCode) ? languageCode : QStringLiteral("en");
    const QDir dir(folder);
    // The order matters: the chosen language overwrites what the map held, then English adds just
    // the keys still missing. The other way round, Fill would find the English texts in place and
    // keep them.
    parseTranslationFile(map, dir.filePath(code + QStringLiteral(".xml")), TranslationMode::Overwrite);
    if (code != QLatin1String("en"))
        parseTranslationFile(map, dir.filePath(QStringLiteral("en.xml")), TranslationMode::Fill);
}

namespace {

// With a key that occurs twice, Overwrite leaves the last text read and Fill the first.
void storeEntry(TranslationMap& map, const QString& key, const QString& text, TranslationMode mode)
{
    if (mode == TranslationMode::Overwrite)
        map.insert(key, text);
    else if (!map.contains(key))
        map.insert(key, text);
}

// The first element of that name in document order, the document element included.
QDomElement firstSection(const QDomDocument& doc, const QString& name)
{
    const QDomElement root = doc.documentElement();
    // elementsByTagName searches the descendants alone, so the document element needs this check
    // of its own.
    if (root.tagName() == name)
        return root;
    const QDomNodeList list = root.elementsByTagName(name);
    return list.isEmpty() ? QDomElement() : list.at(0).toElement();
}

// Takes the str children of a section as entries and, if withDialogs is set, descends into its dlg
// children. A str with id "ok" inside a dlg with id "save" gets the key "save.ok". The recursion
// passes false, so a dlg nested in another dlg is skipped.
void readEntries(TranslationMap& map, const QDomElement& section, const QString& prefix,
                 TranslationMode mode, bool withDialogs)
{
    for (QDomElement e = section.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() == QLatin1String("str")) {
            storeEntry(map, prefix + e.attribute(QStringLiteral("id")),
                       e.attribute(QStringLiteral("val")), mode);
        } else if (withDialogs && e.tagName() == QLatin1String("dlg")) {
            readEntries(map, e, e.attribute(QStringLiteral("id")) + QLatin1Char('.'), mode, false);
        }
    }
}

} // namespace

void parseTranslationFile(TranslationMap& map, const QString& path, TranslationMode mode)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDomDocument doc;
    const bool ok = doc.setContent(&file, false);
    file.close();
    if (!ok)
        return;
    // Sections are read in this order, so under Overwrite a key repeated in "menu" replaces the
    // one from "string". Just "dialog" has its dlg groups read.
    static const char* const sections[] = {"all", "string", "dialog", "menu"};
    for (const char* name : sections) {
        const QDomElement section = firstSection(doc, QString::fromLatin1(name));
        if (!section.isNull())
            readEntries(map, section, QString(), mode, std::strcmp(name, "dialog") == 0);
    }
}

const QString& lookupText(const TranslationMap& map, const char* key)
{
    // A static text lets the function return a reference even for a missing key. A reference to a
    // found text lasts only as long as its map entry, so copy it if the map may be reloaded.
    static const QString empty;
    const auto it = map.constFind(QString::fromUtf8(key));
    return it == map.constEnd() ? empty : it.value();
}

const QString& lookupText(const char* key)
{
    static const TranslationMap none;
    return lookupText(g_translationMap ? *g_translationMap : none, key);
}

namespace {

// A text bound to a key; a child of the object it labels, so it lives and dies with it.
class TextBinding : public QObject {
public:
    // Passing owner as the QObject parent is what ties the lifetimes together and what lets
    // relabel find the binding among the children.
    TextBinding(QObject* owner, const char* key, std::function<void(const QString&)> apply)
        : QObject(owner), key(key), apply(std::move(apply))
    {
    }
    void update() const { apply(lookupText(key.constData())); }

private:
    // A copy of the key's bytes, so the caller's buffer need not outlive the call.
    QByteArray key;
    std::function<void(const QString&)> apply;
};

} // namespace

void bindText(QObject* owner, const char* key, std::function<void(const QString&)> apply)
{
    (new TextBinding(owner, key, std::move(apply)))->update();
}

void bindText(QAction* action, const char* key)
{
    // Capturing the raw pointer works because the binding is the action's own child and goes when
    // the action goes.
    bindText(action, key, [action](const QString& text) { action->setText(text); });
}

void bindTitle(QWidget* widget, const char* key)
{
    bindText(widget, key, [widget](const QString& text) { widget->setWindowTitle(text); });
}

void relabel(QObject* root)
{
    // findChildren searches the whole tree below root. The class has no Q_OBJECT macro, so
    // dynamic_cast tells the bindings from other children.
    for (QObject* child : root->findChildren<QObject*>())
        if (const auto* binding = dynamic_cast<const TextBinding*>(child))
            binding->update();
}

bool isKnownLanguage(const QString& code)
{
    for (const LanguageEntry& e : g_languages)
        if (code == QLatin1String(e.code))
            return true;
    return false;
}

Qt::LayoutDirection languageDirection(const QString& code)
{
    // The table's own codes for Chinese name no locale; they read as the C locale, left to right.
    return QLocale(code).textDirection();
}

QStringList languageFontFamilies(const QString& code)
{
    // The faces of the font packages the setup script installs.
    if (code == QLatin1String("ja"))
        return {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")};
    if (code == QLatin1String("hans") || code == QLatin1String("hant"))
        return {QStringLiteral("WenQuanYi Micro Hei")};
    return {};
}

QString qtTranslationName(const QString& code)
{
    // Most codes are simply appended, as in "qtbase_de". The three below differ from Qt's locale
    // names and need a mapping; a code outside the table reads English.
    if (!isKnownLanguage(code))
        return QStringLiteral("qtbase_en");
    if (code == QLatin1String("hans"))
        return QStringLiteral("qtbase_zh_CN");
    if (code == QLatin1String("hant"))
        return QStringLiteral("qtbase_zh_TW");
    if (code == QLatin1String("ptbr"))
        return QStringLiteral("qtbase_pt_BR");
    return QStringLiteral("qtbase_") + code;
}

namespace {

// Qt's own texts (file dialogs, standard buttons) in the language: the translations Qt ships,
// where it ships one for the language; English otherwise.
void installQtTranslation(const QString& code)
{
    // The translator now in use. It is removed and deleted before a new one loads, so languages do
    // not pile up and a failed load leaves no texts of the previous language.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    auto* translator = new QTranslator;
    if (!translator->load(qtTranslationName(code), QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

}  // namespace

void applyLanguageLook(const QString& code)
{
    installQtTranslation(code);
    // Captured at the first call, before setFont below changes the application font. Later calls
    // start from it again, so families chosen for Japanese do not linger after a switch to German.
    static const QFont base = QApplication::font();
    QApplication::setLayoutDirection(languageDirection(code));
    QFont font = base;
    const QStringList families = languageFontFamilies(code);
    // The base font's real family stays first, so the script's families serve just the characters
    // it lacks.
    if (!families.isEmpty())
        font.setFamilies(QStringList{QFontInfo(base).family()} + families);
    QApplication::setFont(font);
}

QString languageCodeForLocale(const QLocale& locale)
{
    switch (locale.language()) {
    case QLocale::Bulgarian: return QStringLiteral("bg");
    case QLocale::Catalan: return QStringLiteral("ca");
    // The country decides the script: zh_TW gives "hant", while zh_CN and other countries give
    // "hans".
    case QLocale::Chinese: {
        const auto c = locale.country();
        return (c == QLocale::HongKong || c == QLocale::Macau || c == QLocale::Taiwan)
                   ? QStringLiteral("hant") : QStringLiteral("hans");
    }
    case QLocale::French: return QStringLiteral("fr");
    case QLocale::German: return QStringLiteral("de");
    case QLocale::Indonesian: return QStringLiteral("id");
    case QLocale::Italian: return QStringLiteral("it");
    case QLocale::Japanese: return QStringLiteral("ja");
    case QLocale::Korean: return QStringLiteral("ko");
    case QLocale::Polish: return QStringLiteral("pl");
    case QLocale::Portuguese:
        return locale.country() == QLocale::Brazil ? QStringLiteral("ptbr") : QStringLiteral("pt");
    case QLocale::Russian: return QStringLiteral("ru");
    case QLocale::Spanish: return QStringLiteral("es");
    case QLocale::Thai: return QStringLiteral("th");
    case QLocale::Turkish: return QStringLiteral("tr");
    case QLocale::Ukrainian: return QStringLiteral("uk");
    // Each code returned by this switch must stand in g_languages; loadTranslationsFrom would
    // treat another one as English.
    default: return QStringLiteral("en");
    }
}
