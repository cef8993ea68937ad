// The ripper loader against the engine double: private copies, blind
// aggregation, the order of shut-down and unload, and creation failures
// that leave nothing behind.
#include "engine_double.h"
#include "support/loader_fixture.h"

#include "com/bstr.h"
#include "com/object.h"
#include "com/runtime.h"

#include "win32/registry.h"

#include "support/child_process.h"

#include "support/wait.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace forkline::test {
namespace {

namespace fs = std::filesystem;

// Collects what the engine double notes, in order.
class CJournal : public CComObjectRootEx<CComMultiThreadModel>, public IEngineJournal {
public:
    BEGIN_COM_MAP(CJournal)
    COM_INTERFACE_ENTRY(IEngineJournal)
    END_COM_MAP()

    STDMETHOD(Note)(LPCSTR what) override
    {
        // The class uses the multi-threaded model, so a note may come from another thread while
        // the test reads. The lock keeps the vector whole and gives the notes one order.
        std::lock_guard lock(mutex_);
        notes_.emplace_back(what);
        return S_OK;
    }
    // Hands out a copy made under the lock, so a test can compare the whole list while further
    // notes may still arrive.
    std::vector<std::string> Notes()
    {
        std::lock_guard lock(mutex_);
        return notes_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> notes_;
};

using Notes = std::vector<std::string>;

// The result of QueryInterface is dropped: a loader that does not answer the probe interface gives
// a null pointer. The returned pointer holds a reference on the aggregated object, so a test must
// let go of it before it expects a release of the loader to unload the copy.
CComPtr<IEngineDoubleProbe> ProbeOf(IUnknown* loader)
{
    CComPtr<IEngineDoubleProbe> probe;
    loader->QueryInterface(IID_IEngineDoubleProbe, reinterpret_cast<void**>(&probe));
    return probe;
}

// Gives an empty string when the engine cannot name its module. The BSTR belongs to the caller, so
// it is freed once its text has been converted.
std::string ModulePathOf(IEngineDoubleProbe* probe)
{
    BSTR path = nullptr;
    if (FAILED(probe->get_ModulePath(&path)))
        return {};
    std::string text = ocom::FromBSTR(path);
    SysFreeString(path);
    return text;
}

// Starts at 0, while a fresh copy is expected to answer 1, so a call that writes nothing cannot
// pass for a count.
LONG Bump(IEngineDoubleProbe* probe)
{
    LONG count = 0;
    probe->Bump(&count);
    return count;
}

// Starts at -1, so a call that writes nothing cannot be mistaken for an engine without workers.
LONG RunningWorkers(IEngineDoubleProbe* probe)
{
    LONG count = -1;
    probe->get_RunningWorkers(&count);
    return count;
}

// Reads a string below HKEY_CLASSES_ROOT; a null valueName reads the key's default value. A
// missing key, a missing value and a value too long for the buffer all give "<missing>", which
// keeps them apart from a value that is there but empty.
std::string ReadClassesValue(const std::string& subkey, const char* valueName = nullptr)
{
    char buffer[512] = "";
    DWORD size = sizeof buffer;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    LSTATUS status = RegQueryValueEx(key, valueName, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(buffer) : "<missing>";
}

class ForklineTest : public LoaderTest {
protected:
    // Set in the constructor because gtest runs SetUp after it, so the module is already chosen
    // when the fixture prepares the test.
    ForklineTest() { engineModule_ = ENGINE_DOUBLE_MODULE; }

    // A new loader whose copy notes into *journal until it is unloaded.
    CComPtr<IXMp3Forkline> CreateJournaledLoader(CJournal** journal)
    {
        CComPtr<IXMp3Forkline> loader;
        CComObject<CJournal>* created = nullptr;
        // The loader comes first, and the journal is not created if that fails. On either failure
        // the caller gets null and the loader is released on return, so callers check the result
        // before they use *journal.
        if (FAILED(CreateLoader(&loader)) || FAILED(CComObject<CJournal>::CreateInstance(&created)))
            return nullptr;
        // CreateInstance gives an object without a reference, so this assignment takes the first
        // one. *journal is a bare pointer that stays valid while journal_ holds the object; a
        // second call in the same test would replace it.
        journal_ = created;  // the test's reference outlives the copy's
        *journal = created;
        // The temporary probe is released at the end of this statement, so the returned loader is
        // the one reference the test has to drop to make the copy unload.
        ProbeOf(loader)->SetJournal(journal_);
        return loader;
    }

private:
    CComPtr<IEngineJournal> journal_;
};

TEST_F(ForklineTest, RegistersItselfForTheRippersManager)
{
    CLSID clsid{};
    ASSERT_EQ(ocom::CLSIDFromProgID("Forkline.Forkline", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_XMp3Forkline);
    ASSERT_EQ(ocom::CLSIDFromProgID("Forkline.Forkline.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_XMp3Forkline);

    // The expected values are built from the same identifiers the code is compiled with, so a
    // registration under a different class or library id fails here.
    const std::string classKey = "CLSID\\" + ocom::GuidToString(CLSID_XMp3Forkline);
    EXPECT_EQ(ReadClassesValue(classKey), "Forkline Class");
    EXPECT_EQ(ReadClassesValue(classKey + "\\InprocServer32"), fs::absolute(FORKLINE_MODULE).string());
    EXPECT_EQ(ReadClassesValue(classKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(ReadClassesValue(classKey + "\\TypeLib"), ocom::GuidToString(LIBID_FORKLINELib));
    HKEY programmable = nullptr;
    // This key carries no value to compare; that it can be opened is the whole check.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, (classKey + "\\Programmable").c_str(), 0, KEY_READ, &programmable),
              ERROR_SUCCESS);
    RegCloseKey(programmable);

    // The manager asks for the ripper interface, which the engine object answers.
    CComPtr<IXStreamRipper> ripper;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IXStreamRipper, reinterpret_cast<void**>(&ripper)),
              S_OK);
    CComPtr<IXMp3Forkline> loader;
    // Asking the ripper for the loader's interface shows that the class id led to the loader, not
    // straight to an engine object.
    EXPECT_EQ(ripper.QueryInterface(&loader), S_OK);
}

TEST_F(ForklineTest, CopiesLeftByAProcessThatIsGoneAreRemovedAtTheNextStart)
{
    // A process that ran and is gone, and one that runs.
    orvane::test::ChildProcess gone;
    // A child that exits at once and is waited for provides a process id that no longer belongs to
    // a running process.
    ASSERT_TRUE(gone.start({"true"}));
    const pid_t gonePid = gone.pid();
    ASSERT_EQ(gone.wait(10000), 0);
    orvane::test::ChildProcess running;
    ASSERT_TRUE(running.start({"sleep", "60"}));
    std::string stat;
    ASSERT_TRUE(orvane::test::waitUntil([&] {
        stat = orvane::test::readFile("/proc/" + std::to_string(running.pid()) + "/stat");
        return !stat.empty();
    }));
    // Field 22 of the stat line, counted from the end of the command name.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // The command name may contain spaces, so reading starts behind the last ')'. Skipping two
    // characters makes the state, field 3, the first token; the loop then reads 20 tokens and
    // stops with field 22, the start time, in field.
    for (int i = 3; i <= 22 && fields >> field; ++i) {}
    const std::string runningStart = field;

    const std::string folder = copiesFolder() + "/";
    const auto leave = [&](const std::string& name) {
        fs::create_directories(folder + name);
        EXPECT_TRUE(orvane::test::writeFile(folder + name + "/cfA1b2C3", "copy"));
    };
    // The folder names carry the owner's process id and start time, then a random ending. Both
    // parts matter: here the process is gone, in the next name the id runs but with another start
    // time, and in the third both match a live process.
    const std::string left = "forkline-" + std::to_string(gonePid) + "-4242.Ab12Cd";
    const std::string reused = "forkline-" + std::to_string(running.pid()) + "-1.Ef34Gh";  // the id came back
    const std::string alive = "forkline-" + std::to_string(running.pid()) + "-" + runningStart + ".Ij56Kl";
    leave(left);
    leave(reused);
    leave(alive);
    leave("forkline.Mn78Op");  // no owner named: left alone
    leave("other");
    // A link with a gone owner's name is no folder of ours: not followed.
    orvane::test::TempDir outside;
    ASSERT_TRUE(orvane::test::writeFile(outside.file("keep"), "keep"));
    fs::create_directory_symlink(outside.path(), folder + "forkline-" + std::to_string(gonePid) + "-1.Qr90St");

    CComPtr<IXMp3Forkline> loader;
    // Creating a loader is what sets off the clean-up, so the checks follow at once, while the
    // second child is still running and its folder still has a live owner.
    ASSERT_EQ(CreateLoader(&loader), S_OK);
    EXPECT_FALSE(fs::exists(folder + left));
    EXPECT_FALSE(fs::exists(folder + reused));
    EXPECT_TRUE(fs::exists(folder + alive + "/cfA1b2C3"));
    EXPECT_TRUE(fs::exists(folder + "forkline.Mn78Op/cfA1b2C3"));
    EXPECT_TRUE(fs::exists(folder + "other/cfA1b2C3"));
    // Had the clean-up followed the link, the file behind it would be gone.
    EXPECT_TRUE(fs::exists(outside.file("keep")));
    loader.Release();
    running.stop();
    // These folders were rightly spared, so the test has to remove them itself, or they would stay
    // in the copies folder.
    for (const std::string& name : {alive, std::string("forkline.Mn78Op"), std::string("other")}) {
        fs::remove_all(folder + name);
    }
    // Removes the link itself, not the folder it points to, and does nothing if the link is
    // already gone.
    fs::remove(folder + "forkline-" + std::to_string(gonePid) + "-1.Qr90St");
}

TEST_F(ForklineTest, EachLoaderRunsItsOwnPrivateCopy)
{
    const size_t threadsBefore = ThreadCount();
    CComPtr<IXMp3Forkline> first, second;
    ASSERT_EQ(CreateLoader(&first), S_OK);
    ASSERT_EQ(CreateLoader(&second), S_OK);
    CComPtr<IEngineDoubleProbe> firstProbe = ProbeOf(first), secondProbe = ProbeOf(second);
    ASSERT_TRUE(firstProbe && secondProbe);

    const std::string firstPath = ModulePathOf(firstProbe), secondPath = ModulePathOf(secondProbe);
    EXPECT_NE(firstPath, secondPath);
    EXPECT_EQ(orvane::test::readFile(firstPath), orvane::test::readFile(ENGINE_DOUBLE_MODULE));
    for (const std::string& path : {firstPath, secondPath}) {
        SCOPED_TRACE(path);
        const fs::path file(path), folder = file.parent_path();
        EXPECT_EQ(folder.parent_path(), fs::path(copiesFolder())) << "one private folder per copy, in the temp folder";
        // rfind with position 0 can match at the very start alone, so this tests for the prefix
        // "cf".
        EXPECT_EQ(file.filename().string().rfind("cf", 0), 0u);
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask keeps the permission bits: the folder must be open to its owner and closed to
        // group and others.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
    }

    EXPECT_EQ(Bump(firstProbe), 1);
    EXPECT_EQ(Bump(firstProbe), 2);
    EXPECT_EQ(Bump(secondProbe), 1) << "the second copy counts in its own globals";

    // A capture in one copy leaves the other alone, also when its loader goes.
    ASSERT_EQ(firstProbe->StartCapture(), S_OK);
    EXPECT_EQ(RunningWorkers(firstProbe), 1);
    EXPECT_EQ(RunningWorkers(secondProbe), 0);
    // The probe goes first, since its reference would otherwise keep the loader, and with it the
    // copy, alive past the next line.
    firstProbe.Release();
    first.Release();
    EXPECT_FALSE(fs::exists(firstPath));
    EXPECT_FALSE(fs::exists(fs::path(firstPath).parent_path()));
    EXPECT_TRUE(fs::exists(secondPath));
    // Going on from 1 to 2 shows that the second copy was neither unloaded nor started afresh when
    // the first one went.
    EXPECT_EQ(Bump(secondProbe), 2);

    secondProbe.Release();
    second.Release();
    ExpectNoCopyLeft();
    // The capture started in the first copy ran a worker thread; the count shows that it ended
    // with its loader.
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(ForklineTest, AnswersAsOneObjectWithTheEngine)
{
    CComPtr<IXMp3Forkline> loader;
    ASSERT_EQ(CreateLoader(&loader), S_OK);
    CComPtr<IXStreamRipper> ripper;
    ASSERT_EQ(loader.QueryInterface(&ripper), S_OK);
    CComPtr<IDispatch> dispatch;
    EXPECT_EQ(loader.QueryInterface(&dispatch), S_OK);

    CComPtr<IUnknown> fromLoader, fromEngine;
    ASSERT_EQ(loader.QueryInterface(&fromLoader), S_OK);
    ASSERT_EQ(ripper.QueryInterface(&fromEngine), S_OK);
    // COM tells objects apart by their IUnknown pointer, so an aggregated engine has to answer
    // with the loader's, whichever interface is asked.
    EXPECT_EQ(fromLoader.p, fromEngine.p) << "the engine's interfaces lead back to the loader's identity";

    CComPtr<IXMp3Forkline> back;
    EXPECT_EQ(ripper.QueryInterface(&back), S_OK);
    EXPECT_EQ(back.p, loader.p);

    CComPtr<IClassFactory> notThere;
    EXPECT_EQ(loader.QueryInterface(&notThere), E_NOINTERFACE);
    EXPECT_EQ(notThere.p, nullptr);
}

TEST_F(ForklineTest, ShutDownExStopsTheEngineAndReleasesItBeforeTheCopyIsUnloaded)
{
    const size_t threadsBefore = ThreadCount();
    CJournal* journal = nullptr;
    CComPtr<IXMp3Forkline> loader = CreateJournaledLoader(&journal);
    ASSERT_TRUE(loader);
    std::string copyPath;
    {
        // The probe lives in its own block, so no pointer into the engine is left when ShutDownEx
        // releases it.
        CComPtr<IEngineDoubleProbe> probe = ProbeOf(loader);
        copyPath = ModulePathOf(probe);
        ASSERT_EQ(probe->StartCapture(), S_OK);
    }

    ASSERT_EQ(loader->ShutDownEx(), S_OK);
    // The order is the point: the worker has stopped before the engine's final release, which
    // therefore counts no running worker. There is no unload note yet.
    EXPECT_EQ(journal->Notes(), (Notes{"ShutDown", "worker stopped", "FinalRelease running=0"}));
    EXPECT_TRUE(fs::exists(copyPath)) << "the copy stays loaded until the loader goes";
    EXPECT_FALSE(MappedCopies().empty());

    // Shut down: the engine's interfaces are gone, the loader's own stays.
    CComPtr<IXStreamRipper> ripper;
    EXPECT_EQ(loader.QueryInterface(&ripper), E_NOINTERFACE);
    EXPECT_EQ(ripper.p, nullptr);
    CComPtr<IXMp3Forkline> again;
    EXPECT_EQ(loader.QueryInterface(&again), S_OK);
    // Without this release the extra reference would keep the loader alive past the Release below,
    // and the unload note would not come.
    again.Release();

    EXPECT_EQ(loader->ShutDownEx(), S_OK);
    EXPECT_EQ(journal->Notes().size(), 3u) << "a second ShutDownEx does nothing";

    loader.Release();
    EXPECT_EQ(journal->Notes().back(), "unload running=0");
    ExpectNoCopyLeft();
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(ForklineTest, ReleasedWhileCapturingStopsTheCaptureBeforeUnloading)
{
    const size_t threadsBefore = ThreadCount();
    CJournal* journal = nullptr;
    CComPtr<IXMp3Forkline> loader = CreateJournaledLoader(&journal);
    ASSERT_TRUE(loader);
    ASSERT_EQ(ProbeOf(loader)->StartCapture(), S_OK);
    // Makes sure the capture really runs in a thread of its own; otherwise the release below would
    // prove nothing.
    ASSERT_EQ(ThreadCount(), threadsBefore + 1);

    loader.Release();
    // Nobody called ShutDownEx here: releasing the last reference has to go through the same steps
    // by itself and then unload.
    EXPECT_EQ(journal->Notes(), (Notes{"ShutDown", "worker stopped", "FinalRelease running=0", "unload running=0"}));
    ExpectNoCopyLeft();
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(ForklineTest, ReleasedFromInsideTheEngineUnloadsOnceTheEngineCodeHasReturned)
{
    CJournal* journal = nullptr;
    CComPtr<IXMp3Forkline> loader = CreateJournaledLoader(&journal);
    ASSERT_TRUE(loader);
    // Detach hands over the reference without releasing it. Once the loader pointer is gone it is
    // the last one, and ReleaseFromInside gives it up; a smart pointer would release it a second
    // time.
    IEngineDoubleProbe* probe = ProbeOf(loader).Detach();
    loader.Release();

    ASSERT_EQ(probe->ReleaseFromInside(), S_OK);  // the last reference
    // No capture was started, so there is no worker note. "returned" after the final release shows
    // that the copy's code still ran when its object was already gone.
    EXPECT_EQ(journal->Notes(), (Notes{"ShutDown", "FinalRelease running=0", "returned"}));
    EXPECT_FALSE(MappedCopies().empty()) << "the copy's code was still running";

    // Later calls into the loader's module, from outside the copy, unload it.
    CoFreeUnusedLibraries();
    EXPECT_EQ(journal->Notes().back(), "unload running=0");
    ExpectNoCopyLeft();
}

// A path of exactly `length` characters that leads to a copy of module.
std::string PathOfLength(const std::string& folder, size_t length, const std::string& module)
{
    std::string path = folder;
    // Adds folders of 51 characters, slash included, until the rest fits one file name of 10 to 60
    // characters. With a folder of 20 characters and a length of 259, the path grows to 71, 122,
    // 173 and 224, and the file name takes the last 34 after its slash. The folder must be at
    // least two characters shorter than length.
    while (path.size() + 1 + 60 < length)
        path += "/" + std::string(50, 'd');
    path += "/" + std::string(length - path.size() - 1, 'm');
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(module, path);
    return path;
}

TEST_F(ForklineTest, ReadsARegisteredPathOf259CharactersCompletely)
{
    // 259 characters and the terminating zero just fill a buffer of MAX_PATH, so this is the
    // longest path that must work. The failure case RegisteredPathTooLong takes one character
    // more.
    const std::string path = PathOfLength(scratchFolder(), 259, ENGINE_DOUBLE_MODULE);
    ASSERT_EQ(path.size(), 259u);
    RegisterEngine(path);

    CComPtr<IXMp3Forkline> loader;
    ASSERT_EQ(CreateLoader(&loader), S_OK);
    // A path cut short would lead to no module, so a working counter shows that all of it was
    // read.
    EXPECT_EQ(Bump(ProbeOf(loader)), 1);
}

struct FailureCase {
    // Becomes part of the gtest name, so it may hold letters and digits but no spaces, and must
    // differ from the other cases.
    const char* name;
    // Prepares the failure in the given scratch folder.
    std::function<void(ForklineTest&, const std::string& scratch)> arrange;
    HRESULT expected;
};

class ForklineFailureTest : public ForklineTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    void TearDown() override
    {
        // The environment belongs to the whole process: left set, the variable would make the
        // engine refuse creation in later tests too. Unsetting it is harmless for the cases that
        // never set it.
        unsetenv(kEngineDoubleFailVariable);
        ForklineTest::TearDown();
    }
};

TEST_P(ForklineFailureTest, FailsCreationAndLeavesNothingBehind)
{
    // Runs after SetUp, so a case can replace or remove what the fixture has registered.
    GetParam().arrange(*this, scratchFolder());

    CComPtr<IXMp3Forkline> loader;
    EXPECT_EQ(CreateLoader(&loader), GetParam().expected);
    EXPECT_EQ(loader.p, nullptr);
    ExpectNoCopyLeft();
}

// gtest finds this by argument lookup and prints the case's name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

// The same code as the text "8007000E" given to the engine double in the last case. A refusal by
// the engine object has to reach the caller unchanged, while the other cases end in E_FAIL.
constexpr HRESULT kEngineRefusal = E_OUTOFMEMORY;

const FailureCase kFailureCases[] = {
    {"EngineNotRegistered", [](ForklineTest& test, const std::string&) { test.UnregisterEngine(); }, E_FAIL},
    {"RegisteredPathTooLong",
     [](ForklineTest& test, const std::string& scratch) {
         // The file does exist at this path, so creation fails for the length and not for a
         // missing file.
         test.RegisterEngine(PathOfLength(scratch, MAX_PATH, ENGINE_DOUBLE_MODULE));
     },
     E_FAIL},
    {"RegisteredFileMissing",
     [](ForklineTest& test, const std::string& scratch) { test.RegisterEngine(scratch + "/libtapline.so"); }, E_FAIL},
    {"RegisteredFileNotAModule",
     [](ForklineTest& test, const std::string& scratch) {
         orvane::test::writeFile(scratch + "/libtapline.so", "not a module");
         test.RegisterEngine(scratch + "/libtapline.so");
     },
     E_FAIL},
    {"ModuleWithoutClassObjects",
     [](ForklineTest& test, const std::string&) { test.RegisterEngine(NOT_A_SERVER_MODULE); }, E_FAIL},
    {"ModuleWithoutTheEngineClass",
     [](ForklineTest& test, const std::string&) { test.RegisterEngine(FORKLINE_MODULE); }, E_FAIL},
    {"NoTempFolder",
     [](ForklineTest&, const std::string& scratch) { setenv("TMPDIR", (scratch + "/gone").c_str(), 1); }, E_FAIL},
    {"EngineObjectRefused", [](ForklineTest&, const std::string&) { setenv(kEngineDoubleFailVariable, "8007000E", 1); },
     kEngineRefusal},
};

INSTANTIATE_TEST_SUITE_P(Cases, ForklineFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace forkline::test
