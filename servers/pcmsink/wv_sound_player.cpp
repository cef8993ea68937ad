/*
 * Plays pumped PCM on a wave device and tells listeners about each block before and after it
 * plays. Pump cuts the caller's buffer into blocks, WriteBlock copies and queues them, and the
 * device's done message brings each one back to OnBlockDone, which frees it. m_blocks records what
 * is queued, so a returning pointer can be checked before it is used. Setup, put_Properties and
 * OnPropertyChanged all set the format through OpenDevice, and one of them must have opened the
 * device before Pump can queue anything.
 */
#include "servers/pcmsink/wv_sound_player.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr WORD kBitsPerSample = 16;
constexpr WORD kDefaultChannels = 2;
constexpr DWORD kDefaultHertz = 44100;
constexpr INT kFullVolume = 0xFFFF;
constexpr char kHertzProperty[] = "Hertz";
// This exact spelling is sent to the properties object and matched in its change notices, so both
// depend on it.
constexpr char kChannelsProperty[] = "Channles";

WAVEFORMATEX PcmFormat(WORD channels, DWORD hertz)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = hertz;
    format.wBitsPerSample = kBitsPerSample;
    // The byte rate below is built from this value, so it is set first. Stereo at 44100 Hz gives 2
    // * 16 / 8 = 4 bytes a frame and 44100 * 4 = 176400 bytes a second.
    format.nBlockAlign = static_cast<WORD>(channels * kBitsPerSample / 8);
    format.nAvgBytesPerSec = hertz * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

// Asks the properties object for one value, read as a 32-bit integer.
HRESULT FetchProperty(IPlayerProperties* properties, const char* name, LONG* value)
{
    CComVariant key(name);
    CComVariant answer;
    HRESULT hr = properties->get_Property(key, &answer);
    if (FAILED(hr))
        return hr;
    // Converts in place, so an object may answer with any type that can become a 32-bit integer.
    // The caller's value is written only after this succeeds.
    hr = answer.ChangeType(VT_I4);
    if (FAILED(hr))
        return hr;
    *value = answer.lVal;
    return S_OK;
}

bool NameIs(const VARIANT& name, const char* expected)
{
    CComVariant text;
    if (FAILED(VariantChangeType(&text, &name, 0, VT_BSTR)))
        return false;
    // The lengths are compared first because std::equal would otherwise read past the end of
    // expected for a longer name. Case is ignored, so "hertz" matches "Hertz"; a name that cannot
    // become a string matches nothing.
    const std::string value = ocom::FromBSTR(text.bstrVal);
    return value.size() == std::strlen(expected) &&
        std::equal(value.begin(), value.end(), expected,
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(b); });
}

// The low and high words hold one channel each. 0x80004000 gives (16384 + 32768) / 2 = 24576.
INT AverageVolume(DWORD volume) { return static_cast<INT>(((volume & 0xFFFF) + (volume >> 16)) / 2); }

}  // namespace

ocom::ClassRegistration CWVSoundPlayer::GetRegistration()
{
    return {
        .clsid = CLSID_WVSoundPlayer,
        .description = "WVSoundPlayer Class",
        .progId = kWVSoundPlayerProgId,
        .versionIndependentProgId = kWVSoundPlayerIndependentProgId,
        .threadingModel = "Apartment",
        .typeLib = LIBID_PCMSINKLib,
    };
}

