// Free space of the file system that holds a folder.
#include "file_internal.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr DWORD kBytesPerSector = 512;

}  // namespace

using namespace owin32::files;

extern "C" {

// Each output may be null and is then skipped. Nothing is stored when statvfs fails.
BOOL GetDiskFreeSpaceEx(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                        PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes)
{
    // A null or empty name means the current folder.
    const char* path = directoryName && *directoryName ? directoryName : ".";
    struct statvfs fs;
    if (::statvfs(path, &fs) != 0)
        return fail(pathError(errno, path));
    // f_bavail leaves out blocks reserved for privileged users, while f_bfree below counts them.
    // The counts are in units of f_frsize, and the cast makes the product 64 bits wide.
    if (freeBytesAvailableToCaller)
        freeBytesAvailableToCaller->QuadPart = static_cast<ULONGLONG>(fs.f_bavail) * fs.f_frsize;
    if (totalNumberOfBytes)
        totalNumberOfBytes->QuadPart = static_cast<ULONGLONG>(fs.f_blocks) * fs.f_frsize;
    if (totalNumberOfFreeBytes)
        totalNumberOfFreeBytes->QuadPart = static_cast<ULONGLONG>(fs.f_bfree) * fs.f_frsize;
    return succeed();
}

BOOL GetDiskFreeSpace(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                      LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters)
{
    const char* path = rootPathName && *rootPathName ? rootPathName : ".";
    struct statvfs fs;
    if (::statvfs(path, &fs) != 0)
        return fail(pathError(errno, path));
    // A 4096-byte fragment gives 8 sectors per cluster. One smaller than 512 would give 0, so the
    // result is raised to 1.
    const DWORD sectors = std::max<DWORD>(1, static_cast<DWORD>(fs.f_frsize / kBytesPerSector));
    const ULONGLONG clusterBytes = static_cast<ULONGLONG>(sectors) * kBytesPerSector;
    // Converts fragments to the reported cluster size, which differs when f_frsize is no multiple
    // of 512: 1000 blocks of 256 bytes become 500 clusters. Counts beyond 32 bits are capped
    // rather than wrapped, so a huge disk never looks small.
    auto clusters = [&](ULONGLONG blocks) {
        ULONGLONG count = blocks * fs.f_frsize / clusterBytes;
        return static_cast<DWORD>(std::min<ULONGLONG>(count, 0xFFFFFFFFu));
    };
    if (sectorsPerCluster)
        *sectorsPerCluster = sectors;
    if (bytesPerSector)
        *bytesPerSector = kBytesPerSector;
    // Uses the same caller-available count as the Ex call, not f_bfree.
    if (numberOfFreeClusters)
        *numberOfFreeClusters = clusters(fs.f_bavail);
    if (totalNumberOfClusters)
        *totalNumberOfClusters = clusters(fs.f_blocks);
    return succeed();
}

BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes)
{
    return GetDiskFreeSpaceEx(directoryName, freeBytesAvailableToCaller, totalNumberOfBytes, totalNumberOfFreeBytes);
}

BOOL GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters)
{
    return GetDiskFreeSpace(rootPathName, sectorsPerCluster, bytesPerSector, numberOfFreeClusters,
                            totalNumberOfClusters);
}

}  // extern "C"
