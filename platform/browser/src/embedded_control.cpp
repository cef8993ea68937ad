#include "embedded_control.h"

#include "html_text.h"
#include "url_resolve.h"

#include "com/bstr.h"
#include "com/object.h"

#include <libxml/tree.h>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace browser {

namespace {

struct ControlKind {
    std::array<std::string_view, 2> classIds;  // upper case, without braces
    std::string_view type;  // MIME type of the plugin form
    std::string_view property;  // the property that names what it plays
};

// The Windows Media Player 6.4 control and the ActiveMovie control before
// it both take the file to play as FileName; the Flash movie control takes
// its movie as movie.
constexpr ControlKind kControls[] = {
    {{"22D6F312-B0F6-11D0-94AB-0080C74C7E95", "05589FA1-C356-11CE-BF01-00AA0055595A"},
     "application/x-mplayer2",
     "FileName"},
    {{"D27CDB6E-AE6D-11CF-96B8-444553540000", ""}, "application/x-shockwave-flash", "movie"},
};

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

std::string normalisedType(const std::string& text)
{
    std::string type = TrimmedLower(text);
    size_t semicolon = type.find(';');
    return semicolon == std::string::npos ? type : TrimmedLower(type.substr(0, semicolon));
}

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

class CEmbeddedControl : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(CEmbeddedControl)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    void SetProperty(std::string name, std::string value)
    {
        m_properties.emplace_back(std::move(name), std::move(value));
    }

    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** typeInfo) override
    {
        if (typeInfo)
            *typeInfo = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* dispids) override
    {
        if (!names || !dispids)
            return E_POINTER;
        HRESULT result = S_OK;
        for (UINT i = 0; i < count; ++i) {
            dispids[i] = DISPID_UNKNOWN;
            std::string name = names[i] ? ocom::WideToUtf8(names[i]) : std::string();
            for (size_t p = 0; i == 0 && p < m_properties.size(); ++p) {
                if (EqualsIgnoringCase(m_properties[p].first, name))
                    dispids[i] = static_cast<DISPID>(p + 1);
            }
            if (dispids[i] == DISPID_UNKNOWN)
                result = DISP_E_UNKNOWNNAME;
        }
        return result;
    }
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (dispid < 1 || static_cast<size_t>(dispid) > m_properties.size())
            return DISP_E_MEMBERNOTFOUND;
        if (!(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (params && params->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        if (result) {
            VariantClear(result);
            result->vt = VT_BSTR;
            result->bstrVal = ocom::ToBSTR(m_properties[static_cast<size_t>(dispid) - 1].second);
            if (!result->bstrVal) {
                result->vt = VT_EMPTY;
                return E_OUTOFMEMORY;
            }
        }
        return S_OK;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_properties;
};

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
    if (!paramValue(object, kind->property, &value) && !paramValue(object, "src", &value))
        value = AttributeOf(object, "data");
    if (!TrimmedLower(value).empty())
        value = ResolveUrl(base, value);

    CComObject<CEmbeddedControl>* created = nullptr;
    HRESULT hr = CComObject<CEmbeddedControl>::CreateInstance(&created);
    if (FAILED(hr))
        return hr;
    created->SetProperty(std::string(kind->property), value);
    created->AddRef();
    *control = created;
    return S_OK;
}

}  // namespace browser
