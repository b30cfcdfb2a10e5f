// Test doubles of the camera object, passed to the exports as the handle.
#pragma once

#include <string>

#include "sdk/camera/ikorvis.h"

namespace qvtest {

// Answers E_NOTIMPL to everything; tests override the operations they watch.
struct KorvisDefaults : IKorvis {
    HRESULT QueryInterface(const GUID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IKorvis) {
            *out = static_cast<IKorvis*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 2; }
    QV_KORVIS_OPERATIONS(QV_KORVIS_DEFAULT, QV_KORVIS_DEFAULT)
    QV_KORVIS_MODEL_OPERATIONS(QV_KORVIS_DEFAULT)
};

// Records the name of the last operation called and answers every result-code operation with
// kAnswer, so a forwarder that calls the wrong operation or alters the result shows.
constexpr HRESULT kAnswer = 0x1234;

template <typename R>
inline R RecordedAnswer()
{
    if constexpr (std::is_same_v<R, HRESULT>)
        return kAnswer;
    else if constexpr (!std::is_void_v<R>)
        return R{};
}

struct RecordingKorvis : KorvisDefaults {
    std::string last;
    int calls = 0;
#define QV_RECORD(ret, name, params)      \
    ret name params override              \
    {                                     \
        last = #name;                     \
        ++calls;                          \
        return RecordedAnswer<ret>();     \
    }
    QV_KORVIS_OPERATIONS(QV_RECORD, QV_RECORD)
#undef QV_RECORD
};

// Calls a function with the value-initialised arguments of its parameter types (null pointers
// and zeros), after an optional first argument.
template <typename R, typename... A>
R CallWithZeros(R (*fn)(HQuendelvis, A...), HQuendelvis h)
{
    return fn(h, A{}...);
}

}  // namespace qvtest
