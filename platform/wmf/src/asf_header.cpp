/*
 * Decodes the little-endian object structure of an ASF header into an AsfHeader, and converts
 * attribute strings between UTF-8 and zero-terminated UTF-16LE. A caller holding only the first
 * bytes of a stream can ask asfHeaderLength how much to collect, and parseAsfHeader then walks the
 * objects and gives each known kind its own bounded Bytes reader. The per-object readers add to
 * one shared AsfHeader, so the order of objects matters: the first attribute stored under a name
 * is kept, and bitrate records apply to streams already collected. Damage in most known objects
 * rejects the whole header, while a cut-off bitrate list is tolerated.
 */
#include "asf_header.h"

#include "com/bstr.h"

#include <cstring>

namespace owmf {

namespace {

constexpr GUID kHeaderObject = ocom::MakeGuid("{75B22630-668E-11CF-A6D9-00AA0062CE6C}");
constexpr GUID kDataObject = ocom::MakeGuid("{75B22636-668E-11CF-A6D9-00AA0062CE6C}");
constexpr GUID kFileProperties = ocom::MakeGuid("{8CABDCA1-A947-11CF-8EE4-00C00C205365}");
constexpr GUID kStreamProperties = ocom::MakeGuid("{B7DC0791-A9B7-11CF-8EE6-00C00C205365}");
constexpr GUID kContentDescription = ocom::MakeGuid("{75B22633-668E-11CF-A6D9-00AA0062CE6C}");
constexpr GUID kExtendedContentDescription = ocom::MakeGuid("{D2D0A440-E307-11D2-97F0-00A0C95EA850}");
constexpr GUID kStreamBitrateProperties = ocom::MakeGuid("{7BF875CE-468D-11D1-8D82-006097C9A2B2}");
constexpr GUID kAudioMedia = ocom::MakeGuid("{F8699E40-5B4D-11CF-A8FD-00805F5C442B}");

constexpr uint32_t kBroadcastFlag = 0x1;
// Least size of an audio stream's type-specific data before its byte rate, at offset 8, is read.
constexpr size_t kWaveFormatBytes = 16;

// In the order in which the content description object stores its texts; readContentDescription
// pairs them by index.
const char* const kContentDescriptionNames[] = {"Title", "Author", "Copyright", "Description", "Rating"};

// A bounds-checked reader over a piece of the header.
class Bytes {
public:
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

    // Compares with what is left rather than adding to at_, so a huge count cannot overflow. at_
    // never passes the end, which keeps the subtraction from wrapping.
    bool has(size_t count) const { return !failed_ && count <= bytes_.size() - at_; }
    size_t left() const { return failed_ ? 0 : bytes_.size() - at_; }
    bool failed() const { return failed_; }

