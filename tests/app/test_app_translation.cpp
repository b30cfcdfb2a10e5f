// Language files: sections, dialog keys, overwrite and fill modes, the folder beside the
// program's folder, and the choice of the language.
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "app/common/translation.h"

namespace {

// Gives each test its own folder and its own empty map, so a file or key from one test cannot turn
// up in another. A test puts small language files into the folder with write(), reads them into
// the map, and looks at the map directly. Since the map is passed to lookupText by hand here, the
// fixture leaves g_translationMap alone.
class Translation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QV_TEST_TMP has to be set: without it the path would begin at the root of the file
        // system. The test's name keeps the folders apart, as in lang-EnglishReadsOnlyEnglish.
        dir = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + "/lang-" +
              QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // mkpath also succeeds for a folder that already exists, so a second run in the same place
        // works. A failed ASSERT in SetUp keeps the test body from running.
        ASSERT_TRUE(QDir().mkpath(dir));
    }
    // Returns the full path for the parser. The file is closed when f goes out of scope, so the
    // content is complete on disk before anyone opens it. The check is an EXPECT because ASSERT
    // needs a function that returns void.
    QString write(const QString& name, const QByteArray& content)
    {
        QFile f(dir + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }
    QString dir;
    TranslationMap map;
};

TEST_F(Translation, SectionsDialogsAndFirstSectionOnly)
{
    const QString path = write("x.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<all>\n"
        " <str id=\"ids_top\" val=\"Top\"/>\n"
        " <string>\n"
        "  <str id=\"ids_open\" val=\"Open\"/>\n"
        "  <str id=\"ids_open\" val=\"Open later\"/>\n"
        "  <str id=\"ids_noval\"/>\n"
        "  <other id=\"ids_other\" val=\"skipped\"/>\n"
        " </string>\n"
        " <string><str id=\"ids_second\" val=\"never read\"/></string>\n"
        " <dialog>\n"
        "  <str id=\"plain\" val=\"Plain\"/>\n"
        "  <dlg id=\"IDD_PROMTSAVE\"><str id=\"com\" val=\"Save changes?\"/><dlg id=\"IDD_IN\"><str id=\"x\" val=\"y\"/></dlg></dlg>\n"
        " </dialog>\n"
        " <menu><str id=\"ids_menu\" val=\"Menu &amp; more\"/></menu>\n"
        "</all>\n");
    parseTranslationFile(map, path, TranslationMode::Overwrite);
    EXPECT_EQ(lookupText(map, "ids_top"), "Top");
    EXPECT_EQ(lookupText(map, "ids_open"), "Open later");  // a later entry of the file wins
    EXPECT_TRUE(map.contains("ids_noval"));
    // An empty text is also what an absent key gives, so only the contains() check above shows
    // that an entry without val is stored.
    EXPECT_EQ(lookupText(map, "ids_noval"), "");
    EXPECT_FALSE(map.contains("ids_other"));
    EXPECT_FALSE(map.contains("ids_second"));
    EXPECT_EQ(lookupText(map, "plain"), "Plain");
    EXPECT_EQ(lookupText(map, "IDD_PROMTSAVE.com"), "Save changes?");
    // The inner dlg could have been filed under the outer name or under its own; both keys are
    // checked, as entries of a nested dialog are not read at all.
    EXPECT_FALSE(map.contains("IDD_PROMTSAVE.x"));
    EXPECT_FALSE(map.contains("IDD_IN.x"));
    EXPECT_EQ(lookupText(map, "ids_menu"), "Menu & more");
    EXPECT_EQ(lookupText(map, "ids_absent"), "");
    // Comparing addresses works because lookupText returns a reference; the object behind it has
    // to outlive the call even when the key is absent.
    EXPECT_EQ(&lookupText(map, "ids_absent"), &lookupText(map, "ids_absent2"));  // one empty text
}

