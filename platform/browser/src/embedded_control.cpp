/*
 * Turns an OBJECT element into a small COM object that holds one string. kindOf picks a row of
 * kControls by class id or MIME type, a PARAM child or the data attribute gives the address,
 * ResolveUrl applies the base, and the row's make function creates the object. An element that
 * fits no row succeeds with a null control, so a caller must test the pointer as well as the
 * result.
 */
#include "embedded_control.h"

#include "html_text.h"
#include "url_resolve.h"

#include "com/bstr.h"
#include "com/dispatch_impl.h"
#include "com/object.h"

#include <libxml/tree.h>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace browser {

namespace {

// A control described, not run: it answers its one property, by name
// through IDispatch, with the address the element gave it.
template <const char* Property>
class CDescribedControl : public CComObjectRootEx<CComSingleThreadModel>,
                          public IDispatchImpl<CDescribedControl<Property>, IDispatch, ocom::ClassTable> {
public:
    BEGIN_COM_MAP(CDescribedControl)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    struct DispatchTable {
        using Owner = CDescribedControl;
        static constexpr bool answersUnknown = false;
        static std::span<const ocom::DispEntry> entries()
        {
            // Property is a template argument, so each kind of control has a table of its own,
            // with a single entry that can be read but not set.
            static constexpr ocom::DispEntry table[] = {
                ocom::MakeDispEntry<Owner, &Owner::get_Value, DISPATCH_PROPERTYGET, true>(1, Property)};
            return table;
        }
    };

    static HRESULT Make(const std::string& value, IDispatch** control)
    {
        CComObject<CDescribedControl>* created = nullptr;
        HRESULT hr = CComObject<CDescribedControl>::CreateInstance(&created);
        if (FAILED(hr))
            return hr;
        created->m_value = value;
        // A new CComObject starts with a count of zero; this is the one reference the caller
        // receives and must release.
        created->AddRef();
        *control = created;
        return S_OK;
    }

    HRESULT get_Value(BSTR* value)
    {
        *value = ocom::ToBSTR(m_value);
        return *value ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::string m_value;
};

// These are named arrays because a string literal cannot be a template argument for a const char*
// parameter.
constexpr char kFileName[] = "FileName";
constexpr char kMovie[] = "movie";

struct ControlKind {
    std::array<std::string_view, 2> classIds;  // upper case, without braces
    std::string_view type;  // MIME type of the plugin form
    std::string_view property;  // the property that names what it plays
    HRESULT (*make)(const std::string& value, IDispatch** control);
};

// The Windows Media Player 6.4 control and the ActiveMovie control before
// it both take the file to play as FileName; the Flash movie control takes
// its movie as movie.
constexpr ControlKind kControls[] = {
    {{"22D6F312-B0F6-11D0-94AB-0080C74C7E95", "05589FA1-C356-11CE-BF01-00AA0055595A"},
     "application/x-mplayer2",
     kFileName,
     &CDescribedControl<kFileName>::Make},
    {{"D27CDB6E-AE6D-11CF-96B8-444553540000", ""},
     "application/x-shockwave-flash",
     kMovie,
     &CDescribedControl<kMovie>::Make},
};

// Lower-casing first lets the prefix match in any case; upper case then fits the table.
// "clsid:{d27cdb6e-ae6d-11cf-96b8-444553540000}" becomes "D27CDB6E-AE6D-11CF-96B8-444553540000".
std::string normalisedClassId(std::string text)
{
    text = TrimmedLower(text);
    if (text.rfind("clsid:", 0) == 0)
        text.erase(0, 6);
    std::string id;
    for (char c : text) {
        if (c != '{' && c != '}' && c != ' ')
            id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return id;
}

// Drops MIME parameters and the blanks before them: "Application/X-MPlayer2 ; a=1" gives
// "application/x-mplayer2".
std::string normalisedType(const std::string& text)
{
    std::string type = TrimmedLower(text);
    size_t semicolon = type.find(';');
    return semicolon == std::string::npos ? type : TrimmedLower(type.substr(0, semicolon));
}

// A class id decides alone when there is one: if it is not in the table the result is null, even
// where the type would match. The type counts only for an element without a class id.
const ControlKind* kindOf(xmlNode* object)
{
    std::string classId = normalisedClassId(AttributeOf(object, "classid"));
    std::string type = normalisedType(AttributeOf(object, "type"));
    for (const ControlKind& kind : kControls) {
        if (!classId.empty()) {
            for (std::string_view id : kind.classIds) {
                if (!id.empty() && classId == id)
                    return &kind;
            }
        } else if (!type.empty() && type == kind.type) {
            return &kind;
        }
    }
    return nullptr;
}

// The PARAM child of that name (ASCII case ignored).
bool paramValue(xmlNode* object, std::string_view name, std::string* value)
{
    // Only direct children are looked at, and the first PARAM of the name wins, even when its
    // value is empty.
    for (xmlNode* child = object->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || !EqualsIgnoringCase(ElementName(child), "param"))
            continue;
        if (EqualsIgnoringCase(TrimmedLower(AttributeOf(child, "name")), name)) {
            *value = AttributeOf(child, "value");
            return true;
        }
    }
    return false;
}

}  // namespace

HRESULT CreateEmbeddedControl(xmlNode* object, const std::string& base, IDispatch** control)
{
    if (!control)
        return E_POINTER;
    *control = nullptr;
    const ControlKind* kind = object ? kindOf(object) : nullptr;
    if (!kind)
        return S_OK;

    std::string value;
    // The kind's own property comes first, then a src PARAM, then the data attribute. A PARAM that
    // is present but empty still ends the search.
    if (!paramValue(object, kind->property, &value) && !paramValue(object, "src", &value))
        value = AttributeOf(object, "data");
    // A blank value is left alone, because an empty reference normally resolves to the base itself
    // and the control would then name the page as its file.
    if (!TrimmedLower(value).empty())
        value = ResolveUrl(base, value);

    return kind->make(value, control);
}

}  // namespace browser
