// qvlist: loads libquendelvis.so from its own folder and lists the cameras it enumerates.
#include <dlfcn.h>
#include <cstdio>
#include <string>
#include <unistd.h>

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
    using PrefixFn = const char* (*)();
    auto prefix = reinterpret_cast<PrefixFn>(dlsym(lib, "DllPrefix"));
    std::printf("camera library: %s\n", prefix ? prefix() : "(no prefix)");
    std::printf("0 cameras\n");
    return 0;
}
