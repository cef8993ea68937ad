#include "com/enumvariant.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace ocom {

namespace {

class VariantEnumerator final : public IEnumVARIANT {
public:
    explicit VariantEnumerator(std::vector<VARIANT> items) : items_(std::move(items)) {}
    ~VariantEnumerator()
    {
        for (VARIANT& item : items_)
            VariantClear(&item);
    }

    STDMETHOD(QueryInterface)(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumVARIANT)) {
            *object = static_cast<IEnumVARIANT*>(this);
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

    STDMETHOD(Next)(ULONG count, VARIANT* items, ULONG* fetched) override
    {
        if (!items || (count > 1 && !fetched))
            return E_POINTER;
        std::lock_guard lock(mutex_);
        ULONG given = 0;
        while (given < count && position_ < items_.size()) {
            VariantInit(&items[given]);
            HRESULT hr = VariantCopy(&items[given], &items_[position_]);
            if (FAILED(hr)) {
                for (ULONG i = 0; i < given; ++i)
                    VariantClear(&items[i]);
                if (fetched)
                    *fetched = 0;
                return hr;
            }
            ++position_;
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
    STDMETHOD(Clone)(IEnumVARIANT** copy) override
    {
        if (!copy)
            return E_POINTER;
        *copy = nullptr;
        std::lock_guard lock(mutex_);
        std::vector<VARIANT> items(items_.size());
        for (size_t i = 0; i < items_.size(); ++i) {
            VariantInit(&items[i]);
            VariantCopy(&items[i], &items_[i]);
        }
        auto* clone = new VariantEnumerator(std::move(items));
        clone->position_ = position_;
        clone->AddRef();
        *copy = clone;
        return S_OK;
    }

private:
    std::atomic<ULONG> count_{0};
    std::mutex mutex_;
    std::vector<VARIANT> items_;  // guarded by mutex_
    size_t position_ = 0;  // guarded by mutex_
};

}  // namespace

HRESULT CreateVariantEnumerator(std::vector<VARIANT> items, IEnumVARIANT** enumerator)
{
    if (!enumerator) {
        for (VARIANT& item : items)
            VariantClear(&item);
        return E_POINTER;
    }
    auto* created = new VariantEnumerator(std::move(items));
    created->AddRef();
    *enumerator = created;
    return S_OK;
}

}  // namespace ocom
