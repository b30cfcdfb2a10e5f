#include "sdk/core/library_names.h"

#include <mutex>

namespace qvlib {

namespace {
// Never destroyed: the name may be asked for while the library unloads.
std::mutex& AppNameLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}
std::string& AppNameText()
{
    static auto* text = new std::string();
    return *text;
}
}  // namespace

void SetAppName(const char* name)
{
    std::lock_guard<std::mutex> guard(AppNameLock());
    AppNameText() = name ? name : "";
}

std::string AppName()
{
    std::lock_guard<std::mutex> guard(AppNameLock());
    return AppNameText();
}

}  // namespace qvlib
