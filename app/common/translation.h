// The one key-to-text table of the user interface, filled from the XML language files.
#pragma once

#include <QLocale>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QObject;
class QWidget;

using TranslationMap = QMap<QString, QString>;

extern TranslationMap* g_translationMap;

struct LanguageEntry {
    const char* code;        // also the base name of the language file
    const char* displayName; // UTF-8
};
extern const LanguageEntry g_languages[19];

enum class TranslationMode { Overwrite, Fill };

// Makes the map empty and publishes its address in g_translationMap.
void initTranslationMap(TranslationMap* map);
// Fills the map from <code>.xml (overwrite) and, unless code is "en", en.xml (fill only missing
// keys), both from the folder "i18n" beside the program's folder.
void loadTranslations(TranslationMap& map, const QString& languageCode);
// The same from a given folder of language files.
void loadTranslationsFrom(TranslationMap& map, const QString& folder, const QString& languageCode);
// The folder of the language files: i18n inside the parent of the program's folder.
QString translationFolder();
// Adds the entries of one language file; a missing or malformed file adds nothing.
void parseTranslationFile(TranslationMap& map, const QString& path, TranslationMode mode);

// The text stored for key, or one empty text when the key is missing.
const QString& lookupText(const TranslationMap& map, const char* key);
// lookupText over g_translationMap (the empty text while no map exists).
const QString& lookupText(const char* key);

// Keeps a text of the user interface in the current language: apply receives lookupText(key) at
// once and again at every relabel of an ancestor of owner, for as long as owner lives.
void bindText(QObject* owner, const char* key, std::function<void(const QString&)> apply);
// The same for an action's text and for a widget's window title.
void bindText(QAction* action, const char* key);
void bindTitle(QWidget* widget, const char* key);
// Applies every text bound under root (root's own included) anew from the current map.
void relabel(QObject* root);

// True when code names an entry of the language table.
bool isKnownLanguage(const QString& code);
// The layout direction of the language of a code (right to left for scripts written so).
Qt::LayoutDirection languageDirection(const QString& code);
// The font families that a language's script prefers ahead of the system's fallbacks, so that
// a text of one language keeps to one face (Chinese and Japanese share characters but not their
// shapes); empty where the system's choice serves.
QStringList languageFontFamilies(const QString& code);
// The base name of Qt's own translation file for a language code ("qtbase_de", ...).
QString qtTranslationName(const QString& code);
// Lays the application out in the language's direction, sets its font to prefer the language's
// families (over the font the application had before the first call), and puts Qt's own dialog
// and button texts in the language where Qt ships a translation for it.
void applyLanguageLook(const QString& code);
// The code of the language table for a system locale; "en" for any language outside it.
QString languageCodeForLocale(const QLocale& locale);
