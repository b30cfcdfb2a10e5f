// qvlist: loads libquendelvis.so from its own folder, as a user's program would, and lists the
// cameras it enumerates: index, display name and identifier, as UTF-8, and the model code. The
// index, the identifier or the model code chooses the camera in qvopen and qvgrab.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "sdk/include/quendelvis.h"
#include "sdk/include/quendelvis_model.h"
#include "tools/common/camera_library.h"
#include "tools/common/cli.h"

namespace {

const char kHelp[] =
    "usage: qvlist [-h] [--version]\n"
    "Lists the cameras the camera library sees, one line each:\n"
    "  INDEX: NAME<tab>IDENTIFIER<tab>MODEL\n"
    "The index, the identifier or the model code chooses a camera in qvopen and qvgrab.\n"
    "GigE cameras are searched on the adapters QUENDELVIS_GIGE_ADAPTERS names (e.g. lo).\n"
    "\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "\n"
    "Exit status: 0 listed (also when there is no camera), 1 the library failed, 2 usage error.\n";

}  // namespace

int main(int argc, char** argv)
{
    qvtool::Cli cli("qvlist", kHelp);
    qvtool::Args args(cli, argc, argv);
    while (args.next())
        args.unknown();

    qvtool::CameraLibrary lib("qvlist");
    if (!lib.loaded())
        return qvtool::kExitFailure;
    lib.enableGige("qvlist");
    if (!lib.find<decltype(&Quendelvis_EnumV2)>("_EnumV2"))
        cli.fail("the camera library has no %s_EnumV2", lib.prefix().c_str());

    const std::vector<DeviceV2> records = lib.cameras();
    const size_t count = records.size();
    std::printf("%zu %s\n", count, count == 1 ? "camera" : "cameras");
    for (size_t i = 0; i < count; ++i) {
        const DeviceV2& r = records[i];
        const std::u16string name(r.displayName, platform::utf16Length(r.displayName, 64));
        const std::u16string id(r.id, platform::utf16Length(r.id, 64));
        const char* code = r.model && r.model->code ? r.model->code : "-";
        std::printf("%zu: %s\t%s\t%s\n", i, platform::utf16ToUtf8(name).c_str(), platform::utf16ToUtf8(id).c_str(),
                    code);
    }
    return cli.finish();
}
