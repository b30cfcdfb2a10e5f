// The exports on a camera handle: thin wrappers that write the call line, check the handle and
// forward to one operation of the handle's IKorvis interface (or of one of its further
// interfaces). The regular ones are generated from sdk/include/exports.def; the ones with a pattern
// of their own follow below.
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/utf.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/core/log.h"
#include "sdk/include/quendelvis.h"

// Argument list of a call line: the handle, then the operation's arguments.
#define QV_CALL_LINE_ARGS(...) static_cast<const void*>(h) __VA_OPT__(, ) __VA_ARGS__

// A row supplies params and args with their own parentheses, so `h->name args` becomes a complete
// call, and QV_CALL_LINE_ARGS placed before args becomes a macro call that puts the handle first.
// params must declare the handle as h, while args leaves it out. For args (a, b) the log receives
// h, a, b; for () the __VA_OPT__ drops the comma and h stands alone. The format therefore has to
// begin with a conversion for the handle. The call line comes before the null check, so a rejected
// call is logged too.
#define QV_DEFINE_LOGGED(name, params, args, format)                          \
    extern "C" QUENDELVIS_API HRESULT Quendelvis_##name params                \
    {                                                                         \
        if (LogInfoOn())                                                      \
            LogApiCall("Korvis_" #name, format, QV_CALL_LINE_ARGS args);      \
        if (!h)                                                               \
            return E_INVALIDARG;                                              \
        return h->name args;                                                  \
    }

// Same expansion and null check as the logged form, but without a call line, so a row here needs
// no format.
#define QV_DEFINE_PLAIN(name, params, args)                                   \
    extern "C" QUENDELVIS_API HRESULT Quendelvis_##name params                \
    {                                                                         \
        if (!h)                                                               \
            return E_INVALIDARG;                                              \
        return h->name args;                                                  \
    }

// A row of either list expands to one complete function definition. An operation may therefore
// stand in one of the lists or be written by hand below, but not both, because a second definition
// of the same export would not compile. In the logged list the format must agree with the
// arguments in number, order and type.
QV_EXPORTS_LOGGED(QV_DEFINE_LOGGED)
QV_EXPORTS_PLAIN(QV_DEFINE_PLAIN)

namespace {

// A pointer argument of a call line ("%p"); function pointers too.
inline const void* P(const void* p) { return p; }
// A function pointer does not convert to const void* by itself, so the overload above cannot take
// one. The constraint keeps this template to function types, which leaves data pointers to the
// plain overload and makes P() unambiguous for both kinds.
template <typename F>
    requires std::is_function_v<F>
inline const void* P(F* fn)
{
    // static_cast cannot turn a function pointer into a data pointer; reinterpret_cast can, on
    // platforms where the two kinds are convertible. The result is meant for printing.
    return reinterpret_cast<const void*>(fn);
}

// Wide text of a call line, as UTF-8 (the log is UTF-8).
std::string Utf8(const char16_t* text) { return platform::utf16ToUtf8(text); }

// Further-interface forwarder: no call line; null handle E_INVALIDARG; no such interface
// E_NOTIMPL; else the interface operation's result. Reference operations count nothing, so no
// release follows the query.
template <typename I, typename F>
HRESULT WithInterface(HQuendelvis h, const GUID& iid, F&& op)
{
    // This check has to come first, since the query below already calls through the handle.
    if (!h)
        return E_INVALIDARG;
    // Starting from null lets the next test also catch a query that reports success but leaves the
    // pointer unset.
    void* itf = nullptr;
    // Whatever code the failed query gave is replaced by E_NOTIMPL, so a caller sees one answer
    // for an interface the camera lacks.
    if (FAILED(h->QueryInterface(iid, &itf)) || !itf)
        return E_NOTIMPL;
    // The cast from void* adjusts nothing: it is right only when iid is the identifier of I,
    // because an object with several interface bases has them at different addresses. The compiler
    // cannot check that pairing, so both must be changed together at a call site.
    return op(static_cast<I*>(itf));
}

// The library's own event callback for a pull-mode start without one: it does nothing.
void IgnoreEvent(unsigned, void*) {}

// Common body of the two pull-mode starts that take a callback. Both write the same call line, so
// the log does not tell which export was used.
HRESULT StartWithCallback(HQuendelvis h, QUENDELVIS_EVENT_CALLBACK callback, void* context)
{
    // The caller's own pointer is logged, before the substitution below, so a missing callback
    // shows up as null in the log.
    if (LogInfoOn())
        LogApiCall("Korvis_StartPullModeWithCallback", "%p, %p, %p", P(h), P(callback), context);
    if (!h)
        return E_INVALIDARG;
    // Start takes its arguments by position. As the exports here use it, the first three are the
    // push callbacks (plain, V2, V4), the sixth is their context, the seventh and eighth are the
    // event callback and its context, and the ninth and tenth are the window and its message.
    // Leaving the three push callbacks null is what makes this a pull-mode start. A null callback
    // is not an error here: IgnoreEvent takes its place, and the context is passed on all the
    // same.
    return h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, callback ? callback : IgnoreEvent,
                    context, nullptr, 0, 0);
}

// Common body of the V2 pulls, for live and still frames, with or without a row pitch. `still`
// selects the operation, while internalName goes to the log alone, so a caller must keep the two
// in agreement.
HRESULT PullWithRowPitchV2(HQuendelvis h, void* buffer, int bits, int rowPitch, FrameInfoV2* info, bool still,
                           const char* internalName)
{
    // The variants without a pitch argument arrive here with rowPitch 0 and are logged under the
    // row-pitch name, so a 0 in the log may come from either form.
    if (LogInfoOn())
        LogApiCall(internalName, "%p, %p, %d, %d, %p", P(h), buffer, bits, rowPitch, P(info));
    // One of the two outputs is enough: a null buffer with info passes, and so does a buffer
    // without info. With both null there would be nowhere to put a result.
    if (!h || (!buffer && !info))
        return E_INVALIDARG;
    // The operation's result goes back unchanged, so its failure codes reach the caller.
    return still ? h->PullStillImageWithRowPitchV2(buffer, bits, rowPitch, info)
                 : h->PullImageWithRowPitchV2(buffer, bits, rowPitch, info);
}

// The shared pull routine of the four pulls with width and height outputs. A null buffer with
// both outputs asks only for the size of the waiting frame.
HRESULT PullWithSize(HQuendelvis h, void* buffer, int bits, int rowPitch, unsigned* width, unsigned* height,
                     bool still)
{
    // The name in the log follows `still`, and it is the row-pitch name even for the two exports
    // that have no pitch argument and pass 0.
    if (LogInfoOn())
        LogApiCall(still ? "Korvis_PullStillImageWithRowPitch" : "Korvis_PullImageWithRowPitch",
                   "%p, %p, %d, %d, %p, %p", P(h), buffer, bits, rowPitch, P(width), P(height));
    // With a buffer, width and height are both optional. Without one, both are required: a null
    // buffer with width set and height null is refused, while a null buffer with both set goes on
    // to the camera.
    if (!h || (!buffer && (!width || !height)))
        return E_INVALIDARG;
    // The V2 operation reports the size through a frame-info record, so a local one is passed
    // whatever the caller asked for. Zeroing it means a field the operation leaves alone reads as
    // 0 and not as stack contents.
    FrameInfoV2 info{};
    HRESULT hr = still ? h->PullStillImageWithRowPitchV2(buffer, bits, rowPitch, &info)
                       : h->PullImageWithRowPitchV2(buffer, bits, rowPitch, &info);
    // On failure the function leaves before the outputs are written, so the caller's width and
    // height keep their old values.
    if (FAILED(hr))
        return hr;
    // The outputs are tested one by one because, when a buffer was given, either may be null.
    if (width)
        *width = info.width;
    if (height)
        *height = info.height;
    // Returning hr and not a fixed S_OK keeps a success code other than S_OK visible to the
    // caller.
    return hr;
}

// Text getters fill a caller's buffer whose size the interface does not pass. The operation
// writes into a roomy zeroed buffer of ours; on success at most `size` - 1 characters and the
// terminating zero reach the caller, whatever the device sent.
template <typename Op>
HRESULT BoundedText(char* out, size_t size, Op&& op)
{
    // Without this branch the copy below would write through a null pointer. Passing null on
    // leaves the choice of error code to the operation.
    if (!out)
        return op(nullptr);  // the operation answers a missing buffer itself
    // The operation is not told a size, so this buffer sets the limit for what it may write: 256
    // bytes including the terminator. The zero fill ends the text even if the operation writes
    // characters without a terminator.
    char text[256] = {};
    HRESULT hr = op(text);
    // A failed read leaves the caller's buffer as it was; partial text stays in the local buffer.
    if (FAILED(hr))
        return hr;
    // One place is kept for the terminator. With size 16 and a text of 20 characters, n is 15, so
    // 15 characters are copied and out[15] becomes 0; a text of 5 characters gives n = 5 and
    // out[5] = 0. size must be at least 1, since size - 1 would wrap round for 0.
    const size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
    // Cutting a long text short is not reported: the caller gets the operation's own success code.
    return hr;
}

// Turns the operation's result into a 1 or 0 answer: a result of 0 gives 1, and any other result,
// failure codes included, gives 0. Callers must compare the value and not use SUCCEEDED, which
// holds for both answers. A null handle is the one case that returns a failure code.
HRESULT GuideState(HQuendelvis h)
{
    if (!h)
        return E_INVALIDARG;
    return h->ST4PlusGuideState() == 0 ? 1 : 0;
}

}  // namespace

