// The settings profile: one small, section-scoped interface through which
// every part reads and writes named string and integer values. The
// application owns the one stream (CProfileManager); users begin and end
// their own section around their reads or writes, on the UI thread.
#pragma once

#include "win32/types.h"

#include <memory>
#include <string>

namespace Profile {

// Registry key of the program's profile under HKEY_CURRENT_USER.
inline constexpr const char* kProfileKey = "Software\\Quellix\\Orvane";

class CProfileStream {
public:
    virtual ~CProfileStream();
    virtual BOOL BeginWrite(const std::string& section) = 0;
    virtual BOOL WriteString(const std::string& key, const std::string& value) = 0;
    virtual BOOL WriteInt(const std::string& key, int value) = 0;
    virtual BOOL Write(const std::string& key, const std::string& value) = 0;
    virtual void EndWrite() = 0;
    virtual BOOL BeginRead(const std::string& section) = 0;
    virtual std::string Read(const std::string& key, const std::string& defaultValue) = 0;
    // The default when the value is missing or not a 32-bit number.
    virtual int ReadInt(const std::string& key, int defaultValue) = 0;
    // The default when the value is missing or not a string.
    virtual std::string ReadString(const std::string& key, const std::string& defaultValue) = 0;
    virtual void EndRead() = 0;
};

// The profile in the registry: one subkey of the profile key per section;
// integers as REG_DWORD, strings as REG_SZ.
class CRegistryStream : public CProfileStream {
public:
    explicit CRegistryStream(std::string profileKey = kProfileKey);

    BOOL BeginWrite(const std::string& section) override;
    BOOL WriteString(const std::string& key, const std::string& value) override;
    BOOL WriteInt(const std::string& key, int value) override;
    BOOL Write(const std::string& key, const std::string& value) override;
    void EndWrite() override;
    BOOL BeginRead(const std::string& section) override;
    std::string Read(const std::string& key, const std::string& defaultValue) override;
    int ReadInt(const std::string& key, int defaultValue) override;
    std::string ReadString(const std::string& key, const std::string& defaultValue) override;
    void EndRead() override;

private:
    std::string m_strSection;
    std::string m_strProfileKey;
};

class CProfileManager {
public:
    CProfileManager();
    ~CProfileManager();
    CProfileManager(const CProfileManager&) = delete;
    CProfileManager& operator=(const CProfileManager&) = delete;

    CProfileStream* GetStream() const { return m_pStream.get(); }

private:
    std::unique_ptr<CProfileStream> m_pStream;
};

}  // namespace Profile

// The framework's profile functions: values of HKEY_CURRENT_USER\profileKey\section.
BOOL WriteProfileString(const std::string& profileKey, const std::string& section, const std::string& entry,
                        const std::string& value);
BOOL WriteProfileInt(const std::string& profileKey, const std::string& section, const std::string& entry, int value);
std::string GetProfileString(const std::string& profileKey, const std::string& section, const std::string& entry,
                             const std::string& defaultValue);
int GetProfileInt(const std::string& profileKey, const std::string& section, const std::string& entry,
                  int defaultValue);
