/*
 * Checks how the task list is written to XML and read back, with files in a temporary folder and a
 * separate store of work items that supplies the triggers. Most tests write a file, either as raw
 * XML or through WriteTaskFile, and read it with the fixture's read(), which passes along the next
 * free ID and the list of problems. Others cover the password protection and date numbers on their
 * own. The last ones make a save fail or kill it halfway and require a whole file afterwards.
 */
#include "views/scheduler/task_file.h"

#include "views/scheduler/scheduled_task.h"

#include "xml/document.h"

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using orvane::test::readFile;
using orvane::test::writeFile;

namespace {

std::string taskXml(const std::string& body) { return "<SCHEDULED_TASKS>" + body + "</SCHEDULED_TASKS>"; }

// A TASK with the least that is needed; further elements go in at the end through more. A null
// name leaves the NAME element out altogether, which is not the same as an empty one.
std::string task(int id, const std::string& more = "", const char* name = "Station")
{
    return "<TASK><ID>" + std::to_string(id) + "</ID><IDLOCATION>4</IDLOCATION>" +
        (name ? std::string("<NAME>") + name + "</NAME>" : std::string()) + "<ACTION>1</ACTION>" + more + "</TASK>";
}

// Files beside the task file whose names start with its own and a suffix.
std::vector<std::string> keptAside(const std::string& folder)
{
    // A folder that cannot be opened gives an empty list, since the loop then sees a null entry at
    // once.
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        if (std::string(entry->d_name).rfind("tasks.xml.damaged-", 0) == 0)
            names.push_back(entry->d_name);
    }
    if (dir)
        closedir(dir);
    return names;
}

class TaskFile : public ::testing::Test {
protected:
    // The next ID and the problems live in the fixture and carry over from one read to the next,
    // so a test that reads repeatedly clears the problems itself.
    HRESULT read(std::vector<CScheduleEntry>* entries)
    {
        return CTaskFile::ReadTaskFile(path, entries, &nextId, &store, &problems);
    }

    // Declared first because the path and the store below are initialised from it, and members are
    // initialised in the order of declaration.
    orvane::test::TempDir dir;
    std::string path = dir.file("tasks.xml");
    tasksched::CFileTaskStore store{dir.file("store"), nullptr};
    int nextId = 1;
    std::vector<std::string> problems;
};

}  // namespace

TEST_F(TaskFile, EntriesComeInFileOrderAndRaiseTheNextId)
{
    ASSERT_TRUE(writeFile(path, taskXml(task(3) + task(7) + task(5) + task(9, "", nullptr))));
    std::vector<CScheduleEntry> entries;
    ASSERT_EQ(read(&entries), S_OK);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].ID, 3);
    EXPECT_EQ(entries[2].ID, 5);
    // The highest ID plus one, whatever the order: 3, 7, 5 and 9 give 10.
    EXPECT_EQ(nextId, 10);  // the task without a NAME is left out, its ID still counts
    EXPECT_TRUE(problems.empty());
    for (const CScheduleEntry& entry : entries) {
        EXPECT_EQ(entry.STARTDATE.GetStatus(), COleDateTime::null);  // no work item
        EXPECT_EQ(entry.DURATION, 0);  // absent: the default
    }
}

