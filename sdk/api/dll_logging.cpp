// The logging exports: run-time control of the log file and of the flags word.
#include "platform/wintypes.h"
#include "sdk/core/log.h"

QV_EXPORT HRESULT Quendelvis_log_File(const char16_t* path) { return LogOpenFile(path); }

QV_EXPORT HRESULT Quendelvis_log_Level(uint32_t level) { return LogSetLevel(level); }

QV_EXPORT HRESULT DllputPrivateFlag(uint32_t value, uint32_t mask)
{
    PutPrivateFlag(value, mask);
    return S_OK;
}

QV_EXPORT uint32_t DllgetPrivateFlag() { return GetPrivateFlags(); }
