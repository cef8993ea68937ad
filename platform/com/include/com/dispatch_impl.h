// IDispatch from a static table, in place of type libraries. A table lists
// dispid, name and member for every method and property; Invoke converts
// the VARIANT arguments (which come last-first) to the member's parameter
// types and calls it.
//
// A dual interface gets one table for all its implementations, next to its
// declaration:
//   OCOM_DISPATCH_TABLE(IXEqulazer)
//       OCOM_DISP_METHOD(1, "Initialize", Initialize)
//       OCOM_DISP_PROPERTY(4, "Enable", get_Enable, put_Enable)
//   OCOM_END_DISPATCH_TABLE();
// and a class answers it with IDispatchImpl<CClass, IXEqulazer>. An event
// sink lists its own handlers inside the class with OCOM_SINK_TABLE and
// derives from IDispatchImpl<CSink, _IEvents, ocom::ClassTable>; dispids it
// has no handler for are answered with S_OK.
//
// Parameter types: BYTE, SHORT (also VARIANT_BOOL), USHORT, LONG (= INT),
// ULONG (= UINT), LONGLONG, ULONGLONG, FLOAT, double (also DATE), BSTR,
// IDispatch*, IUnknown*, VARIANT, VARIANT* (in/out), and pointers to the
// scalars as out-parameters (VT_BYREF of the type or of VT_VARIANT). The
// last parameter of a property get, or of a method marked _RETVAL, is the
// result and goes to Invoke's result VARIANT.
#pragma once

#include "com/dispatch.h"

#include <array>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ocom {

struct DispEntry {
    DISPID id;
    const char* name;
    WORD kind;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
    // Binds the arguments and calls the member. Returns the binding result
    // (S_OK once the member ran) and the member's own in *callResult.
    HRESULT (*invoke)(void* owner, DISPPARAMS* params, VARIANT* result, UINT* argError, HRESULT* callResult);
};

// The table of an interface; specialised by OCOM_DISPATCH_TABLE.
template <class Interface>
struct DispatchTraits;

// Tag: the table is T::DispatchTable (OCOM_SINK_TABLE inside T).
struct ClassTable {};

// GetIDsOfNames over a table: names compare without regard to ASCII case;
// parameter names are not known (DISPID_UNKNOWN, DISP_E_UNKNOWNNAME).
OCOM_API HRESULT DispGetIDsOfNames(std::span<const DispEntry> table, REFIID iid, LPOLESTR* names, UINT count,
                                   DISPID* dispids);
// Invoke over a table. A member that fails gives DISP_E_EXCEPTION with its
// code in exception->scode, or its own code when exception is null.
// Unknown dispids give DISP_E_MEMBERNOTFOUND, or S_OK when answersUnknown.
OCOM_API HRESULT DispInvokeTable(std::span<const DispEntry> table, bool answersUnknown, void* owner, DISPID dispid,
                                 REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                 UINT* argError);

// Converts an argument (dereferenced when VT_BYREF) to vt into temp, which
// the caller clears. An empty or null argument gives a null object for
// VT_DISPATCH and VT_UNKNOWN.
OCOM_API HRESULT CoerceArgument(const VARIANTARG& argument, VARTYPE vt, VARIANT* temp);