// Fill mode adds a key only if the map lacks it. That also decides duplicates within one file: the
// first k1 stays, where overwrite mode would end with "second".
TEST_F(Translation, FillModeKeepsPresentKeysAndBadFilesAddNothing)
{
    const QString path = write("a.xml",
        "<all><string><str id=\"k1\" val=\"first\"/><str id=\"k1\" val=\"second\"/>"
        "<str id=\"k2\" val=\"two\"/></string></all>");
    map.insert("k2", "kept");
    parseTranslationFile(map, path, TranslationMode::Fill);
    EXPECT_EQ(map.value("k1"), "first");
    EXPECT_EQ(map.value("k2"), "kept");

    // Comparing with a copy of the whole map catches a changed or lost entry as well as an added
    // one.
    const TranslationMap before = map;
    // k3 stands before the point where the XML breaks, so its absence shows that nothing is taken
    // from a file until all of it has parsed.
    parseTranslationFile(map, write("bad.xml", "<all><string><str id=\"k3\" val=\"x\"></all>"),
                         TranslationMode::Overwrite);
    parseTranslationFile(map, dir + "/missing.xml", TranslationMode::Overwrite);
    EXPECT_EQ(map, before);
}

TEST_F(Translation, ChosenLanguageThenEnglish)
{
    write("en.xml", "<all><string><str id=\"both\" val=\"Both\"/><str id=\"enonly\" val=\"English\"/></string></all>");
    // The bytes are Latin-1, so the text comes out right only if the declared encoding is
    // honoured. The final e is written as \x65 because a plain e after \xdf would be read as
    // another hex digit of that escape.
    write("de.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><all><string><str id=\"both\" val=\"Gr\xfc\xdf\x65\"/></string></all>");
    loadTranslationsFrom(map, dir, "de");
    EXPECT_EQ(map.value("both"), QString::fromUtf8("Grüße"));
    EXPECT_EQ(map.value("enonly"), "English");
    EXPECT_EQ(lookupText(map, "neither"), "");

    // A code outside the table never becomes a path: it reads English.
    write("evil.xml", "<all><string><str id=\"both\" val=\"Evil\"/></string></all>");
    // A fresh map, so that values from the German load cannot pass for the result.
    TranslationMap other;
    loadTranslationsFrom(other, dir, "evil");
    EXPECT_EQ(other.value("both"), "Both");
    TranslationMap traversal;
    // This path leads back into the same folder, to the evil.xml that really exists there. If the
    // code were used as a file name, the text would be "Evil".
    loadTranslationsFrom(traversal, dir, "../" + QFileInfo(dir).fileName() + "/evil");
    EXPECT_EQ(traversal.value("both"), "Both");
}

TEST_F(Translation, EnglishReadsOnlyEnglish)
{
    write("en.xml", "<all><string><str id=\"a\" val=\"A\"/></string></all>");
    // In fill mode the stale value would survive the load.
    map.insert("a", "stale");
    loadTranslationsFrom(map, dir, "en");
    EXPECT_EQ(map.value("a"), "A");  // overwrite mode for the chosen language
}

TEST(TranslationFolder, BesideTheProgramsFolder)
{
    int argc = 1;
    char name[] = "t";
    char* argv[] = {name, nullptr};
    // Qt can tell the program's folder only while an application object exists. It keeps
    // references to argc and argv, so both are declared before it and outlive it.
    QCoreApplication app(argc, argv);
    // The test programs lie in build/tests; the language files in build/i18n.
    EXPECT_EQ(QDir(translationFolder()).canonicalPath(),
              QDir(QStringLiteral(QV_BUILD_DIR "/i18n")).canonicalPath());
    TranslationMap map;
    // From here the one-argument lookupText reads this map through the global pointer.
    initTranslationMap(&map);
    loadTranslations(map, "en");
    EXPECT_FALSE(lookupText("ids_open").isEmpty());
    EXPECT_FALSE(lookupText("IDD_PROMTSAVE.com").isEmpty());
    // The map is a local, so the pointer must be cleared before the test ends. The next line uses
    // this to check that a lookup without a map gives an empty text.
    g_translationMap = nullptr;
    EXPECT_EQ(lookupText("ids_open"), "");
}

// The printf marks and numbered arguments of a text, in their order.
QStringList placeholders(const QString& text)
{
    // Tries a printf mark first, with optional digits and dots, then a numbered argument of one
    // digit. "%.2f of %1" gives "%.2f" and "%1"; in "50% or" the space after the sign prevents a
    // match.
    static const QRegularExpression mark(QStringLiteral("%[0-9.]*[sdiufgxXc]|%[1-9]"));
    QStringList marks;
    for (auto it = mark.globalMatch(text); it.hasNext();)
        marks << it.next().captured();
    return marks;
}

