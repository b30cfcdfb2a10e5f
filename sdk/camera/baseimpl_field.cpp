// The camera object's flat-field and dark-field operations: the once requests, the status
// options' accessors, and the correction files, each handed to the current pipeline context;
// and the discard of both corrections when the frame geometry changes.
#include "platform/utf.h"
#include "sdk/camera/baseimpl.h"
#include "sdk/core/log.h"
#include "sdk/include/quendelvis.h"
#include "sdk/pipeline/plbase.h"

namespace {

// The context the corrections live in: the 8-bit one when it exists, else the 16-bit one.
PlContext* fieldContext(PlBase* front) { return front ? front->pipeline() : nullptr; }

HRESULT fieldFile(PlBase* front, const char16_t* path, HRESULT (*op)(PlContext*, const char*, int, int))
{
    PlContext* c = fieldContext(front);
    if (!c)
        return E_UNEXPECTED;
    if (!path)
        return E_INVALIDARG;
    int width = 0, height = 0;
    front->FieldFileSize(width, height);
    return op(c, platform::utf16ToUtf8(path).c_str(), width, height);
}

}  // namespace

void BaseImpl::discardCorrections()
{
    if (PlContext* c = fieldContext(pipeline_)) {
        (void)PL_SetFfcStatus(c, 0xFFFFFFFFu);
        (void)PL_SetDfcStatus(c, 0xFFFFFFFFu);
    }
}

HRESULT BaseImpl::FfcOnce()
{
    if (!started_)
        return E_UNEXPECTED;
    return PL_FfcOnce(fieldContext(pipeline_));
}

HRESULT BaseImpl::DfcOnce()
{
    if (!started_)
        return E_UNEXPECTED;
    return PL_DfcOnce(fieldContext(pipeline_));
}

HRESULT BaseImpl::get_Ffc(int* status)
{
    if (!status)
        return E_POINTER;
    return get_Option(OPTION_FFC, status);
}

HRESULT BaseImpl::put_Ffc(int status) { return put_Option(OPTION_FFC, status); }

HRESULT BaseImpl::get_Dfc(int* status)
{
    if (!status)
        return E_POINTER;
    return get_Option(OPTION_DFC, status);
}

HRESULT BaseImpl::put_Dfc(int status) { return put_Option(OPTION_DFC, status); }

HRESULT BaseImpl::DfcExport(const char16_t* path) { return fieldFile(pipeline_, path, PL_DfcExport); }
HRESULT BaseImpl::FfcExport(const char16_t* path) { return fieldFile(pipeline_, path, PL_FfcExport); }

HRESULT BaseImpl::DfcImport(const char16_t* path)
{
    if (LogInfoOn())
        LogMessage("%s: %s", "DfcImport", path ? platform::utf16ToUtf8(path).c_str() : "(null)");
    return fieldFile(pipeline_, path, PL_DfcImport);
}

HRESULT BaseImpl::FfcImport(const char16_t* path)
{
    if (LogInfoOn())
        LogMessage("%s: %s", "FfcImport", path ? platform::utf16ToUtf8(path).c_str() : "(null)");
    return fieldFile(pipeline_, path, PL_FfcImport);
}
