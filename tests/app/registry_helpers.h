// Small registry helpers for the app tests: raw values of any type, and
// key/value reads, so tests can set up and inspect the profile and classes.
#pragma once

#include "win32/registry.h"

#include <optional>
#include <string>

// Creates the key if it is missing, then writes the bytes as they are, so a test can store a value
// of any type. An empty name writes the key's default value.
inline void setRaw(HKEY root, const std::string& path, const std::string& name, DWORD type, const void* data,
                   DWORD size)
{
    HKEY key = nullptr;
    RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    RegSetValueEx(key, name.empty() ? nullptr : name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

inline void setString(HKEY root, const std::string& path, const std::string& name, const std::string& value)
{
    // The size counts the closing zero, as registry strings are stored with it.
    setRaw(root, path, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

inline void setDword(HKEY root, const std::string& path, const std::string& name, DWORD value)
{
    setRaw(root, path, name, REG_DWORD, &value, sizeof value);
}

// Gives nothing for a missing key, a missing value or a type other than REG_SZ.
inline std::optional<std::string> getString(HKEY root, const std::string& path, const std::string& name = "")
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    char buffer[4096] = {};
    // One byte of the zeroed buffer is held back, so data stored without a closing zero still
    // ends. Longer data makes the query fail.
    DWORD type = 0, size = sizeof buffer - 1;
    LSTATUS status = RegQueryValueEx(key, name.empty() ? nullptr : name.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(buffer), &size);
    // Closed before the checks, so the early return does not leak the handle.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    return std::string(buffer);
}

inline std::optional<DWORD> getDword(HKEY root, const std::string& path, const std::string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    // Room for four bytes: larger data fails the query.
    DWORD type = 0, value = 0, size = sizeof value;
    LSTATUS status = RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD)
        return std::nullopt;
    return value;
}

// Opens for reading, so a key that denies reading counts as absent.
inline bool keyExists(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

inline const std::string kOptions = "Software\\Quellix\\Orvane\\Options";