namespace detail {

template <class T>
inline constexpr VARTYPE kVarType = VT_EMPTY;
template <>
inline constexpr VARTYPE kVarType<BYTE> = VT_UI1;
template <>
inline constexpr VARTYPE kVarType<SHORT> = VT_I2;
template <>
inline constexpr VARTYPE kVarType<USHORT> = VT_UI2;
template <>
inline constexpr VARTYPE kVarType<LONG> = VT_I4;
template <>
inline constexpr VARTYPE kVarType<ULONG> = VT_UI4;
template <>
inline constexpr VARTYPE kVarType<LONGLONG> = VT_I8;
template <>
inline constexpr VARTYPE kVarType<ULONGLONG> = VT_UI8;
template <>
inline constexpr VARTYPE kVarType<FLOAT> = VT_R4;
template <>
inline constexpr VARTYPE kVarType<double> = VT_R8;
template <>
inline constexpr VARTYPE kVarType<BSTR> = VT_BSTR;
template <>
inline constexpr VARTYPE kVarType<IDispatch*> = VT_DISPATCH;
template <>
inline constexpr VARTYPE kVarType<IUnknown*> = VT_UNKNOWN;

template <class T>
concept Scalar = kVarType<T>
!= VT_EMPTY;

template <Scalar T>
T* FieldOf(VARIANT& v)
{
    if constexpr (std::is_same_v<T, BYTE>)
        return &v.bVal;
    else if constexpr (std::is_same_v<T, SHORT>)
        return &v.iVal;
    else if constexpr (std::is_same_v<T, USHORT>)
        return &v.uiVal;
    else if constexpr (std::is_same_v<T, LONG>)
        return &v.lVal;
    else if constexpr (std::is_same_v<T, ULONG>)
        return &v.ulVal;
    else if constexpr (std::is_same_v<T, LONGLONG>)
        return &v.llVal;
    else if constexpr (std::is_same_v<T, ULONGLONG>)
        return &v.ullVal;
    else if constexpr (std::is_same_v<T, FLOAT>)
        return &v.fltVal;
    else if constexpr (std::is_same_v<T, double>)
        return &v.dblVal;
    else if constexpr (std::is_same_v<T, BSTR>)
        return &v.bstrVal;
    else if constexpr (std::is_same_v<T, IDispatch*>)
        return &v.pdispVal;
    else
        return &v.punkVal;
}

// Frees what a scalar value owns.
template <Scalar T>
void FreeValue(T& value)
{
    if constexpr (std::is_same_v<T, BSTR>) {
        SysFreeString(value);
        value = nullptr;
    } else if constexpr (std::is_pointer_v<T>) {
        if (value)
            value->Release();
        value = nullptr;
    }
}

// Stores an owned value into a variant.
template <Scalar T>
void StoreValue(VARIANT* target, T value)
{
    VariantInit(target);
    target->vt = kVarType<T>;
    *FieldOf<T>(*target) = value;
}

// One in-parameter: bind() takes the argument, get() yields the value,
// finish() runs after the call.
template <class P>
struct Binder;

template <Scalar S>
struct Binder<S> {
    VARIANT temp;
    Binder() { VariantInit(&temp); }
    ~Binder() { VariantClear(&temp); }
    HRESULT bind(VARIANTARG& argument) { return CoerceArgument(argument, kVarType<S>, &temp); }
    S get() { return *FieldOf<S>(temp); }
    void finish(bool, VARIANT*) {}
};

template <>
struct Binder<VARIANT> {
    VARIANT temp;
    Binder() { VariantInit(&temp); }
    ~Binder() { VariantClear(&temp); }
    HRESULT bind(VARIANTARG& argument) { return VariantCopyInd(&temp, &argument); }
    VARIANT get() { return temp; }  // borrowed by the callee, as in-parameters are
    void finish(bool, VARIANT*) {}
};

template <>
struct Binder<VARIANT*> {
    VARIANT* target = nullptr;
    HRESULT bind(VARIANTARG& argument)
    {
        target = argument.vt == (VT_BYREF | VT_VARIANT) ? argument.pvarVal : &argument;
        return target ? S_OK : E_POINTER;
    }
    VARIANT* get() { return target; }
    void finish(bool, VARIANT*) {}
};

// An out-parameter: a reference of its own type, or a VARIANT reference
// that receives the value after the call.
template <Scalar S>
struct Binder<S*> {
    S* target = nullptr;
    VARIANT* variantTarget = nullptr;
    S value{};
    HRESULT bind(VARIANTARG& argument)
    {
        if (argument.vt == (VT_BYREF | kVarType<S>))
            target = reinterpret_cast<S*>(argument.byref);
        else if (argument.vt == (VT_BYREF | VT_VARIANT))
            variantTarget = argument.pvarVal;
        else
            return DISP_E_TYPEMISMATCH;
        return (target || variantTarget) ? S_OK : E_POINTER;
    }
    S* get() { return target ? target : &value; }
    void finish(bool succeeded, VARIANT*)
    {
        if (!variantTarget)
            return;
        if (succeeded) {
            VariantClear(variantTarget);
            StoreValue<S>(variantTarget, value);
        } else {
            FreeValue(value);
        }
    }
};

// The result parameter.
template <class P>
struct RetvalBinder;

template <Scalar S>
struct RetvalBinder<S*> {
    S value{};
    S* get() { return &value; }
    void finish(bool succeeded, VARIANT* result)
    {
        if (succeeded && result)
            StoreValue<S>(result, value);
        else
            FreeValue(value);
    }
};

template <>
struct RetvalBinder<VARIANT*> {
    VARIANT value;
    RetvalBinder() { VariantInit(&value); }
    VARIANT* get() { return &value; }
    void finish(bool succeeded, VARIANT* result)
    {
        if (succeeded && result)
            *result = value;
        else
            VariantClear(&value);
    }
};

template <class M>
struct MemberSignature;
template <class C, class... A>
struct MemberSignature<HRESULT (C::*)(A...)> {
    static constexpr size_t count = sizeof...(A);
    using Args = std::tuple<A...>;
};

template <class Owner, auto Member, bool HasRetval, class... A, size_t... I>
HRESULT InvokeMember(std::tuple<A...>*, std::index_sequence<I...>, void* owner, DISPPARAMS* params,
                     [[maybe_unused]] VARIANT* result, [[maybe_unused]] UINT* argError, HRESULT* callResult)
{
    constexpr size_t total = sizeof...(A);
    static_assert(!HasRetval || total > 0, "a member with a result needs a parameter for it");
    constexpr size_t inCount = HasRetval ? total - 1 : total;
    if (params->cArgs != inCount)
        return DISP_E_BADPARAMCOUNT;

    std::tuple<std::conditional_t<HasRetval && I == total - 1, RetvalBinder<A>, Binder<A>>...> binders;
    HRESULT hr = S_OK;
    [[maybe_unused]] auto bindOne = [&]<size_t index>(std::integral_constant<size_t, index>) {
        if constexpr (index < inCount) {
            if (FAILED(hr))
                return;
            const UINT position = static_cast<UINT>(inCount - 1 - index);
            hr = std::get<index>(binders).bind(params->rgvarg[position]);
            if (FAILED(hr) && argError)
                *argError = position;
        }
    };
    (bindOne(std::integral_constant<size_t, I>{}), ...);
    if (FAILED(hr))
        return hr;

    *callResult = (static_cast<Owner*>(owner)->*Member)(std::get<I>(binders).get()...);
    [[maybe_unused]] const bool succeeded = SUCCEEDED(*callResult);
    (std::get<I>(binders).finish(succeeded, result), ...);
    return S_OK;
}

template <class Owner, auto Member, bool HasRetval>
HRESULT Invoker(void* owner, DISPPARAMS* params, VARIANT* result, UINT* argError, HRESULT* callResult)
{
    using Signature = MemberSignature<decltype(Member)>;
    return InvokeMember<Owner, Member, HasRetval>(static_cast<typename Signature::Args*>(nullptr),
                                                  std::make_index_sequence<Signature::count>{}, owner, params, result,
                                                  argError, callResult);
}

template <class T, class Table>
struct ResolveTable {
    using type = Table;
};
template <class T>
struct ResolveTable<T, ClassTable> {
    using type = typename T::DispatchTable;
};

}  // namespace detail

