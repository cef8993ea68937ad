// The player's type information and the by-name driver over it.
#include "player_table.h"

#include "movie/hosted_player.h"

#include <algorithm>
#include <vector>

namespace movie {

HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) const
{
    return ocom::DispGetIDsOfNames(ocom::DispatchTraits<IMoviePlayer>::entries(), IID_NULL, names, count, memids);
}

// Works on any object that answers for IMoviePlayer; others get the error of their QueryInterface.
// The smart pointer holds the player until the call has returned.
HRESULT TypeInfo::Invoke(IUnknown* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argError) const
{
    if (!instance)
        return E_POINTER;
    CComPtr<IMoviePlayer> player;
    HRESULT hr = instance->QueryInterface(&player);
    if (FAILED(hr))
        return hr;
    // Stands in for null params, which InvokePropertyGet passes, so the table code gets a valid,
    // empty argument list.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return ocom::DispInvokeTable(ocom::DispatchTraits<IMoviePlayer>::entries(), false, player.p, memid, IID_NULL, flags,
                                 params ? params : &none, result, exception, argError);
}

const TypeInfo* GetPlayerTypeInfo()
{
    // One shared object, built on the first call; callers must not delete it.
    static const TypeInfo typeInfo;
    return &typeInfo;
}

CTypeInfoDispatch::CTypeInfoDispatch(IDispatch* player, const TypeInfo* typeInfo)
    : m_player(player), m_typeInfo(typeInfo)
{
}

HRESULT CTypeInfoDispatch::GetIDOfName(BSTR name, DISPID* memid) const
{
    if (!m_typeInfo)
        return E_UNEXPECTED;
    LPOLESTR names[] = {name};
    return m_typeInfo->GetIDsOfNames(names, 1, memid);
}

// Looks the name up on each call. A caller that sets the same property often can keep the id from
// GetIDOfName and use InvokePropertyPut.
HRESULT CTypeInfoDispatch::PutPropertyByName(BSTR name, const VARIANT* value) const
{
    DISPID memid = DISPID_UNKNOWN;
    HRESULT hr = GetIDOfName(name, &memid);
    if (FAILED(hr))
        return hr;
    return InvokePropertyPut(memid, value);
}

HRESULT CTypeInfoDispatch::InvokePropertyPut(DISPID memid, const VARIANT* value) const
{
    if (!m_typeInfo)
        return E_UNEXPECTED;
    if (!value)
        return E_POINTER;
    VARIANTARG argument = *value;  // borrowed
    // By the IDispatch convention, the new value of a property is a named argument with this id.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&argument, &named, 1, 1};
    return m_typeInfo->Invoke(m_player, memid, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

HRESULT CTypeInfoDispatch::GetPropertyByName(BSTR name, VARIANT* result) const
{
    DISPID memid = DISPID_UNKNOWN;
    HRESULT hr = GetIDOfName(name, &memid);
    if (FAILED(hr))
        return hr;
    return InvokePropertyGet(memid, result);
}

HRESULT CTypeInfoDispatch::InvokePropertyGet(DISPID memid, VARIANT* result) const
{
    if (!m_typeInfo)
        return E_UNEXPECTED;
    // Clearing frees what the variant held, so the caller must pass an initialised one.
    if (result)
        VariantClear(result);
    return m_typeInfo->Invoke(m_player, memid, DISPATCH_PROPERTYGET, nullptr, result, nullptr, nullptr);
}

HRESULT CTypeInfoDispatch::CallMethodByName(BSTR name, VARIANT* result) const
{
    DISPID memid = DISPID_UNKNOWN;
    HRESULT hr = GetIDOfName(name, &memid);
    if (FAILED(hr))
        return hr;
    // Calls without arguments; a method that takes some needs InvokeMethod.
    return InvokeMethod(memid, nullptr, 0, result);
}

HRESULT CTypeInfoDispatch::InvokeMethod(DISPID memid, VARIANT* arguments, UINT count, VARIANT* result) const
{
    if (!m_typeInfo)
        return E_UNEXPECTED;
    if (result)
        VariantClear(result);
    // Callers give the arguments in declared order, while DISPPARAMS wants the last one first:
    // name, value becomes value, name. The copies are shallow, so the caller still owns and clears
    // the originals. A null pointer is fine with a count of 0.
    std::vector<VARIANTARG> reversed(arguments, arguments + count);
    std::reverse(reversed.begin(), reversed.end());
    DISPPARAMS params{reversed.data(), nullptr, count, 0};
    return m_typeInfo->Invoke(m_player, memid, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

}  // namespace movie
