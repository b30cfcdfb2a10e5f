// The per-camera settings store.
//
// Every open camera owns one `Implcfg`. It keeps the camera's named settings as a one-level
// property tree of text values, backed by one of four places that the open parameters name:
// the camera's EEPROM (a bzip2-packed INI text, the "CFBZ" image), an INI file, a JSON file or a
// registry key of the current user. Getters read the tree (falling back to the registry for a
// missing number), putters change only the tree, and the dumps write the tree back.
//
// Parameters come from the camera identifier, so they are treated as outside input: a file
// source must lie in the per-user settings folder (or the calling program's own folder) and a
// registry source under the library's own registry subtree; anything else leaves the camera
// without a store and is reported by `sourceStatus()`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "platform/wintypes.h"

namespace platform {
class RegKey;
}

// The camera's EEPROM as the settings store sees it: the camera object's read_EEPROM and
// write_EEPROM (addresses as the caller gives them; the device layer moves them).
class CfgEeprom {
public:
    virtual ~CfgEeprom() = default;
    // Reads `length` bytes at `address`; returns the number of bytes read, or a failure result.
    virtual HRESULT cfgReadEeprom(uint32_t address, void* buffer, uint32_t length) = 0;
    // Writes `length` bytes at `address`; returns the write's result.
    virtual HRESULT cfgWriteEeprom(uint32_t address, const void* data, uint32_t length) = 0;
    // Bytes of EEPROM available to the store from address 0; 0 when unknown.
    virtual uint32_t cfgEepromCapacity() const { return 0; }
};

// Header of the EEPROM form (little-endian): "CFBZ", N compressed bytes, M plain bytes.
struct CfbzHeader {
    uint8_t magic[4];
    uint32_t compressedLength;  // N
    uint32_t plainLength;       // M
};
static_assert(sizeof(CfbzHeader) == 12);

class Implcfg {
public:
    // Limits of the stored forms.
    static constexpr size_t kMaxParamChars = 4095;    // longer parameter strings are cut
    static constexpr size_t kMaxRegistryKey = 271;    // longer registry sub keys are refused
    static constexpr uint32_t kMaxCfbzLength = 65535; // N and M of the EEPROM image

    // `modelName` is the model's display name (not copied: it outlives the store); `params`
    // is the open's parameter string ("wb=temptint;ae=true;ini=cam.ini" and the like) or null.
    Implcfg(const char16_t* modelName, const char16_t* params);
    ~Implcfg();
    Implcfg(const Implcfg&) = delete;
    Implcfg& operator=(const Implcfg&) = delete;

    // Loads the EEPROM form (source 'e' only); called once at first open.
    void init(CfgEeprom& camera);

    // Getters: a missing or unreadable value falls back to the registry (source 'r'), then to
    // the default, which is never clamped.
    uint32_t getUInt32(const char* key, uint32_t def);
    int32_t getInt32(const char* key, int32_t def);
    uint32_t getUInt32Range(const char* key, uint32_t def, uint32_t min, uint32_t max);
    uint32_t getULongRange(const char* key, uint32_t def, uint32_t min, uint32_t max);
    int32_t getInt32Range(const char* key, int32_t def, int32_t min, int32_t max);
    uint16_t getUShortRange(const char* key, uint16_t def, uint16_t min, uint16_t max);
    uint8_t getUCharRange(const char* key, uint8_t def, uint8_t min, uint8_t max);
    uint8_t getUChar(const char* key);
    int32_t getLongCapped(const char* key, int32_t def);
    int16_t getHeat(int16_t def, int16_t max);
    bool readUInt(const char* key, uint32_t* out, uint32_t min, uint32_t max);

    // Putters change the tree only; without a store they do nothing.
    void putUInt32(const char* key, uint32_t value);
    void putInt32(const char* key, int32_t value);
    void putUShort(const char* key, uint16_t value);
    void putUChar(const char* key, uint8_t value);
    void putLong(const char* key, int32_t value);
    void putULong(const char* key, uint32_t value);
    void putPrecise(uint32_t value, uint32_t number, bool flag);
    void putLevelRange(uint16_t mode, const uint16_t* low, const uint16_t* high);