HRESULT CWVSoundPlayer::FinalConstruct()
{
    HWND window = CreateWindowEx(0, "Message", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Subclassing routes the window's messages through the class's message map, which is how
    // MM_WOM_DONE reaches OnBlockDone.
    if (window)
        SubclassWindow(window);
    return S_OK;
}

void CWVSoundPlayer::FinalRelease()
{
    // Unadvise needs the object, so it comes before the pointer is released.
    if (m_properties && m_propertiesSink.IsAdvised())
        m_propertiesSink.Unadvise(m_properties);
    m_properties.Release();
    CloseDevice();
    // The device is closed: blocks whose notices still wait in the queue are
    // freed here, as the window that would get them goes.
    for (Block* block : m_blocks)
        delete block;
    m_blocks.clear();
    if (m_hWnd)
        DestroyWindow();
}

HRESULT CWVSoundPlayer::OpenDevice(IDispatch* properties, int channels, int hertz)
{
    // The old device is closed before the new format is known, so an early return below does not
    // bring it back.
    CloseDevice();
    WAVEFORMATEX format = PcmFormat(kDefaultChannels, kDefaultHertz);
    if (properties) {
        CComPtr<IPlayerProperties> source;
        HRESULT hr = properties->QueryInterface(&source);
        if (FAILED(hr))
            return hr;
        LONG hertzValue = 0, channelsValue = 0;
        hr = FetchProperty(source, kHertzProperty, &hertzValue);
        if (SUCCEEDED(hr))
            hr = FetchProperty(source, kChannelsProperty, &channelsValue);
        if (FAILED(hr))
            return hr;
        // Both values must have been read by now; a failure of either leaves the function without
        // opening anything.
        format = PcmFormat(static_cast<WORD>(channelsValue), static_cast<DWORD>(hertzValue));
    } else if (channels != 0 && hertz != 0) {
        // Reached only when both numbers are nonzero: Setup(1, 22050) opens mono, while Setup(1,
        // 0) keeps the stereo 44100 Hz default.
        format = PcmFormat(static_cast<WORD>(channels), static_cast<DWORD>(hertz));
    }
    // A local handle keeps m_device and m_format unchanged when the open fails.
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(m_hWnd), 0, CALLBACK_WINDOW) !=
        MMSYSERR_NOERROR)
        return E_FAIL;
    m_device = device;
    m_format = format;
    return S_OK;
}

HRESULT CWVSoundPlayer::CloseDevice()
{
    // The reset hands every queued block back through MM_WOM_DONE.
    if (waveOutReset(m_device) != MMSYSERR_NOERROR)
        return S_OK;
    // A failed reset has already returned S_OK above, which covers the case of no open device.
    // Past that point the handle is forgotten even if the close fails, and only then is E_FAIL
    // returned.
    const MMRESULT result = waveOutClose(m_device);
    m_device = nullptr;
    return result == MMSYSERR_NOERROR ? S_OK : E_FAIL;
}

// An attached properties object stays attached, so its next format change replaces the format
// chosen here.
STDMETHODIMP CWVSoundPlayer::Setup(INT Channels, INT Hertz) { return OpenDevice(nullptr, Channels, Hertz); }

STDMETHODIMP CWVSoundPlayer::get_Properties(IDispatch** ppProperties)
{
    if (!ppProperties)
        return E_POINTER;
    return m_properties.CopyTo(ppProperties);
}

STDMETHODIMP CWVSoundPlayer::put_Properties(IDispatch* p0)
{
    if (!p0) {
        // Null detaches the current object and goes back to the default format, yet the caller
        // still gets E_INVALIDARG.
        OpenDevice(nullptr, 0, 0);
        if (m_properties && m_propertiesSink.IsAdvised())
            m_propertiesSink.Unadvise(m_properties);
        m_properties.Release();
        return E_INVALIDARG;
    }
    // An object whose format cannot be opened is refused with the reason,
    // and the player keeps the object it had.
    HRESULT hr = OpenDevice(p0, 0, 0);
    if (FAILED(hr))
        return hr;
    // The old object is unadvised while m_properties still points to it; after the assignment
    // below the player could no longer reach it.
    if (m_properties && m_propertiesSink.IsAdvised())
        m_propertiesSink.Unadvise(m_properties);
    m_properties = p0;
    return m_propertiesSink.Advise(p0);
}

