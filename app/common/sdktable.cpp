/*
 * Loads the two camera libraries at run time and fills the function table with their entry points.
 * The rows of both slot arrays are generated from the lists in the header, pairing each name with
 * the offset of its field, and storeSlot writes the resolved address there. The camera library
 * comes first, because its DllPrefix function supplies the first part of its export names; the
 * network library follows under fixed names.
 */
#include "app/common/sdktable.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QString>
#include <cstring>
#include <string>

#include "app/common/appglobals.h"

namespace {

struct SdkSlot {
    const char* suffix;
    size_t offset;
};

const SdkSlot kSdkSlots[] = {
#define QV_SDK_ROW(name, suffix, type) {suffix, offsetof(SdkFunctionTable, name)},
    QV_SDK_ENTRIES(QV_SDK_ROW)
#undef QV_SDK_ROW
};
static_assert(sizeof(kSdkSlots) / sizeof(kSdkSlots[0]) == kSdkSuffixCount);

struct NetSlot {
    const char* name;
    size_t offset;
};

const NetSlot kNetSlots[] = {
#define QV_NET_ROW(name, type) {#name, offsetof(SdkFunctionTable, name)},
    QV_NET_ENTRIES(QV_NET_ROW)
#undef QV_NET_ROW
};
static_assert(sizeof(kNetSlots) / sizeof(kNetSlots[0]) == 21);

// Stores a resolved address (or null) into the slot at offset.
void storeSlot(SdkFunctionTable* table, size_t offset, QFunctionPointer fn)
{
    // The bytes are copied because the slots have many different function pointer types; this
    // holds only while such a pointer is as large as void*.
    static_assert(sizeof(fn) == sizeof(void*));
    std::memcpy(reinterpret_cast<char*>(table) + offset, &fn, sizeof(fn));
}

} // namespace

const char* sdkSuffix(int index)
{
    if (index < 0 || index >= kSdkSuffixCount)
        return nullptr;
    return kSdkSlots[index].suffix;
}

bool loadSdkLibrariesFrom(SdkFunctionTable* table, const QString& folder, QString* reason)
{
    // Published before anything is loaded, so g_sdk points to the table even after a failure, with
    // the unreached slots unchanged.
    g_sdk = table;
    const QString dir = folder.endsWith('/') ? folder : folder + '/';

    // Both library objects live until the process ends: the libraries are never unloaded.
    table->sdkLibrary = new QLibrary(dir + QString::fromLatin1(sdkLibName()));
    if (!table->sdkLibrary->load()) {
        if (reason)
            *reason = table->sdkLibrary->errorString();
        return false;
    }
    using PrefixFn = const char* (*)();
    auto prefixFn = reinterpret_cast<PrefixFn>(table->sdkLibrary->resolve("DllPrefix"));
    if (!prefixFn) {
        if (reason)
            *reason = QStringLiteral("%1 has no DllPrefix").arg(table->sdkLibrary->fileName());
        return false;
    }
    const char* prefixText = prefixFn();
    // A null prefix counts as empty. With a prefix of "Abc" the first name looked up is
    // "Abc_Open".
    const std::string prefix = prefixText ? prefixText : "";
    // A name of any length: prefix and suffix are joined in a string of their own size.
    std::string name;
    for (const SdkSlot& slot : kSdkSlots) {
        name.assign(prefix).append(slot.suffix);
        storeSlot(table, slot.offset, table->sdkLibrary->resolve(name.c_str()));
    }
    // This export is looked up without the prefix, so it has no row in the array.
    storeSlot(table, offsetof(SdkFunctionTable, DllputPrivateFlag),
              table->sdkLibrary->resolve("DllputPrivateFlag"));

    // A failure from here on returns false although the camera slots are already filled.
    table->netSdkLibrary = new QLibrary(dir + QString::fromLatin1(netSdkLibName()));
    if (!table->netSdkLibrary->load()) {
        if (reason)
            *reason = table->netSdkLibrary->errorString();
        return false;
    }
    for (const NetSlot& slot : kNetSlots)
        storeSlot(table, slot.offset, table->netSdkLibrary->resolve(slot.name));
    return true;
}

bool loadSdkLibraries(SdkFunctionTable* table, QString* reason)
{
    return loadSdkLibrariesFrom(table, QCoreApplication::applicationDirPath(), reason);
}