TEST_F(TaskFile, WrittenFieldsReadBackAndTheOrderTurns)
{
    CScheduleEntry full;
    full.ID = 4;
    full.IDLOCATION = 12;
    full.NAME = "Café <Jazz> & \"Blues\"";
    full.ACTION = ACTION_PLAY_RECORD;
    full.PARAMACTION = 7;
    full.DURATION = -1;
    full.SUCCEEDED = 1;
    full.SCHEDULEDATE = COleDateTime(2024, 3, 1, 10, 30, 15);
    // Lies before day zero of these dates, 30 December 1899. The whole part counts days and the
    // fraction is the time of day regardless of sign, so 6:00 on the 29th is -1.25 and not -0.75.
    full.EXECUTEDATE = COleDateTime(1899, 12, 29, 6, 0, 0);
    full.HANGUP = 1;
    full.SHUTDOWN = SHUTDOWN_HIBERNATE;
    full.SHUTDOWNDELAY = 45;
    full.DIALUP = 1;
    full.CONNECTION = "Provider";
    full.REDIALATTEMPTS = 3;
    full.AUTHORISATION = 1;
    full.LOGIN = "me";
    full.PASSWORD = "pa ss";
    CScheduleEntry plain;
    // Dial-up and authorisation stay off in this entry, so the connection, login and password must
    // not reach the file.
    plain.ID = 2;
    plain.NAME = "Plain";
    plain.CONNECTION = "not kept";
    plain.LOGIN = "not kept";
    plain.PASSWORD = "not kept";

    // The view's rows: the last entry read is on top.
    std::vector<const CScheduleEntry*> rows{&full, &plain};
    ASSERT_EQ(CTaskFile::WriteTaskFile(path, rows), S_OK);
    EXPECT_EQ(orvane::test::runCommand({"xmllint", "--noout", path}, 10000), 0);
    const std::string text = readFile(path);
    EXPECT_EQ(text.find("pa ss"), std::string::npos);
    EXPECT_EQ(text.find("not kept"), std::string::npos);
    // The search starts at the second task's ID, because the first task, which stands before it,
    // does have an EXECUTEDATE.
    EXPECT_EQ(text.find("<EXECUTEDATE>", text.find("<ID>2</ID>")), std::string::npos);
    // The first TASK's elements in their order, and the password in Base64.
    std::unique_ptr<xml::Document> document = xml::Document::parse(text);
    ASSERT_TRUE(document);
    std::vector<std::string> names;
    std::string sealed;
    // The root's first child is the first TASK, and the loop walks through that one's elements.
    for (xml::Element child = document->root().firstChild().firstChild(); child; child = child.nextSibling()) {
        names.push_back(child.name());
        if (child.name() == "PASSWORD")
            sealed = child.text();
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"ID", "IDLOCATION", "NAME", "ACTION", "PARAMACTION", "DURATION", "SUCCEEDED",
                                        "SCHEDULEDATE", "EXECUTEDATE", "HANGUP", "SHUTDOWN", "DIALUP", "SHUTDOWNDELAY",
                                        "CONNECTION", "REDIALATTEMPTS", "AUTHORISATION", "LOGIN", "PASSWORD"}));
    EXPECT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_NE(text.find("<EXECUTEDATE>-1.25</EXECUTEDATE>"), std::string::npos);

    std::vector<CScheduleEntry> entries;
    ASSERT_EQ(read(&entries), S_OK);
    ASSERT_EQ(entries.size(), 2u);
    // Reading keeps the order of the file, and writing kept that of the rows, so the full entry is
    // first again.
    const CScheduleEntry& back = entries[0];
    EXPECT_EQ(back.NAME, full.NAME);
    EXPECT_EQ(back.PASSWORD, "pa ss");
    EXPECT_EQ(back.CONNECTION, "Provider");
    EXPECT_EQ(back.DURATION, -1);
    EXPECT_EQ(back.SHUTDOWN, SHUTDOWN_HIBERNATE);
    EXPECT_TRUE(back.SCHEDULEDATE == full.SCHEDULEDATE);
    EXPECT_TRUE(back.EXECUTEDATE == full.EXECUTEDATE);
    EXPECT_EQ(entries[1].LOGIN, "");
    EXPECT_EQ(entries[1].EXECUTEDATE.GetStatus(), COleDateTime::null);

    // Read into rows as the view does, and written again: the order turns.
    std::vector<const CScheduleEntry*> again;
    // Each entry goes in at the front, so full, plain becomes plain, full, and ID 2 is written
    // before ID 4. The rows point into entries, which must not grow while they are in use.
    for (const CScheduleEntry& entry : entries)
        again.insert(again.begin(), &entry);
    ASSERT_EQ(CTaskFile::WriteTaskFile(path, again), S_OK);
    const std::string second = readFile(path);
    EXPECT_LT(second.find("<ID>2</ID>"), second.find("<ID>4</ID>"));
}

TEST_F(TaskFile, ConditionalElementsFollowTheirFlags)
{
    // Three cases: the flags absent, the flags 0, and the flags 1. The dependent elements are
    // present in all three, so only the flags can decide whether they count.
    ASSERT_TRUE(writeFile(path,
                          taskXml(task(1,
                                       "<CONNECTION>c</CONNECTION><REDIALATTEMPTS>5</REDIALATTEMPTS>"
                                       "<LOGIN>l</LOGIN><PASSWORD>p</PASSWORD>") +
                                  task(2,
                                       "<DIALUP>0</DIALUP><CONNECTION>c</CONNECTION><AUTHORISATION>0"
                                       "</AUTHORISATION><LOGIN>l</LOGIN>") +
                                  task(3,
                                       "<DIALUP>1</DIALUP><CONNECTION>c</CONNECTION><AUTHORISATION>1"
                                       "</AUTHORISATION><LOGIN>l</LOGIN><PASSWORD>plain text</PASSWORD>"))));
    std::vector<CScheduleEntry> entries;
    ASSERT_EQ(read(&entries), S_OK);
    ASSERT_EQ(entries.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(entries[i].CONNECTION, "");
        // The default stands even for the first task, whose file says 5, because its dial-up flag
        // is missing.
        EXPECT_EQ(entries[i].REDIALATTEMPTS, 99);
        EXPECT_EQ(entries[i].LOGIN, "");
        EXPECT_EQ(entries[i].PASSWORD, "");
    }
    EXPECT_EQ(entries[2].CONNECTION, "c");
    EXPECT_EQ(entries[2].LOGIN, "l");
    EXPECT_EQ(entries[2].PASSWORD, "plain text");  // not protected: used as it is
}

