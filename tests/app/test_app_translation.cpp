// Language files: sections, dialog keys, overwrite and fill modes, the folder beside the
// program's folder, and the choice of the language.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "app/shell/translation.h"

namespace {

class Translation : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + "/lang-" +
              QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(QDir().mkpath(dir));
    }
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
    EXPECT_EQ(lookupText(map, "ids_noval"), "");
    EXPECT_FALSE(map.contains("ids_other"));
    EXPECT_FALSE(map.contains("ids_second"));
    EXPECT_EQ(lookupText(map, "plain"), "Plain");
    EXPECT_EQ(lookupText(map, "IDD_PROMTSAVE.com"), "Save changes?");
    EXPECT_FALSE(map.contains("IDD_PROMTSAVE.x"));
    EXPECT_FALSE(map.contains("IDD_IN.x"));
    EXPECT_EQ(lookupText(map, "ids_menu"), "Menu & more");
    EXPECT_EQ(lookupText(map, "ids_absent"), "");
    EXPECT_EQ(&lookupText(map, "ids_absent"), &lookupText(map, "ids_absent2"));  // one empty text
}

TEST_F(Translation, FillModeKeepsPresentKeysAndBadFilesAddNothing)
{
    const QString path = write("a.xml",
        "<all><string><str id=\"k1\" val=\"first\"/><str id=\"k1\" val=\"second\"/>"
        "<str id=\"k2\" val=\"two\"/></string></all>");
    map.insert("k2", "kept");
    parseTranslationFile(map, path, TranslationMode::Fill);
    EXPECT_EQ(map.value("k1"), "first");
    EXPECT_EQ(map.value("k2"), "kept");

    const TranslationMap before = map;
    parseTranslationFile(map, write("bad.xml", "<all><string><str id=\"k3\" val=\"x\"></all>"),
                         TranslationMode::Overwrite);
    parseTranslationFile(map, dir + "/missing.xml", TranslationMode::Overwrite);
    EXPECT_EQ(map, before);
}

TEST_F(Translation, ChosenLanguageThenEnglish)
{
    write("en.xml", "<all><string><str id=\"both\" val=\"Both\"/><str id=\"enonly\" val=\"English\"/></string></all>");
    write("de.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><all><string><str id=\"both\" val=\"Gr\xfc\xdf\x65\"/></string></all>");
    loadTranslationsFrom(map, dir, "de");
    EXPECT_EQ(map.value("both"), QString::fromUtf8("Grüße"));
    EXPECT_EQ(map.value("enonly"), "English");
    EXPECT_EQ(lookupText(map, "neither"), "");

    // A code outside the table never becomes a path: it reads English.
    write("evil.xml", "<all><string><str id=\"both\" val=\"Evil\"/></string></all>");
    TranslationMap other;
    loadTranslationsFrom(other, dir, "evil");
    EXPECT_EQ(other.value("both"), "Both");
    TranslationMap traversal;
    loadTranslationsFrom(traversal, dir, "../" + QFileInfo(dir).fileName() + "/evil");
    EXPECT_EQ(traversal.value("both"), "Both");
}

TEST_F(Translation, EnglishReadsOnlyEnglish)
{
    write("en.xml", "<all><string><str id=\"a\" val=\"A\"/></string></all>");
    map.insert("a", "stale");
    loadTranslationsFrom(map, dir, "en");
    EXPECT_EQ(map.value("a"), "A");  // overwrite mode for the chosen language
}

TEST(TranslationFolder, BesideTheProgramsFolder)
{
    int argc = 1;
    char name[] = "t";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // The test programs lie in build/tests; the language files in build/i18n.
    EXPECT_EQ(QDir(translationFolder()).canonicalPath(),
              QDir(QStringLiteral(QV_BUILD_DIR "/i18n")).canonicalPath());
    TranslationMap map;
    initTranslationMap(&map);
    loadTranslations(map, "en");
    EXPECT_FALSE(lookupText("ids_open").isEmpty());
    EXPECT_FALSE(lookupText("IDD_PROMTSAVE.com").isEmpty());
    g_translationMap = nullptr;
    EXPECT_EQ(lookupText("ids_open"), "");
}

TEST(LanguageChoice, LocalesAndTable)
{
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
    EXPECT_FALSE(isKnownLanguage("EN"));
    EXPECT_EQ(sizeof(g_languages) / sizeof(g_languages[0]), 19u);
    EXPECT_STREQ(g_languages[0].code, "en");
    EXPECT_STREQ(g_languages[18].code, "uk");
}

} // namespace
