// The registry in memory and its text form: a tree of keys with typed
// values, read from and written to the .reg format. Internal to libowin32;
// used by the registry functions (registry.cpp) and the hive file
// (registry_file.cpp). Not thread-safe on its own.
#pragma once

#include "win32/types.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace owin32::reg {

// Key and value names are compared with ASCII case folding; other bytes
// must match exactly.
bool equalNoCase(std::string_view a, std::string_view b);

struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

struct Value {
    std::string name;  // "" is the default (unnamed) value
    DWORD type = 0;
    std::string data;  // the bytes exactly as stored
};

// A key. Subkeys keep the case of the name they were created with and
// enumerate in case-insensitive order; values keep the order in which they
// were first set.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    const std::map<std::string, std::unique_ptr<Key>, LessNoCase>& subkeys() const { return subkeys_; }
    const std::vector<Value>& values() const { return values_; }

    Key* subkey(std::string_view name) const;
    // Returns the subkey, creating it when missing (*created tells which).
    Key& createSubkey(std::string_view name, bool* created = nullptr);
    bool deleteSubkey(std::string_view name);

    const Value* value(std::string_view name) const;
    // Returns true when the stored value changed.
    bool setValue(std::string_view name, DWORD type, std::string_view data);
    bool deleteValue(std::string_view name);
    // Removes every value and subkey; returns true when there was any.
    bool clear();

private:
    std::map<std::string, std::unique_ptr<Key>, LessNoCase> subkeys_;
    std::vector<Value> values_;
};

// The top-level trees the hive file holds. HKEY_CLASSES_ROOT is not one of
// them: it is a view of CurrentUser\Software\Classes.
enum class Root { CurrentUser, LocalMachine, Users };
constexpr size_t kRootCount = 3;

using KeyPath = std::vector<std::string>;

class Hive {
public:
    Key& root(Root which) { return roots_[static_cast<size_t>(which)]; }
    const Key& root(Root which) const { return roots_[static_cast<size_t>(which)]; }

    // nullptr when the key (or one of its parents) does not exist.
    Key* find(Root which, const KeyPath& path);
    const Key* find(Root which, const KeyPath& path) const;
    // Creates the key and its missing parents; *created tells whether any
    // key was created.
    Key& create(Root which, const KeyPath& path, bool* created = nullptr);
    // Empties the hive down to its standard keys.
    void clear();
    // Puts back the standard keys that are missing.
    void addStandardKeys();

private:
    Key roots_[kRootCount];
};

// The keys that always exist, as on Windows: HKEY_CURRENT_USER\Software
// and its Classes (HKEY_CLASSES_ROOT), and the roots themselves. They
// cannot be deleted.
bool isStandardKey(Root which, const KeyPath& path);

struct ParseError {
    size_t line = 0;  // 1-based; 0 for the file as a whole
    std::string reason;
};

// Reads the .reg text into a cleared hive. On failure the hive is left in an
// unspecified state and error says where and why.
[[nodiscard]] bool parseHive(std::string_view text, Hive& hive, ParseError& error);
std::string formatHive(const Hive& hive);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace owin32::reg
