// Loads build/bin/libquendelvis.so once per test program and looks its functions up by name,
// typed by their declarations in the public header.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "sdk/include/quendelvis.h"

namespace qvtest {

inline std::string LibraryPath()
{
    const char* dir = std::getenv("QV_BIN_DIR");
    return std::string(dir ? dir : ".") + "/libquendelvis.so";
}

inline void* Library()
{
    static void* lib = [] {
        void* h = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h)
            throw std::runtime_error(std::string("cannot load the library: ") + dlerror());
        return h;
    }();
    return lib;
}

inline void* Symbol(const char* name)
{
    void* p = dlsym(Library(), name);
    if (!p)
        throw std::runtime_error(std::string("missing export ") + name);
    return p;
}

}  // namespace qvtest

// The library's function of that name, with the type of its declaration.
#define QV_FN(name) reinterpret_cast<decltype(&name)>(qvtest::Symbol(#name))
