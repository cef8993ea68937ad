/*
 * Implements the name lookup and call steps of IDispatch over a static table of DispEntry rows. A
 * client first maps a member name to an id with DispGetIDsOfNames, then passes that id to
 * DispInvokeTable, which picks a row by id and call kind and runs its invoke function on the owner
 * object. CoerceArgument converts one argument to a wanted type, and ClearExcepInfo releases the
 * strings of an error report.
 */
#include "com/dispatch_impl.h"

#include <cctype>
#include <cstring>
#include <string>

namespace ocom {
namespace {

// Compares byte by byte after conversion to UTF-8, ignoring case through tolower. A null name
// counts as empty.
bool sameName(const char* tableName, LPOLESTR asked)
{
    std::string name = WideToUtf8(asked ? std::u16string_view(asked) : std::u16string_view());
    size_t length = std::strlen(tableName);
    if (name.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(tableName[i])))
            return false;
    }
    return true;
}

// Put flags are tested first and decide alone, so a put by reference also lands on the ordinary
// put row.
bool kindMatches(const DispEntry& entry, WORD flags, bool exact)
{
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
        return entry.kind == DISPATCH_PROPERTYPUT;
    if ((flags & DISPATCH_METHOD) && entry.kind == DISPATCH_METHOD)
        return true;
    if ((flags & DISPATCH_PROPERTYGET) && entry.kind == DISPATCH_PROPERTYGET)
        return true;
    // A property get may be called as a method, as script clients do.
    return !exact && (flags & DISPATCH_METHOD) && entry.kind == DISPATCH_PROPERTYGET;
}

}  // namespace

void ClearExcepInfo(EXCEPINFO* exception)
{
    if (!exception)
        return;
    SysFreeString(exception->bstrSource);
    SysFreeString(exception->bstrDescription);
    SysFreeString(exception->bstrHelpFile);
    // Zeroing drops the freed pointers, so clearing the same structure twice is harmless.
    std::memset(exception, 0, sizeof *exception);
}

HRESULT DispGetIDsOfNames(std::span<const DispEntry> table, REFIID iid, LPOLESTR* names, UINT count, DISPID* dispids)
{
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (count == 0)
        return S_OK;
    if (!names || !dispids)
        return E_INVALIDARG;
    // Names after the first are parameter names and keep DISPID_UNKNOWN, even when the member
    // itself is found.
    for (UINT i = 0; i < count; ++i)
        dispids[i] = DISPID_UNKNOWN;
    for (const DispEntry& entry : table) {
        if (sameName(entry.name, names[0])) {
            dispids[0] = entry.id;
            return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;  // parameter names are not known
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT DispInvokeTable(std::span<const DispEntry> table, bool answersUnknown, void* owner, DISPID dispid, REFIID iid,
                        WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError)
{
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!params || (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs) ||
        params->cNamedArgs > params->cArgs)
        return E_INVALIDARG;

    const DispEntry* match = nullptr;
    bool known = false;
    // The exact pass runs over the whole table before the loose one. If a getter and a method
    // share an id, a method call therefore reaches the method even when the getter is listed
    // first.
    for (bool exact : {true, false}) {
        for (const DispEntry& entry : table) {
            if (entry.id != dispid)
                continue;
            known = true;
            if (!match && kindMatches(entry, flags, exact))
                match = &entry;
        }
    }
    // An id that exists with another kind is an error. Only an id absent from the table can
    // succeed silently, when answersUnknown is set.
    if (!match)
        return known || !answersUnknown ? DISP_E_MEMBERNOTFOUND : S_OK;

    const bool isPut = match->kind == DISPATCH_PROPERTYPUT;
    if (params->cNamedArgs > 0) {
        if (!isPut)
            return DISP_E_NONAMEDARGS;
        if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
    }

    HRESULT callResult = S_OK;
    // Two results come back: hr tells whether the call could be made, callResult what the member
    // itself returned.
    HRESULT hr = match->invoke(owner, params, isPut ? nullptr : result, argError, &callResult);
    if (FAILED(hr))
        return hr;
    // A member's failure travels in scode when the caller supplied an EXCEPINFO; otherwise it is
    // returned directly.
    if (FAILED(callResult) && exception) {
        std::memset(exception, 0, sizeof *exception);
        exception->scode = callResult;
        return DISP_E_EXCEPTION;
    }
    return callResult;
}

// temp must already be initialized, since the object branch clears it before use.
HRESULT CoerceArgument(const VARIANTARG& argument, VARTYPE vt, VARIANT* temp)
{
    if (!temp)
        return E_POINTER;
    VARTYPE actual = argument.vt;
    if (argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal)
        actual = argument.pvarVal->vt;
    // An empty or null argument stands for a null object pointer here, so it bypasses
    // VariantChangeType.
    if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && (actual == VT_EMPTY || actual == VT_NULL)) {
        VariantClear(temp);
        temp->vt = vt;
        temp->punkVal = nullptr;
        return S_OK;
    }
    return VariantChangeType(temp, &argument, 0, vt);
}

}  // namespace ocom