// ---- Operations with wide or outside text in the call line ----------------------------------

extern "C" QUENDELVIS_API HRESULT Quendelvis_FfcImport(HQuendelvis h, const char16_t* path)
{
    // The conversion to UTF-8 sits inside the logging branch, so it costs nothing when logging is
    // off. The temporary string lives until the end of the whole call expression, which keeps
    // c_str() valid while the line is written.
    if (LogInfoOn())
        LogApiCall("Korvis_FfcImport", "%p, %s", P(h), Utf8(path).c_str());
    if (!h)
        return E_INVALIDARG;
    // The operation receives the original UTF-16 path; the converted text serves the log alone.
    return h->FfcImport(path);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_DfcImport(HQuendelvis h, const char16_t* path)
{
    // As in Quendelvis_FfcImport, the converted text must be used within this one expression,
    // because the temporary is destroyed after it.
    if (LogInfoOn())
        LogApiCall("Korvis_DfcImport", "%p, %s", P(h), Utf8(path).c_str());
    if (!h)
        return E_INVALIDARG;
    return h->DfcImport(path);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_query_Name(HQuendelvis h, char name[QUENDELVIS_NAME_SIZE])
{
    if (!h)
        return E_INVALIDARG;
    // The size is passed by name because an array parameter is really a pointer: sizeof(name)
    // would give the size of a pointer, not of the caller's array.
    return BoundedText(name, QUENDELVIS_NAME_SIZE, [&](char* text) { return h->query_Name(text); });
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_set_Name(HQuendelvis h, const char* name)
{
    // A null name is logged as an empty string, because %s must not be given a null pointer. The
    // substitution affects the log only, and the operation below still receives the null.
    if (LogInfoOn())
        LogApiCall("Korvis_set_Name", "%p, %s", P(h), name ? name : "");
    if (!h)
        return E_INVALIDARG;
    return h->set_Name(name);
}

// ---- Exports whose operation or arguments differ from their name ----------------------------

extern "C" QUENDELVIS_API HRESULT Quendelvis_AwbOnePush(HQuendelvis h, QUENDELVIS_TEMPTINT_CALLBACK callback,
                                                        void* context)
{
    // The call line carries the operation's name, AwbOnce, so a search of the log for the export's
    // name finds nothing. The other one-push exports below do the same.
    if (LogInfoOn())
        LogApiCall("Korvis_AwbOnce", "%p, %p, %p", P(h), P(callback), context);
    if (!h)
        return E_INVALIDARG;
    // Quendelvis_put_TempTintInit forwards to this same operation, so a change in AwbOnce affects
    // both exports; their call lines differ and tell them apart.
    return h->AwbOnce(callback, context);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_AbbOnePush(HQuendelvis h, QUENDELVIS_BLACKBALANCE_CALLBACK callback,
                                                        void* context)
{
    if (LogInfoOn())
        LogApiCall("Korvis_AbbOnce", "%p, %p, %p", P(h), P(callback), context);
    if (!h)
        return E_INVALIDARG;
    return h->AbbOnce(callback, context);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_FfcOnePush(HQuendelvis h)
{
    if (LogInfoOn())
        LogApiCall("Korvis_FfcOnce", "%p", P(h));
    if (!h)
        return E_INVALIDARG;
    return h->FfcOnce();
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_DfcOnePush(HQuendelvis h)
{
    if (LogInfoOn())
        LogApiCall("Korvis_DfcOnce", "%p", P(h));
    if (!h)
        return E_INVALIDARG;
    return h->DfcOnce();
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_put_TempTintInit(HQuendelvis h, QUENDELVIS_TEMPTINT_CALLBACK callback,
                                                              void* context)
{
    // Logged under its own name although AwbOnce is what runs, which separates these calls in the
    // log from those of Quendelvis_AwbOnePush.
    if (LogInfoOn())
        LogApiCall("Korvis_put_TempTintInit", "%p, %p, %p", P(h), P(callback), context);
    if (!h)
        return E_INVALIDARG;
    return h->AwbOnce(callback, context);
}

extern "C" QUENDELVIS_API const ModelRecord* Quendelvis_query_Model(HQuendelvis h)
{
    // The return type is a pointer and cannot carry an error code, so a null handle is answered
    // with nullptr and callers have to test for it.
    return h ? h->query_Model() : nullptr;
}

// Blinking (state 2) needs a period of at least 500 ms.
extern "C" QUENDELVIS_API HRESULT Quendelvis_put_LEDState(HQuendelvis h, unsigned short index, unsigned short state,
                                                          unsigned short period)
{
    // Logged before the period is adjusted, so the line shows the caller's value: for state 2 and
    // period 200 the log says 200 while the camera is given 500.
    if (LogInfoOn())
        LogApiCall("Korvis_put_LEDState", "%p, %hu, %hu, %hu", P(h), index, state, period);
    if (!h)
        return E_INVALIDARG;
    // The minimum applies to state 2 alone. State 1 with period 200 is passed on as 200, and state
    // 2 with period 800 keeps its 800.
    if (state == 2 && period < 500)
        period = 500;
    return h->put_LEDState(index, state, period);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_ST4PlusGuideState(HQuendelvis h) { return GuideState(h); }

// Second exported name for the same answer; both go through GuideState so that they cannot drift
// apart.
extern "C" QUENDELVIS_API HRESULT HandleST4PlusGuideState(HQuendelvis h) { return GuideState(h); }

extern "C" QUENDELVIS_API HRESULT HandleST4PlusGuide(HQuendelvis h, unsigned direction, unsigned duration)
{
    if (LogInfoOn())
        LogApiCall("Korvis_ST4PlusGuide", "%p, %u, %u", P(h), direction, duration);
    if (!h)
        return E_INVALIDARG;
    return h->ST4PlusGuide(direction, duration);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_get_StillResolutionNumber(HQuendelvis h)
{
    // The number comes back as the HRESULT itself, so a negative value is an error and not a
    // number. A null handle or a missing interface also shows up that way.
    return WithInterface<IKorvisStillImage>(h, IID_IKorvisStillImage,
                                            [](IKorvisStillImage* i) { return i->get_StillResolutionNumber(); });
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_get_StillResolution(HQuendelvis h, unsigned index, int* width,
                                                                 int* height)
{
    return WithInterface<IKorvisStillImage>(h, IID_IKorvisStillImage, [&](IKorvisStillImage* i) {
        // Capturing by reference is sound because WithInterface runs the lambda before it returns.
        // The index and the two pointers are not examined here; the operation receives them as
        // they came.
        return i->get_StillResolution(index, width, height);
    });
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_get_SerialNumber(HQuendelvis h, char serial[QUENDELVIS_SERIAL_SIZE])
{
    // Two steps are nested here: WithInterface checks the handle and finds the interface, and then
    // BoundedText guards the copy. The caller's buffer is therefore not touched when the handle is
    // null or the interface is missing.
    return WithInterface<IKorvisSerialNumber>(h, IID_IKorvisSerialNumber, [&](IKorvisSerialNumber* i) {
        return BoundedText(serial, QUENDELVIS_SERIAL_SIZE, [&](char* text) { return i->get_SerialNumber(text); });
    });
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_get_FwVersion(HQuendelvis h, char version[QUENDELVIS_VERSION_SIZE])
{
    return WithInterface<IKorvisVersion>(h, IID_IKorvisVersion, [&](IKorvisVersion* i) {
        // The size constant must be the one in the export's own array parameter, since that is the
        // room the caller was promised.
        return BoundedText(version, QUENDELVIS_VERSION_SIZE, [&](char* text) { return i->get_FwVersion(text); });
    });
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_get_HwVersion(HQuendelvis h, char version[QUENDELVIS_VERSION_SIZE])
{
    return WithInterface<IKorvisVersion>(h, IID_IKorvisVersion, [&](IKorvisVersion* i) {
        return BoundedText(version, QUENDELVIS_VERSION_SIZE, [&](char* text) { return i->get_HwVersion(text); });
    });
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_get_ProductionDate(HQuendelvis h, char date[QUENDELVIS_DATE_SIZE])
{
    return WithInterface<IKorvisVersion>(h, IID_IKorvisVersion, [&](IKorvisVersion* i) {
        // The date has its own size constant, distinct from the one used by the version getters
        // around it.
        return BoundedText(date, QUENDELVIS_DATE_SIZE, [&](char* text) { return i->get_ProductionDate(text); });
    });
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_get_FpgaVersion(HQuendelvis h, char version[QUENDELVIS_VERSION_SIZE])
{
    return WithInterface<IKorvisVersion>(h, IID_IKorvisVersion, [&](IKorvisVersion* i) {
        return BoundedText(version, QUENDELVIS_VERSION_SIZE, [&](char* text) { return i->get_FpgaVersion(text); });
    });
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_get_Revision(HQuendelvis h, unsigned short* revision)
{
    // A number and not a text, so no bounded copy is needed and the operation writes to the
    // caller's variable directly.
    return WithInterface<IKorvisVersion>(h, IID_IKorvisVersion,
                                         [&](IKorvisVersion* i) { return i->get_Revision(revision); });
}

// The private device-access exports write no call line.
extern "C" QUENDELVIS_API HRESULT DllRwcFlash(HQuendelvis h, unsigned action, unsigned address, unsigned length,
                                              void* buffer)
{
    // The handle is the one argument checked in these four exports; ranges, lengths and buffers
    // are left to the operation.
    if (!h)
        return E_INVALIDARG;
    return h->rwc_Flash(action, address, length, buffer);
}

extern "C" QUENDELVIS_API HRESULT DllGigeWrite(HQuendelvis h, unsigned type, unsigned count, const void* data)
{
    if (!h)
        return E_INVALIDARG;
    return h->GigeWrite(type, count, data);
}

extern "C" QUENDELVIS_API HRESULT DllGigeRead(HQuendelvis h, unsigned type, unsigned count, void* buffer)
{
    if (!h)
        return E_INVALIDARG;
    return h->GigeRead(type, count, buffer);
}

extern "C" QUENDELVIS_API HRESULT DllVenReq(HQuendelvis h, const VendorRequestSetup* setup, void* buffer,
                                            unsigned length, unsigned* transferred)
{
    if (!h)
        return E_INVALIDARG;
    return h->VenReq(setup, buffer, length, transferred);
}

// ---- Start, stop and frames -----------------------------------------------------------------

extern "C" QUENDELVIS_API HRESULT Quendelvis_StartPullModeWithWndMsg(HQuendelvis h, HWND hwnd, UINT message)
{
    if (LogInfoOn())
        LogApiCall("Korvis_StartPullModeWithWndMsg", "%p, %p, %u", P(h), P(hwnd), message);
    // Events of this start are delivered as window messages, so a window and a message number are
    // both required. Message 0 is refused as well, being the null message that carries no
    // information.
    if (!h || !hwnd || message == 0)
        return E_INVALIDARG;
    return h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, hwnd, message, 0);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_StartPullModeWithCallback(HQuendelvis h,
                                                                       QUENDELVIS_EVENT_CALLBACK callback,
                                                                       void* context)
{
    return StartWithCallback(h, callback, context);
}

extern "C" QUENDELVIS_API HRESULT DllStartPullModeWithCallback(HQuendelvis h, QUENDELVIS_EVENT_CALLBACK callback,
                                                               void* context)
{
    return StartWithCallback(h, callback, context);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_StartPushMode(HQuendelvis h, QUENDELVIS_DATA_CALLBACK callback,
                                                           void* context)
{
    if (LogInfoOn())
        LogApiCall("Korvis_StartPushMode", "%p, %p, %p", P(h), P(callback), context);
    if (!h || !callback)
        return E_INVALIDARG;
    // The callback's version is expressed by its position: this one goes first, the V2 type second
    // and the V4 type third, with the others null. The context is in the sixth place for all of
    // them.
    return h->Start(callback, nullptr, nullptr, nullptr, nullptr, context, nullptr, nullptr, nullptr, 0, 0);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_StartPushModeV2(HQuendelvis h, QUENDELVIS_DATA_CALLBACK_V2 callback,
                                                             void* context)
{
    if (LogInfoOn())
        LogApiCall("Korvis_StartPushModeV2", "%p, %p, %p", P(h), P(callback), context);
    if (!h || !callback)
        return E_INVALIDARG;
    return h->Start(nullptr, callback, nullptr, nullptr, nullptr, context, nullptr, nullptr, nullptr, 0, 0);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_StartPushModeV3(HQuendelvis h, QUENDELVIS_DATA_CALLBACK_V2 callback,
                                                             void* context, QUENDELVIS_EVENT_CALLBACK eventCallback,
                                                             void* eventContext)
{
    if (LogInfoOn())
        LogApiCall("Korvis_StartPushModeV3", "%p, %p, %p, %p, %p", P(h), P(callback), context, P(eventCallback),
                   eventContext);
    if (!h || !callback)
        return E_INVALIDARG;
    // The data callback has the V2 type and so takes the second place, as in
    // Quendelvis_StartPushModeV2; what this export adds is the event callback and its context. A
    // null event callback is passed on as null, with no IgnoreEvent in its place.
    return h->Start(nullptr, callback, nullptr, nullptr, nullptr, context, eventCallback, eventContext, nullptr, 0,
                    0);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_StartPushModeV4(HQuendelvis h, QUENDELVIS_DATA_CALLBACK_V4 callback,
                                                             void* context, QUENDELVIS_EVENT_CALLBACK eventCallback,
                                                             void* eventContext)
{
    if (LogInfoOn())
        LogApiCall("Korvis_StartPushModeV4", "%p, %p, %p, %p, %p", P(h), P(callback), context, P(eventCallback),
                   eventContext);
    if (!h || !callback)
        return E_INVALIDARG;
    // The third place belongs to the V4 callback type; the event arguments are handled as in V3.
    return h->Start(nullptr, nullptr, callback, nullptr, nullptr, context, eventCallback, eventContext, nullptr, 0,
                    0);
}

// Stop reports success for every handle: what the camera's stop did is only the camera's.
extern "C" QUENDELVIS_API HRESULT Quendelvis_Stop(HQuendelvis h)
{
    if (LogInfoOn())
        LogApiCall("Korvis_Stop", "%p", P(h));
    if (!h)
        return E_INVALIDARG;
    // A stop refused from one of the camera's own callbacks leaves it streaming: say so.
    return h->Stop() == RPC_E_WRONG_THREAD ? RPC_E_WRONG_THREAD : S_OK;
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_Pause(HQuendelvis h, BOOL pause)
{
    if (LogInfoOn())
        LogApiCall("Korvis_Pause", "%p, %d", P(h), pause);
    if (!h)
        return E_INVALIDARG;
    // The fixed 1 is a second argument of the operation that callers of this export cannot set,
    // and the call line does not show it.
    return h->Pause(pause, 1);
}

// The camera's own answer: S_OK once the handle is gone, RPC_E_WRONG_THREAD for a close from one
// of its callbacks (the handle stays open and streaming).
extern "C" QUENDELVIS_API HRESULT Quendelvis_Close(HQuendelvis h)
{
    // The line has to be written before the close, while the handle still exists.
    if (LogInfoOn())
        LogApiCall("Korvis_Close", "%p", P(h));
    if (!h)
        return E_INVALIDARG;
    // After S_OK the handle is dead, so nothing may use h after this call, here or in the caller.
    return h->Close();
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_Snap(HQuendelvis h, unsigned resolution)
{
    if (LogInfoOn())
        LogApiCall("Korvis_Snap", "%p, %u", P(h), resolution);
    if (!h)
        return E_INVALIDARG;
    // The single snap is the counted one with count 1, so all three snap exports end in the same
    // operation.
    return h->Snap(resolution, 1, 0, 0);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_SnapN(HQuendelvis h, unsigned resolution, unsigned count)
{
    if (LogInfoOn())
        LogApiCall("Korvis_SnapN", "%p, %u, %u", P(h), resolution, count);
    if (!h)
        return E_INVALIDARG;
    // The count is passed on unchecked, zero included.
    return h->Snap(resolution, count, 0, 0);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_SnapR(HQuendelvis h, unsigned resolution, unsigned count)
{
    if (LogInfoOn())
        LogApiCall("Korvis_SnapR", "%p, %u, %u", P(h), resolution, count);
    if (!h)
        return E_INVALIDARG;
    // Differs from Quendelvis_SnapN in the third argument alone, which is 1 here and 0 there.
    return h->Snap(resolution, count, 1, 0);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_Trigger(HQuendelvis h, unsigned short count)
{
    if (LogInfoOn())
        LogApiCall("Korvis_Trigger", "%p, %hu", P(h), count);
    if (!h)
        return E_INVALIDARG;
    return h->Trigger(count);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_TriggerSync(HQuendelvis h, unsigned timeout, void* buffer, int bits,
                                                         int rowPitch, FrameInfoV3* info)
{
    if (LogInfoOn())
        LogApiCall("Korvis_TriggerSync", "%p, %u, %p, %d, %d, %p", P(h), timeout, buffer, bits, rowPitch, P(info));
    // The pulls refuse a call with neither buffer nor info, but this export does not: that
    // combination reaches the operation.
    if (!h)
        return E_INVALIDARG;
    return h->TriggerSync(timeout, buffer, bits, rowPitch, info);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_PullImageWithRowPitchV2(HQuendelvis h, void* buffer, int bits,
                                                                     int rowPitch, FrameInfoV2* info)
{
    return PullWithRowPitchV2(h, buffer, bits, rowPitch, info, false, "Korvis_PullImageWithRowPitchV2");
}

extern "C" QUENDELVIS_API HRESULT DllPullImageWithRowPitchV2(HQuendelvis h, void* buffer, int bits, int rowPitch,
                                                             FrameInfoV2* info)
{
    // Behaves exactly as Quendelvis_PullImageWithRowPitchV2, down to the name in the log.
    return PullWithRowPitchV2(h, buffer, bits, rowPitch, info, false, "Korvis_PullImageWithRowPitchV2");
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_PullStillImageWithRowPitchV2(HQuendelvis h, void* buffer, int bits,
                                                                          int rowPitch, FrameInfoV2* info)
{
    return PullWithRowPitchV2(h, buffer, bits, rowPitch, info, true, "Korvis_PullStillImageWithRowPitchV2");
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_PullImageV2(HQuendelvis h, void* buffer, int bits, FrameInfoV2* info)
{
    // This form has no pitch argument and passes 0 for it, so it is the same call as the row-pitch
    // export with a pitch of 0.
    return PullWithRowPitchV2(h, buffer, bits, 0, info, false, "Korvis_PullImageWithRowPitchV2");
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_PullStillImageV2(HQuendelvis h, void* buffer, int bits,
                                                              FrameInfoV2* info)
{
    return PullWithRowPitchV2(h, buffer, bits, 0, info, true, "Korvis_PullStillImageWithRowPitchV2");
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_PullImageV3(HQuendelvis h, void* buffer, int still, int bits,
                                                         int rowPitch, FrameInfoV3* info)
{
    if (LogInfoOn())
        LogApiCall("Korvis_PullImageV3", "%p, %p, %d, %d, %d, %p", P(h), buffer, still, bits, rowPitch, P(info));
    // Same rule as for the V2 pulls: at least one of buffer and info. The check is repeated
    // because FrameInfoV3 is a different type and the V2 helper cannot take it.
    if (!h || (!buffer && !info))
        return E_INVALIDARG;
    // One export serves both kinds of frame: any nonzero `still` selects the still image, 0 the
    // live one.
    return still ? h->PullStillImageV3(buffer, bits, rowPitch, info) : h->PullImageV3(buffer, bits, rowPitch, info);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_PullImageWithRowPitch(HQuendelvis h, void* buffer, int bits,
                                                                   int rowPitch, unsigned* width, unsigned* height)
{
    // The last argument picks live (false) or still (true) frames and is the sole difference from
    // the still export below.
    return PullWithSize(h, buffer, bits, rowPitch, width, height, false);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_PullStillImageWithRowPitch(HQuendelvis h, void* buffer, int bits,
                                                                        int rowPitch, unsigned* width,
                                                                        unsigned* height)
{
    return PullWithSize(h, buffer, bits, rowPitch, width, height, true);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_PullImage(HQuendelvis h, void* buffer, int bits, unsigned* width,
                                                       unsigned* height)
{
    return PullWithSize(h, buffer, bits, 0, width, height, false);
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_PullStillImage(HQuendelvis h, void* buffer, int bits, unsigned* width,
                                                            unsigned* height)
{
    // Pitch 0 and `still` true: the null-buffer size query of PullWithSize works here too, for the
    // waiting still frame.
    return PullWithSize(h, buffer, bits, 0, width, height, true);
}
