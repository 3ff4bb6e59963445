// Write-behind saving and the life of the library's thread: when changes reach the file, what a
// failed save does, which processes get a thread, termination, fork, and callers on many threads.
#include "live/live_fixture.h"

#include <QDir>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kValue = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/BEHIND/V");

int threadCount()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

bool holds(const QSettings::SettingsMap& hive, const QString& key, const QString& text)
{
    return hive.value(key) == QVariant(text);
}

struct DelayCase {
    const char* name;
    std::optional<std::string> delay;
    bool onDiskAtOnce;     // in the file when the call returns
    bool onDiskLater;      // in the file within two seconds, without a flush
};

class SaveDelay : public LiveTest, public ::testing::WithParamInterface<DelayCase> {
protected:
    SaveDelay() { set("VARNOTH_SAVE_DELAY_MS", GetParam().delay); }
};

TEST_P(SaveDelay, ChangesReachTheFileAsTheDelaySays)
{
    const DelayCase& row = GetParam();
    HKEY key = createKey(L"Software\\Behind");
    ASSERT_EQ(setText(key, L"V", L"one"), ERROR_SUCCESS);
    EXPECT_EQ(holds(readHive(deltaPath()), kValue, "one"), row.onDiskAtOnce);
    EXPECT_EQ(onDiskWithin(2000, [](const auto& hive) { return holds(hive, kValue, "one"); }), row.onDiskLater);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    EXPECT_TRUE(holds(readHive(deltaPath()), kValue, "one"));
    RegCloseKey(key);
}

const DelayCase kDelayCases[] = {
    {"Default", std::nullopt, false, true},
    {"Short", std::string("100"), false, true},
    {"Zero", std::string("0"), true, true},
    {"Off", std::string("off"), false, false},
    {"Unreadable", std::string("soon"), false, true},
};

INSTANTIATE_TEST_SUITE_P(Live, SaveDelay, ::testing::ValuesIn(kDelayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A steady stream of changes is still saved every delay, not only once it stops.
TEST_F(LiveTest, AStreamOfChangesIsSavedWhileItFlows)
{
    HKEY key = createKey(L"Software\\Behind");
    const auto start = std::chrono::steady_clock::now();
    bool seenWhileWriting = false;
    for (int i = 0; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500); ++i) {
        ASSERT_EQ(setText(key, L"V", L"v" + std::to_wstring(i)), ERROR_SUCCESS);
        if (i > 0 && readHive(deltaPath()).contains(kValue))
            seenWhileWriting = true;
        pause(5);
    }
    EXPECT_TRUE(seenWhileWriting);
    RegCloseKey(key);
}

// The first change makes the delta file, empty, before the value goes in; that file event is not
// another process's save, whose reload would save the pending change long before its delay.
TEST_F(LiveTest, MakingTheDeltaFileIsNotTakenForAnotherProcesssSave)
{
    set("VARNOTH_SAVE_DELAY_MS", std::string("60000"));
    HKEY key = createKey(L"Software\\Behind");
    ASSERT_EQ(setText(key, L"V", L"pending"), ERROR_SUCCESS);
    varnoth::live::detail::waitUntilIdle();  // the file event of its making is read
    EXPECT_TRUE(readHive(deltaPath()).isEmpty());
    RegCloseKey(key);
}

// A save that fails is logged and the changes are kept: the next change saves them all.
TEST_F(LiveTest, AFailedSaveIsLoggedAndRetriedAtTheNextChange)
{
    testing_support::LogCapture logs;
    // A folder where the save's lock file goes: no save can take the lock while it is there.
    const QString lock = deltaPath() + QStringLiteral(".lock");
    ASSERT_TRUE(QDir().mkpath(lock));
    HKEY key = createKey(L"Software\\Behind");
    ASSERT_EQ(setText(key, L"V", L"kept"), ERROR_SUCCESS);
    varnoth::live::detail::runDueNow();
    varnoth::live::detail::waitUntilIdle();
    EXPECT_TRUE(logs.containsText("could not be saved"));
    ASSERT_TRUE(QDir().rmdir(lock));
    ASSERT_EQ(setText(key, L"W", L"next"), ERROR_SUCCESS);
    EXPECT_TRUE(onDiskWithin(3000, [](const auto& hive) {
        return holds(hive, kValue, "kept") && holds(hive, "HKEY_CURRENT_USER/SOFTWARE/BEHIND/W", "next");
    }));
    RegCloseKey(key);
}

// The machine hive is saved behind the caller only in machine-edit mode. The mode is the store's,
// decided when it is created, so each mode runs in a process of its own.
class MachineWriteBehind : public LiveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MachineWriteBehind, TheMachineHiveIsWrittenBehindOnlyInMachineEditMode)
{
    const bool editMode = GetParam();
    set("QUARN_MORV_LMEDITMODE", editMode ? std::optional<std::string>("1") : std::nullopt);
    varnoth::hives::reviveAfterTermination();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"Software\\Behind", &key), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, L"V", editMode ? L"edit" : L"plain"), ERROR_SUCCESS);
    varnoth::live::detail::runDueNow();
    varnoth::live::detail::waitUntilIdle();
    EXPECT_EQ(readHive(machinePath()).value("HKEY_LOCAL_MACHINE/SOFTWARE/BEHIND/V"),
              editMode ? QVariant("edit") : QVariant());
    RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Live, MachineWriteBehind, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EditMode" : "ReadOnly"; });

