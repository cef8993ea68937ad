// ISupportErrorInfo: tells a caller which of an object's interfaces may
// leave error information behind after a failed call.
#pragma once

#include "com/unknown.h"

inline constexpr IID IID_ISupportErrorInfo = ocom::MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");

struct ISupportErrorInfo : public IUnknown {
    // S_OK for an interface that supports error information, S_FALSE otherwise.
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

OCOM_DECLARE_INTERFACE_ID(ISupportErrorInfo, IID_ISupportErrorInfo);