STDMETHODIMP CWVSoundPlayer::Pump(INT length, CHAR* PumpData)
{
    if (length <= 0)
        return S_OK;
    if (!PumpData)
        return E_POINTER;
    // A length of 2500 is written as blocks of 1024, 1024 and 452 bytes. If one fails, the blocks
    // before it stay queued and the rest are not tried.
    for (int offset = 0; offset < length; offset += kBlockBytes) {
        HRESULT hr = WriteBlock(PumpData + offset, std::min(kBlockBytes, length - offset));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CWVSoundPlayer::WriteBlock(const char* data, int length)
{
    // Muted data is dropped with success: it is neither played nor reported to listeners. Blocks
    // already queued are not affected.
    if (m_muted)
        return S_OK;
    auto* block = new (std::nothrow) Block;  // only the header needs zeros
    if (!block)
        return E_OUTOFMEMORY;
    block->header = WAVEHDR{};
    // The caller's buffer is copied because the device reads the data after Pump has returned. The
    // length must not exceed kBlockBytes, which Pump ensures.
    std::memcpy(block->data, data, static_cast<size_t>(length));
    block->header.lpData = block->data;
    block->header.dwBufferLength = static_cast<DWORD>(length);
    if (waveOutPrepareHeader(m_device, &block->header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR) {
        Fire_PreProcessedData(length, reinterpret_cast<BYTE*>(block->data), m_properties);
        // Listed before the write so that OnBlockDone will recognise the block; a refused write
        // takes it off the list again.
        m_blocks.insert(block);
        if (waveOutWrite(m_device, &block->header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR)
            return S_OK;
        m_blocks.erase(block);
    }
    delete block;
    return E_FAIL;
}

void CWVSoundPlayer::FreeBlock(Block* block)
{
    m_blocks.erase(block);
    delete block;
}

LRESULT CWVSoundPlayer::OnBlockDone(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    auto* block = reinterpret_cast<Block*>(lParam);
    // The pointer is only compared here, not followed, so a notice for a block that is no longer
    // listed is ignored.
    if (m_blocks.find(block) == m_blocks.end())
        return 0;
    // A sink may drop the last reference to the player during the notice.
    CComPtr<IPlayer> self(this);
    // The block is unprepared on the device that played it, which may have
    // been closed or replaced since.
    waveOutUnprepareHeader(reinterpret_cast<HWAVEOUT>(wParam), &block->header, sizeof(WAVEHDR));
    Fire_PostProcessedData(static_cast<INT>(block->header.dwBufferLength), reinterpret_cast<BYTE*>(block->data),
                           m_properties);
    // Freed only after the notice, since the listeners are handed the block's own buffer.
    FreeBlock(block);
    return 0;
}

STDMETHODIMP CWVSoundPlayer::get_Mute(VARIANT_BOOL* pMute)
{
    if (!pMute)
        return E_POINTER;
    *pMute = m_muted ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CWVSoundPlayer::put_Mute(VARIANT_BOOL p0)
{
    // Only VARIANT_TRUE itself, which is -1, mutes; every other value unmutes.
    m_muted = p0 == VARIANT_TRUE;
    return S_OK;
}

STDMETHODIMP CWVSoundPlayer::get_Volume(INT* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = kFullVolume;
    HWAVEOUT device = m_device;
    bool temporary = false;
    // Without an open device a temporary one is opened in the default format, just to ask for the
    // volume. If that or the query fails, the caller gets full volume and S_OK.
    if (!device) {
        const WAVEFORMATEX format = PcmFormat(kDefaultChannels, kDefaultHertz);
        if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
            return S_OK;
        temporary = true;
    }
    DWORD volume = 0;
    if (waveOutGetVolume(device, &volume) == MMSYSERR_NOERROR)
        *pVal = AverageVolume(volume);
    if (temporary)
        waveOutClose(device);
    return S_OK;
}

STDMETHODIMP CWVSoundPlayer::put_Volume(INT p0)
{
    // Only the low 16 bits count: 0x10000 becomes 0 and -1 becomes 0xFFFF.
    const INT level = p0 & 0xFFFF;
    HWAVEOUT device = m_device;
    bool temporary = false;
    if (!device) {
        const WAVEFORMATEX format = PcmFormat(kDefaultChannels, kDefaultHertz);
        if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
            return E_FAIL;
        temporary = true;
    }
    // Multiplying by 0x10001 copies the level into both channel words, so 0x1234 becomes
    // 0x12341234.
    const MMRESULT result = waveOutSetVolume(device, static_cast<DWORD>(level) * 0x10001u);
    if (temporary)
        waveOutClose(device);
    if (result != MMSYSERR_NOERROR)
        return E_FAIL;
    // Listeners receive the masked level, not the caller's number, and only after the device has
    // accepted it.
    Fire_VolumeChanged(level);
    return S_OK;
}

HRESULT CWVSoundPlayer::OnPropertyChanged(VARIANT name, VARIANT)
{
    // The value sent with the event is ignored; OpenDevice asks the object for both properties
    // again. Reopening also resets the old device, which cuts off what it was playing.
    if (NameIs(name, kChannelsProperty) || NameIs(name, kHertzProperty))
        return OpenDevice(m_properties, 0, 0);
    return S_OK;
}

HRESULT CWVSoundPlayer::OnOtherPropertyEvent(VARIANT, VARIANT) { return E_NOTIMPL; }
