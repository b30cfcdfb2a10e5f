// qvlist: loads libquendelvis.so from its own folder, as a user's program would, and lists the
// cameras it enumerates: display name and identifier, as UTF-8, and the model code.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "sdk/api/quendelvis.h"
#include "sdk/device/model.h"

int main()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = ".";
    if (n > 0) {
        self[n] = 0;
        dir = self;
        dir = dir.substr(0, dir.rfind('/'));
    }
    void* lib = dlopen((dir + "/libquendelvis.so").c_str(), RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "qvlist: cannot load the camera library: %s\n", dlerror());
        return 1;
    }
    auto prefixFn = reinterpret_cast<decltype(&DllPrefix)>(dlsym(lib, "DllPrefix"));
    if (!prefixFn || !prefixFn()) {
        std::fprintf(stderr, "qvlist: the camera library has no prefix\n");
        return 1;
    }
    const std::string prefix = prefixFn();
    auto enumV2 = reinterpret_cast<decltype(&Quendelvis_EnumV2)>(dlsym(lib, (prefix + "_EnumV2").c_str()));
    if (!enumV2) {
        std::fprintf(stderr, "qvlist: the camera library has no %s_EnumV2\n", prefix.c_str());
        return 1;
    }

    std::vector<DeviceV2> records(QUENDELVIS_MAX);
    unsigned count = enumV2(records.data());
    if (count > QUENDELVIS_MAX)
        count = QUENDELVIS_MAX;
    std::printf("%u %s\n", count, count == 1 ? "camera" : "cameras");
    for (unsigned i = 0; i < count; ++i) {
        const DeviceV2& r = records[i];
        const std::u16string name(r.displayName, platform::utf16Length(r.displayName, 64));
        const std::u16string id(r.id, platform::utf16Length(r.id, 64));
        const char* code = r.model && r.model->code ? r.model->code : "-";
        std::printf("%u: %s\t%s\t%s\n", i, platform::utf16ToUtf8(name).c_str(), platform::utf16ToUtf8(id).c_str(),
                    code);
    }
    std::fflush(stdout);
    dlclose(lib);
    return 0;
}
