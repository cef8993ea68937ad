/*
 * Keeps an open file descriptor and an AsfMuxer that writes through it. Open gets the descriptor,
 * BeginFeed empties the file and builds the muxer, FeedSample passes samples on, and EndFeed or
 * Close finishes the muxer. One mutex guards both in each of these calls, and the muxer has to be
 * finished while the descriptor is still open.
 */
#include "file_sink.h"

#include "wmf/nserror.h"

#include "com/bstr.h"

extern "C" {
#include <libavutil/error.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace owmf {

namespace {

HRESULT OpenFailure(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(3);  // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS:
    // O_NOFOLLOW in Open yields ELOOP when the name itself is a symbolic link, so a refused link
    // is reported as access denied.
    case ELOOP: return E_ACCESSDENIED;
    case ENOSPC: return HRESULT_FROM_WIN32(112);  // ERROR_DISK_FULL
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(206);  // ERROR_FILENAME_EXCED_RANGE
    default: return E_FAIL;
    }
}

}  // namespace

void CFileSink::FinalRelease() { Close(); }

STDMETHODIMP CFileSink::Open(LPCWSTR filename)
{
    if (!filename)
        return E_POINTER;
    size_t length = 0;
    while (filename[length])
        ++length;
    const std::string path = ocom::WideToUtf8(std::u16string_view(filename, length));
    std::lock_guard lock(mutex_);
    if (fd_ >= 0)
        return NS_E_INVALID_REQUEST;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    return fd_ >= 0 ? S_OK : OpenFailure(errno);
}

// The caller holds mutex_, which is not recursive, so this must not lock it. Without a muxer it
// does nothing, so EndFeed followed by Close finishes the file once.
void CFileSink::Finish()
{
    if (muxer_) {
        muxer_->finish();
        muxer_.reset();
    }
}

STDMETHODIMP CFileSink::Close()
{
    std::lock_guard lock(mutex_);
    Finish();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    return S_OK;
}

STDMETHODIMP CFileSink::IsClosed(BOOL* closed)
{
    if (!closed)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *closed = fd_ < 0 ? TRUE : FALSE;
    return S_OK;
}

HRESULT CFileSink::BeginFeed(const std::vector<StreamProfile>& streams, const std::vector<AsfAttribute>& attributes,
                             uint32_t packetSize)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return NS_E_INVALID_REQUEST;
    // An earlier feed has to end before the truncation, or its closing writes would land in the
    // new file.
    Finish();
    // ftruncate leaves the offset where it was; without the seek new data would start after a hole
    // of zeros.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        return E_FAIL;
    const int fd = fd_;
    auto write = [fd](const uint8_t* bytes, int count) -> int {
        int done = 0;
        // write may take less than asked: of 100 bytes it may take 60, and the next round sends
        // the other 40.
        while (done < count) {
            const ssize_t n = ::write(fd, bytes + done, static_cast<size_t>(count - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return AVERROR(errno ? errno : EIO);
            done += static_cast<int>(n);
        }
        return count;
    };
    auto seek = [fd](int64_t offset, int whence) -> int64_t { return ::lseek(fd, offset, whence); };
    HRESULT hr = S_OK;
    muxer_ = AsfMuxer::create(AsfMuxer::Kind::File, streams, attributes, packetSize, write, seek, &hr);
    return hr;
}

HRESULT CFileSink::FeedSample(size_t streamIndex, QWORD time, QWORD duration, DWORD flags, const BYTE* bytes,
                              DWORD size)
{
    std::lock_guard lock(mutex_);
    if (!muxer_)
        return NS_E_INVALID_REQUEST;
    return muxer_->write(streamIndex, time, duration, (flags & WM_SF_CLEANPOINT) != 0, bytes, size);
}

void CFileSink::EndFeed()
{
    std::lock_guard lock(mutex_);
    Finish();
}

}  // namespace owmf
