// The hive file's text form, close to what regedit exports:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Quellix\Orvane\Options]
//   @="default value"
//   "WorkFolder"="C:\\Music"
//   "DisplayType"=dword:00000002
//   "Blob"=hex:01,02,ff
//   "Path"=hex(2):25,50,41,54,48,25,00
//
// Differences from regedit, because strings here are UTF-8 bytes:
// - The file is UTF-8. hex(1) (REG_SZ), hex(2) (REG_EXPAND_SZ) and hex(7)
//   (REG_MULTI_SZ) hold the value's bytes as stored, UTF-8, not UTF-16.
// - A REG_SZ is written as "text" only when it is exactly one zero-terminated
//   line of valid UTF-8 without control characters; any other REG_SZ (a line
//   break, a missing or inner zero, bytes that are not UTF-8) is written as
//   hex(1) so its bytes come back unchanged.
// - Quoted names escape \\ and \" as regedit does, and also \n, \r, \t and
//   \xHH for other control characters and bytes that are not UTF-8, so every
//   value name round-trips. Key names cannot hold control characters.
// - A DWORD value of exactly 4 bytes is dword:; any other length, and every
//   other type, is hex(T): with T in hexadecimal (REG_QWORD is hex(b)).
// Read leniently: [HKLM\...], [HKCU\...], [HKU\...] and [HKCR\...] (=
// HKEY_CURRENT_USER\Software\Classes) are accepted, as are ; comments,
// REGEDIT4, and [-key] / "name"=- deletions. Every other unreadable line, or
// a file that does not end with a line break, makes the whole file corrupt.
#include "registry_hive.h"

#include "win32/hex.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace owin32::reg {
namespace {

// Compared exactly, case included, after trimming blanks and a carriage return from the right of
// the first line. formatHive writes only this header, so a REGEDIT4 file changes its first line
// when it is next formatted.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeaderV4 = "REGEDIT4";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr size_t kHexLineWidth = 76;  // regedit wraps hex data near 80 columns
constexpr DWORD kTypeSz = 1;
constexpr DWORD kTypeBinary = 3;
constexpr DWORD kTypeDword = 4;

// Folds A-Z only ('A' 65 becomes 'a' 97). Bytes of multi-byte UTF-8 characters pass through
// unchanged, so names that differ in the case of a non-ASCII letter count as different names.
unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

struct RootName {
    std::string_view name;
    Root root;
    bool isClasses;  // HKEY_CLASSES_ROOT: CurrentUser\Software\Classes
};

// formatHive writes just the first three names, so the short aliases and HKEY_CLASSES_ROOT are
// read but come back in the long form under their real root.
constexpr RootName kRootNames[] = {
    {"HKEY_CURRENT_USER", Root::CurrentUser, false},
    {"HKEY_LOCAL_MACHINE", Root::LocalMachine, false},
    {"HKEY_USERS", Root::Users, false},
    {"HKEY_CLASSES_ROOT", Root::CurrentUser, true},
    {"HKCU", Root::CurrentUser, false},
    {"HKLM", Root::LocalMachine, false},
    {"HKU", Root::Users, false},
    {"HKCR", Root::CurrentUser, true},
};

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
size_t utf8SequenceLength(std::string_view text, size_t i)
{
    // Plain char may be signed, and then a lead byte such as 0xC3 would be negative and fail the
    // range tests below.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;  // no overlong forms
        if (c == 0xED)
            high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        // A second byte below 0x90 would encode a character under U+10000, which has a shorter
        // form; after 0xF4, one above 0x8F would pass U+10FFFF.
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    } else
        return 0;
    // Must come before the continuation bytes are looked at: a sequence cut off by the end of the
    // text is invalid, and reading on would leave the view.
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

const char kHexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char c)
{
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
}

