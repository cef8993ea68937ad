// BSTR: the length-prefixed UTF-16 string of the COM boundary. A null BSTR
// is a valid empty string for reading but stays distinct from an allocated
// empty one. Inside the program text is UTF-8; convert at the boundary with
// ToBSTR / FromBSTR. Any module may free a BSTR that another one allocated.
#pragma once

#include "com/types.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;

extern "C" {
// A copy of a zero-terminated string; null for a null text.
OCOM_API BSTR SysAllocString(const OLECHAR* text);
// length characters of text (zero-filled when text is null), plus a zero.
OCOM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// length bytes of data as the string's content (an odd count is allowed).
OCOM_API BSTR SysAllocStringByteLen(LPCSTR data, UINT length);
// Replaces *target by a new copy of text; FALSE when out of memory.
OCOM_API INT SysReAllocString(BSTR* target, const OLECHAR* text);
OCOM_API INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
OCOM_API void SysFreeString(BSTR text);
// Characters, not counting the terminating zero; 0 for null.
OCOM_API UINT SysStringLen(BSTR text);
OCOM_API UINT SysStringByteLen(BSTR text);
}

namespace ocom {

// UTF-8 <-> UTF-16. Malformed input becomes U+FFFD; nothing is dropped
// silently.
OCOM_API std::u16string Utf8ToWide(std::string_view text);
OCOM_API std::string WideToUtf8(std::u16string_view text);

// A new BSTR from UTF-8 text; an empty text gives an allocated empty BSTR.
OCOM_API BSTR ToBSTR(std::string_view text);
// The UTF-8 text of a BSTR; "" for null.
OCOM_API std::string FromBSTR(BSTR text);

inline std::u16string_view BstrView(BSTR text)
{
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

}  // namespace ocom

// An owned BSTR (null until given a value); frees it when it goes.
class CComBSTR {
public:
    CComBSTR() = default;
    explicit CComBSTR(const OLECHAR* text) : m_str(SysAllocString(text)) {}
    explicit CComBSTR(std::string_view utf8) : m_str(ocom::ToBSTR(utf8)) {}
    explicit CComBSTR(const char* utf8) : m_str(utf8 ? ocom::ToBSTR(utf8) : nullptr) {}
    CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& other)
    {
        if (this != std::addressof(other)) {
            BSTR copy = other.Copy();
            SysFreeString(m_str);
            m_str = copy;
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept
    {
        if (this != std::addressof(other)) {
            SysFreeString(m_str);
            m_str = std::exchange(other.m_str, nullptr);
        }
        return *this;
    }

    operator BSTR() const { return m_str; }
    // For out-parameters: frees the current value first.
    BSTR* operator&()
    {
        Empty();
        return &m_str;
    }
    UINT Length() const { return SysStringLen(m_str); }
    bool IsNull() const { return m_str == nullptr; }
    BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
    // Hands the string to the caller, who frees it.
    BSTR Detach() { return std::exchange(m_str, nullptr); }
    void Attach(BSTR text)
    {
        SysFreeString(m_str);
        m_str = text;
    }
    void Empty()
    {
        SysFreeString(m_str);
        m_str = nullptr;
    }
    HRESULT CopyTo(BSTR* target) const
    {
        if (!target)
            return E_POINTER;
        *target = Copy();
        return (*target || !m_str) ? S_OK : E_OUTOFMEMORY;
    }
    std::string ToUtf8() const { return ocom::FromBSTR(m_str); }

    BSTR m_str = nullptr;
};