    void putBlob(const char* key, const void* data, size_t length);
    std::vector<uint8_t> getBlob(const char* key);

    // Writing out.
    HRESULT dump(CfgEeprom* camera);
    HRESULT dump_to_eeprom(CfgEeprom& camera);
    HRESULT dump_to_file(const char* path);
    void dump_to_registry();

    // Plain decoding of a stored blob text ("x" + hex pairs, or plain hex of even length).
    // Returns false (and an empty result) when the text does not decode.
    static bool decodeBlob(std::string_view text, std::vector<uint8_t>& out);
    static std::string encodeBlob(const void* data, size_t length);

    // Parses an EEPROM image (header and payload) into INI text; nullopt when the loader
    // refuses it. Exposed for tests and the fuzz target.
    static std::optional<std::string> unpackCfbz(const uint8_t* image, size_t size);
    // Builds the EEPROM image for an INI text; nullopt when it would exceed the limits.
    static std::optional<std::vector<uint8_t>> packCfbz(const std::string& text);

    // The application name used in the default registry path (DllAppName); null or empty clears.
    static void setAppName(const char* name);
    static std::string appName();
    // The per-user settings folder that INI and JSON sources are confined to.
    static std::string settingsFolder();

    // State.
    const char16_t* modelName() const { return modelName_; }
    const std::string& sourceText() const { return sourceText_; }
    char sourceKind() const { return sourceKind_; }
    bool hasStore() const;
    bool hasRegistry() const { return regKey_ != nullptr; }
    // S_OK, or E_INVALIDARG when the parameters named a place outside the store's own places.
    HRESULT sourceStatus() const { return sourceStatus_; }
    // The resolved file path of an INI or JSON source (empty otherwise).
    const std::string& filePath() const { return filePath_; }
    // The registry sub key of a registry source (empty otherwise).
    const std::string& registryPath() const { return registryPath_; }

    // Number of settings in the tree and the text of one (for tests and diagnostics).
    size_t size() const;
    std::optional<std::string> text(const char* key) const;

    // Per-camera flags (the parameter string sets them; `raw` and `cfgFlag` change later).
    std::atomic<uint8_t> temptint{1};
    std::atomic<uint8_t> ae{1};
    std::atomic<uint8_t> raw{0};
    std::atomic<uint8_t> cfgFlag{1};
    std::atomic<uint8_t> updatefw{0};
    std::atomic<uint8_t> god{0};

private:
    using Tree = boost::property_tree::ptree;

    void parse(const std::string& params);
    void openFile(char kind);
    void openRegistry();
    bool confineFile(const std::string& text, std::string& resolved) const;
    bool confineRegistry(const std::string& key) const;

    // Looks `key` up in the tree and, failing that, in the registry as a DWORD.
    // Returns the tree text's integer value (range-checked by the caller) or the DWORD.
    struct Found {
        int64_t value;
        bool fromRegistry;
    };
    std::optional<Found> lookup(const char* key, int64_t lo, int64_t hi);
    void putText(const char* key, std::string text);
    std::optional<std::string> writeIni(const char* tag) const;
    HRESULT writeTreeFile(const std::string& path, bool json, const char* tag) const;
    HRESULT dumpToEepromLocked(CfgEeprom& camera);
    void dumpToRegistryLocked();
    uint32_t eepromAddress() const;

    const char16_t* modelName_;
    std::string sourceText_;
    char sourceKind_ = 0;
    std::unique_ptr<Tree> tree_;
    std::unique_ptr<platform::RegKey> regKey_;
    HRESULT sourceStatus_ = S_OK;
    std::string filePath_;
    std::string registryPath_;
    // The frame-processing thread writes white-balance keys while callers read and dump.
    mutable std::mutex lock_;
};
