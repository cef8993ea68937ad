// Files, folders, temp files, free space and file times: the Win32 file API
// over POSIX. Used by the engine's record files, the module loaders and every
// part that reads or writes files. Paths are UTF-8 with '/'; handles live in
// the layer's kernel handle table and are closed with CloseHandle.
//
// Share modes (FILE_SHARE_*) are enforced between the handles of this
// process only; other processes are not seen.
//
// FindFirstFile matches '*' and '?' in the last path component, without
// regard to ASCII case, and returns a snapshot sorted by name. Like Windows,
// a search that matches them returns "." and ".." first (never in "/").
#pragma once

#include "win32/types.h"

#include <string>

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u  // not supported: CreateFile fails
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u  // needed to open a folder

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// File error codes beyond the base set, as the engine's error table names them.
#ifndef ERROR_WRONG_DISK
#define ERROR_WRONG_DISK 34L
#endif
#ifndef ERROR_SHARING_BUFFER_EXCEEDED
#define ERROR_SHARING_BUFFER_EXCEEDED 36L
#endif
#ifndef ERROR_BAD_NETPATH
#define ERROR_BAD_NETPATH 53L
#endif
#ifndef ERROR_CANNOT_MAKE
#define ERROR_CANNOT_MAKE 82L
#endif
#ifndef ERROR_OPEN_FAILED
#define ERROR_OPEN_FAILED 110L
#endif
#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_SEEK_ON_DEVICE
#define ERROR_SEEK_ON_DEVICE 132L
#endif
#ifndef ERROR_IS_SUBST_PATH
#define ERROR_IS_SUBST_PATH 146L
#endif
#ifndef ERROR_PATH_BUSY
#define ERROR_PATH_BUSY 148L
#endif
#ifndef ERROR_LABEL_TOO_LONG
#define ERROR_LABEL_TOO_LONG 154L
#endif
#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif
#ifndef ERROR_META_EXPANSION_TOO_LONG
#define ERROR_META_EXPANSION_TOO_LONG 208L
#endif
#ifndef ERROR_EXE_MACHINE_TYPE_MISMATCH
#define ERROR_EXE_MACHINE_TYPE_MISMATCH 216L
#endif
#ifndef ERROR_FILE_TOO_LARGE
#define ERROR_FILE_TOO_LARGE 223L
#endif
#ifndef ERROR_EA_FILE_CORRUPT
#define ERROR_EA_FILE_CORRUPT 276L
#endif
#ifndef ERROR_UNRECOGNIZED_VOLUME
#define ERROR_UNRECOGNIZED_VOLUME 1005L
#endif
#ifndef ERROR_CANT_ACCESS_FILE
#define ERROR_CANT_ACCESS_FILE 1920L
#endif
#ifndef ERROR_NOT_A_REPARSE_POINT
#define ERROR_NOT_A_REPARSE_POINT 4390L
#endif
#ifndef ERROR_ENCRYPTION_FAILED
#define ERROR_ENCRYPTION_FAILED 6000L
#endif

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;  // not supported here

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];  // always empty: there are no short names
} WIN32_FIND_DATA, *PWIN32_FIND_DATA, *LPWIN32_FIND_DATA;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;

extern "C" {
// INVALID_HANDLE_VALUE on failure. CREATE_ALWAYS and OPEN_ALWAYS that find
// the file succeed with ERROR_ALREADY_EXISTS as last error, else it is 0.
OWIN32_API HANDLE CreateFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                             DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// TRUE with 0 bytes read at end of file. overlapped must be null.
OWIN32_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
// Writes everything or fails (ERROR_DISK_FULL when the disk is full);
// bytesWritten tells how much reached the file either way.
OWIN32_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                          LPOVERLAPPED overlapped);
// Returns the low part of the new position; INVALID_SET_FILE_POINTER with a
// last error other than NO_ERROR on failure.
OWIN32_API DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
OWIN32_API BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                                 DWORD moveMethod);
OWIN32_API BOOL SetEndOfFile(HANDLE file);
OWIN32_API DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
OWIN32_API BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
OWIN32_API BOOL FlushFileBuffers(HANDLE file);

