// A small file-backed key store with the registry's model: hives, keys (paths with "\"
// separators, case-insensitive), and named values of type DWORD, string (UTF-16) or binary.
//
// - CurrentUser: one file under $XDG_CONFIG_HOME (or ~/.config) /quendelvis/registry.
// - LocalMachine: read from the file named by $QUENDELVIS_MACHINE_REGISTRY, else
//   /etc/quendelvis/registry; tests point the variable at their own file.
// Every write goes to the file at once (written to a temporary file, then renamed), so a
// second process or a later run sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class Hive { CurrentUser, LocalMachine };

enum class RegType : uint32_t { String = 1, Binary = 3, Dword = 4 };

struct RegValue {
    RegType type = RegType::Binary;
    std::vector<uint8_t> data;  // DWORD: 4 little-endian bytes; string: UTF-16LE without terminator
};

class RegKey {
public:
    // Opens a key; with create, missing keys on the path are made. Null when it does not exist
    // (or, for create, cannot be made).
    static std::unique_ptr<RegKey> open(Hive hive, const std::string& path, bool create = false);
    ~RegKey();

    std::optional<RegValue> query(const std::string& name) const;
    std::optional<uint32_t> queryDword(const std::string& name) const;  // only a 4-byte DWORD value
    std::optional<std::u16string> queryString(const std::string& name) const;

    bool set(const std::string& name, const RegValue& value);
    bool setDword(const std::string& name, uint32_t value);
    bool setString(const std::string& name, const std::u16string& value);
    bool setBinary(const std::string& name, const void* data, size_t size);
    bool remove(const std::string& name);               // removes one value
    std::vector<std::string> valueNames() const;
    std::vector<std::string> subKeys() const;
    // Deletes a sub-key and everything under it.
    bool deleteSubKey(const std::string& name);

    const std::string& path() const { return path_; }
    Hive hive() const { return hive_; }

private:
    RegKey(Hive hive, std::string path) : hive_(hive), path_(std::move(path)) {}
    Hive hive_;
    std::string path_;
};

// Path of the file that backs a hive (for tests and diagnostics).
std::string registryFile(Hive hive);

}  // namespace platform