TEST_F(TaskFile, PasswordsAreProtectedForThisUserOnly)
{
    const std::string sealed = CTaskFile::ProtectPassword("open sesame");
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(CTaskFile::UnprotectPassword(sealed), "open sesame");
    EXPECT_EQ(CTaskFile::UnprotectPassword("aGVsbG8="), "aGVsbG8=");  // Base64 of no protected data
    EXPECT_EQ(CTaskFile::UnprotectPassword("not base64!"), "not base64!");

    // Another user's key cannot open it; the text stands as it is.
    const std::string ownConfig = getenv("XDG_CONFIG_HOME");
    // The key is looked up under this folder at the time of the call, so pointing the variable
    // elsewhere stands in for another user.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(CTaskFile::UnprotectPassword(sealed), sealed);
    // The environment belongs to the whole process, so it is put back for the tests that follow.
    // The check above is an EXPECT, which lets this line run even when it fails.
    setenv("XDG_CONFIG_HOME", ownConfig.c_str(), 1);
}

TEST_F(TaskFile, DateNumbers)
{
    struct Case {
        const char* text;
        const char* expected;  // "" for refused
    } const cases[] = {
        {"2.5", "1900-01-01 12:00"},
        {"2,5", "1900-01-01 12:00"},  // written with a comma as decimal separator
        {" 45352.4166666667 ", "2024-03-01 10:00"},
        {"-1.25", "1899-12-29 06:00"},
        {"abc", ""},
        {"", ""},
        {"1e400", ""},
        {"nan", ""},
        {"2.5.1", ""},
    };
    for (const Case& c : cases) {
        DATE date = 0;
        const bool ok = CTaskFile::ParseDateNumber(c.text, &date);
        // An empty expected text means the parse must be refused; among those cases 1e400 is too
        // large for a double, and nan is no date although number parsers may accept it.
        EXPECT_EQ(ok, *c.expected != 0) << c.text;
        if (ok) {
            const COleDateTime value(date);
            char text[32];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", value.GetYear(), value.GetMonth(),
                          value.GetDay(), value.GetHour(), value.GetMinute());
            EXPECT_STREQ(text, c.expected) << c.text;
        }
    }
    DATE back = 0;
    // The written form has to keep enough digits for the time to come back to the same second.
    ASSERT_TRUE(CTaskFile::ParseDateNumber(CTaskFile::FormatDateNumber(45352.41666666666), &back));
    EXPECT_TRUE(COleDateTime(back) == COleDateTime(2024, 3, 1, 10, 0, 0));
}

// A value that cannot be read costs its own entry only, and the file as it
// was is kept aside before the next save can rewrite it.
TEST_F(TaskFile, AnUnreadableValueLosesNoOtherEntry)
{
    // Tasks 2 and 3 each hold one bad value between two good tasks, which shows that reading goes
    // on after a fault.
    const std::string original = taskXml(task(1) + task(2, "<DURATION>abc</DURATION>") +
                                         task(3, "<SCHEDULEDATE>12.03.2024</SCHEDULEDATE>") + task(4));
    ASSERT_TRUE(writeFile(path, original));
    std::vector<CScheduleEntry> entries;
    ASSERT_EQ(read(&entries), S_OK);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].ID, 1);
    EXPECT_EQ(entries[1].ID, 4);
    // The highest ID in the file is 4, from an entry that was read.
    EXPECT_EQ(nextId, 5);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("DURATION"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("SCHEDULEDATE"), std::string::npos) << problems[1];
    const std::vector<std::string> aside = keptAside(dir.path());
    // One copy for the whole file, although two values in it were bad.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(dir.file(aside[0])), original);
}

TEST_F(TaskFile, ADamagedFileIsKeptAsideAndReported)
{
    std::vector<CScheduleEntry> entries;
    EXPECT_EQ(read(&entries), E_FAIL);  // none yet: a quiet first start
    EXPECT_TRUE(problems.empty());

    // XML cut off inside the IDLOCATION tag, well-formed XML with the wrong root, and bytes that
    // are no XML.
    for (const std::string& damaged :
         {taskXml(task(1)).substr(0, 40), std::string("<OTHER/>"), std::string("\xff\xfe garbage")}) {
        ASSERT_TRUE(writeFile(path, damaged));
        problems.clear();
        EXPECT_EQ(read(&entries), E_FAIL);
        EXPECT_TRUE(entries.empty());
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("kept as"), std::string::npos) << problems[0];
        // The damaged file was moved away, not copied, so nothing is left under its own name.
        EXPECT_NE(access(path.c_str(), F_OK), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new name for the next one
    }
    EXPECT_EQ(keptAside(dir.path()).size(), 3u);
}

