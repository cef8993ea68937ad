/*
 * Answers four COM property reads about an MP3 file: its playing time, bitrate, sample rate and
 * channel count. Each getter passes its own selector to ReadStreamValue, which checks the path,
 * opens the file with the MPEG input module, takes the stream figures and closes it again. Nothing
 * is kept between calls, so reading all four properties opens the file four times.
 */
#include "engine/tapline/mp3_source_helper.h"

#include "decode/mad_mpeg_input_module.h"
#include "decode/sample_container.h"
#include "decode/track_info.h"

#include "com/bstr.h"
#include "com/server.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

ocom::ClassRegistration CMp3SourceHelper::GetRegistration()
{
    // No threading model: the object lives in the process's main apartment.
    return {
        .clsid = CLSID_Mp3SourceHelper,
        .description = "Mp3SourceHelper Class",
        .progId = "Tapline.Mp3SourceHelper.1",
        .versionIndependentProgId = "Tapline.Mp3SourceHelper",
        .typeLib = LIBID_TaplineLib,
        .categories = {{.id = CATID_QuellixInformators, .description = "Quellix Informators"}},
    };
}

STDMETHODIMP CMp3SourceHelper::get_MediaTime(BSTR Source, LONG* pVal)
{
    return ReadStreamValue(Source, StreamValue::Time, pVal);
}

STDMETHODIMP CMp3SourceHelper::get_MediaBitRate(BSTR Source, LONG* pVal)
{
    return ReadStreamValue(Source, StreamValue::BitRate, pVal);
}

STDMETHODIMP CMp3SourceHelper::get_MediaSampleRate(BSTR Source, LONG* pVal)
{
    return ReadStreamValue(Source, StreamValue::SampleRate, pVal);
}

STDMETHODIMP CMp3SourceHelper::get_MediaChannelCount(BSTR Source, LONG* pVal)
{
    return ReadStreamValue(Source, StreamValue::ChannelCount, pVal);
}

// value is written only on success; every failure leaves it as the caller set it.
HRESULT CMp3SourceHelper::ReadStreamValue(BSTR source, StreamValue which, LONG* value)
{
    if (!value)
        return E_POINTER;
    // A zero inside the text would cut the path short and open another file.
    if (ocom::BstrView(source).find(u'\0') != std::u16string_view::npos)
        return E_FAIL;
    const std::string path = ocom::FromBSTR(source);
    // Only plain files: opening a pipe or a device could block or never end.
    std::error_code error;
    // The overload with an error code returns false for a missing or unreadable path instead of
    // throwing out of a COM method.
    if (!std::filesystem::is_regular_file(path, error))
        return E_FAIL;

    TrackInfo trackInfo;
    CSampleContainer container;
    CMadMpegInputModule input;
    if (input.OpenFile(path, &trackInfo, &container) < 0)
        return E_FAIL;
    // Start at zero, so a figure that GetStreamInfo does not set reads as 0.
    int channels = 0;
    int bitrate = 0;
    int seconds = 0;
    int sampleRate = 0;
    input.GetStreamInfo(&channels, &bitrate, &seconds, &sampleRate);
    // The figures are already copied into locals, so the file need not stay open for the selection
    // below.
    input.Close();

    switch (which) {
    case StreamValue::Time: *value = seconds; break;
    case StreamValue::BitRate: *value = bitrate; break;
    case StreamValue::SampleRate: *value = sampleRate; break;
    case StreamValue::ChannelCount: *value = channels; break;
    }
    return S_OK;
}

OBJECT_ENTRY_AUTO(CLSID_Mp3SourceHelper, CMp3SourceHelper)
