// Counted interface references: CComPtr holds one reference and releases it
// when it goes; CComQIPtr asks another interface of the object for it.
#pragma once

#include "com/runtime.h"
#include "com/unknown.h"

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

template <class T>
class CComPtr {
public:
    CComPtr() = default;
    CComPtr(std::nullptr_t) {}
    // Takes its own reference.
    CComPtr(T* pointer) : p(pointer)
    {
        if (p)
            p->AddRef();
    }
    CComPtr(const CComPtr& other) : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~CComPtr() { Release(); }

    CComPtr& operator=(T* pointer)
    {
        if (pointer)
            pointer->AddRef();
        T* old = std::exchange(p, pointer);
        if (old)
            old->Release();
        return *this;
    }
    // Safe on itself: the new reference is taken before the old one goes.
    CComPtr& operator=(const CComPtr& other) { return *this = other.p; }  // NOLINT(bugprone-unhandled-self-assignment)
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (this != std::addressof(other)) {
            T* old = std::exchange(p, std::exchange(other.p, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }

    operator T*() const { return p; }
    T* operator->() const { return p; }
    T& operator*() const { return *p; }
    // For out-parameters: releases the current reference first.
    T** operator&()
    {
        Release();
        return &p;
    }
    bool operator!() const { return p == nullptr; }

    void Release()
    {
        if (T* old = std::exchange(p, nullptr))
            old->Release();
    }
    // Adopts a reference the caller already owns.
    void Attach(T* pointer)
    {
        T* old = std::exchange(p, pointer);
        if (old)
            old->Release();
    }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(p, nullptr); }
    HRESULT CopyTo(T** target) const
    {
        if (!target)
            return E_POINTER;
        *target = p;
        if (p)
            p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** target) const
    {
        if (!target)
            return E_POINTER;
        *target = nullptr;
        if (!p)
            return E_POINTER;
        return p->QueryInterface(ocom::IidOf<Q>(), reinterpret_cast<void**>(target));
    }
    bool IsEqualObject(IUnknown* other) const
    {
        if (!p && !other)
            return true;
        if (!p || !other)
            return false;
        CComPtr<IUnknown> mine, theirs;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&mine));
        other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&theirs));
        return mine.p == theirs.p;
    }
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL)
    {
        Release();
        return ::CoCreateInstance(clsid, outer, context, ocom::IidOf<T>(), reinterpret_cast<void**>(&p));
    }

    T* p = nullptr;
};

template <class T, const IID* piid = &ocom::IidOf<T>()>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() = default;
    CComQIPtr(T* pointer) : CComPtr<T>(pointer) {}
    // Queries unknown for the interface; null when it does not answer.
    explicit CComQIPtr(IUnknown* unknown) requires(!std::is_same_v<T, IUnknown>)
    {
        if (unknown)
            unknown->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
    }
    CComQIPtr& operator=(IUnknown* unknown) requires(!std::is_same_v<T, IUnknown>)
    {
        this->Release();
        if (unknown)
            unknown->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
        return *this;
    }
};
