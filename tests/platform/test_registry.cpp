/*
 * Exercises a registry kept in text files, one per hive, through typed reads and writes, key
 * creation and deletion, and files written by hand or damaged. The user hive is found through
 * XDG_CONFIG_HOME and the machine hive through an environment variable. Tests that open the
 * machine hive first point that variable at their own path, and the setting outlasts the test, so
 * a new one must do the same. The user-hive tests share one file and stay apart by using different
 * keys. Expected values are compared with what a key returns and, for damaged input, with the raw
 * file text.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

std::string tmpDir()
{
    const char* t = std::getenv("QV_TEST_TMP");
    return t ? t : "/tmp";
}

std::string readAll(const std::string& path)
{
    // A file that cannot be opened gives an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeAll(const std::string& path, const std::string& text)
{
    // The stream closes on return, so the text has reached the file before a caller opens the key.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Points the machine-wide hive at a fresh file with the given text.
std::string machineFile(const std::string& name, const std::string& text)
{
    std::string path = tmpDir() + "/" + name;
    writeAll(path, text);
    // The last argument replaces an earlier value; without it the path set by a previous test
    // would stay in force.
    setenv("QUENDELVIS_MACHINE_REGISTRY", path.c_str(), 1);
    return path;
}

}  // namespace

TEST(Registry, UserHiveLivesUnderXdgConfigHome)
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The run has to supply this variable, and the string built from it below needs a non-null
    // pointer.
    ASSERT_NE(xdg, nullptr);
    EXPECT_EQ(registryFile(Hive::CurrentUser), std::string(xdg) + "/quendelvis/registry");
    setenv("QUENDELVIS_MACHINE_REGISTRY", "/x/y", 1);
    EXPECT_EQ(registryFile(Hive::LocalMachine), "/x/y");
}

TEST(Registry, ValuesRoundTripThroughTheFile)
{
    auto key = RegKey::open(Hive::CurrentUser, "Software\\Quendelvis\\RoundTrip", true);
    ASSERT_TRUE(key);
    // Mixes characters a quoted line must escape (line break, quotes, backslash) with non-ASCII
    // text, a character that takes two UTF-16 units, and a lone surrogate, which has no valid
    // UTF-8 form. All must come back unit for unit.
    const std::u16string text = u"line 1\nline \"2\" \\ \u00e9 \U0001F4F7 \xD800 end";
    const uint8_t blob[] = {0, 1, 0x7F, 0x80, 0xFF};
    EXPECT_TRUE(key->setDword("Expo", 0xDEADBEEF));
    EXPECT_TRUE(key->setString("Name", text));
    EXPECT_TRUE(key->setString("Empty", u""));
    EXPECT_TRUE(key->setBinary("Blob", blob, sizeof blob));
    EXPECT_TRUE(key->setBinary("NoBytes", nullptr, 0));
    EXPECT_TRUE(key->setString("=odd name[]", u"v"));
    RegValue other;
    // A type number with no setter of its own here: the number and the bytes must both survive as
    // given.
    other.type = static_cast<RegType>(7);
    other.data = {1, 2, 3};
    EXPECT_TRUE(key->set("Multi", other));

    // A second process sees what the first wrote.
    pid_t pid = fork();
    if (pid == 0) {
        // Opened with different letter case and without the create flag, so this also shows that
        // key and value names ignore case.
        auto k = RegKey::open(Hive::CurrentUser, "software\\QUENDELVIS\\roundtrip");
        bool ok = k && k->queryDword("expo") == 0xDEADBEEFu && k->queryString("NAME") == text &&
                  k->queryString("Empty") == u"" && k->query("Blob")->data == std::vector<uint8_t>(blob, blob + 5) &&
                  k->query("NoBytes")->data.empty() && k->queryString("=odd name[]") == u"v" &&
                  k->query("Multi")->type == static_cast<RegType>(7) && k->query("Multi")->data.size() == 3;
        // The result travels as the exit status, because a failed expectation in the child would
        // not be counted by the parent. _exit skips the exit handlers and stream flushing
        // inherited from the test program.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Types are kept apart.
    EXPECT_FALSE(key->queryDword("Name"));
    EXPECT_FALSE(key->queryString("Expo"));
    EXPECT_FALSE(key->queryDword("Blob"));
    EXPECT_FALSE(key->query("Missing"));

    EXPECT_TRUE(key->setDword("Expo", 7));
    EXPECT_EQ(key->queryDword("Expo"), 7u);
    // Names come back in the order they were first set, in their original spelling. Setting Expo
    // again changed its value but not its place.
    EXPECT_EQ(key->valueNames(), (std::vector<std::string>{"Expo", "Name", "Empty", "Blob", "NoBytes", "=odd name[]", "Multi"}));
    EXPECT_FALSE(key->setDword("bad \xC3 name", 1));  // not UTF-8: could not be read back
    EXPECT_TRUE(key->remove("expo"));
    EXPECT_FALSE(key->remove("expo"));
    EXPECT_FALSE(key->queryDword("Expo"));
}

TEST(Registry, KeysSubKeysAndDeletion)
{
    EXPECT_FALSE(RegKey::open(Hive::CurrentUser, "Software\\Tree"));
    // The create flag makes the whole path at once, including the missing Tree and A above Deep.
    auto a = RegKey::open(Hive::CurrentUser, "Software\\Tree\\A\\Deep", true);
    ASSERT_TRUE(a);
    ASSERT_TRUE(RegKey::open(Hive::CurrentUser, "Software\\Tree\\B", true));
    // A parent exists once a key below it does.
    auto tree = RegKey::open(Hive::CurrentUser, "Software\\Tree\\");
    ASSERT_TRUE(tree);
    // The trailing backslash used to open the key is dropped from its path.
    EXPECT_EQ(tree->path(), "Software\\Tree");
    EXPECT_EQ(tree->subKeys(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(a->setDword("x", 1));
    // Deleting A takes Deep and its value with it, and the name is matched without regard to case.
    // The second attempt returns false because nothing is left to delete.
    EXPECT_TRUE(tree->deleteSubKey("a"));
    EXPECT_FALSE(tree->deleteSubKey("a"));
    EXPECT_FALSE(RegKey::open(Hive::CurrentUser, "Software\\Tree\\A\\Deep"));
    EXPECT_EQ(tree->subKeys(), (std::vector<std::string>{"B"}));
    // A line break in a key name is refused even when creation is asked for.
    EXPECT_FALSE(RegKey::open(Hive::CurrentUser, "bad\nname", true));
}

TEST(Registry, HandWrittenMachineFile)
{
    // Covers the freedom a hand-edited file may take: short numbers, spaces around the name and
    // the equals sign, a carriage return, and hex bytes in either case. Numbers are hexadecimal,
    // so 00001388 reads as 5000.
    machineFile("machine-ok", "; tuning\n"
                              "[SYSTEM]\n"
                              "\"CpuPolicy\"=dword:2\n"
                              "  \"FrontEnd\" = dword:00001388  \r\n"
                              "\"Text\"=\"a\\u00e9\\tb\"\n"
                              "\"Bytes\"=hex:0a, 0B,ff\n"
                              "\"CpuPolicy\"=dword:00000001\n");
    auto key = RegKey::open(Hive::LocalMachine, "system");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->queryDword("CpuPolicy"), 1u);  // the later duplicate wins
    EXPECT_EQ(key->queryDword("FrontEnd"), 5000u);
    EXPECT_EQ(key->queryString("Text"), u"a\u00e9\tb");
    EXPECT_EQ(key->query("Bytes")->data, (std::vector<uint8_t>{0x0a, 0x0b, 0xff}));
}

// A damaged file: every readable line counts, nothing crashes, and a later write keeps the lines
// that could not be read.
TEST(Registry, MalformedFileIsReadSafelyAndLosesNothing)
{
    // In order: a name without its closing quote, nine hex digits for a 32-bit number, a one-digit
    // byte, an unclosed string, an unknown escape, a cut UTF-8 sequence, a type that is not hex,
    // no equals sign, a trailing comma, and an empty key header.
    const std::string bad[] = {
        "\"NoEnd=dword:1",
        "\"Big\"=dword:123456789",
        "\"Hex\"=hex:1,2",
        "\"Str\"=\"open",
        "\"Esc\"=\"\\q\"",
        "\"Utf\"=\"\xC3\"",
        "\"Type\"=hex(zz):00",
        "garbage without equals",
        "\"Trail\"=hex:01,",
        "[]",
    };
    // Orphan stands before the first header and so belongs to no key. Good is 0x2a, which is 42.
    std::string text = "\"Orphan\"=dword:1\n[SYSTEM]\n\"Good\"=dword:0000002a\n";
    for (const auto& l : bad)
        text += l + "\n";
    // This header lacks its closing bracket, so After still falls under SYSTEM. The empty header
    // before it must not end that section either.
    text += "[SYSTEM\\Sub\n\"After\"=dword:3\n";
    // The explicit length is needed because the text begins with a zero byte, which would
    // otherwise end it at once.
    text += std::string("\0\xff\xfe", 3) + "\n";
    const std::string path = machineFile("machine-bad", text);

    auto key = RegKey::open(Hive::LocalMachine, "SYSTEM");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->queryDword("Good"), 42u);
    EXPECT_EQ(key->queryDword("After"), 3u);  // the broken header line does not start a key
    for (const char* name : {"NoEnd", "Big", "Hex", "Str", "Esc", "Utf", "Type", "Trail", "Orphan"})
        EXPECT_FALSE(key->query(name)) << name;
    // Only Good and After count; unreadable lines must not show up as names either.
    EXPECT_EQ(key->valueNames().size(), 2u);

    // Forces the file to be written again, the moment at which lines the parser could not use
    // might be dropped.
    ASSERT_TRUE(key->setDword("New", 5));
    const std::string rewritten = readAll(path);
    for (const auto& l : bad)
        EXPECT_NE(rewritten.find(l), std::string::npos) << l;
    EXPECT_NE(rewritten.find("\"Orphan\"=dword:1"), std::string::npos);
    EXPECT_EQ(RegKey::open(Hive::LocalMachine, "SYSTEM")->queryDword("New"), 5u);
    EXPECT_EQ(RegKey::open(Hive::LocalMachine, "SYSTEM")->queryDword("Good"), 42u);
}

TEST(Registry, MissingOrUnreadableFile)
{
    setenv("QUENDELVIS_MACHINE_REGISTRY", (tmpDir() + "/no-such-file").c_str(), 1);
    EXPECT_FALSE(RegKey::open(Hive::LocalMachine, "SYSTEM"));
    // A directory in place of the file: nothing opens, and a write is refused rather than
    // replacing it.
    const std::string dir = tmpDir() + "/is-a-dir";
    // Fails if the directory is left over from an earlier run, so the temporary directory must
    // start without it.
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    setenv("QUENDELVIS_MACHINE_REGISTRY", dir.c_str(), 1);
    EXPECT_FALSE(RegKey::open(Hive::LocalMachine, "SYSTEM"));
    // Asking for creation must not help here, as the path is taken by something that is not a
    // file.
    EXPECT_FALSE(RegKey::open(Hive::LocalMachine, "SYSTEM", true));
}

TEST(Registry, ChangesByAnotherWriterAreSeen)
{
    const std::string path = machineFile("machine-change", "[SYSTEM]\n\"V\"=dword:1\n");
    auto key = RegKey::open(Hive::LocalMachine, "SYSTEM");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->queryDword("V"), 1u);
    // Replaces the text beneath a key that is already open, so the queries below must notice the
    // change and not answer from older contents. The new text is also longer; a rewrite of equal
    // length is not covered.
    writeAll(path, "[SYSTEM]\n\"V\"=dword:2\n\"W\"=dword:3\n");
    EXPECT_EQ(key->queryDword("V"), 2u);
    EXPECT_EQ(key->queryDword("W"), 3u);
}
