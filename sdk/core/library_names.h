// Process-wide names of the library: its constant strings (static, the same pointer on every
// call) and the caller's application name (DllAppName), which the settings store uses in its
// registry path.
#pragma once

#include <string>

namespace qvlib {

constexpr const char* kPrefix = "Quendelvis";
constexpr const char* kVersion = "53.22328.20230326";
constexpr const char16_t* kVersionWide = u"53.22328.20230326";
constexpr const char16_t* kCompany = u"Quendel";
constexpr const char16_t* kProduct = u"QuendelVis";

// Replaces the stored application name; null or empty clears it.
void SetAppName(const char* name);
// The stored application name; empty when none was set.
std::string AppName();

}  // namespace qvlib
