// Write-behind saving and the life of the library's thread: when changes reach the file, what a
// failed save does, which processes get a thread, termination, fork, and callers on many threads.
#include "live/live_fixture.h"

#include "stores/registry_lock.h"
#include "stores/store_support.h"

#include <varnoth/RegistryLifetime.h>

#include <QCoreApplication>
#include <QDir>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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

namespace {

// ---- Fork: a child never saves what its parent had pending over the parent's newer saves.

const QString kForked = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/FORKED/");

// A forked child that waits for its parent's word, then runs body and ends as told.
class ForkedChild {
public:
    enum class End { QuickExit, NormalExit };

    template <typename Body> ForkedChild(End end, Body body)
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        // The library's thread is let settle first: an allocator without fork handlers (the
        // sanitizers') would leave the child waiting on a lock the thread held at the fork.
        varnoth::live::detail::waitUntilIdle();
        mPid = ::fork();
        if (mPid == 0) {
            ::close(fds[1]);
            char go = 0;
            const int code = ::read(fds[0], &go, 1) == 1 ? body() : 20;
            if (end == End::QuickExit)
                ::_exit(code);
            std::exit(code);  // the exit-time save runs
        }
        ::close(fds[0]);
        mGo = fds[1];
    }
    // Lets the child run and waits for its end; its exit code.
    int run()
    {
        const char go = 1;
        EXPECT_EQ(::write(mGo, &go, 1), 1);
        ::close(mGo);
        int status = 0;
        EXPECT_EQ(::waitpid(mPid, &status, 0), mPid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }

private:
    pid_t mPid = -1;
    int mGo = -1;
};

class ForkOrders : public LiveTest, public ::testing::WithParamInterface<ForkedChild::End> {
protected:
    ForkOrders() : LiveTest("off") {}
};

// The parent forks with P=1 pending, then sets P=3 and saves; the child only reads.
TEST_P(ForkOrders, AChildThatOnlyReadsSavesNothing)
{
    HKEY key = createKey(L"Software\\Forked");
    ASSERT_EQ(setText(key, L"P", L"1"), ERROR_SUCCESS);
    ForkedChild child(GetParam(), [&] { return text(key, L"P") == L"1" || text(key, L"P") == L"3" ? 0 : 1; });
    ASSERT_EQ(setText(key, L"P", L"3"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    EXPECT_EQ(child.run(), 0);
    EXPECT_TRUE(holds(readHive(deltaPath()), kForked + "P", "3")) << "the child saved its parent's old value";
    RegCloseKey(key);
}

// The child writes a value of its own and saves it, after the parent saved P=3: the file has
// both, and the parent's pending value is never written by the child.
TEST_P(ForkOrders, AChildSavesOnlyItsOwnChanges)
{
    HKEY key = createKey(L"Software\\Forked");
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, L"P", L"1"), ERROR_SUCCESS);
    ForkedChild child(GetParam(), [&] {
        if (setText(key, L"C", L"child") != ERROR_SUCCESS)
            return 1;
        return GetParam() == ForkedChild::End::QuickExit && RegFlushKey(key) != ERROR_SUCCESS ? 2 : 0;
    });
    ASSERT_EQ(setText(key, L"P", L"3"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    EXPECT_EQ(child.run(), 0);
    QSettings::SettingsMap hive = readHive(deltaPath());
    EXPECT_TRUE(holds(hive, kForked + "P", "3")) << "the child saved its parent's old value";
    EXPECT_TRUE(holds(hive, kForked + "C", "child")) << "the child's own change is lost";
}

// The parent forks with a deletion pending; the child re-creates the key's value and saves: the
// parent's deletion is not the child's to save, and stays the parent's, saved at its flush.
TEST_P(ForkOrders, AChildDoesNotSaveItsParentsPendingDeletion)
{
    HKEY key = createKey(L"Software\\Forked\\Sub");
    ASSERT_EQ(setText(key, L"Old", L"kept"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Forked\\Sub"), ERROR_SUCCESS);
    ForkedChild child(GetParam(), [&] {
        HKEY again = createKey(L"Software\\Forked\\Sub");
        if (!again || setText(again, L"New", L"child") != ERROR_SUCCESS)
            return 1;
        const bool flushed = RegFlushKey(again) == ERROR_SUCCESS;
        RegCloseKey(again);
        return flushed ? 0 : 2;
    });
    EXPECT_EQ(child.run(), 0);
    QSettings::SettingsMap hive = readHive(deltaPath());
    EXPECT_TRUE(holds(hive, kForked + "SUB/OLD", "kept")) << "the child saved its parent's deletion";
    EXPECT_TRUE(holds(hive, kForked + "SUB/NEW", "child"));
    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, 0, &root), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(root), ERROR_SUCCESS);
    RegCloseKey(root);
    hive = readHive(deltaPath());
    EXPECT_FALSE(hive.contains(kForked + "SUB/OLD")) << "the parent's own deletion was not saved";
    EXPECT_FALSE(hive.contains(kForked + "SUB/NEW")) << "the deleted subtree did not go as a whole";
}

INSTANTIATE_TEST_SUITE_P(Live, ForkOrders, ::testing::Values(ForkedChild::End::QuickExit, ForkedChild::End::NormalExit),
                         [](const auto& info) { return info.param == ForkedChild::End::QuickExit ? "QuickExit" : "NormalExit"; });

// A thread of the parent that waits on the registry when the process forks does not exist in the
// child: the child's saves, which wake the registry's waiters, do not wait for it.
class ForkBesideAWaiter : public LiveTest {
protected:
    ForkBesideAWaiter() : LiveTest("off") {}
};

TEST_F(ForkBesideAWaiter, TheChildsSaveDoesNotWaitForTheParentsWaiter)
{
    HKEY key = createKey(L"Software\\Forked");
    std::atomic<bool> waiting{false};
    bool released = false;
    std::thread waiter([&] {
        VARNOTH_LOCK_REGISTRY();
        waiting = true;
        varnoth::RegistryLock::waitUntil([&] { return released; });
    });
    while (!waiting) std::this_thread::yield();
    { VARNOTH_LOCK_REGISTRY(); }  // free again: the waiter is inside its wait
    ForkedChild child(ForkedChild::End::QuickExit, [&] {
        ::alarm(20);  // a child that waits for a thread it does not have ends here
        return setText(key, L"C", L"child") == ERROR_SUCCESS && RegFlushKey(key) == ERROR_SUCCESS ? 0 : 1;
    });
    EXPECT_EQ(child.run(), 0) << "100 + 14: the child waited for the parent's waiter";
    {
        VARNOTH_LOCK_REGISTRY();
        released = true;
        varnoth::RegistryLock::notifyAll();
    }
    waiter.join();
    EXPECT_TRUE(holds(readHive(deltaPath()), kForked + "C", "child"));
    RegCloseKey(key);
}

// ---- Only the store's save writes a hive file: an event loop saves nothing by itself.

class EventLoopSaves : public LiveTest, public ::testing::WithParamInterface<const char*> {
protected:
    EventLoopSaves() : LiveTest(GetParam()) {}
};

TEST_P(EventLoopSaves, NothingBeforeTheDelay)
{
    int argc = 1;
    char name[] = "live_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    HKEY key = createKey(L"Software\\Behind");
    ASSERT_EQ(setText(key, L"V", L"looped"), ERROR_SUCCESS);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(holds(readHive(deltaPath()), kValue, "looped")) << "saved at the next loop turn";
    RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Live, EventLoopSaves, ::testing::Values("60000", "off"),
                         [](const auto& info) { return std::string(info.param[0] == 'o' ? "Off" : "Long"); });

// ---- The host's own calls on a store, beside the library's thread that saves and reloads it.

TEST_F(LiveTest, HostCallsOnTheSlotStoreBesideTheThread)
{
    set("VARNOTH_SAVE_DELAY_MS", std::string("1"));
    std::unique_ptr<CRegSettings> settings(NewRegSettings(L"Software\\Host", false, false));
    ASSERT_TRUE(settings);
    IQSettings* store = settings->store();
    std::atomic<int> wrong{0};
    auto host = [&](int id) {
        const QString base = QString("HKEY_CURRENT_USER/SOFTWARE/HOST/T%1").arg(id);
        for (int round = 0; round < 300; ++round) {
            store->setValue(base + "/@", QString());
            store->setValue(base + "/V", round);
            if (store->value(base + "/V") != QVariant(round) || !store->childValues(base).contains("V"))
                ++wrong;
            store->childKeys("HKEY_CURRENT_USER/SOFTWARE/HOST");
            if (round % 50 == 25)
                store->remove(base);
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id)
        threads.emplace_back(host, id);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    store->sync();
    EXPECT_TRUE(varnoth::stores::lastSaveOutcome(store).saved);
    EXPECT_EQ(readHive(deltaPath()).value("HKEY_CURRENT_USER/SOFTWARE/HOST/T0/V"), QVariant(299));
}

}  // namespace