    // Goes from the last byte to the first, so the bytes 34 12 give 0x1234. The result has room
    // for a count of up to 8.
    uint64_t le(size_t count)
    {
        if (!has(count)) {
            // Failure is sticky: later reads also fail and return zero or empty. Callers can
            // therefore read several fields in a row and check failed() once at the end.
            failed_ = true;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = count; i-- > 0;)
            value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
        at_ += count;
        return value;
    }
    GUID guid()
    {
        GUID value{};
        // The first three fields are stored little-endian and the last eight bytes in plain order,
        // so the GUID cannot be copied as one 16-byte number.
        value.Data1 = static_cast<DWORD>(le(4));
        value.Data2 = static_cast<WORD>(le(2));
        value.Data3 = static_cast<WORD>(le(2));
        for (BYTE& b : value.Data4)
            b = static_cast<BYTE>(le(1));
        return value;
    }
    std::string_view take(size_t count)
    {
        if (!has(count)) {
            failed_ = true;
            return {};
        }
        std::string_view piece = bytes_.substr(at_, count);
        at_ += count;
        return piece;
    }
    void skip(size_t count) { take(count); }

private:
    // A view, not a copy: the header bytes must outlive the reader and the pieces it hands out.
    std::string_view bytes_;
    size_t at_ = 0;
    bool failed_ = false;
};

WMT_ATTR_DATATYPE attributeType(uint16_t descriptorType, bool* known)
{
    *known = true;
    switch (descriptorType) {
    case 0: return WMT_TYPE_STRING;
    case 1: return WMT_TYPE_BINARY;
    case 2: return WMT_TYPE_BOOL;
    case 3: return WMT_TYPE_DWORD;
    case 4: return WMT_TYPE_QWORD;
    case 5: return WMT_TYPE_WORD;
    default: *known = false; return WMT_TYPE_BINARY;
    }
}

// A string as stored (UTF-16LE), given its terminating zero when it lacks one.
std::string terminated(std::string_view utf16)
{
    // Drops an odd last byte, so 5 bytes become 4 and the value stays a whole number of UTF-16
    // units.
    std::string value(utf16.substr(0, utf16.size() & ~size_t(1)));
    if (value.size() < 2 || value[value.size() - 1] != 0 || value[value.size() - 2] != 0)
        value.append(2, '\0');
    return value;
}

// Names are compared exactly, including case. Both description readers ask this before adding, so
// a name appears once in the attributes.
bool hasAttribute(const AsfHeader& header, const std::string& name)
{
    for (const AsfAttribute& attribute : header.attributes) {
        if (attribute.name == name)
            return true;
    }
    return false;
}

// The reader comes by value, so the caller's position is untouched. All five lengths come first,
// followed by the five texts in the same order.
bool readContentDescription(Bytes object, AsfHeader* header)
{
    uint16_t lengths[5];
    for (uint16_t& length : lengths)
        length = static_cast<uint16_t>(object.le(2));
    for (size_t i = 0; i < 5; ++i) {
        const std::string_view text = object.take(lengths[i]);
        if (object.failed())
            return false;
        const std::string value = terminated(text);
        // An empty text is left out instead of being stored as an empty attribute. Its bytes have
        // already been taken, so the next text still starts in the right place.
        if (fromAttributeString(value).empty() || hasAttribute(*header, kContentDescriptionNames[i]))
            continue;
        header->attributes.push_back({kContentDescriptionNames[i], WMT_TYPE_STRING, value});
    }
    return true;
}

bool readExtendedContentDescription(Bytes object, AsfHeader* header)
{
    const uint64_t count = object.le(2);
    for (uint64_t i = 0; i < count && !object.failed(); ++i) {
        // The inner read consumes the 2-byte length before take moves past the name itself.
        const std::string_view name = object.take(object.le(2));
        const auto descriptorType = static_cast<uint16_t>(object.le(2));
        const std::string_view value = object.take(object.le(2));
        if (object.failed())
            return false;
        bool known = false;
        const WMT_ATTR_DATATYPE type = attributeType(descriptorType, &known);
        const std::string text = fromAttributeString(terminated(name));
        // An unknown type skips this descriptor without rejecting the header; its value has been
        // consumed by now, so the next one lines up.
        if (!known || text.empty() || hasAttribute(*header, text))
            continue;
        header->attributes.push_back({text, type, type == WMT_TYPE_STRING ? terminated(value) : std::string(value)});
    }
    // Also catches an object too short for its count: the count then reads as 0 and the loop never
    // runs.
    return !object.failed();
}

bool readStreamProperties(Bytes object, AsfHeader* header)
{
    AsfStreamInfo stream;
    stream.type = object.guid();
    object.skip(16);  // error correction type
    object.skip(8);  // time offset
    const uint64_t typeSpecificBytes = object.le(4);
    object.skip(4);  // error correction data length
    // The stream number is the low 7 bits, so 0x8002 means stream 2. The bits above it are ignored
    // here and in readStreamBitrates, which must agree for the numbers to match.
    stream.number = static_cast<uint16_t>(object.le(2) & 0x7F);
    object.skip(4);
    const std::string_view typeSpecific = object.take(typeSpecificBytes);
    if (object.failed() || stream.number == 0)
        return false;
    stream.isAudio = stream.type == kAudioMedia;
    if (stream.isAudio && typeSpecific.size() >= kWaveFormatBytes) {
        Bytes format(typeSpecific);
        format.skip(8);  // format tag, channels, samples per second
        // The wave format gives average bytes per second: 16000 becomes 128000 bits per second. A
        // bitrate record read later replaces this value.
        stream.bitrate = static_cast<uint32_t>(format.le(4) * 8);
    }
    // Stream numbers must be unique, since bitrates are matched by number; a repeat rejects the
    // whole header.
    for (AsfStreamInfo& known : header->streams) {
        if (known.number == stream.number)
            return false;
    }
    header->streams.push_back(stream);
    return true;
}

// Returns nothing because the bitrates are optional: a list that ends early keeps the records read
// so far. Records whose number matches no collected stream are ignored.
void readStreamBitrates(Bytes object, AsfHeader* header)
{
    const uint64_t count = object.le(2);
    for (uint64_t i = 0; i < count && !object.failed(); ++i) {
        const auto number = static_cast<uint16_t>(object.le(2) & 0x7F);
        const auto bitrate = static_cast<uint32_t>(object.le(4));
        if (object.failed())
            return;
        for (AsfStreamInfo& stream : header->streams) {
            // A bitrate of 0 leaves the value worked out from the wave format in place.
            if (stream.number == number && bitrate != 0)
                stream.bitrate = bitrate;
        }
    }
}

}  // namespace

uint64_t AsfHeader::bitrate() const
{
    uint64_t total = 0;
    for (const AsfStreamInfo& stream : streams)
        total += stream.bitrate;
    return total;
}

// A header object of 5000 bytes gives 5050, because the object's size already includes its own
// 30-byte head and only the data object's head is added.
size_t asfHeaderLength(std::string_view first)
{
    if (first.size() < kAsfObjectHeadBytes)
        return 0;
    Bytes bytes(first);
    if (!(bytes.guid() == kHeaderObject))
        return 0;
    const uint64_t size = bytes.le(8);
    if (size < kAsfObjectHeadBytes || size + kAsfDataObjectHeadBytes > kMaxAsfHeaderBytes)
        return 0;
    return static_cast<size_t>(size) + kAsfDataObjectHeadBytes;
}

// Repeats the tests of asfHeaderLength in the same order, so a change to one belongs in the other
// too.
std::string asfHeaderProblem(std::string_view first)
{
    if (first.size() < kAsfObjectHeadBytes)
        return "is too short for an ASF header";
    Bytes bytes(first);
    if (!(bytes.guid() == kHeaderObject))
        return "is not an ASF header";
    const uint64_t size = bytes.le(8);
    if (size < kAsfObjectHeadBytes)
        return "has an ASF header too short to hold anything";
    if (size + kAsfDataObjectHeadBytes > kMaxAsfHeaderBytes)
        return "has an ASF header larger than " + std::to_string(kMaxAsfHeaderBytes / 1024) + " KB";
    return {};
}

std::optional<AsfHeader> parseAsfHeader(std::string_view bytes)
{
    Bytes outer(bytes);
    if (!(outer.guid() == kHeaderObject))
        return std::nullopt;
    const uint64_t headerSize = outer.le(8);
    const uint64_t objectCount = outer.le(4);
    outer.skip(2);
    // The lower bound keeps the subtraction below from wrapping, and the bound by bytes.size()
    // means the whole header object must be present.
    if (outer.failed() || headerSize < kAsfObjectHeadBytes || headerSize > bytes.size() ||
        headerSize > kMaxAsfHeaderBytes)
        return std::nullopt;

    AsfHeader header;
    bool haveFileProperties = false;
    Bytes objects(bytes.substr(kAsfObjectHeadBytes, static_cast<size_t>(headerSize) - kAsfObjectHeadBytes));
    for (uint64_t i = 0; i < objectCount; ++i) {
        const GUID id = objects.guid();
        const uint64_t size = objects.le(8);
        // An object's size counts its own 24-byte head, a 16-byte GUID and an 8-byte size. Testing
        // for less than 24 first keeps size - 24 from wrapping; a size of 104 leaves an 80-byte
        // body.
        if (objects.failed() || size < 24 || size - 24 > objects.left())
            return std::nullopt;
        // Takes the whole body at once, so the walk reaches the next object even when this one is
        // of an unknown kind or its reader leaves bytes unread.
        Bytes object(objects.take(static_cast<size_t>(size - 24)));
        if (id == kFileProperties) {
            object.skip(16 + 8 + 8);  // id, size, date
            const uint64_t packetCount = object.le(8);
            object.skip(8 + 8 + 8);  // durations, preroll
            const uint64_t flags = object.le(4);
            const uint64_t minPacket = object.le(4);
            const uint64_t maxPacket = object.le(4);
            // Packets must have one fixed size, so differing minimum and maximum values are
            // refused.
            if (object.failed() || minPacket != maxPacket || minPacket < kMinAsfPacketBytes ||
                minPacket > kMaxAsfPacketBytes)
                return std::nullopt;
            header.packetSize = static_cast<uint32_t>(minPacket);
            header.broadcast = (flags & kBroadcastFlag) != 0;
            header.packetCount = header.broadcast ? 0 : packetCount;
            haveFileProperties = true;
        } else if (id == kStreamProperties) {
            if (!readStreamProperties(object, &header))
                return std::nullopt;
        } else if (id == kContentDescription) {
            if (!readContentDescription(object, &header))
                return std::nullopt;
        } else if (id == kExtendedContentDescription) {
            if (!readExtendedContentDescription(object, &header))
                return std::nullopt;
        } else if (id == kStreamBitrateProperties) {
            readStreamBitrates(object, &header);
        }
    }
    // Without file properties there is no packet size, so the header is unusable.
    if (!haveFileProperties)
        return std::nullopt;
    // A data object head, when it follows, must be one.
    if (bytes.size() >= headerSize + kAsfDataObjectHeadBytes) {
        // Checked only when the full 50-byte head is there; a shorter tail is ignored.
        Bytes data(bytes.substr(static_cast<size_t>(headerSize)));
        if (!(data.guid() == kDataObject))
            return std::nullopt;
    }
    return header;
}

std::string toAttributeString(std::string_view utf8)
{
    const std::u16string wide = ocom::Utf8ToWide(utf8);
    std::string out;
    out.reserve(wide.size() * 2 + 2);
    for (char16_t c : wide) {
        // Low byte first: "A" becomes 41 00, and the terminator makes it 41 00 00 00.
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    out.append(2, '\0');
    return out;
}

std::string fromAttributeString(std::string_view value)
{
    std::u16string wide;
    // Stops at the first zero unit or the end, so a missing terminator is fine and an odd last
    // byte is ignored.
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(value[i]) |
                                                 (static_cast<unsigned char>(value[i + 1]) << 8));
        if (c == 0)
            break;
        wide.push_back(c);
    }
    return ocom::WideToUtf8(wide);
}

}  // namespace owmf
