/*
 * Stores named strings and integers as registry values of the current user, one subkey per
 * section. The free functions do the work, and each call opens the section's key anew.
 * CRegistryStream remembers the section given to BeginRead or BeginWrite and passes it on, so its
 * reads and writes belong between a Begin and its End. A failed write returns FALSE; a failed read
 * returns the caller's default.
 */
#include "app/profile.h"

#include "win32/registry.h"

#include <cstring>
#include <vector>

namespace {

using RegKey = owin32::ScopedRegKey;

std::string sectionPath(const std::string& profileKey, const std::string& section)
{
    return profileKey + "\\" + section;
}

// Writing creates a missing section key; reading opens an existing one only, so looking up a
// setting adds no key.
bool openSection(const std::string& profileKey, const std::string& section, bool forWriting, RegKey& key)
{
    // A stream's section is empty before Begin and after End; this makes writes then fail and
    // reads give the default.
    if (section.empty())
        return false;
    const std::string path = sectionPath(profileKey, section);
    LSTATUS status = forWriting ? RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 KEY_WRITE, nullptr, key.out(), nullptr)
                                : RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.out());
    return status == ERROR_SUCCESS;
}

}  // namespace

BOOL WriteProfileString(const std::string& profileKey, const std::string& section, const std::string& entry,
                        const std::string& value)
{
    RegKey key;
    if (!openSection(profileKey, section, true, key))
        return FALSE;
    // The terminating NUL is stored too: "abc" takes 4 bytes.
    return RegSetValueEx(key.get(), entry.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

BOOL WriteProfileInt(const std::string& profileKey, const std::string& section, const std::string& entry, int value)
{
    RegKey key;
    if (!openSection(profileKey, section, true, key))
        return FALSE;
    DWORD number = static_cast<DWORD>(value);
    return RegSetValueEx(key.get(), entry.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                         sizeof number) == ERROR_SUCCESS;
}

std::string GetProfileString(const std::string& profileKey, const std::string& section, const std::string& entry,
                             const std::string& defaultValue)
{
    RegKey key;
    if (!openSection(profileKey, section, false, key))
        return defaultValue;
    DWORD type = 0, size = 0;
    // This first query passes no buffer and learns just type and size; a REG_DWORD value ends here
    // with the default.
    if (RegQueryValueEx(key.get(), entry.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return defaultValue;
    // The extra zero byte ends the text even when the stored value has no NUL. For "abc" size is
    // 4, the buffer 5 bytes, and strnlen gives 3.
    std::vector<BYTE> data(size + 1, 0);
    if (RegQueryValueEx(key.get(), entry.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return defaultValue;
    return std::string(reinterpret_cast<const char*>(data.data()),
                       strnlen(reinterpret_cast<const char*>(data.data()), size));
}

int GetProfileInt(const std::string& profileKey, const std::string& section, const std::string& entry, int defaultValue)
{
    RegKey key;
    if (!openSection(profileKey, section, false, key))
        return defaultValue;
    DWORD type = 0, number = 0, size = sizeof number;
    if (RegQueryValueEx(key.get(), entry.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof number)
        return defaultValue;
    // Undoes the cast in WriteProfileInt: -1 is stored as 0xFFFFFFFF and comes back as -1.
    return static_cast<int>(number);
}

namespace Profile {

CProfileStream::~CProfileStream() = default;

CRegistryStream::CRegistryStream(std::string profileKey) : m_strProfileKey(std::move(profileKey)) {}

BOOL CRegistryStream::BeginWrite(const std::string& section)
{
    // No key is opened here, so TRUE does not mean the section can be written; each write reports
    // its own result.
    m_strSection = section;
    return TRUE;
}

BOOL CRegistryStream::WriteString(const std::string& key, const std::string& value)
{
    return WriteProfileString(m_strProfileKey, m_strSection, key, value);
}

BOOL CRegistryStream::WriteInt(const std::string& key, int value)
{
    return WriteProfileInt(m_strProfileKey, m_strSection, key, value);
}

BOOL CRegistryStream::Write(const std::string& key, const std::string& value) { return WriteString(key, value); }

void CRegistryStream::EndWrite() { m_strSection.clear(); }

BOOL CRegistryStream::BeginRead(const std::string& section)
{
    // Reads and writes share this one member, so beginning a read replaces the section of a write
    // still open.
    m_strSection = section;
    return TRUE;
}

std::string CRegistryStream::Read(const std::string& key, const std::string& defaultValue)
{
    return ReadString(key, defaultValue);
}

int CRegistryStream::ReadInt(const std::string& key, int defaultValue)
{
    return GetProfileInt(m_strProfileKey, m_strSection, key, defaultValue);
}

std::string CRegistryStream::ReadString(const std::string& key, const std::string& defaultValue)
{
    return GetProfileString(m_strProfileKey, m_strSection, key, defaultValue);
}

void CRegistryStream::EndRead() { m_strSection.clear(); }

CProfileManager::CProfileManager() : m_pStream(std::make_unique<CRegistryStream>()) {}

CProfileManager::~CProfileManager() = default;

}  // namespace Profile
