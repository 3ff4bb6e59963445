// Other processes' saves stay seen when the hive's folder is replaced, and where the file cannot be
// watched (a failed watch, or VARNOTH_WATCH=poll): then its identity is checked on the call path.
#include "live/live_fixture.h"
#include "live/file_watch.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kShared = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/SHARED/V");

class FileWatchTest : public LiveTest {
protected:
    FileWatchTest() : LiveTest("off") {}

    // Queries through key until it reads expected: on the call path, with no help from the thread.
    static bool readsWithin(HKEY key, const std::wstring& expected, int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (text(key, L"V") != expected) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pause(5);
        }
        return true;
    }

    static int linesWith(const testing_support::LogCapture& logs, const std::string& fragment)
    {
        return int(std::count_if(logs.lines().begin(), logs.lines().end(),
                                 [&](const auto& line) { return line.message.find(fragment) != std::string::npos; }));
    }
};

// The folder removed, made again with a new hive file in it: the reader reads the new file, and a
// later save by another process too.
TEST_F(FileWatchTest, AFolderMadeAgainIsFollowed)
{
    HKEY key = createKey(L"Software\\Shared");
    ASSERT_EQ(setText(key, L"V", L"first"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    QSettings::SettingsMap hive = readHive(deltaPath());
    const QString folder = QFileInfo(deltaPath()).absolutePath();

    ASSERT_TRUE(QDir(folder).removeRecursively());
    varnoth::live::detail::waitUntilIdle();
    ASSERT_TRUE(QDir().mkpath(folder));
    hive[kShared] = QStringLiteral("second");
    writeHive(deltaPath(), hive);
    varnoth::live::detail::waitUntilIdle();
    EXPECT_EQ(text(key, L"V"), L"second");

    Child other(childEnvironment("off"), "Software\\Shared");
    ASSERT_EQ(other.ask("set V third"), "ok");
    ASSERT_EQ(other.ask("flush"), "ok");
    varnoth::live::detail::waitUntilIdle();
    EXPECT_EQ(text(key, L"V"), L"third");
    RegCloseKey(key);
}

// Forced polling: no watch, and still another process's save is read within a few polls, and a
// watch hears of it.
TEST_F(FileWatchTest, ForcedPollingSeesAnotherProcesssSave)
{
    set("VARNOTH_WATCH", std::string("poll"));
    testing_support::LogCapture logs;
    HKEY key = createKey(L"Software\\Shared");
    ASSERT_EQ(setText(key, L"V", L"mine"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    HANDLE event = VarnothCreateEvent();
    ASSERT_EQ(RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, event, true), ERROR_SUCCESS);

    Child other(childEnvironment("off"), "Software\\Shared");
    ASSERT_EQ(other.ask("set V theirs"), "ok");
    ASSERT_EQ(other.ask("flush"), "ok");
    EXPECT_EQ(VarnothWaitEvent(event, 5000), VARNOTH_WAIT_OBJECT_0) << "the thread's polls saw no save";
    EXPECT_TRUE(readsWithin(key, L"theirs", 5000));
    ASSERT_EQ(other.ask("set V again"), "ok");
    ASSERT_EQ(other.ask("flush"), "ok");
    EXPECT_TRUE(readsWithin(key, L"again", 5000));
    EXPECT_EQ(linesWith(logs, "VARNOTH_WATCH=poll"), 1);
    VarnothCloseEvent(event);
    RegCloseKey(key);
}

// A child forked with the hive open watches the file anew: it reads its parent's later saves.
TEST_F(FileWatchTest, AForkedChildSeesItsParentsLaterSaves)
{
    set("VARNOTH_SAVE_DELAY_MS", std::string("off"));
    HKEY key = createKey(L"Software\\Shared");
    ASSERT_EQ(setText(key, L"V", L"before"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool first = text(key, L"V") == L"before";  // starts the child's thread, which watches
        [[maybe_unused]] const auto written = ::write(ready[1], "r", 1);
        ::_exit(!first ? 2 : readsWithin(key, L"after", 5000) ? 0 : 3);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(setText(key, L"V", L"after"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "3: the child never read the save";
    ::close(ready[0]);
    ::close(ready[1]);
    RegCloseKey(key);
}

int refuseWatch(int, const char*, std::uint32_t)
{
    errno = ENOSPC;
    return -1;
}

// A watch that cannot be added is logged once, with why, and the file is polled instead.
TEST_F(FileWatchTest, AFailedWatchIsLoggedOnceAndPolledInstead)
{
    testing_support::LogCapture logs;
    varnoth::live::detail::setAddWatchForTests(refuseWatch);
    HKEY key = createKey(L"Software\\Shared");
    ASSERT_EQ(setText(key, L"V", L"mine"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, L"V", L"mine again"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);

    Child other(childEnvironment("off"), "Software\\Shared");
    ASSERT_EQ(other.ask("set V theirs"), "ok");
    ASSERT_EQ(other.ask("flush"), "ok");
    EXPECT_TRUE(readsWithin(key, L"theirs", 5000));
    EXPECT_EQ(linesWith(logs, std::strerror(ENOSPC)), 1);
    varnoth::live::detail::setAddWatchForTests(nullptr);
    RegCloseKey(key);
}

}  // namespace
