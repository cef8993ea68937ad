// The audio codec manager: one installed driver that decodes WMA (format
// tags 0x160 and 0x161) to PCM. Driver and format enumeration, format
// details and conversion streams. A conversion stream belongs to the thread
// that uses it; the calls on different streams may run on any threads.
#pragma once

#include "audio/mmreg.h"
#include "audio/mmsystem.h"
#include "win32/types.h"

#define OACM_API __attribute__((visibility("default")))

typedef struct HACMDRIVERID__* HACMDRIVERID;
typedef HACMDRIVERID* LPHACMDRIVERID;
typedef struct HACMDRIVER__* HACMDRIVER;
typedef HACMDRIVER* LPHACMDRIVER;
typedef struct HACMSTREAM__* HACMSTREAM;
typedef HACMSTREAM* LPHACMSTREAM;
typedef struct HACMOBJ__* HACMOBJ;
typedef DWORD FOURCC;
typedef struct wavefilter_tag* LPWAVEFILTER;  // filters are not supported

#define ACMERR_BASE 512
#define ACMERR_NOTPOSSIBLE (ACMERR_BASE + 0)
#define ACMERR_BUSY (ACMERR_BASE + 1)
#define ACMERR_UNPREPARED (ACMERR_BASE + 2)
#define ACMERR_CANCELED (ACMERR_BASE + 3)

#define ACM_METRIC_COUNT_DRIVERS 1
#define ACM_METRIC_COUNT_CODECS 2
#define ACM_METRIC_COUNT_CONVERTERS 3
#define ACM_METRIC_COUNT_FILTERS 4
#define ACM_METRIC_COUNT_DISABLED 5
#define ACM_METRIC_MAX_SIZE_FORMAT 50
#define ACM_METRIC_DRIVER_SUPPORT 100

#define ACMDRIVERDETAILS_SUPPORTF_CODEC 0x00000001u
#define ACMDRIVERDETAILS_SUPPORTF_CONVERTER 0x00000002u
#define ACMDRIVERDETAILS_SUPPORTF_FILTER 0x00000004u
#define ACMDRIVERDETAILS_SUPPORTF_HARDWARE 0x00000008u
#define ACMDRIVERDETAILS_SUPPORTF_ASYNC 0x00000010u
#define ACMDRIVERDETAILS_SUPPORTF_LOCAL 0x40000000u
#define ACMDRIVERDETAILS_SUPPORTF_DISABLED 0x80000000u

#define ACM_DRIVERENUMF_NOLOCAL 0x40000000u
#define ACM_DRIVERENUMF_DISABLED 0x80000000u

#define ACMDRIVERDETAILS_SHORTNAME_CHARS 32
#define ACMDRIVERDETAILS_LONGNAME_CHARS 128
#define ACMDRIVERDETAILS_COPYRIGHT_CHARS 80
#define ACMDRIVERDETAILS_LICENSING_CHARS 128
#define ACMDRIVERDETAILS_FEATURES_CHARS 512
#define ACMFORMATTAGDETAILS_FORMATTAG_CHARS 48
#define ACMFORMATDETAILS_FORMAT_CHARS 128

#define ACM_FORMATTAGDETAILSF_INDEX 0x00000000u
#define ACM_FORMATTAGDETAILSF_FORMATTAG 0x00000001u
#define ACM_FORMATTAGDETAILSF_LARGESTSIZE 0x00000002u

// acmFormatEnum: which members of the details' pwfx restrict the formats listed.
#define ACM_FORMATENUMF_WFORMATTAG 0x00010000u
#define ACM_FORMATENUMF_NCHANNELS 0x00020000u
#define ACM_FORMATENUMF_NSAMPLESPERSEC 0x00040000u
#define ACM_FORMATENUMF_WBITSPERSAMPLE 0x00080000u
#define ACM_FORMATENUMF_CONVERT 0x00100000u
#define ACM_FORMATENUMF_SUGGEST 0x00200000u
#define ACM_FORMATENUMF_HARDWARE 0x00400000u
#define ACM_FORMATENUMF_INPUT 0x00800000u
#define ACM_FORMATENUMF_OUTPUT 0x01000000u

#define ACM_STREAMOPENF_QUERY 0x00000001u
#define ACM_STREAMOPENF_ASYNC 0x00000002u
#define ACM_STREAMOPENF_NONREALTIME 0x00000004u

#define ACM_STREAMSIZEF_SOURCE 0x00000000u
#define ACM_STREAMSIZEF_DESTINATION 0x00000001u

#define ACM_STREAMCONVERTF_BLOCKALIGN 0x00000004u
#define ACM_STREAMCONVERTF_START 0x00000010u
#define ACM_STREAMCONVERTF_END 0x00000020u

#define ACMSTREAMHEADER_STATUSF_DONE 0x00010000u
#define ACMSTREAMHEADER_STATUSF_PREPARED 0x00020000u
#define ACMSTREAMHEADER_STATUSF_INQUEUE 0x00100000u

