// How the writer hands its stream to a sink: the header (streams and
// attributes) when writing begins, every sample, and the end. Each sink
// writes its own ASF from them. Called under the writer's lock, from the
// thread that writes (a reader's thread) or the owner's.
#pragma once

#include "media_objects.h"

#include "com/unknown.h"

namespace owmf {

inline constexpr IID IID_ISinkFeed = ocom::MakeGuid("{8E0B7F3C-2D41-4A77-9C0E-51B6D2A4F913}");

struct ISinkFeed : public IUnknown {
    virtual HRESULT BeginFeed(const std::vector<StreamProfile>& streams, const std::vector<AsfAttribute>& attributes,
                              uint32_t packetSize) = 0;
    // time and duration in 100-ns units; streamIndex into the streams above.
    virtual HRESULT FeedSample(size_t streamIndex, QWORD time, QWORD duration, DWORD flags, const BYTE* bytes,
                               DWORD size) = 0;
    virtual void EndFeed() = 0;

protected:
    ~ISinkFeed() = default;
};

}  // namespace owmf

OCOM_DECLARE_INTERFACE_ID(owmf::ISinkFeed, owmf::IID_ISinkFeed);
