// A preset saved on an emulated AsterA survives the library being unloaded and loaded again:
// the reloaded library lists it under its name, and loading it restores the settings it holds
// after they were changed; the model defaults come back with preset -1.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sdk/camera/ikorvis.h"
#include "sdk/include/quendelvis.h"

namespace {

// Saves a preset in one load of the library and restores it in a second. Read and Write move a
// whole Settings through the camera's accessors, and Session holds one load with its open camera.
// The test lets the first Session end before creating the second, so what the second finds has to
// come from the settings file. The defaulted comparison covers each field, so one lost value fails
// the test.
struct Settings {
    int hue, saturation, brightness, contrast, gamma, aeEnable, hflip, vflip, negative, temp, tint;
    unsigned short aeTarget;
    unsigned expoTime;
    std::array<unsigned short, 4> low, high;
    bool operator==(const Settings&) const = default;
};

// Uses EXPECT rather than ASSERT, so a failing getter is reported and the remaining ones still
// run; s starts zeroed.
Settings Read(IKorvis* h)
{
    Settings s{};
    EXPECT_EQ(h->get_Hue(&s.hue), S_OK);
    EXPECT_EQ(h->get_Saturation(&s.saturation), S_OK);
    EXPECT_EQ(h->get_Brightness(&s.brightness), S_OK);
    EXPECT_EQ(h->get_Contrast(&s.contrast), S_OK);
    EXPECT_EQ(h->get_Gamma(&s.gamma), S_OK);
    EXPECT_EQ(h->get_AutoExpoEnable(&s.aeEnable), S_OK);
    EXPECT_EQ(h->get_AutoExpoTarget(&s.aeTarget), S_OK);
    EXPECT_EQ(h->get_ExpoTime(&s.expoTime), S_OK);
    EXPECT_EQ(h->get_HFlip(&s.hflip), S_OK);
    EXPECT_EQ(h->get_VFlip(&s.vflip), S_OK);
    EXPECT_EQ(h->get_Negative(&s.negative), S_OK);
    EXPECT_EQ(h->get_TempTint(&s.temp, &s.tint), S_OK);
    EXPECT_EQ(h->get_LevelRange(s.low.data(), s.high.data()), S_OK);
    return s;
}

// Auto exposure is switched first: with aeEnable 0 it is already off when the exposure time is
// put. SUCCEEDED accepts success codes other than S_OK, so whether the values took is settled by a
// Read afterwards.
void Write(IKorvis* h, const Settings& s)
{
    EXPECT_EQ(h->put_AutoExpoEnable(s.aeEnable), S_OK);
    EXPECT_TRUE(SUCCEEDED(h->put_Hue(s.hue)));
    EXPECT_TRUE(SUCCEEDED(h->put_Saturation(s.saturation)));
    EXPECT_TRUE(SUCCEEDED(h->put_Brightness(s.brightness)));
    EXPECT_TRUE(SUCCEEDED(h->put_Contrast(s.contrast)));
    EXPECT_TRUE(SUCCEEDED(h->put_Gamma(s.gamma)));
    EXPECT_TRUE(SUCCEEDED(h->put_AutoExpoTarget(s.aeTarget)));
    EXPECT_TRUE(SUCCEEDED(h->put_ExpoTime(s.expoTime)));
    EXPECT_TRUE(SUCCEEDED(h->put_HFlip(s.hflip)));
    EXPECT_TRUE(SUCCEEDED(h->put_VFlip(s.vflip)));
    EXPECT_TRUE(SUCCEEDED(h->put_Negative(s.negative)));
    EXPECT_TRUE(SUCCEEDED(h->put_TempTint(s.temp, s.tint)));
    EXPECT_TRUE(SUCCEEDED(h->put_LevelRange(s.low.data(), s.high.data())));
}

// One load of the library with the camera open on a settings file.
class Session {
public:
    explicit Session(const std::string& ini)
    {
        const char* bin = std::getenv("QV_BIN_DIR");
        EXPECT_NE(bin, nullptr);
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so each entry point is
        // looked up through this handle.
        lib_ = dlopen((std::string(bin ? bin : ".") + "/libquendelvis.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(lib_, nullptr) << dlerror();
        if (!lib_)
            return;
        // The exported names depend on the prefix the library reports, so this is asked first. The
        // decltype casts take only the signatures from the header and need no link to the library.
        const std::string prefix = reinterpret_cast<decltype(&DllPrefix)>(dlsym(lib_, "DllPrefix"))();
        auto enumerate = reinterpret_cast<decltype(&Quendelvis_EnumV2)>(dlsym(lib_, (prefix + "_EnumV2").c_str()));
        auto open = reinterpret_cast<decltype(&Quendelvis_Open)>(dlsym(lib_, (prefix + "_Open").c_str()));
        close_ = reinterpret_cast<decltype(&Quendelvis_Close)>(dlsym(lib_, (prefix + "_Close").c_str()));
        DeviceV2 records[QUENDELVIS_MAX];
        EXPECT_GE(enumerate(records), 1u);
        std::u16string id = records[0].id;
        // Only the file name goes into the id, not the folder: a path ending in
        // quendelvis/qv_presets.ini adds ";ini=qv_presets.ini".
        id += u";ini=" + std::filesystem::path(ini).filename().u16string();
        h = open(id.c_str());
        EXPECT_NE(h, nullptr);
        void* itf = nullptr;
        if (h && SUCCEEDED(h->QueryInterface(IID_IKorvisPreset, &itf)))
            presets = static_cast<IKorvisPreset*>(itf);
        EXPECT_NE(presets, nullptr);
    }
    // The camera is closed before the unload because close_ points into the library's code.
    // Afterwards h and presets are dead, so neither may outlive the Session.
    ~Session()
    {
        if (h)
            close_(h);
        if (lib_)
            EXPECT_EQ(dlclose(lib_), 0);
    }
    HQuendelvis h = nullptr;
    IKorvisPreset* presets = nullptr;

private:
    void* lib_ = nullptr;
    decltype(&Quendelvis_Close) close_ = nullptr;
};

TEST(PresetReload, SavedPresetSurvivesUnloadAndRestoresItsSettings)
{
    // The settings files live in the user's settings folder.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise .config under HOME is
    // used, or under /tmp without a HOME. The test needs the full path itself to delete the file.
    const std::filesystem::path folder = xdg && *xdg == '/' ? std::filesystem::path(xdg)
                                                            : std::filesystem::path(home ? home : "/tmp") / ".config";
    const std::string ini = (folder / "quendelvis" / "qv_presets.ini").string();
    // A file left by an earlier run would already hold "night" and break the count of 0 expected
    // below. Removing a missing file is no error.
    std::filesystem::remove(ini);
    // In field order: hue 20, saturation 90, brightness 10, contrast 30, gamma 140, auto exposure
    // off, both flips and negative on, temperature 4200, tint 900, then target 80 and exposure
    // time 12000.
    const Settings chosen{20, 90, 10, 30, 140, 0, 1, 1, 1, 4200, 900, 80, 12000, {10, 20, 30, 5}, {200, 210, 220, 250}};
    Settings defaults{};
    {
        Session s(ini);
        ASSERT_TRUE(s.h && s.presets);
        EXPECT_EQ(s.presets->get_PresetNumber(), 0);
        defaults = Read(s.h);
        // If the defaults equalled the chosen values, the restore checks further down would prove
        // nothing.
        ASSERT_NE(defaults, chosen);
        Write(s.h, chosen);
        ASSERT_EQ(Read(s.h), chosen) << "the accessors keep what they were given";
        EXPECT_EQ(s.presets->SavePreset(u"night"), S_OK);
        // A name already taken gives -3 and an empty one -2; neither adds an entry, so the count
        // stays at 1.
        EXPECT_EQ(s.presets->SavePreset(u"night"), -3);
        EXPECT_EQ(s.presets->SavePreset(u""), -2);
        EXPECT_EQ(s.presets->get_PresetNumber(), 1);
        ASSERT_EQ(s.h->put_Option(OPTION_DUMP_CFG, -1), S_OK);
    }
    {
        Session s(ini);
        ASSERT_TRUE(s.h && s.presets);
        ASSERT_EQ(s.presets->get_PresetNumber(), 1);
        uint8_t record[480];
        ASSERT_EQ(s.presets->get_Preset(0, record), S_OK);
        // The record begins with its zero-terminated UTF-16 name, and the string stops at that
        // zero.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record)), u"night");
        char16_t name[64];
        ASSERT_EQ(s.presets->get_PresetName(name), S_OK);
        EXPECT_NE(name[0], 0);

        // The settings file restored the session's settings too: go back to the defaults, then
        // the preset brings the chosen ones back.
        ASSERT_EQ(s.presets->LoadPreset(-1), S_OK);
        EXPECT_EQ(Read(s.h), defaults);
        ASSERT_EQ(s.presets->LoadPreset(0), S_OK);
        EXPECT_EQ(Read(s.h), chosen);
        // One preset is stored, so index 0 is the last valid one. As an argument -1 selects the
        // defaults, while as a result it reports failure.
        EXPECT_EQ(s.presets->LoadPreset(1), -1) << "no such preset";

        // A null array with count 0 empties the list.
        EXPECT_EQ(s.presets->put_Presets(nullptr, 0), S_OK);
        EXPECT_EQ(s.presets->get_PresetNumber(), 0);
    }
    // Runs once the second Session has closed the camera. A failed ASSERT returns before this
    // point, which the removal at the start makes up for.
    std::filesystem::remove(ini);
}

}  // namespace