typedef struct tACMDRIVERDETAILSA {
    DWORD cbStruct;
    FOURCC fccType;
    FOURCC fccComp;
    WORD wMid;
    WORD wPid;
    DWORD vdwACM;
    DWORD vdwDriver;
    DWORD fdwSupport;
    DWORD cFormatTags;
    DWORD cFilterTags;
    HICON hicon;
    char szShortName[ACMDRIVERDETAILS_SHORTNAME_CHARS];
    char szLongName[ACMDRIVERDETAILS_LONGNAME_CHARS];
    char szCopyright[ACMDRIVERDETAILS_COPYRIGHT_CHARS];
    char szLicensing[ACMDRIVERDETAILS_LICENSING_CHARS];
    char szFeatures[ACMDRIVERDETAILS_FEATURES_CHARS];
} ACMDRIVERDETAILSA, *PACMDRIVERDETAILSA, *LPACMDRIVERDETAILSA;

typedef struct tACMFORMATTAGDETAILSA {
    DWORD cbStruct;
    DWORD dwFormatTagIndex;
    DWORD dwFormatTag;
    DWORD cbFormatSize;
    DWORD fdwSupport;
    DWORD cStandardFormats;
    char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
} ACMFORMATTAGDETAILSA, *PACMFORMATTAGDETAILSA, *LPACMFORMATTAGDETAILSA;

typedef struct tACMFORMATDETAILSA {
    DWORD cbStruct;
    DWORD dwFormatIndex;
    DWORD dwFormatTag;
    DWORD fdwSupport;
    LPWAVEFORMATEX pwfx;
    DWORD cbwfx;  // bytes pwfx can hold
    char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
} ACMFORMATDETAILSA, *PACMFORMATDETAILSA, *LPACMFORMATDETAILSA;

typedef struct tACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    LPBYTE pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    LPBYTE pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[15];
} ACMSTREAMHEADER, *PACMSTREAMHEADER, *LPACMSTREAMHEADER;

typedef BOOL(CALLBACK* ACMDRIVERENUMCB)(HACMDRIVERID driverId, DWORD_PTR instance, DWORD support);
typedef BOOL(CALLBACK* ACMFORMATENUMCBA)(HACMDRIVERID driverId, LPACMFORMATDETAILSA details, DWORD_PTR instance,
                                         DWORD support);

#define ACMDRIVERDETAILS ACMDRIVERDETAILSA
#define ACMFORMATTAGDETAILS ACMFORMATTAGDETAILSA
#define ACMFORMATDETAILS ACMFORMATDETAILSA
#define LPACMFORMATDETAILS LPACMFORMATDETAILSA
#define LPACMDRIVERDETAILS LPACMDRIVERDETAILSA
#define LPACMFORMATTAGDETAILS LPACMFORMATTAGDETAILSA
#define ACMFORMATENUMCB ACMFORMATENUMCBA
#define acmDriverDetails acmDriverDetailsA
#define acmFormatTagDetails acmFormatTagDetailsA
#define acmFormatEnum acmFormatEnumA

extern "C" {
OACM_API MMRESULT acmMetrics(HACMOBJ object, UINT metric, LPVOID value);
OACM_API MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD flags);
OACM_API MMRESULT acmDriverDetailsA(HACMDRIVERID driverId, LPACMDRIVERDETAILSA details, DWORD flags);
OACM_API MMRESULT acmDriverOpen(LPHACMDRIVER driver, HACMDRIVERID driverId, DWORD flags);
OACM_API MMRESULT acmDriverClose(HACMDRIVER driver, DWORD flags);
OACM_API MMRESULT acmFormatTagDetailsA(HACMDRIVER driver, LPACMFORMATTAGDETAILSA details, DWORD flags);
OACM_API MMRESULT acmFormatEnumA(HACMDRIVER driver, LPACMFORMATDETAILSA details, ACMFORMATENUMCBA callback,
                                 DWORD_PTR instance, DWORD flags);
// Only synchronous conversions without a filter; the driver may be null (any).
OACM_API MMRESULT acmStreamOpen(LPHACMSTREAM stream, HACMDRIVER driver, LPWAVEFORMATEX source,
                                LPWAVEFORMATEX destination, LPWAVEFILTER filter, DWORD_PTR callback, DWORD_PTR instance,
                                DWORD flags);
OACM_API MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags);
OACM_API MMRESULT acmStreamSize(HACMSTREAM stream, DWORD inputBytes, LPDWORD outputBytes, DWORD flags);
OACM_API MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
OACM_API MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
// Decodes the whole blocks of the source. A partial block at the end is
// kept and decoded with the next call's bytes, and PCM that does not fit the
// destination comes out at the next call, so cbSrcLengthUsed is always
// cbSrcLength and nothing is lost. ACM_STREAMCONVERTF_END also yields the
// last frame the codec holds back; ACM_STREAMCONVERTF_START forgets what
// earlier calls left.
OACM_API MMRESULT acmStreamConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
}