// The inverse of Parser::quoted. An invalid byte is escaped alone and scanning resumes at the next
// one, so the bytes a, FF, b become "a\xffb". A new escape added here needs its counterpart in the
// reader's switch.
std::string quote(std::string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            // Control characters are forced to length 0 because utf8SequenceLength would accept
            // them as one-byte sequences; they then reach the \x branch below.
            out += "\\t";
        } else if (size_t length = isControl(c) ? 0 : utf8SequenceLength(text, i); length > 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        } else {
            out += "\\x";
            appendHexByte(out, c);
        }
        ++i;
    }
    out += '"';
    return out;
}

// True when a REG_SZ can be written as "text" and read back byte for byte.
bool isPlainString(std::string_view data)
{
    // Tests for empty first, since back() needs at least one byte. The terminator is left out of
    // the checks below because formatValue drops it and valueLine adds it again.
    if (data.empty() || data.back() != '\0')
        return false;
    std::string_view text = data.substr(0, data.size() - 1);
    for (char c : text)
        if (c == '\0' || isControl(static_cast<unsigned char>(c)))
            return false;
    return isValidUtf8(text);
}

void appendHexData(std::string& out, std::string_view data)
{
    // Starts from what already stands on the current line, so the value name and the type prefix
    // count towards the width: "Blob"=hex: gives column 11.
    size_t column = out.size() - (out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    for (size_t i = 0; i < data.size(); ++i) {
        appendHexByte(out, static_cast<unsigned char>(data[i]));
        column += 2;
        // Commas and line breaks come only between bytes. A break after the last byte would leave
        // a trailing backslash, and the reader would swallow the following line as more data.
        if (i + 1 < data.size()) {
            out += ',';
            ++column;
            // Tested after the comma, so on a continued line a byte starts at column 75 at most,
            // byte and comma reach 78, and the backslash makes 79. A very long name simply breaks
            // after its first byte.
            if (column >= kHexLineWidth) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
}

void formatValue(std::string& out, const Value& value)
{
    if (value.name.empty())
        out += '@';
    else
        out += quote(value.name);
    out += '=';
    if (value.type == kTypeSz && isPlainString(value.data)) {
        out += quote(std::string_view(value.data).substr(0, value.data.size() - 1));
    } else if (value.type == kTypeDword && value.data.size() == 4) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(value.data.data());
        // Stored bytes are little-endian: 02 00 00 00 gives 2 and is written 00000002. The top
        // byte is widened to DWORD before the shift, because as an int a value of 0x80 or more
        // would move into the sign bit.
        DWORD number = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<DWORD>(bytes[3]) << 24);
        out += "dword:";
        for (int shift = 28; shift >= 0; shift -= 4)
            out += kHexDigits[(number >> shift) & 0xF];
    } else {
        if (value.type == kTypeBinary) {
            out += "hex:";
        } else {
            char type[16];
            // Eight hex digits are the longest type, which with "hex(", "):" and the final zero
            // takes 15 of the 16 characters.
            snprintf(type, sizeof type, "hex(%x):", static_cast<unsigned>(value.type));
            out += type;
        }
        appendHexData(out, value.data);
    }
    out += '\n';
}

// Writes a key before its subkeys, depth first. A root without values gets no section of its own,
// but a subkey always does, even when empty; otherwise an empty key would vanish when the file is
// read back.
void formatKey(std::string& out, const Key& key, const std::string& path, bool isRoot)
{
    if (!isRoot || !key.values().empty()) {
        out += "\n[";
        out += path;
        out += "]\n";
        for (const Value& value : key.values())
            formatValue(out, value);
    }
    for (const auto& [name, subkey] : key.subkeys())
        formatKey(out, *subkey, path + "\\" + name, false);
}

// ---- reading ----

std::string_view trimRight(std::string_view s)
{
    // The carriage return is included so that files with CRLF line ends parse like those with LF,
    // since lines are split at the line feed alone.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view trimLeft(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equalNoCase(s.substr(0, prefix.size()), prefix);
}

// Applies the lines to the hive in file order, so a later line overrides or deletes what an
// earlier one built. The lines are views into the caller's text, which must outlive the parser.
// One object serves one run().
class Parser {
public:
    Parser(std::string_view text, Hive& hive, ParseError& error) : hive_(hive), error_(error)
    {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            lines_.push_back(text.substr(start, end - start));  // end is never npos: checked by the caller
            start = end + 1;
        }
    }

    bool run()
    {
        if (lines_.empty())
            return fail(0, "empty file");
        std::string_view header = trimRight(lines_[0]);
        if (header != kHeader && header != kHeaderV4)
            return fail(1, "not a registry file (no \"Windows Registry Editor Version 5.00\" line)");
        // No step in the loop header: next_ moves past each line as it is taken, and valueLine
        // moves it further when hex data continues on the following lines.
        for (next_ = 1; next_ < lines_.size();) {
            // Line numbers in errors count from 1 while next_ counts from 0. For continued hex
            // data the reported number is that of the first line.
            size_t number = next_ + 1;
            std::string_view line = trimRight(trimLeft(lines_[next_++]));
            if (line.empty() || line.front() == ';')
                continue;
            bool ok = line.front() == '[' ? section(number, line) : valueLine(number, line);
            if (!ok)
                return false;
        }
        return true;
    }

private:
    // Returns false so that a caller can record the error and give up in one statement. The first
    // failure ends the run, and changes already made to the hive stay in it.
    bool fail(size_t line, std::string reason)
    {
        error_.line = line;
        error_.reason = std::move(reason);
        return false;
    }

    bool section(size_t number, std::string_view line)
    {
        if (line.size() < 2 || line.back() != ']')
            return fail(number, "unterminated key name");
        // Only the first and last brackets delimit the path, so a key name may itself contain ']'.
        std::string_view path = line.substr(1, line.size() - 2);
        bool isDeletion = !path.empty() && path.front() == '-';
        if (isDeletion)
            path.remove_prefix(1);
        // One trailing backslash is tolerated. A second would leave an empty last name, which the
        // loop below refuses.
        if (!path.empty() && path.back() == '\\')
            path.remove_suffix(1);
        std::string_view rootName = path.substr(0, path.find('\\'));
        const RootName* root = nullptr;
        for (const RootName& candidate : kRootNames)
            if (equalNoCase(candidate.name, rootName))
                root = &candidate;
        if (!root)
            return fail(number, "unknown root key \"" + std::string(rootName) + "\"");
        KeyPath keyPath;
        // The remaining names are appended to this prefix, so [HKCR\.txt] leads to Software,
        // Classes, .txt under the current user.
        if (root->isClasses)
            keyPath = {"Software", "Classes"};
        size_t start = rootName.size();
        // start rests on the backslash before the next name. For HKCU\A\B it is 4, giving A, then
        // 6, giving B, then 8, the size of the path, which ends the loop.
        while (start < path.size()) {
            size_t end = path.find('\\', start + 1);
            std::string_view name = path.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
            if (name.empty())
                return fail(number, "empty key name in path");
            keyPath.emplace_back(name);
            start = end == std::string_view::npos ? path.size() : end;
        }
        // Dropped before a deletion, which may destroy the very key it points to, or one of that
        // key's parents.
        current_ = nullptr;
        inDeletion_ = isDeletion;
        if (isDeletion) {
            // A root can only be emptied, not removed. For other keys the parent is looked up with
            // find, not create, so deleting a key that does not exist adds nothing to the tree.
            if (keyPath.empty())
                hive_.root(root->root).clear();
            else if (Key* parent = hive_.find(root->root, KeyPath(keyPath.begin(), keyPath.end() - 1)))
                parent->deleteSubkey(keyPath.back());
            return true;
        }
        // A section that appears twice reuses the same key, and its values are merged with the
        // earlier ones.
        current_ = &hive_.create(root->root, keyPath);
        return true;
    }

    // Reads a quoted string starting at text[0] == '"'; *rest receives what
    // follows the closing quote.
    bool quoted(size_t number, std::string_view text, std::string& out, std::string_view* rest)
    {
        out.clear();
        for (size_t i = 1; i < text.size(); ++i) {
            char c = text[i];
            if (c == '"') {
                *rest = text.substr(i + 1);
                return true;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i + 1 >= text.size())
                break;
            char escaped = text[++i];
            switch (escaped) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x':
                // Here i is at the 'x'. Both digits are required: \x1f gives 1 * 16 + 15 = 31,
                // while an \x without two hex digits falls through and keeps its backslash and its
                // x.
                if (i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
                    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
                    i += 2;
                    break;
                }
                [[fallthrough]];
            default:  // a lone backslash, as a hand-written path may have
                out += '\\';
                out += escaped;
            }
        }
        return fail(number, "unterminated string");
    }

    bool hexList(size_t number, std::string_view text, std::string& out)
    {
        out.clear();
        text = trimLeft(trimRight(text));
        // A value may hold no data, so "hex:" with nothing after it is valid and yields zero
        // bytes. Past this point each item must be a byte, so a trailing comma is an error.
        if (text.empty())
            return true;
        size_t start = 0;
        while (true) {
            size_t end = text.find(',', start);
            std::string_view item =
                trimLeft(trimRight(text.substr(start, end == std::string_view::npos ? end : end - start)));
            // Emptiness is tested first because item[0] is read next. One digit is enough: "a" is
            // 0x0A.
            if (item.empty() || item.size() > 2 || hexValue(item[0]) < 0 || (item.size() == 2 && hexValue(item[1]) < 0))
                return fail(number, "bad hex byte \"" + std::string(item) + "\"");
            out += static_cast<char>(item.size() == 2 ? hexValue(item[0]) * 16 + hexValue(item[1]) : hexValue(item[0]));
            if (end == std::string_view::npos)
                return true;
            start = end + 1;
        }
    }

    // Parses the whole line even below a deleted key, where the result is dropped, so a malformed
    // line there still makes the file corrupt.
    bool valueLine(size_t number, std::string_view line)
    {
        if (!current_ && !inDeletion_)
            return fail(number, "value outside a key");
        // Stays empty for '@', which is how the default value is stored; ""= therefore names the
        // same value.
        std::string name;
        std::string_view rest;
        if (line.front() == '@') {
            rest = line.substr(1);
        } else if (line.front() == '"') {
            if (!quoted(number, line, name, &rest))
                return false;
        } else {
            return fail(number, "unreadable line");
        }
        rest = trimLeft(rest);
        if (rest.empty() || rest.front() != '=')
            return fail(number, "missing '=' after the value name");
        rest = trimLeft(rest.substr(1));
        if (rest == "-") {
            if (current_)
                current_->deleteValue(name);
            return true;
        }
        DWORD type;
        std::string data;
        if (!rest.empty() && rest.front() == '"') {
            std::string_view after;
            if (!quoted(number, rest, data, &after))
                return false;
            if (!trimLeft(after).empty())
                return fail(number, "text after the closing quote");
            // The text form leaves out the terminating zero that formatValue removed, so "ab" is
            // stored as three bytes.
            data += '\0';
            type = kTypeSz;
        } else if (startsWithNoCase(rest, "dword:")) {
            std::string_view digits = rest.substr(6);
            // More than eight digits would shift the leading ones out of the DWORD. Fewer are
            // accepted, so dword:2 equals dword:00000002.
            if (digits.empty() || digits.size() > 8)
                return fail(number, "bad dword");
            DWORD number32 = 0;
            for (char c : digits) {
                if (hexValue(c) < 0)
                    return fail(number, "bad dword");
                number32 = number32 << 4 | static_cast<DWORD>(hexValue(c));
            }
            // Low byte first whatever the host's byte order, matching formatValue: 0x00000102 is
            // stored as 02 01 00 00.
            for (int i = 0; i < 4; ++i)
                data += static_cast<char>((number32 >> (8 * i)) & 0xFF);
            type = kTypeDword;
        } else if (startsWithNoCase(rest, "hex")) {
            std::string_view spec = rest.substr(3);
            type = kTypeBinary;
            if (!spec.empty() && spec.front() == '(') {
                size_t close = spec.find(')');
                // close is counted from the opening parenthesis at 0, so 1 means "()" and 9 means
                // eight digits, the most a DWORD type can take.
                if (close == std::string_view::npos || close == 1 || close > 9)
                    return fail(number, "bad value type");
                type = 0;
                for (char c : spec.substr(1, close - 1)) {
                    if (hexValue(c) < 0)
                        return fail(number, "bad value type");
                    type = type << 4 | static_cast<DWORD>(hexValue(c));
                }
                spec.remove_prefix(close + 1);
            }
            if (spec.empty() || spec.front() != ':')
                return fail(number, "bad value type");
            // Long data continues on the next lines after a trailing backslash.
            std::string list(spec.substr(1));
            // Joins before parsing: "01,02,\" followed by "  ff" becomes "01,02,ff". The backslash
            // and blanks after it are cut off while the comma stays, and the indentation of the
            // next line is trimmed. Lines taken here are never seen by run().
            while (!trimRight(list).empty() && trimRight(list).back() == '\\') {
                list.resize(trimRight(list).size() - 1);
                if (next_ >= lines_.size())
                    return fail(number, "hex data cut off at the end of the file");
                list += trimRight(trimLeft(lines_[next_++]));
            }
            if (!hexList(number, list, data))
                return false;
        } else {
            return fail(number, "unknown value type");
        }
        if (current_)
            current_->setValue(name, type, data);
        return true;
    }

    Hive& hive_;
    ParseError& error_;
    std::vector<std::string_view> lines_;
    size_t next_ = 0;
    // Null before the first section and below a [-key] line; inDeletion_ tells the two apart.
    // Points into the hive's tree, which owns the key.
    Key* current_ = nullptr;
    bool inDeletion_ = false;  // values below a [-key] line are ignored, as regedit does
};

}  // namespace