TEST_F(TaskFile, EntriesTakeTheirTriggerFromTheWorkItem)
{
    CScheduleEntry scheduled;
    scheduled.ID = 7;
    scheduled.NAME = "Jazz";
    scheduled.TRIGGER = TRIGGER_WEEKLY;
    // Makes 0x00120002: both halves of the number have to survive the way through the work item's
    // trigger.
    scheduled.TRIGGERDATA1 = 0x12u << 16 | 2;
    scheduled.STARTDATE = COleDateTime(2024, 5, 10, 8, 30, 0);
    scheduled.ENDDATE = COleDateTime(2024, 12, 31, 17, 45, 0);
    // Puts the work item for ID 7 into the store before the file is read. The XML holds no
    // trigger, and task 8 gets no work item.
    ASSERT_EQ(RegisterTask(scheduled, &store), S_OK);
    ASSERT_TRUE(writeFile(path, taskXml(task(7) + task(8))));
    std::vector<CScheduleEntry> entries;
    ASSERT_EQ(read(&entries), S_OK);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].TRIGGER, TRIGGER_WEEKLY);
    EXPECT_EQ(entries[0].TRIGGERDATA1, 0x00120002u);
    EXPECT_TRUE(entries[0].STARTDATE == scheduled.STARTDATE);
    // The end keeps its date but not its time of day: 17:45 comes back as midnight.
    EXPECT_TRUE(entries[0].ENDDATE == COleDateTime(2024, 12, 31, 0, 0, 0));
    entries[1].UpdateState();
    EXPECT_EQ(entries[1].GetState(), ENTRY_INACTIVE);
}

TEST_F(TaskFile, AFailedWriteKeepsTheOldFile)
{
    CScheduleEntry entry;
    entry.ID = 1;
    entry.NAME = "Old";
    ASSERT_EQ(CTaskFile::WriteTaskFile(path, {&entry}), S_OK);
    const std::string before = readFile(path);
    entry.NAME = "New";
    EXPECT_LT(CTaskFile::WriteTaskFile(dir.file("missing/tasks.xml"), {&entry}), 0);
    if (geteuid() != 0) {  // root writes into a read-only folder anyway
        // Without write permission on the folder no file can be created in it, though the old file
        // itself could still be opened for writing. The save must therefore fail rather than fall
        // back to overwriting in place.
        chmod(dir.path().c_str(), 0500);
        EXPECT_LT(CTaskFile::WriteTaskFile(path, {&entry}), 0);
        // Given back so that the temporary folder can be emptied afterwards.
        chmod(dir.path().c_str(), 0700);
    }
    EXPECT_EQ(readFile(path), before);
}

// A save killed at any moment leaves the old file or the new one, whole.
TEST_F(TaskFile, SurvivesACrashInTheMiddleOfASave)
{
    // Sized once at the start, because the rows keep pointers to its elements.
    std::vector<CScheduleEntry> many(3000);
    std::vector<const CScheduleEntry*> rows;
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].ID = static_cast<int>(i + 1);
        many[i].NAME = "Station " + std::to_string(i);
        rows.push_back(&many[i]);
    }
    const std::vector<const CScheduleEntry*> few(rows.begin(), rows.begin() + 10);
    for (int round = 0; round < 20; ++round) {
        // Each round begins with the short list on disk, so a file above 100000 bytes can only
        // come from the child.
        ASSERT_EQ(CTaskFile::WriteTaskFile(path, few), S_OK);
        orvane::test::ForkedChild child;
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            for (int i = 0;; ++i) {
                // Even passes write the 3000 entries and odd ones the 10, so the file keeps
                // switching between two lengths that are easy to tell apart.
                if (FAILED(CTaskFile::WriteTaskFile(path, i % 2 ? few : rows)))
                    _exit(1);
            }
        }
        // Once the long list is on disk the child is in the middle of its loop.
        ASSERT_TRUE(orvane::test::waitUntil([&] { return readFile(path).size() > 100000; }, 20000));
        // The wait grows from 100 microseconds in the first round to 14027 in the last, so the
        // kill lands at different points of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(100 + round * 733));
        child.stop();
        std::vector<CScheduleEntry> entries;
        problems.clear();
        ASSERT_EQ(read(&entries), S_OK) << "round " << round;
        // Either whole list will do, since the kill may come before or after the switch; a number
        // in between would mean a torn file.
        ASSERT_TRUE(entries.size() == few.size() || entries.size() == many.size()) << entries.size();
        ASSERT_TRUE(problems.empty());
    }
}
