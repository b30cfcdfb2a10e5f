// Every forwarding export of libquendelvis.so that takes a camera handle, called on each opened
// emulated camera with valid arguments (USB cameras, and GigE cameras of qvgigecam processes on
// loopback): none answers "not implemented" for a feature the model grants, and those the model
// lacks answer exactly that.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/exports/library.h"
#include "tests/gige/gige_process.h"

namespace {

// Room for every out-argument and input table of the table (the 16-bit curve is the largest).
alignas(16) unsigned char gArea[1 << 20];

// A valid argument of type T: 1 for numbers (an index, a line, a direction and a count that every
// camera has), a zeroed area for data pointers, no callback for function pointers.
template <typename T>
T ValidArgument()
{
    if constexpr (std::is_pointer_v<T>) {
        if constexpr (std::is_function_v<std::remove_pointer_t<T>>)
            return nullptr;
        else
            return reinterpret_cast<T>(gArea);
    } else {
        return static_cast<T>(1);
    }
}

template <typename R, typename... A>
long CallWithValidArguments(R (*fn)(HQuendelvis, A...), HQuendelvis h)
{
    return static_cast<long>(fn(h, ValidArgument<A>()...));
}

struct Export {
    const char* name;
    long (*call)(HQuendelvis);
};

#define QV_SWEEP_ROW(op, params, ...) \
    {#op, [](HQuendelvis h) { return CallWithValidArguments(QV_FN(Quendelvis_##op), h); }},
const Export kExports[] = {QV_EXPORTS_LOGGED(QV_SWEEP_ROW) QV_EXPORTS_PLAIN(QV_SWEEP_ROW)};
#undef QV_SWEEP_ROW

// What the opened camera has, as the gates below read it.
struct Camera {
    const ModelRecord* model;
    bool tempTint;  // white balance by temperature and tint (else by red, green and blue gains)
    // What a GigE camera's description grants beyond its model record: an EEPROM and a serial
    // port (every USB camera has both).
    bool eeprom = true, serialPort = true;
    bool has(uint64_t flags) const { return (model->flag & flags) != 0; }
};

constexpr uint64_t kNetworkTransport = FLAG_GIGE | FLAG_TRANSPORT_B | FLAG_TRANSPORT_C | FLAG_TRANSPORT_D;

bool Colour(const Camera& c) { return !c.has(FLAG_MONO); }

// Exports whose feature is gated by the model (its flags or its record) or by the white-balance
// mode; all others belong to every camera and never answer "not implemented".
const std::map<std::string, bool (*)(const Camera&)> kGates = {
    {"put_Mode", [](const Camera& c) { return c.has(FLAG_BINSKIP); }},
    {"get_Mode", [](const Camera& c) { return c.has(FLAG_BINSKIP); }},
    {"put_Temperature", [](const Camera& c) { return c.has(FLAG_TEC_ONOFF); }},
    {"get_Temperature", [](const Camera& c) { return c.has(FLAG_GETTEMPERATURE | FLAG_TEC); }},
    {"get_AfParam", [](const Camera& c) { return c.has(FLAG_FOCUS); }},
    {"get_FanMaxSpeed", [](const Camera& c) { return c.has(FLAG_FAN); }},
    // A network camera has no USB pipes.
    {"read_Pipe", [](const Camera& c) { return !c.has(kNetworkTransport); }},
    {"feed_Pipe", [](const Camera& c) { return !c.has(kNetworkTransport); }},
    {"write_Pipe", [](const Camera& c) { return !c.has(kNetworkTransport); }},
    // A network camera has no guide port.
    {"ST4PlusGuide", [](const Camera& c) { return !c.has(kNetworkTransport) || c.has(FLAG_ST4); }},
    {"read_EEPROM", [](const Camera& c) { return c.eeprom; }},
    {"write_EEPROM", [](const Camera& c) { return c.eeprom; }},
    {"read_UART", [](const Camera& c) { return c.serialPort; }},
    {"write_UART", [](const Camera& c) { return c.serialPort; }},
    // The colour operations refuse monochrome models.
    {"put_Hue", Colour},
    {"get_Hue", Colour},
    {"put_Saturation", Colour},
    {"get_Saturation", Colour},
    {"put_Brightness", Colour},
    {"get_Brightness", Colour},
    {"put_Chrome", Colour},
    {"put_TempTint", Colour},
    {"get_TempTint", Colour},
    {"put_AWBAuxRect", Colour},
    {"get_AWBAuxRect", Colour},
    {"put_ColorMatrix", Colour},
    {"put_InitWBGain", Colour},
    {"AwbOnce", Colour},
    {"AwbInit", Colour},
    {"rwc_Flash", [](const Camera& c) { return c.has(kNetworkTransport); }},
    {"IoControl", [](const Camera& c) { return c.model->ioctrol != 0; }},
    {"put_WhiteBalanceGain", [](const Camera& c) { return !c.has(FLAG_MONO) && !c.tempTint; }},
    {"get_WhiteBalanceGain", [](const Camera& c) { return !c.has(FLAG_MONO) && !c.tempTint; }},
    // The region mode and region lists belong to no camera of this library.
    {"put_RoiN", [](const Camera&) { return false; }},
    {"put_RoiMode", [](const Camera&) { return false; }},
    {"get_RoiMode", [](const Camera&) { return false; }},
};

void OnEvent(unsigned, void*) {}

// Exports whose valid arguments are not the generic ones.
const std::map<std::string, long (*)(HQuendelvis)> kOwnCalls = {
    // One even-aligned region: valid, so the answer is the device's.
    {"put_RoiN",
     [](HQuendelvis h) {
         const unsigned x = 64, y = 32, width = 320, height = 240;
         return static_cast<long>(QV_FN(Quendelvis_put_RoiN)(h, &x, &y, &width, &height, 1));
     }},
    // A pipe read waits for the device's data, which a camera sends while it streams.
    {"read_Pipe",
     [](HQuendelvis h) {
         if (QV_FN(Quendelvis_StartPullModeWithCallback)(h, OnEvent, nullptr) != S_OK)
             return static_cast<long>(E_FAIL);
         const long hr = QV_FN(Quendelvis_read_Pipe)(h, 1, gArea, 4096);
         QV_FN(Quendelvis_Stop)(h);
         return hr;
     }},
};


// The wrong answers of one opened camera, one line each.
std::string WrongAnswers(HQuendelvis h, bool eeprom = true, bool serialPort = true)
{
    const ModelRecord* model = QV_FN(Quendelvis_query_Model)(h);
    if (!model)
        return "no model record\n";
    int tint = 0, temperature = 0;
    const Camera camera{model, QV_FN(Quendelvis_get_TempTint)(h, &temperature, &tint) != E_NOTIMPL, eeprom,
                        serialPort};
    std::string wrong;
    for (const Export& e : kExports) {
        const auto own = kOwnCalls.find(e.name);
        const long hr = own != kOwnCalls.end() ? own->second(h) : e.call(h);
        const bool notImpl = static_cast<HRESULT>(hr) == E_NOTIMPL;
        const auto gate = kGates.find(e.name);
        const bool granted = gate == kGates.end() || gate->second(camera);
        if (notImpl == granted)
            wrong += std::string(e.name) + (granted ? " answers not implemented\n" : " is not refused\n");
    }
    return wrong;
}

// On every emulated camera of three models, the answers follow the model.
TEST(ExportSweep, NoGrantedFeatureAnswersNotImplemented)
{
    ASSERT_GT(std::size(kExports), 100u) << "the export table was not walked";
    DeviceV2 listed[QUENDELVIS_MAX] = {};
    const unsigned all = QV_FN(Quendelvis_EnumV2)(listed);
    // The USB cameras (a GigE camera of another test may still be listed).
    std::vector<DeviceV2> devices;
    for (unsigned i = 0; i < all; ++i)
        if (listed[i].id[0] != u'~')
            devices.push_back(listed[i]);
    const size_t n = devices.size();
    ASSERT_EQ(n, 3u) << "the emulated cameras are missing";
    for (size_t i = 0; i < n; ++i) {
        std::string name;
        for (const char16_t* c = devices[i].model->name; *c; ++c)
            name += static_cast<char>(*c);
        HQuendelvis h = QV_FN(Quendelvis_Open)(devices[i].id);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(WrongAnswers(h), "") << name;
        QV_FN(Quendelvis_Stop)(h);
        QV_FN(Quendelvis_Close)(h);
    }
}

// GigE cameras: the model with trigger, IO lines, serial port and EEPROM, a plain monochrome one
// and a colour one.
TEST(ExportSweep, GigeCamerasAnswerWhatTheirModelGrants)
{
    const struct {
        const char* model;
        bool eeprom, serialPort;
    } cameras[] = {{"GemT", true, true}, {"GemA", false, false}, {"GemC", false, false}};
    for (const auto& c : cameras) {
        const char* model = c.model;
        qvtest::GigeCameraProcess camera({"--model", model}, "sw");
        ASSERT_TRUE(camera.listed()) << model;
        HQuendelvis h = QV_FN(Quendelvis_Open)(camera.id().c_str());
        ASSERT_NE(h, nullptr) << model;
        EXPECT_EQ(WrongAnswers(h, c.eeprom, c.serialPort), "") << model;
        QV_FN(Quendelvis_Stop)(h);
        QV_FN(Quendelvis_Close)(h);
    }
}

}  // namespace
