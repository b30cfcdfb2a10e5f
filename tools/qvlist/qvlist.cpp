// qvlist: loads libquendelvis.so from its own folder, as a user's program would, and lists the
// cameras it enumerates: display name and identifier, as UTF-8, and the model code.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "sdk/include/quendelvis.h"
#include "sdk/include/quendelvis_model.h"
#include "tools/common/camera_library.h"

int main()
{
    qvtool::CameraLibrary lib("qvlist");
    if (!lib.loaded())
        return 1;
    lib.enableGige("qvlist");
    auto enumV2 = lib.find<decltype(&Quendelvis_EnumV2)>("_EnumV2");
    if (!enumV2) {
        std::fprintf(stderr, "qvlist: the camera library has no %s_EnumV2\n", lib.prefix().c_str());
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
    return 0;
}
