// The export table of libquendelvis.so: the dynamic symbol table defines exactly the 210
// functions of the interface and nothing else.
#include <elf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/exports/library.h"

namespace {

// The interface, by name (sorted).
const char* const kExpected[] = {
    "DllAppName", "DllAwbOnce", "DllCamName",
    "DllCompany", "DllDumpStack", "DllEnumCamera",
    "DllEnumV2", "DllGetDefAE", "DllGigeEnable",
    "DllGigeRead", "DllGigeWrite", "DllMmgrName",
    "DllOpen", "DllPrefix", "DllPullImageWithRowPitchV2",
    "DllReplug", "DllRwcFlash", "DllST4Connect",
    "DllST4PlusGuide", "DllST4PlusGuideState", "DllStartPullModeWithCallback",
    "DllVenReq", "DllVersion", "DllgetName",
    "DllgetPrivateFlag", "DllputName", "DllputPrivateFlag",
    "HandleST4PlusGuide", "HandleST4PlusGuideState", "Quendelvis_AbbOnce",
    "Quendelvis_AbbOnePush", "Quendelvis_AwbInit", "Quendelvis_AwbOnce",
    "Quendelvis_AwbOnePush", "Quendelvis_Close", "Quendelvis_DfcExport",
    "Quendelvis_DfcImport", "Quendelvis_DfcOnce", "Quendelvis_DfcOnePush",
    "Quendelvis_Enum", "Quendelvis_EnumV2", "Quendelvis_EnumWithName",
    "Quendelvis_FfcExport", "Quendelvis_FfcImport", "Quendelvis_FfcOnce",
    "Quendelvis_FfcOnePush", "Quendelvis_Flush", "Quendelvis_GetHistogram",
    "Quendelvis_IoControl", "Quendelvis_LevelRangeAuto", "Quendelvis_Open",
    "Quendelvis_OpenByIndex", "Quendelvis_Pause", "Quendelvis_PullImage",
    "Quendelvis_PullImageV2", "Quendelvis_PullImageV3", "Quendelvis_PullImageWithRowPitch",
    "Quendelvis_PullImageWithRowPitchV2", "Quendelvis_PullStillImage", "Quendelvis_PullStillImageV2",
    "Quendelvis_PullStillImageWithRowPitch", "Quendelvis_PullStillImageWithRowPitchV2", "Quendelvis_Replug",
    "Quendelvis_ST4PlusGuide", "Quendelvis_ST4PlusGuideState", "Quendelvis_Snap",
    "Quendelvis_SnapN", "Quendelvis_SnapR", "Quendelvis_StartPullModeWithCallback",
    "Quendelvis_StartPullModeWithWndMsg", "Quendelvis_StartPushMode", "Quendelvis_StartPushModeV2",
    "Quendelvis_StartPushModeV3", "Quendelvis_StartPushModeV4", "Quendelvis_Stop",
    "Quendelvis_Trigger", "Quendelvis_TriggerSync", "Quendelvis_Update",
    "Quendelvis_Version", "Quendelvis_all_Model", "Quendelvis_calc_ClarityFactor",
    "Quendelvis_calc_ClarityFactorV2", "Quendelvis_deBayer", "Quendelvis_deBayerV2",
    "Quendelvis_feed_Pipe", "Quendelvis_get_ABBAuxRect", "Quendelvis_get_AEAuxRect",
    "Quendelvis_get_AWBAuxRect", "Quendelvis_get_AfParam", "Quendelvis_get_AutoExpoEnable",
    "Quendelvis_get_AutoExpoRange", "Quendelvis_get_AutoExpoTarget", "Quendelvis_get_BlackBalance",
    "Quendelvis_get_Brightness", "Quendelvis_get_Chrome", "Quendelvis_get_Contrast",
    "Quendelvis_get_ExpTimeRange", "Quendelvis_get_ExpoAGain", "Quendelvis_get_ExpoAGainRange",
    "Quendelvis_get_ExpoTime", "Quendelvis_get_FanMaxSpeed", "Quendelvis_get_Field",
    "Quendelvis_get_FinalSize", "Quendelvis_get_FpgaVersion", "Quendelvis_get_FrameRate",
    "Quendelvis_get_FwVersion", "Quendelvis_get_Gamma", "Quendelvis_get_HFlip",
    "Quendelvis_get_HZ", "Quendelvis_get_Hue", "Quendelvis_get_HwVersion",
    "Quendelvis_get_LevelRange", "Quendelvis_get_LevelRangeV2", "Quendelvis_get_MaxAutoExpoTimeAGain",
    "Quendelvis_get_MaxBitDepth", "Quendelvis_get_MaxSpeed", "Quendelvis_get_MinAutoExpoTimeAGain",
    "Quendelvis_get_Mode", "Quendelvis_get_Model", "Quendelvis_get_MonoMode",
    "Quendelvis_get_Name", "Quendelvis_get_Negative", "Quendelvis_get_Option",
    "Quendelvis_get_PixelSize", "Quendelvis_get_ProcessMode", "Quendelvis_get_ProductionDate",
    "Quendelvis_get_RawFormat", "Quendelvis_get_RealExpoTime", "Quendelvis_get_RealTime",
    "Quendelvis_get_Resolution", "Quendelvis_get_ResolutionNumber", "Quendelvis_get_ResolutionRatio",
    "Quendelvis_get_Revision", "Quendelvis_get_Roi", "Quendelvis_get_RoiMode",
    "Quendelvis_get_Saturation", "Quendelvis_get_SerialNumber", "Quendelvis_get_Size",
    "Quendelvis_get_Speed", "Quendelvis_get_StillResolution", "Quendelvis_get_StillResolutionNumber",
    "Quendelvis_get_TempTint", "Quendelvis_get_Temperature", "Quendelvis_get_VFlip",
    "Quendelvis_get_VignetAmountInt", "Quendelvis_get_VignetEnable", "Quendelvis_get_VignetMidPointInt",
    "Quendelvis_get_WhiteBalanceGain", "Quendelvis_get_eSize", "Quendelvis_log_File",
    "Quendelvis_log_Level", "Quendelvis_put_ABBAuxRect", "Quendelvis_put_AEAuxRect",
    "Quendelvis_put_AWBAuxRect", "Quendelvis_put_AutoExpoEnable", "Quendelvis_put_AutoExpoRange",
    "Quendelvis_put_AutoExpoTarget", "Quendelvis_put_BlackBalance", "Quendelvis_put_Brightness",
    "Quendelvis_put_Chrome", "Quendelvis_put_ChromeCallback", "Quendelvis_put_ColorMatrix",
    "Quendelvis_put_Contrast", "Quendelvis_put_Curve", "Quendelvis_put_Demosaic",
    "Quendelvis_put_ExpoAGain", "Quendelvis_put_ExpoCallback", "Quendelvis_put_ExpoTime",
    "Quendelvis_put_Gamma", "Quendelvis_put_HFlip", "Quendelvis_put_HZ",
    "Quendelvis_put_Hue", "Quendelvis_put_InitWBGain", "Quendelvis_put_LEDState",
    "Quendelvis_put_LevelRange", "Quendelvis_put_LevelRangeV2", "Quendelvis_put_Linear",
    "Quendelvis_put_MaxAutoExpoTimeAGain", "Quendelvis_put_MinAutoExpoTimeAGain", "Quendelvis_put_Mode",
    "Quendelvis_put_Name", "Quendelvis_put_Negative", "Quendelvis_put_Option",
    "Quendelvis_put_ProcessMode", "Quendelvis_put_RealTime", "Quendelvis_put_Roi",
    "Quendelvis_put_RoiMode", "Quendelvis_put_RoiN", "Quendelvis_put_Saturation",
    "Quendelvis_put_Size", "Quendelvis_put_Speed", "Quendelvis_put_TempTint",
    "Quendelvis_put_TempTintInit", "Quendelvis_put_Temperature", "Quendelvis_put_VFlip",
    "Quendelvis_put_VignetAmountInt", "Quendelvis_put_VignetEnable", "Quendelvis_put_VignetMidPointInt",
    "Quendelvis_put_WhiteBalanceGain", "Quendelvis_put_eSize", "Quendelvis_query_Model",
    "Quendelvis_query_Name", "Quendelvis_read_EEPROM", "Quendelvis_read_Pipe",
    "Quendelvis_read_UART", "Quendelvis_rwc_Flash", "Quendelvis_set_Name",
    "Quendelvis_write_EEPROM", "Quendelvis_write_Pipe", "Quendelvis_write_UART",
};

// Names of the defined symbols of an ELF64 file's dynamic symbol table.
std::vector<std::string> DefinedDynamicSymbols(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector and so, below, an empty list of names.
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    // The header is copied out next, so the file has to be at least that long.
    if (file.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr eh;
    // Copied instead of cast, since a char buffer promises neither the alignment nor the type of
    // an ELF structure.
    std::memcpy(&eh, file.data(), sizeof eh);
    // The fields used below have their 64-bit places and sizes only in a file of this class, so
    // anything else ends with no names.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    // Gives the header of section i. An index whose header would lie past the end of the file
    // gives a zeroed one, whose type is not SHT_DYNSYM, so the loop below passes over it.
    auto section = [&](size_t i) {
        Elf64_Shdr sh{};
        // The step is the entry size stated by the file. With a table at 10000 and entries of 64
        // bytes, section 3 has its header at 10192.
        size_t off = eh.e_shoff + i * eh.e_shentsize;
        if (off + sizeof sh <= file.size())
            std::memcpy(&sh, file.data() + off, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh = section(i);
        // The dynamic table is the one the loader uses. The ordinary symbol table may be stripped
        // and also lists local names, so it says nothing about exports.
        if (sh.sh_type != SHT_DYNSYM)
            continue;
        // For a symbol table, sh_link is the index of the section holding its names.
        Elf64_Shdr strtab = section(sh.sh_link);
        // Steps through whole entries only: a section of 72 bytes with 24-byte entries gives the
        // offsets 0, 24 and 48, and a partial entry at the end would be left out.
        for (size_t off = sh.sh_offset; off + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + off, sizeof sym);
            // Undefined symbols are the library's own imports, such as C library functions. A name
            // offset of 0 means no name, as in the reserved first entry.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0)
                continue;
            // st_name counts bytes from the start of the string table, so both offsets are added
            // to get a place in the file.
            size_t at = strtab.sh_offset + sym.st_name;
            // The length is limited by the end of the file, so a name without a terminator stops
            // there.
            if (at < file.size())
                names.emplace_back(file.data() + at, strnlen(file.data() + at, file.size() - at));
        }
    }
    return names;
}

TEST(ExportTable, DefinesExactlyTheInterface)
{
    std::set<std::string> expected(std::begin(kExpected), std::end(kExpected));
    // The set drops repeated names, so a name listed twice in kExpected shows up here as a count
    // below 210.
    ASSERT_EQ(expected.size(), 210u);

    // The file itself is read because dlsym can only confirm names it is asked for; it cannot
    // reveal an export that nobody expected.
    std::vector<std::string> defined = DefinedDynamicSymbols(qvtest::LibraryPath());
    std::set<std::string> actual(defined.begin(), defined.end());
    // The vector keeps repeats and the set does not, so the sizes differ when a name is defined
    // more than once.
    EXPECT_EQ(defined.size(), actual.size()) << "a name is defined twice";

    std::vector<std::string> missing, extra;
    // set_difference needs both ranges sorted, which a std::set provides. With expected {a, b} and
    // actual {b, c}, this call gives a as missing and the next, with the ranges swapped, gives c
    // as extra.
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    // Both results are EXPECTs, so a renamed export is reported in one run under its old and its
    // new name.
    EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "not part of the interface: " << ::testing::PrintToString(extra);
}

// Ties the forwarder lists to kExpected in one direction: every row must be a listed name, while
// listed names without a row, such as DllOpen, are allowed. A new row therefore needs its name in
// kExpected and the count of 210 raised.
TEST(ExportTable, GeneratedForwardersArePartOfTheInterface)
{
    std::set<std::string> expected(std::begin(kExpected), std::end(kExpected));
    std::vector<std::string> rows;
// Adjacent literals join, so the row put_Hue becomes "Quendelvis_put_Hue". Two macros are needed
// because a logged row has a fourth argument, the format.
#define QV_ROW_LOGGED(name, params, args, format) rows.push_back("Quendelvis_" #name);
#define QV_ROW_PLAIN(name, params, args) rows.push_back("Quendelvis_" #name);
    QV_EXPORTS_LOGGED(QV_ROW_LOGGED)
    QV_EXPORTS_PLAIN(QV_ROW_PLAIN)
#undef QV_ROW_LOGGED
#undef QV_ROW_PLAIN
    EXPECT_EQ(rows.size(), std::set<std::string>(rows.begin(), rows.end()).size());
    for (const std::string& row : rows)
        EXPECT_TRUE(expected.count(row)) << row;
}

TEST(ExportTable, EveryNameResolvesFromTheLoadedLibrary)
{
    // Calls dlsym directly, since Symbol would throw at the first missing name and hide the
    // others. A lookup through a handle also searches the libraries it depends on, so that a name
    // is defined in this very library is shown by the symbol table test above.
    for (const char* name : kExpected)
        EXPECT_NE(dlsym(qvtest::Library(), name), nullptr) << name;
}

}  // namespace