// No thread for a process that only reads the machine hive; one for the user hive; none after
// termination.
TEST_F(LiveTest, TheThreadRunsFromTheFirstWritableHiveUntilTermination)
{
    const int before = threadCount();
    HKEY machine = nullptr;
    RegOpenKeyW(HKEY_LOCAL_MACHINE, L"Software", &machine);
    DWORD size = 0;
    RegQueryValueExW(HKEY_LOCAL_MACHINE, L"X", nullptr, nullptr, nullptr, &size);
    EXPECT_EQ(threadCount(), before);
    HKEY key = createKey(L"Software\\Behind");
    EXPECT_EQ(threadCount(), before + 1);
    ASSERT_EQ(setText(key, L"V", L"at exit"), ERROR_SUCCESS);
    OnRegistryTerminate();
    EXPECT_EQ(threadCount(), before);
    EXPECT_TRUE(holds(readHive(deltaPath()), kValue, "at exit"));
}

// After fork the child has only its own thread; its first call starts the library's thread anew,
// so its changes are written behind and its watches fire.
TEST_F(LiveTest, AForkedChildWritesAndWatches)
{
    HKEY key = createKey(L"Software\\Behind");
    ASSERT_EQ(setText(key, L"V", L"parent"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = threadCount() == 1 ? 0 : 10;
        HANDLE event = VarnothCreateEvent();
        if (!code && RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, event, true) != ERROR_SUCCESS)
            code = 11;
        if (!code && setText(key, L"V", L"child") != ERROR_SUCCESS)
            code = 12;
        if (!code && VarnothWaitEvent(event, 5000) != VARNOTH_WAIT_OBJECT_0)
            code = 13;
        if (!code && !onDiskWithin(3000, [](const auto& hive) { return holds(hive, kValue, "child"); }))
            code = 14;
        if (!code && threadCount() != 2)
            code = 15;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(holds(readHive(deltaPath()), kValue, "child"));
    RegCloseKey(key);
}

void countCall(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

// Eight callers writing, reading, creating, deleting and watching while the thread saves every
// few milliseconds and delivers their notifications.
TEST_F(LiveTest, ConcurrentCallersBesideTheBackgroundThread)
{
    set("VARNOTH_SAVE_DELAY_MS", std::string("3"));
    constexpr int kThreads = 8, kRounds = 150;
    std::atomic<int> failures{0}, callbacks{0};
    HKEY shared = createKey(L"Software\\Shared");
    auto worker = [&](int id) {
        HANDLE event = VarnothCreateEvent();
        for (int round = 0; round < kRounds; ++round) {
            const std::wstring path = L"Software\\Threads\\T" + std::to_wstring(id) + L"\\R" + std::to_wstring(round % 4);
            HKEY key = nullptr;
            if (RegCreateKeyW(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS) {
                ++failures;
                continue;
            }
            if (VarnothRegNotifyChange(key, false, REG_NOTIFY_CHANGE_LAST_SET, countCall, &callbacks) != ERROR_SUCCESS ||
                RegNotifyChangeKeyValue(shared, true, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME, event,
                                        true) != ERROR_SUCCESS)
                ++failures;
            const std::wstring value = std::to_wstring(id * 1000 + round);
            setText(key, L"V", value);
            setText(shared, (L"S" + std::to_wstring(id)).c_str(), value);
            if (text(key, L"V") != value)
                ++failures;
            VarnothWaitEvent(event, 0);
            RegCloseKey(key);
            if (round % 4 == 3)
                RegDeleteKeyW(HKEY_CURRENT_USER, (L"Software\\Threads\\T" + std::to_wstring(id)).c_str());
        }
        VarnothCloseEvent(event);
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id)
        threads.emplace_back(worker, id);
    for (std::thread& thread : threads)
        thread.join();
    varnoth::live::detail::waitUntilIdle();  // the callbacks' deliveries are done
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(callbacks.load(), 0);
    RegCloseKey(shared);
    OnRegistryTerminate();
    const QSettings::SettingsMap hive = readHive(deltaPath());
    for (int id = 0; id < kThreads; ++id)
        EXPECT_EQ(hive.value(QString("HKEY_CURRENT_USER/SOFTWARE/SHARED/S%1").arg(id)),
                  QVariant(QString::number(id * 1000 + kRounds - 1)));
}

}  // namespace
