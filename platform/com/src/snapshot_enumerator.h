// An enumerator over a snapshot of items (connections, connection points,
// values), for the enumerators this library hands out. Traits give the
// enumerator's IID and how an item is held: addRef turns a plain copy into
// one of its own, release lets it go.
#pragma once

#include "com/unknown.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace ocom {

// An enumerator over a snapshot; lives in this library, so it outlives any
// server module that handed it out.
template <class Interface, class Item, class Traits>
class SnapshotEnumerator final : public Interface {
public:
    explicit SnapshotEnumerator(std::vector<Item> items) : items_(std::move(items)) {}
    ~SnapshotEnumerator()
    {
        for (Item& item : items_)
            Traits::release(item);
    }

    STDMETHOD(QueryInterface)(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Traits::iid())) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++count_; }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG left = --count_;
        if (left == 0)
            delete this;
        return left;
    }

    STDMETHOD(Next)(ULONG count, Item* items, ULONG* fetched) override
    {
        if (!items || (count > 1 && !fetched))
            return E_POINTER;
        std::lock_guard lock(mutex_);
        ULONG given = 0;
        while (given < count && position_ < items_.size()) {
            items[given] = items_[position_++];
            Traits::addRef(items[given]);
            ++given;
        }
        if (fetched)
            *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG count) override
    {
        std::lock_guard lock(mutex_);
        size_t left = items_.size() - position_;
        position_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHOD(Reset)() override
    {
        std::lock_guard lock(mutex_);
        position_ = 0;
        return S_OK;
    }
    STDMETHOD(Clone)(Interface** copy) override
    {
        if (!copy)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        std::vector<Item> items = items_;
        for (Item& item : items)
            Traits::addRef(item);
        auto* clone = new SnapshotEnumerator(std::move(items));
        clone->position_ = position_;
        clone->AddRef();
        *copy = clone;
        return S_OK;
    }

private:
    std::atomic<ULONG> count_{0};
    std::mutex mutex_;
    std::vector<Item> items_;  // guarded by mutex_
    size_t position_ = 0;  // guarded by mutex_
};

template <class Enumerator, class Interface, class Item>
HRESULT createEnumerator(std::vector<Item> items, Interface** enumerator)
{
    if (!enumerator) {
        Enumerator discarded(std::move(items));  // releases the items
        return E_POINTER;
    }
    auto* created = new Enumerator(std::move(items));
    created->AddRef();
    *enumerator = created;
    return S_OK;
}

}  // namespace ocom