// Compares lengths in bytes first; folding never changes the length, so names of different size
// cannot match.
bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(static_cast<unsigned char>(a[i])) != foldAscii(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Uses the same folding as equalNoCase, so two names are equivalent in this order exactly when
// that function calls them equal. A prefix sorts first: Run comes before RunOnce. Keep the two in
// step.
bool LessNoCase::operator()(std::string_view a, std::string_view b) const
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = foldAscii(static_cast<unsigned char>(a[i]));
        unsigned char y = foldAscii(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

bool isValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

Key* Key::subkey(std::string_view name) const
{
    auto it = subkeys_.find(name);
    return it == subkeys_.end() ? nullptr : it->second.get();
}

// An existing key keeps the spelling it was created with, even if name differs in case. created
// may be null.
Key& Key::createSubkey(std::string_view name, bool* created)
{
    auto it = subkeys_.find(name);
    if (it != subkeys_.end()) {
        if (created)
            *created = false;
        return *it->second;
    }
    if (created)
        *created = true;
    // The key is allocated on its own, so references to it stay good while siblings are added or
    // removed, until the key itself is deleted.
    return *subkeys_.emplace(std::string(name), std::make_unique<Key>()).first->second;
}

// Destroys the subkeys below it as well, so pointers into that branch must not be used afterwards.
bool Key::deleteSubkey(std::string_view name)
{
    auto it = subkeys_.find(name);
    if (it == subkeys_.end())
        return false;
    subkeys_.erase(it);
    return true;
}

// The result points into values_, so use it before the key's values change again.
const Value* Key::value(std::string_view name) const
{
    for (const Value& value : values_)
        if (equalNoCase(value.name, name))
            return &value;
    return nullptr;
}

// Returns whether something changed: writing the same type and bytes again gives false. An
// existing value keeps its place and the spelling of its name; a new one goes to the end.
bool Key::setValue(std::string_view name, DWORD type, std::string_view data)
{
    for (Value& value : values_) {
        if (equalNoCase(value.name, name)) {
            if (value.type == type && value.data == data)
                return false;
            value.type = type;
            value.data = data;
            return true;
        }
    }
    values_.push_back(Value{std::string(name), type, std::string(data)});
    return true;
}

bool Key::deleteValue(std::string_view name)
{
    auto it = std::find_if(values_.begin(), values_.end(), [&](const Value& v) { return equalNoCase(v.name, name); });
    if (it == values_.end())
        return false;
    values_.erase(it);
    return true;
}

bool Key::clear()
{
    // Must be worked out before the two lists are emptied, as it is the result.
    bool hadAny = !values_.empty() || !subkeys_.empty();
    values_.clear();
    subkeys_.clear();
    return hadAny;
}

// Never creates anything. An empty path gives the root itself; the first missing name ends the
// search with null.
Key* Hive::find(Root which, const KeyPath& path)
{
    Key* key = &root(which);
    for (const std::string& name : path) {
        key = key->subkey(name);
        if (!key)
            return nullptr;
    }
    return key;
}

// The cast is sound because the other overload only looks keys up, and the result becomes const
// again on return.
const Key* Hive::find(Root which, const KeyPath& path) const { return const_cast<Hive*>(this)->find(which, path); }

// Creates missing parents on the way. *created is true when at least one key on the path was new,
// and false for an empty path, as the root already exists.
Key& Hive::create(Root which, const KeyPath& path, bool* created)
{
    if (created)
        *created = false;
    Key* key = &root(which);
    for (const std::string& name : path) {
        bool made = false;
        key = &key->createSubkey(name, &made);
        if (made && created)
            *created = true;
    }
    return *key;
}

// The roots stay and the standard keys are put back, so a cleared hive still has Software\Classes
// under the current user.
void Hive::clear()
{
    for (Key& key : roots_)
        key.clear();
    addStandardKeys();
}

void Hive::addStandardKeys() { create(Root::CurrentUser, {"Software", "Classes"}); }

// True for each root, and under the current user for Software and Software\Classes. The size test
// keeps longer paths out and the index below within the two names.
bool isStandardKey(Root which, const KeyPath& path)
{
    static const char* const kUserClasses[] = {"Software", "Classes"};
    if (path.empty())
        return true;
    if (which != Root::CurrentUser || path.size() > std::size(kUserClasses))
        return false;
    for (size_t i = 0; i < path.size(); ++i)
        if (!equalNoCase(path[i], kUserClasses[i]))
            return false;
    return true;
}

// Adds to the hive it is given instead of clearing it first. On failure the lines before the error
// have already been applied, so the caller must discard the tree, as HiveFile::load does.
bool parseHive(std::string_view text, Hive& hive, ParseError& error)
{
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        text.remove_prefix(kUtf8Bom.size());
    if (text.empty()) {
        error = {0, "empty file"};
        return false;
    }
    // Parser relies on this: without a final line break its search would return npos, end + 1
    // would wrap to 0, and splitting would start over forever.
    if (text.back() != '\n') {
        error = {0, "truncated (the last line has no line break)"};
        return false;
    }
    if (!Parser(text, hive, error).run())
        return false;
    // Done after the last line, so the standard keys exist even if the file lacks or deletes them.
    hive.addStandardKeys();
    return true;
}

// Writes no byte order mark, and ends each line with a line feed, the last included, which
// parseHive insists on.
std::string formatHive(const Hive& hive)
{
    std::string out(kHeader);
    out += '\n';
    formatKey(out, hive.root(Root::CurrentUser), "HKEY_CURRENT_USER", true);
    formatKey(out, hive.root(Root::LocalMachine), "HKEY_LOCAL_MACHINE", true);
    formatKey(out, hive.root(Root::Users), "HKEY_USERS", true);
    return out;
}

}  // namespace owin32::reg
