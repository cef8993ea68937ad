/*
 * Allocates, replaces and frees length-prefixed BSTRs and converts text between UTF-8 and UTF-16.
 * Every allocation ends in allocateBytes, which writes the byte count in front of the characters;
 * blockOf steps back over it to free a string or read its length, so these calls accept only
 * pointers that came from here. Malformed text does not make a conversion fail: each bad piece
 * becomes U+FFFD.
 */
#include "com/bstr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Layout of a BSTR: a 32-bit byte count, the characters, then a zero
// character; the BSTR points at the first character.
namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
// Leaves room for the prefix and terminator, so the size sum in allocateBytes cannot wrap even
// where size_t has 32 bits.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

// Copies by count, not up to a terminator, so embedded zeros survive. Null data gives zero-filled
// content of the requested length.
BSTR allocateBytes(const void* data, UINT byteLength)
{
    if (byteLength > kMaxBytes)
        return nullptr;
    // The extra byte serves odd lengths: after 3 data bytes, three zeros complete the second
    // character and still leave a whole zero character behind it.
    auto* block = static_cast<char*>(std::malloc(kPrefix + byteLength + sizeof(OLECHAR) + 1));
    if (!block)
        return nullptr;
    uint32_t length = byteLength;
    std::memcpy(block, &length, kPrefix);
    if (data)
        std::memcpy(block + kPrefix, data, byteLength);
    else
        std::memset(block + kPrefix, 0, byteLength);
    std::memset(block + kPrefix + byteLength, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

char* blockOf(BSTR text) { return reinterpret_cast<char*>(text) - kPrefix; }

size_t wideLength(const OLECHAR* text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Values from 0x10000 up become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper ten
// bits give 0xD83D and lower ten 0xDE00.
void appendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

}  // namespace

namespace ocom {

std::u16string Utf8ToWide(std::string_view text)
{
    std::u16string out;
    // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        size_t extra = 0;
        char32_t c = 0;
        // The smallest value that needs this sequence length. It rejects overlong forms: C0 80
        // decodes to 0, below 0x80, and is replaced.
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            c = lead & 0x07;
            minimum = 0x10000;
        } else {
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        size_t taken = 1;
        bool valid = true;
        for (; taken <= extra; ++taken) {
            // The byte that breaks a sequence is not consumed, so E2 41 gives U+FFFD followed by
            // "A".
            if (i + taken >= text.size() || (static_cast<unsigned char>(text[i + taken]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
        }
        if (!valid || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += static_cast<char16_t>(kReplacement);
            i += valid ? taken : std::max<size_t>(taken, 1);
            continue;
        }
        appendUtf16(out, c);
        i += taken;
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bounds check keeps a high surrogate at the very end from reading past the text; it
        // is then replaced as a lone one.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;  // a lone surrogate
        }
        appendUtf8(out, c);
    }
    return out;
}

BSTR ToBSTR(std::string_view text)
{
    std::u16string wide = Utf8ToWide(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string FromBSTR(BSTR text) { return WideToUtf8(BstrView(text)); }

}  // namespace ocom

extern "C" {

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(wideLength(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // Checked before the multiplication, which could otherwise wrap to a small byte count.
    if (length > kMaxBytes / sizeof(OLECHAR))
        return nullptr;
    return allocateBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR data, UINT length) { return allocateBytes(data, length); }

INT SysReAllocString(BSTR* target, const OLECHAR* text)
{
    if (!target)
        return FALSE;
    // Null text leaves an empty string in *target, whereas SysAllocString returns null for it.
    return SysReAllocStringLen(target, text, text ? static_cast<UINT>(wideLength(text)) : 0);
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length)
{
    if (!target)
        return FALSE;
    // Allocating before freeing also leaves *target intact when the allocation fails.
    BSTR copy = SysAllocStringLen(text, length);  // text may point into *target
    if (!copy)
        return FALSE;
    SysFreeString(*target);
    *target = copy;
    return TRUE;
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(blockOf(text));
}

UINT SysStringByteLen(BSTR text)
{
    if (!text)
        return 0;
    uint32_t length;
    std::memcpy(&length, blockOf(text), kPrefix);
    return length;
}

// An odd byte count rounds down: 3 bytes count as one character.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / static_cast<UINT>(sizeof(OLECHAR)); }
}