// Never replaces an existing file (ERROR_ALREADY_EXISTS). Across file
// systems a file is copied, and the source deleted only after a full copy.
OWIN32_API BOOL MoveFile(LPCSTR existingFileName, LPCSTR newFileName);
OWIN32_API BOOL MoveFileEx(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);
// failIfExists: ERROR_FILE_EXISTS when the target exists.
OWIN32_API BOOL CopyFile(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);
OWIN32_API BOOL DeleteFile(LPCSTR fileName);
// ERROR_ALREADY_EXISTS when the folder exists, ERROR_PATH_NOT_FOUND when its parent does not.
OWIN32_API BOOL CreateDirectory(LPCSTR pathName, LPSECURITY_ATTRIBUTES security);
OWIN32_API BOOL RemoveDirectory(LPCSTR pathName);
OWIN32_API DWORD GetFileAttributes(LPCSTR fileName);
OWIN32_API BOOL GetFileAttributesEx(LPCSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation);

// INVALID_HANDLE_VALUE and ERROR_FILE_NOT_FOUND when nothing matches.
OWIN32_API HANDLE FindFirstFile(LPCSTR fileName, LPWIN32_FIND_DATA findFileData);
// FALSE and ERROR_NO_MORE_FILES after the last entry.
OWIN32_API BOOL FindNextFile(HANDLE findFile, LPWIN32_FIND_DATA findFileData);
OWIN32_API BOOL FindClose(HANDLE findFile);

// The functions below that fill a text buffer return the text's length on
// success, or the size needed (with the terminator) when the buffer is too
// small, and 0 on failure.
// $TMPDIR or /tmp, always ending with '/'.
OWIN32_API DWORD GetTempPath(DWORD bufferLength, LPSTR buffer);
// unique 0: creates a new empty file (mode 0600) under an unpredictable name
// and returns a nonzero number; otherwise only builds the name from unique.
// tempFileName must hold MAX_PATH characters.
OWIN32_API UINT GetTempFileName(LPCSTR pathName, LPCSTR prefixString, UINT unique, LPSTR tempFileName);
OWIN32_API DWORD GetCurrentDirectory(DWORD bufferLength, LPSTR buffer);
OWIN32_API BOOL SetCurrentDirectory(LPCSTR pathName);
// Makes the path absolute and resolves "." and ".." without touching the disk.
OWIN32_API DWORD GetFullPathName(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
// Free bytes for the caller, total bytes and free bytes of the file system
// that holds the folder (the current one when null). Outputs may be null.
OWIN32_API BOOL GetDiskFreeSpaceEx(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                                   PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);
// Reports 512-byte sectors; cluster counts are capped at 0xFFFFFFFF.
OWIN32_API BOOL GetDiskFreeSpace(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                                 LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);
// The same two under their ANSI names, for callers that look them up by name.
OWIN32_API BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                                    PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);
OWIN32_API BOOL GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                                  LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);

// FILETIME counts 100 ns intervals since 1601-01-01 00:00 UTC.
OWIN32_API LONG CompareFileTime(const FILETIME* fileTime1, const FILETIME* fileTime2);
OWIN32_API BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// wDayOfWeek is ignored; other fields out of range give ERROR_INVALID_PARAMETER.
OWIN32_API BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
}

namespace owin32 {

// The path made absolute as GetFullPathName makes it; an empty path, or one
// that cannot be, comes back as it was.
inline std::string FullPathName(const std::string& path)
{
    if (path.empty())
        return path;
    std::string full(MAX_PATH, '\0');
    DWORD length = GetFullPathName(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathName(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size())
        return path;
    full.resize(length);
    return full;
}

}  // namespace owin32