TEST(LanguageFiles, EveryLanguageHoldsEnglishKeysAndPlaceholders)
{
    const QString folder = QStringLiteral(QV_BUILD_DIR "/i18n/");
    TranslationMap english;
    parseTranslationFile(english, folder + "en.xml", TranslationMode::Overwrite);
    // An unreadable en.xml would leave the map empty and give the placeholder loop nothing to
    // compare.
    ASSERT_GT(english.size(), 100);
    for (const LanguageEntry& language : g_languages) {
        const QString code = QString::fromLatin1(language.code);
        if (code == QLatin1String("en"))
            continue;
        SCOPED_TRACE(code.toStdString());
        QFile file(folder + code + ".xml");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QDomDocument doc;
        QString error;
        int line = 0;
        // Parsed here first because a malformed file merely adds no keys to a map; this way the
        // failure names the error and its line. As an ASSERT it ends the test, so languages
        // further down the table are not checked.
        ASSERT_TRUE(doc.setContent(&file, false, &error, &line)) << error.toStdString() << " at line " << line;

        TranslationMap map;
        parseTranslationFile(map, file.fileName(), TranslationMode::Overwrite);
        QStringList missing, extra;
        for (const QString& key : english.keys())
            if (!map.contains(key))
                missing << key;
        for (const QString& key : map.keys())
            if (!english.contains(key))
                extra << key;
        EXPECT_TRUE(missing.isEmpty()) << "missing: " << missing.join(' ').toStdString();
        EXPECT_TRUE(extra.isEmpty()) << "not in English: " << extra.join(' ').toStdString();
        int translated = 0;
        for (auto it = english.cbegin(); it != english.cend(); ++it) {
            const QString text = map.value(it.key());
            const std::string key = it.key().toStdString();
            EXPECT_FALSE(text.trimmed().isEmpty()) << key;
            // The order counts too: "%s %d" against "%d %s" fails, since printf arguments are
            // taken by position.
            EXPECT_EQ(placeholders(text).join(' ').toStdString(), placeholders(it.value()).join(' ').toStdString())
                << key << ": " << text.toStdString();
            translated += text != it.value();
        }
        // Units and a few names stay as they are; a file that is mostly English is no translation.
        EXPECT_GT(translated, english.size() * 3 / 4);
    }
}

TEST(LanguageChoice, LocalesAndTable)
{
    // For Portuguese and Chinese the country decides the code. Dutch has no entry in the table and
    // falls back to English.
    const struct {
        QLocale::Language lang;
        QLocale::Country country;
        const char* code;
    } cases[] = {{QLocale::Portuguese, QLocale::Brazil, "ptbr"}, {QLocale::Portuguese, QLocale::Portugal, "pt"},
                 {QLocale::Chinese, QLocale::Taiwan, "hant"},    {QLocale::Chinese, QLocale::HongKong, "hant"},
                 {QLocale::Chinese, QLocale::Macau, "hant"},     {QLocale::Chinese, QLocale::China, "hans"},
                 {QLocale::Dutch, QLocale::Netherlands, "en"},   {QLocale::German, QLocale::Germany, "de"},
                 {QLocale::Ukrainian, QLocale::Ukraine, "uk"},   {QLocale::Catalan, QLocale::Spain, "ca"}};
    for (const auto& c : cases)
        EXPECT_EQ(languageCodeForLocale(QLocale(c.lang, c.country)), QString::fromLatin1(c.code)) << c.code;
    EXPECT_TRUE(isKnownLanguage("ptbr"));
    EXPECT_FALSE(isKnownLanguage("nl"));
    // Codes are compared with their case, so "EN" is not "en".
    EXPECT_FALSE(isKnownLanguage("EN"));
    // A language added to the table changes this count and, if it goes at the end, the index 18
    // below.
    EXPECT_EQ(sizeof(g_languages) / sizeof(g_languages[0]), 19u);
    EXPECT_STREQ(g_languages[0].code, "en");
    EXPECT_STREQ(g_languages[18].code, "uk");
    for (const char* code : {"en", "de", "ja", "hant", "th", "uk"})
        EXPECT_EQ(languageDirection(code), Qt::LeftToRight) << code;
    for (const char* code : {"ar", "he", "fa"})
        EXPECT_EQ(languageDirection(code), Qt::RightToLeft) << code;
}

} // namespace
