/*
 * Tests loading, finding and unloading modules, using a small fixture library that counts its
 * calls and reports its own path. The counter shows whether two handles share one loaded module or
 * stand for separate copies, and the path shows which file an address belongs to. Loads are
 * counted, so each test frees what it loaded; a module left behind would keep its counter and
 * upset later tests. Expected program paths are read from the system instead of through the
 * functions under test.
 */
#include "win32/file.h"
#include "win32/module.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

const std::string kModulePath = OWIN32_TEST_MODULE;

using NextCount = int (*)();
using OwnPath = DWORD (*)(LPSTR, DWORD);

// F must match the real signature of the export, since nothing checks it. A name that isn't found
// comes back as a null F, so callers can compare it with nullptr.
template <class F>
F procOf(HMODULE module, const char* name)
{
    // Through the generic function pointer type, which converts to any other.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::string moduleFileName(HMODULE module)
{
    char buffer[4096];
    DWORD length = GetModuleFileName(module, buffer, sizeof buffer);
    return std::string(buffer, length);
}

std::string programPath()
{
    char buffer[4096];
    // readlink adds no terminator, so the string is built from the returned length. A failure
    // gives an empty string.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// What the ripper loader does: a private byte copy of a module in a temp file.
std::string copyToTempFile(const std::string& folder)
{
    char name[MAX_PATH];
    // Passing 0 makes the call pick an unused name and create the file, so two calls in one folder
    // give different names.
    if (GetTempFileName(folder.c_str(), "cf", 0, name) == 0)
        return {};
    // FALSE allows overwriting, which is needed because the temp file already exists. If the copy
    // fails, that file is removed again.
    if (!CopyFile(kModulePath.c_str(), name, FALSE)) {
        DeleteFile(name);
        return {};
    }
    return name;
}

// Never called; only its address matters, as a place known to lie inside the test program.
void noteAddress() {}

}  // namespace

TEST(Modules, LoadsAModuleAndFindsItsExports)
{
    HMODULE module = LoadLibrary(kModulePath.c_str());
    ASSERT_NE(module, nullptr);
    auto next = procOf<NextCount>(module, "fixtureNextCount");
    ASSERT_NE(next, nullptr);
    // The count starts at 1 only in a freshly loaded module, so this relies on no other test
    // leaving the fixture loaded.
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 2);
    EXPECT_EQ(moduleFileName(module), kModulePath);

    EXPECT_EQ(GetProcAddress(module, "noSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A pointer holding a small number is how Win32 callers ask for an export by ordinal.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr);  // no ordinals
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    // Loading again shares the module and its state; each load needs its own free.
    HMODULE again = LoadLibrary(kModulePath.c_str());
    EXPECT_EQ(again, module);
    EXPECT_EQ(procOf<NextCount>(again, "fixtureNextCount")(), 3);
    EXPECT_TRUE(FreeLibrary(again));
    // Two loads and one free leave one reference. GetModuleHandle adds none, so the next free is
    // the one that unloads the module.
    EXPECT_EQ(GetModuleHandle(kModulePath.c_str()), module);
    EXPECT_TRUE(FreeLibrary(module));

    // Once unloaded, the stale handle is refused rather than used.
    EXPECT_EQ(GetModuleHandle(kModulePath.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(module, "fixtureNextCount"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Covers three ways to fail: a full path with no file, a bare name that has to be searched for,
// and a file that exists but is not a library.
TEST(Modules, FailedLoadsReportModNotFound)
{
    orvane::test::TempDir dir;
    ASSERT_TRUE(orvane::test::writeFile(dir.file("notelf.so"), "this is not a shared object"));
    for (const std::string& name :
         {dir.file("missing.so"), std::string("libowin32-no-such-module.so"), dir.file("notelf.so")}) {
        SCOPED_TRACE(name);
        // Cleared each round so that the error left by the previous name cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(LoadLibrary(name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
    // The path is good here, so the refusal comes from the flag alone.
    EXPECT_EQ(LoadLibraryEx(kModulePath.c_str(), nullptr, 0x2 /* as data file */), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Modules, ByteCopiesKeepTheirOwnGlobalsAndKnowTheirOwnPath)
{
    orvane::test::TempDir dir;
    const std::string first = copyToTempFile(dir.path());
    const std::string second = copyToTempFile(dir.path());
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_NE(first, second);

    HMODULE a = LoadLibraryEx(first.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    HMODULE b = LoadLibrary(second.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    auto nextA = procOf<NextCount>(a, "fixtureNextCount");
    auto nextB = procOf<NextCount>(b, "fixtureNextCount");
    EXPECT_EQ(nextA(), 1);
    EXPECT_EQ(nextA(), 2);
    // The second copy starts at 1 although the first has already reached 2, so their globals are
    // separate.
    EXPECT_EQ(nextB(), 1);

    // Each copy finds its own file from an address inside it.
    char path[MAX_PATH];
    DWORD length = procOf<OwnPath>(a, "fixtureOwnPath")(path, sizeof path);
    EXPECT_EQ(std::string(path, length), first);
    length = procOf<OwnPath>(b, "fixtureOwnPath")(path, sizeof path);
    EXPECT_EQ(std::string(path, length), second);

    // Unload, then delete, as the loader does on release.
    for (HMODULE module : {a, b}) {
        // The name has to be read before the free, because the handle is no longer valid
        // afterwards.
        std::string file = moduleFileName(module);
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_TRUE(DeleteFile(file.c_str()));
    }
}

TEST(Modules, FindsTheModuleHoldingAnAddress)
{
    HMODULE module = LoadLibrary(kModulePath.c_str());
    ASSERT_NE(module, nullptr);
    // With the FROM_ADDRESS flag the name parameter is taken as an address, hence the cast to a
    // string pointer.
    auto address = reinterpret_cast<LPCSTR>(GetProcAddress(module, "fixtureOwnPath"));

    HMODULE found = nullptr;
    ASSERT_TRUE(GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &found));
    EXPECT_EQ(found, module);
    // That lookup took a reference of its own: the module survives one free.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandle(kModulePath.c_str()), module);
    EXPECT_TRUE(FreeLibrary(found));

    // The program itself.
    HMODULE program = GetModuleHandle(nullptr);
    ASSERT_NE(program, nullptr);
    // UNCHANGED_REFCOUNT means that this lookup takes no reference, so no free is owed for the
    // program.
    ASSERT_TRUE(GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCSTR>(&noteAddress), &found));
    EXPECT_EQ(found, program);
    EXPECT_EQ(moduleFileName(nullptr), programPath());
    EXPECT_EQ(moduleFileName(program), programPath());

    // No module holds address 16. The variable still has the program's handle from above, so the
    // null check proves that a failed lookup clears it.
    EXPECT_FALSE(GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(16), &found));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Modules, LoadsTheModuleBesideTheOneHoldingAnAddress)
{
    // Two copies of the fixture in one folder: a library and its part.
    orvane::test::TempDir dir;
    const std::string library = dir.file("libwhole.so");
    const std::string part = dir.file("libpart.so");
    ASSERT_TRUE(CopyFile(kModulePath.c_str(), library.c_str(), FALSE));
    ASSERT_TRUE(CopyFile(kModulePath.c_str(), part.c_str(), FALSE));
    HMODULE whole = LoadLibrary(library.c_str());
    ASSERT_NE(whole, nullptr);
    const auto* inWhole = reinterpret_cast<const void*>(GetProcAddress(whole, "fixtureOwnPath"));

    std::string reason;
    // The address selects the folder: the module that holds it is found, and the part is looked
    // for next to that module's file.
    HMODULE beside = owin32::LoadLibraryBeside(inWhole, "libpart.so", &reason);
    ASSERT_NE(beside, nullptr) << reason;
    EXPECT_EQ(moduleFileName(beside), part);
    // Both files have the same bytes, so only the handle and the path tell them apart.
    EXPECT_NE(beside, whole);

    // A missing part: the reason names the file where it was looked for.
    SetLastError(0);
    EXPECT_EQ(owin32::LoadLibraryBeside(inWhole, "libmissing.so", &reason), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_NE(reason.find(dir.file("libmissing.so")), std::string::npos) << reason;
    // From the program's own code the folder is the program's.
    EXPECT_EQ(owin32::LoadLibraryBeside(reinterpret_cast<const void*>(&noteAddress), "libmissing.so", &reason),
              nullptr);
    const std::string program = programPath();
    // Keeps the folder with its final slash: for /opt/bin/test the last slash is at 8, so the
    // first 9 characters, /opt/bin/, come before the file name.
    EXPECT_NE(reason.find(program.substr(0, program.rfind('/') + 1) + "libmissing.so"), std::string::npos) << reason;

    EXPECT_TRUE(FreeLibrary(beside));
    EXPECT_TRUE(FreeLibrary(whole));
}

TEST(Modules, ShortBufferGetsATruncatedPath)
{
    const std::string full = programPath();
    // The path must be longer than the buffer, or nothing would be cut off.
    ASSERT_GT(full.size(), 8u);
    char buffer[8];
    // On truncation the result is the full buffer size, 8, although only 7 characters and a
    // terminator fit: /usr/bin/prog would become /usr/bi.
    EXPECT_EQ(GetModuleFileName(nullptr, buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(buffer), full.substr(0, sizeof buffer - 1));
}

TEST(Modules, Kernel32NamesThisLayer)
{
    HMODULE kernel = GetModuleHandle("KERNEL32.DLL");
    ASSERT_NE(kernel, nullptr);
    using FreeSpace = BOOL (*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    // The lookup goes by string, so the name needs its A suffix spelled out.
    auto query = procOf<FreeSpace>(kernel, "GetDiskFreeSpaceExA");
    ASSERT_NE(query, nullptr);
    ULARGE_INTEGER free;
    // The two unwanted results are passed as null, which the call must accept while still filling
    // the last one.
    EXPECT_TRUE(query("/", nullptr, nullptr, &free));
    EXPECT_GT(free.QuadPart, 0u);
}