template <class Owner, auto Member, WORD Kind, bool HasRetval>
constexpr DispEntry MakeDispEntry(DISPID id, const char* name)
{
    return {id, name, Kind, &detail::Invoker<Owner, Member, HasRetval>};
}

}  // namespace ocom

#define OCOM_DISPATCH_TABLE(Interface)                                                                                 \
    template <>                                                                                                        \
    struct ocom::DispatchTraits<Interface> {                                                                           \
        using Owner = Interface;                                                                                       \
        static constexpr bool answersUnknown = false;                                                                  \
        static std::span<const ::ocom::DispEntry> entries()                                                            \
        {                                                                                                              \
            static constexpr ::ocom::DispEntry table[] = {
#define OCOM_SINK_TABLE(Class)                                                                                         \
    struct DispatchTable {                                                                                             \
        using Owner = Class;                                                                                           \
        static constexpr bool answersUnknown = true;                                                                   \
        static std::span<const ::ocom::DispEntry> entries()                                                            \
        {                                                                                                              \
            static constexpr ::ocom::DispEntry table[] = {
#define OCOM_END_DISPATCH_TABLE()                                                                                      \
    }                                                                                                                  \
    ;                                                                                                                  \
    return table;                                                                                                      \
    }                                                                                                                  \
    }

#define OCOM_DISP_METHOD(dispid, name, member)                                                                         \
    ::ocom::MakeDispEntry<Owner, &Owner::member, DISPATCH_METHOD, false>(dispid, name),
#define OCOM_DISP_METHOD_RETVAL(dispid, name, member)                                                                  \
    ::ocom::MakeDispEntry<Owner, &Owner::member, DISPATCH_METHOD, true>(dispid, name),
#define OCOM_DISP_PROPGET(dispid, name, getter)                                                                        \
    ::ocom::MakeDispEntry<Owner, &Owner::getter, DISPATCH_PROPERTYGET, true>(dispid, name),
#define OCOM_DISP_PROPPUT(dispid, name, putter)                                                                        \
    ::ocom::MakeDispEntry<Owner, &Owner::putter, DISPATCH_PROPERTYPUT, false>(dispid, name),
#define OCOM_DISP_PROPERTY(dispid, name, getter, putter)                                                               \
    OCOM_DISP_PROPGET(dispid, name, getter) OCOM_DISP_PROPPUT(dispid, name, putter)

// IDispatch for Interface, answered from its table (or from T's own table
// with ocom::ClassTable).
template <class T, class Interface, class Table = ocom::DispatchTraits<Interface>>
class IDispatchImpl : public Interface {
public:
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
    STDMETHOD(GetIDsOfNames)(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* dispids) override
    {
        using Resolved = typename ocom::detail::ResolveTable<T, Table>::type;
        return ocom::DispGetIDsOfNames(Resolved::entries(), iid, names, count, dispids);
    }
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
     UINT* argError) override
    {
        using Resolved = typename ocom::detail::ResolveTable<T, Table>::type;
        using Owner = typename Resolved::Owner;
        Owner* owner = static_cast<Owner*>(static_cast<T*>(this));
        return ocom::DispInvokeTable(Resolved::entries(), Resolved::answersUnknown, owner, dispid, iid, flags, params,
                                     result, exception, argError);
    }
};

namespace ocom {
namespace detail {

// A borrowed argument: nothing is copied, and the caller keeps ownership.
inline VARIANTARG MakeArgument(LONG value)
{
    VARIANTARG v;
    StoreValue<LONG>(&v, value);
    return v;
}
inline VARIANTARG MakeArgument(ULONG value)
{
    VARIANTARG v;
    StoreValue<ULONG>(&v, value);
    return v;
}
inline VARIANTARG MakeArgument(LONGLONG value)
{
    VARIANTARG v;
    StoreValue<LONGLONG>(&v, value);
    return v;
}
inline VARIANTARG MakeArgument(ULONGLONG value)
{
    VARIANTARG v;
    StoreValue<ULONGLONG>(&v, value);
    return v;
}
inline VARIANTARG MakeArgument(SHORT value)
{
    VARIANTARG v;
    StoreValue<SHORT>(&v, value);
    return v;
}
inline VARIANTARG MakeArgument(FLOAT value)
{
    VARIANTARG v;
    StoreValue<FLOAT>(&v, value);
    return v;
}
inline VARIANTARG MakeArgument(double value)
{
    VARIANTARG v;
    StoreValue<double>(&v, value);
    return v;
}
inline VARIANTARG MakeArgument(bool value)
{
    VARIANTARG v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
inline VARIANTARG MakeArgument(BSTR value)
{
    VARIANTARG v;
    StoreValue<BSTR>(&v, value);
    return v;
}
inline VARIANTARG MakeArgument(IDispatch* value)
{
    VARIANTARG v;
    StoreValue<IDispatch*>(&v, value);
    return v;
}
inline VARIANTARG MakeArgument(IUnknown* value)
{
    VARIANTARG v;
    StoreValue<IUnknown*>(&v, value);
    return v;
}
inline VARIANTARG MakeArgument(const VARIANT& value) { return value; }
inline VARIANTARG MakeArgument(VARIANT* value)
{
    VARIANTARG v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = value;
    return v;
}
template <Scalar S>
VARIANTARG MakeArgument(S* value)
{
    VARIANTARG v;
    VariantInit(&v);
    v.vt = VT_BYREF | kVarType<S>;
    v.byref = value;
    return v;
}

template <class... A>
std::array<VARIANTARG, sizeof...(A)> MakeReversedArguments(A&&... args)
{
    std::array<VARIANTARG, sizeof...(A)> natural{MakeArgument(std::forward<A>(args))...};
    std::array<VARIANTARG, sizeof...(A)> reversed{};
    for (size_t i = 0; i < natural.size(); ++i)
        reversed[natural.size() - 1 - i] = natural[i];
    return reversed;
}

}  // namespace detail

// Calls a member of target by dispid with the arguments in their natural
// order; they are borrowed, not copied. result, when given, must be an
// initialised VARIANT: it is cleared first.
template <class... A>
HRESULT DispatchInvoke(IDispatch* target, DISPID dispid, WORD flags, VARIANT* result, A&&... args)
{
    if (!target)
        return E_POINTER;
    if (result)
        VariantClear(result);
    auto arguments = detail::MakeReversedArguments(std::forward<A>(args)...);
    DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
    DISPID named = DISPID_PROPERTYPUT;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    return target->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

}  // namespace ocom
