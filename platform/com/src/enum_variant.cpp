#include "com/enumvariant.h"

#include "snapshot_enumerator.h"

namespace ocom {

namespace {

struct VariantTraits {
    static const IID& iid() { return IID_IEnumVARIANT; }
    // item is a plain copy of a held value: make it a copy of its own.
    static void addRef(VARIANT& item)
    {
        VARIANT held = item;
        VariantInit(&item);
        VariantCopy(&item, &held);
    }
    static void release(VARIANT& item) { VariantClear(&item); }
};

}  // namespace

HRESULT CreateVariantEnumerator(std::vector<VARIANT> items, IEnumVARIANT** enumerator)
{
    return createEnumerator<SnapshotEnumerator<IEnumVARIANT, VARIANT, VariantTraits>>(std::move(items), enumerator);
}

}  // namespace ocom
