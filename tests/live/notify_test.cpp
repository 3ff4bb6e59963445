// Change notification: every filter, from this thread, another thread and another process, on the
// key or its subtree, through each way of being told; what must not fire; what ends a wait.
#include "live/live_fixture.h"
#include "live/live_p.h"

#include <dirent.h>
#include <atomic>
#include <list>
#include <memory>
#include <set>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Source { SameThread, OtherThread, OtherProcess };
enum class Way { Synchronous, LibraryEvent, HostSignaller, Callback };

struct NotifyCase {
    DWORD filter;
    Source source;
    bool subtree;
    Way way;
};

std::string caseName(const NotifyCase& row)
{
    static const char* sources[] = {"SameThread", "OtherThread", "OtherProcess"};
    static const char* ways[] = {"Synchronous", "LibraryEvent", "HostSignaller", "Callback"};
    return std::string(row.filter == REG_NOTIFY_CHANGE_NAME ? "Name" : "LastSet") + "_" +
           sources[int(row.source)] + "_" + (row.subtree ? "Subtree" : "KeyOnly") + "_" + ways[int(row.way)];
}

std::vector<NotifyCase> allCases()
{
    std::vector<NotifyCase> rows;
    for (DWORD filter : {DWORD(REG_NOTIFY_CHANGE_NAME), DWORD(REG_NOTIFY_CHANGE_LAST_SET)})
        for (Source source : {Source::SameThread, Source::OtherThread, Source::OtherProcess})
            for (bool subtree : {false, true})
                for (Way way : {Way::Synchronous, Way::LibraryEvent, Way::HostSignaller, Way::Callback}) {
                    // A synchronous wait blocks its thread: that thread cannot make the change.
                    if (way == Way::Synchronous && source == Source::SameThread)
                        continue;
                    rows.push_back({filter, source, subtree, way});
                }
    return rows;
}

void signalHostEvent(HANDLE event) { static_cast<Signal*>(event)->set(); }
void callbackSignal(void* context) { static_cast<Signal*>(context)->set(); }

// A watch armed in one of the four ways; fired() waits for it with a time limit.
class ArmedWatch {
public:
    ArmedWatch(HKEY key, bool subtree, DWORD filter, Way way) : mWay(way)
    {
        switch (way) {
        case Way::Synchronous:
            mWaiter = std::thread([=, this] {
                mResult = RegNotifyChangeKeyValue(key, subtree, filter, nullptr, false);
                mSignal.set();
            });
            varnoth::live::detail::waitUntilWatched(10000);
            return;
        case Way::LibraryEvent:
            mEvent = VarnothCreateEvent();
            mResult = RegNotifyChangeKeyValue(key, subtree, filter, mEvent, true);
            return;
        case Way::HostSignaller:
            VarnothSetEventSignaller(signalHostEvent);
            mResult = RegNotifyChangeKeyValue(key, subtree, filter, &mSignal, true);
            return;
        case Way::Callback:
            mResult = VarnothRegNotifyChange(key, subtree, filter, callbackSignal, &mSignal);
            return;
        }
    }
    ~ArmedWatch()
    {
        if (mWaiter.joinable())
            mWaiter.join();
        if (mEvent)
            VarnothCloseEvent(mEvent);
        VarnothSetEventSignaller(nullptr);
    }
    bool firedWithin(int milliseconds)
    {
        if (mWay == Way::LibraryEvent)
            return VarnothWaitEvent(mEvent, DWORD(milliseconds)) == VARNOTH_WAIT_OBJECT_0;
        return mSignal.within(milliseconds);
    }
    LONG result() const { return mResult; }

private:
    Way mWay;
    Signal mSignal;
    HANDLE mEvent = nullptr;
    std::thread mWaiter;
    std::atomic<LONG> mResult{ERROR_SUCCESS};
};

class Notification : public LiveTest, public ::testing::WithParamInterface<NotifyCase> {
protected:
    Notification() : LiveTest("off") {}
};

// The change of the other kind comes first and must not fire; the change of the watched kind
// then fires. Subtree rows change a key below the watched one, which only a subtree watch sees.
TEST_P(Notification, FiresOnTheWatchedKindOfChangeOnly)
{
    const NotifyCase& row = GetParam();
    HKEY watched = createKey(L"Software\\Watched");
    RegCloseKey(createKey(L"Software\\Watched\\Deep"));
    ASSERT_EQ(RegFlushKey(watched), ERROR_SUCCESS);
    const std::wstring target = row.subtree ? L"Software\\Watched\\Deep" : L"Software\\Watched";
    std::unique_ptr<Child> child;
    if (row.source == Source::OtherProcess)
        child = std::make_unique<Child>(childEnvironment("off"), QString::fromStdWString(target));

    auto change = [&](bool createKeyChange, const wchar_t* name) {
        if (child) {
            const std::string ascii(name, name + std::wcslen(name));
            ASSERT_EQ(child->ask((createKeyChange ? "mkkey " : "set ") + ascii + (createKeyChange ? "" : " x")), "ok");
            ASSERT_EQ(child->ask("flush"), "ok");
            return;
        }
        auto make = [&] {
            HKEY key = createKey(target.c_str());
            if (createKeyChange) {
                HKEY sub = nullptr;
                EXPECT_EQ(RegCreateKeyW(key, name, &sub), ERROR_SUCCESS);
                RegCloseKey(sub);
            } else {
                EXPECT_EQ(setText(key, name, L"x"), ERROR_SUCCESS);
            }
            RegCloseKey(key);
        };
        if (row.source == Source::SameThread)
            make();
        else
            std::thread(make).join();
    };

    ArmedWatch watch(watched, row.subtree, row.filter, row.way);
    ASSERT_EQ(watch.result(), ERROR_SUCCESS);
    const bool nameFilter = row.filter == REG_NOTIFY_CHANGE_NAME;
    change(!nameFilter, L"Other");
    EXPECT_FALSE(watch.firedWithin(300)) << "fired on a change of the other kind";
    change(nameFilter, L"Matching");
    EXPECT_TRUE(watch.firedWithin(5000)) << "did not fire on the watched change";
    EXPECT_EQ(watch.result(), ERROR_SUCCESS);
    RegCloseKey(watched);
}

INSTANTIATE_TEST_SUITE_P(Live, Notification, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return caseName(info.param); });

class NotificationTest : public LiveTest {
protected:
    NotificationTest() : LiveTest("off") {}
};

// Changes beside the watched key, and below it for a watch of the key only, do not fire, whether
// made here or saved by another process; a watched change afterwards does.
TEST_F(NotificationTest, UnrelatedChangesDoNotFire)
{
    HKEY watched = createKey(L"Software\\Watched");
    RegCloseKey(createKey(L"Software\\Watched\\Deep"));
    HKEY sibling = createKey(L"Software\\Sibling");
    ASSERT_EQ(RegFlushKey(watched), ERROR_SUCCESS);
    Child other(childEnvironment("off"), "Software\\Elsewhere");

    Signal fired;
    ASSERT_EQ(VarnothRegNotifyChange(watched, false, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, callbackSignal,
                                     &fired),
              ERROR_SUCCESS);
    EXPECT_EQ(setText(sibling, L"V", L"x"), ERROR_SUCCESS);
    HKEY deep = createKey(L"Software\\Watched\\Deep");
    EXPECT_EQ(setText(deep, L"V", L"x"), ERROR_SUCCESS);
    RegCloseKey(createKey(L"Software\\Watched\\Deep\\Below"));
    ASSERT_EQ(other.ask("set V x"), "ok");
    ASSERT_EQ(other.ask("mkkey K"), "ok");
    ASSERT_EQ(other.ask("flush"), "ok");
    EXPECT_FALSE(fired.within(400));

    EXPECT_EQ(setText(watched, L"V", L"x"), ERROR_SUCCESS);
    EXPECT_TRUE(fired.within(5000));
    RegCloseKey(deep);
    RegCloseKey(sibling);
    RegCloseKey(watched);
}

// One-shot: after a report the watch is gone until registered again.
TEST_F(NotificationTest, AWatchReportsOnceUntilRegisteredAgain)
{
    HKEY watched = createKey(L"Software\\Watched");
    Signal fired;
    ASSERT_EQ(VarnothRegNotifyChange(watched, false, REG_NOTIFY_CHANGE_LAST_SET, callbackSignal, &fired), ERROR_SUCCESS);
    EXPECT_EQ(setText(watched, L"A", L"1"), ERROR_SUCCESS);
    ASSERT_TRUE(fired.within(5000));
    EXPECT_EQ(setText(watched, L"B", L"2"), ERROR_SUCCESS);
    varnoth::live::detail::waitUntilIdle();
    EXPECT_EQ(fired.count(), 1);
    ASSERT_EQ(VarnothRegNotifyChange(watched, false, REG_NOTIFY_CHANGE_LAST_SET, callbackSignal, &fired), ERROR_SUCCESS);
    EXPECT_EQ(setText(watched, L"C", L"3"), ERROR_SUCCESS);
    varnoth::live::detail::waitUntilIdle();
    EXPECT_EQ(fired.count(), 2);
    RegCloseKey(watched);
}

TEST_F(NotificationTest, ClosingTheHandleEndsASynchronousWait)
{
    HKEY watched = createKey(L"Software\\Watched");
    Signal returned;
    std::atomic<LONG> result{-1};
    std::thread waiter([&] {
        result = RegNotifyChangeKeyValue(watched, true, REG_NOTIFY_CHANGE_LAST_SET, nullptr, false);
        returned.set();
    });
    ASSERT_TRUE(varnoth::live::detail::waitUntilWatched(10000));
    EXPECT_FALSE(returned.within(200)) << "returned with nothing changed";
    EXPECT_EQ(RegCloseKey(watched), ERROR_SUCCESS);
    EXPECT_TRUE(returned.within(5000));
    waiter.join();
    EXPECT_EQ(result.load(), ERROR_SUCCESS);
}

// Deleting the watched key (or an ancestor) ends the wait, here or in another process; the watch
// of a deleted key is then refused.
TEST_F(NotificationTest, DeletingTheKeyEndsTheWait)
{
    HKEY watched = createKey(L"Software\\Parent\\Watched");
    HANDLE event = VarnothCreateEvent();
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, false, REG_NOTIFY_CHANGE_ATTRIBUTES, event, true), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Parent"), ERROR_SUCCESS);
    EXPECT_EQ(VarnothWaitEvent(event, 5000), VARNOTH_WAIT_OBJECT_0);
    EXPECT_EQ(RegNotifyChangeKeyValue(watched, false, REG_NOTIFY_CHANGE_NAME, event, true), ERROR_KEY_DELETED);
    RegCloseKey(watched);

    HKEY again = createKey(L"Software\\Parent\\Watched");
    ASSERT_EQ(RegFlushKey(again), ERROR_SUCCESS);
    Child other(childEnvironment("off"), "Software");
    ASSERT_EQ(RegNotifyChangeKeyValue(again, false, REG_NOTIFY_CHANGE_SECURITY, event, true), ERROR_SUCCESS);
    ASSERT_EQ(other.ask("delkey Parent"), "ok");
    ASSERT_EQ(other.ask("flush"), "ok");
    EXPECT_EQ(VarnothWaitEvent(event, 5000), VARNOTH_WAIT_OBJECT_0);
    RegCloseKey(again);
    VarnothCloseEvent(event);
}

TEST_F(NotificationTest, AttributeAndSecurityWatchesAreAcceptedAndNeverFire)
{
    HKEY watched = createKey(L"Software\\Watched");
    Signal fired;
    ASSERT_EQ(VarnothRegNotifyChange(watched, true,
                                     REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_SECURITY | REG_NOTIFY_THREAD_AGNOSTIC,
                                     callbackSignal, &fired),
              ERROR_SUCCESS);
    EXPECT_EQ(setText(watched, L"V", L"x"), ERROR_SUCCESS);
    RegCloseKey(createKey(L"Software\\Watched\\Sub"));
    EXPECT_FALSE(fired.within(300));
    RegCloseKey(watched);  // closing ends it
    EXPECT_TRUE(fired.within(5000));
}

// A watch on a predefined root sees changes anywhere below it with a subtree watch.
TEST_F(NotificationTest, ARootCanBeWatched)
{
    HANDLE event = VarnothCreateEvent();
    ASSERT_EQ(RegNotifyChangeKeyValue(HKEY_CURRENT_USER, true, REG_NOTIFY_CHANGE_LAST_SET, event, true), ERROR_SUCCESS);
    HKEY key = createKey(L"Software\\Far\\Below");
    EXPECT_EQ(VarnothWaitEvent(event, 200), VARNOTH_WAIT_TIMEOUT) << "creating keys sets no value";
    EXPECT_EQ(setText(key, L"V", L"x"), ERROR_SUCCESS);
    EXPECT_EQ(VarnothWaitEvent(event, 5000), VARNOTH_WAIT_OBJECT_0);
    RegCloseKey(key);
    VarnothCloseEvent(event);
}

struct ArgumentCase {
    const char* name;
    std::function<LONG(HKEY key, HANDLE event)> call;
    LONG expected;
};

TEST_F(NotificationTest, BadArgumentsGetTheWindowsErrorNumbers)
{
    HKEY key = createKey(L"Software\\Watched");
    HANDLE event = VarnothCreateEvent();
    int notAnEvent = 0;
    const DWORD name = REG_NOTIFY_CHANGE_NAME;
    const ArgumentCase cases[] = {
        {"null event", [](HKEY k, HANDLE) { return RegNotifyChangeKeyValue(k, false, REG_NOTIFY_CHANGE_NAME, nullptr, true); },
         ERROR_INVALID_PARAMETER},
        {"foreign event without signaller",
         [&](HKEY k, HANDLE) { return RegNotifyChangeKeyValue(k, false, name, &notAnEvent, true); }, ERROR_INVALID_HANDLE},
        {"no change bit", [](HKEY k, HANDLE e) { return RegNotifyChangeKeyValue(k, false, REG_NOTIFY_THREAD_AGNOSTIC, e, true); },
         ERROR_INVALID_PARAMETER},
        {"unknown bit", [](HKEY k, HANDLE e) { return RegNotifyChangeKeyValue(k, false, 0x40 | REG_NOTIFY_CHANGE_NAME, e, true); },
         ERROR_INVALID_PARAMETER},
        {"null key", [&](HKEY, HANDLE e) { return RegNotifyChangeKeyValue(nullptr, false, name, e, true); },
         ERROR_INVALID_HANDLE},
        {"garbage key", [&](HKEY, HANDLE e) { return RegNotifyChangeKeyValue(HKEY(&notAnEvent), false, name, e, true); },
         ERROR_INVALID_HANDLE},
        {"refused root", [&](HKEY, HANDLE e) { return RegNotifyChangeKeyValue(HKEY_USERS, false, name, e, true); },
         ERROR_INVALID_PARAMETER},
        {"null callback", [](HKEY k, HANDLE) { return VarnothRegNotifyChange(k, false, REG_NOTIFY_CHANGE_NAME, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"callback, no change bit",
         [](HKEY k, HANDLE) { return VarnothRegNotifyChange(k, false, 0, callbackSignal, nullptr); }, ERROR_INVALID_PARAMETER},
    };
    for (const ArgumentCase& row : cases)
        EXPECT_EQ(row.call(key, event), row.expected) << row.name;
    EXPECT_EQ(VarnothWaitEvent(&notAnEvent, 0), VARNOTH_WAIT_FAILED);
    EXPECT_EQ(VarnothEventFd(&notAnEvent), -1);
    EXPECT_FALSE(VarnothCloseEvent(&notAnEvent));
    EXPECT_TRUE(VarnothCloseEvent(event));
    EXPECT_FALSE(VarnothCloseEvent(event)) << "closed twice";
    RegCloseKey(key);
}

// A library event's descriptor polls readable while the event is signalled; a wait resets it.
TEST_F(NotificationTest, ALibraryEventIsReadableWhileSignalled)
{
    HKEY key = createKey(L"Software\\Watched");
    HANDLE event = VarnothCreateEvent();
    ASSERT_EQ(RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, event, true), ERROR_SUCCESS);
    pollfd ready{VarnothEventFd(event), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    EXPECT_EQ(setText(key, L"V", L"x"), ERROR_SUCCESS);
    EXPECT_EQ(::poll(&ready, 1, 5000), 1);
    EXPECT_EQ(VarnothWaitEvent(event, 0), VARNOTH_WAIT_OBJECT_0);
    EXPECT_EQ(VarnothWaitEvent(event, 0), VARNOTH_WAIT_TIMEOUT);
    VarnothCloseEvent(event);
    RegCloseKey(key);
}

// Another process's save of the user's classes fires a watch made through HKEY_CLASSES_ROOT.
TEST_F(NotificationTest, AnotherProcesssSaveFiresAWatchThroughTheClassesView)
{
    RegCloseKey(createKey(L"Software\\Classes\\Watched"));
    HKEY flushed = createKey(L"Software");
    ASSERT_EQ(RegFlushKey(flushed), ERROR_SUCCESS);
    RegCloseKey(flushed);
    Child other(childEnvironment("off"), "Software\\Classes\\Watched");
    HKEY watched = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Watched", 0, KEY_READ, &watched), ERROR_SUCCESS);
    HANDLE event = VarnothCreateEvent();
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, false, REG_NOTIFY_CHANGE_LAST_SET, event, true), ERROR_SUCCESS);
    ASSERT_EQ(other.ask("mkkey Sub"), "ok");
    ASSERT_EQ(other.ask("flush"), "ok");
    varnoth::live::detail::waitUntilIdle();
    EXPECT_EQ(VarnothWaitEvent(event, 0), VARNOTH_WAIT_TIMEOUT) << "a new subkey is no value set";
    ASSERT_EQ(other.ask("set V theirs"), "ok");
    ASSERT_EQ(other.ask("flush"), "ok");
    EXPECT_EQ(VarnothWaitEvent(event, 5000), VARNOTH_WAIT_OBJECT_0);
    VarnothCloseEvent(event);
    RegCloseKey(watched);
}

// How a watch's event is set and reset, beside what Windows documents for RegNotifyChangeKeyValue
// (the event is reset when the wait is registered; a change made through the registry signals it
// within the call that makes it), for the library's events and for a host's through its
// signaller and resetter.
struct EventRule {
    const char* name;
    const char* windows;
    bool hostEvent;
    std::function<void(HKEY key, HANDLE event)> before;  // before the registration
    std::function<void(HKEY key)> after;                 // after it
    bool signalled;                                      // at once, with no wait
};

// Set from the library's thread too: closing a handle ends its watch there, as a change does.
struct HostEvent {
    std::atomic<bool> set{false};
    std::atomic<int> resets{0};
};
void setHost(HANDLE event) { static_cast<HostEvent*>(event)->set = true; }
void resetHost(HANDLE event)
{
    static_cast<HostEvent*>(event)->set = false;
    ++static_cast<HostEvent*>(event)->resets;
}

TEST_F(NotificationTest, EventsBesideWindows)
{
    auto leaveSignalled = [](HKEY key, HANDLE event) {
        ASSERT_EQ(RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, event, true), ERROR_SUCCESS);
        ASSERT_EQ(setText(key, L"Earlier", L"x"), ERROR_SUCCESS);
    };
    auto nothing = [](HKEY, HANDLE) {};
    auto setValue = [](HKEY key) { ASSERT_EQ(setText(key, L"V", L"x"), ERROR_SUCCESS); };
    auto setFromAnotherThread = [](HKEY key) { std::thread([key] { setText(key, L"V", L"y"); }).join(); };
    auto makeSubkey = [](HKEY) { RegCloseKey(createKey(L"Software\\Watched\\Sub")); };
    const EventRule rules[] = {
        {"a signal left from an earlier watch", "reset at registration", false, leaveSignalled, [](HKEY) {}, false},
        {"a host's signal left from an earlier watch", "reset at registration", true, leaveSignalled, [](HKEY) {}, false},
        {"a value set", "signalled before the setting call returns", false, nothing, setValue, true},
        {"a value set, host event", "signalled before the setting call returns", true, nothing, setValue, true},
        {"a value set by another thread", "signalled before that thread's call returns", true, nothing,
         setFromAnotherThread, true},
        {"a subkey made, values watched", "not signalled", false, nothing, makeSubkey, false},
    };
    VarnothSetEventSignaller(setHost);
    VarnothSetEventResetter(resetHost);
    std::list<HostEvent> hosts;  // outlive the deliveries of ended watches
    for (const EventRule& rule : rules) {
        HKEY key = createKey(L"Software\\Watched");
        HostEvent& host = hosts.emplace_back();
        HANDLE event = rule.hostEvent ? static_cast<HANDLE>(&host) : VarnothCreateEvent();
        rule.before(key, event);
        const int resets = host.resets;
        ASSERT_EQ(RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, event, true), ERROR_SUCCESS);
        rule.after(key);
        const bool signalled = rule.hostEvent ? host.set.load() : VarnothWaitEvent(event, 0) == VARNOTH_WAIT_OBJECT_0;
        EXPECT_EQ(signalled, rule.signalled) << rule.name << " (Windows: " << rule.windows << ")";
        if (rule.hostEvent) {
            EXPECT_EQ(host.resets.load(), resets + 1) << rule.name << ": one reset per registration";
        }
        RegCloseKey(key);  // ends the watch that did not fire
        if (!rule.hostEvent)
            VarnothCloseEvent(event);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Watched");
    }
    HostEvent refused;
    EXPECT_EQ(RegNotifyChangeKeyValue(HKEY_CURRENT_USER, false, 0x40, &refused, true), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(refused.resets, 0) << "a refused registration resets nothing";
    varnoth::live::detail::waitUntilIdle();
    VarnothSetEventResetter(nullptr);
    VarnothSetEventSignaller(nullptr);
}

// Many rounds: a change's signal is there when the call returns, never a moment after.
TEST_F(NotificationTest, ThisProcesssChangeSignalsBeforeTheCallReturns)
{
    HKEY key = createKey(L"Software\\Watched");
    HANDLE event = VarnothCreateEvent();
    VarnothSetEventSignaller(signalHostEvent);
    Signal host;
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(RegNotifyChangeKeyValue(key, true, REG_NOTIFY_CHANGE_LAST_SET, event, true), ERROR_SUCCESS);
        ASSERT_EQ(RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, &host, true), ERROR_SUCCESS);
        const int before = host.count();
        ASSERT_EQ(setText(key, L"V", std::to_wstring(round)), ERROR_SUCCESS);
        ASSERT_EQ(host.count(), before + 1) << "round " << round;
        ASSERT_EQ(VarnothWaitEvent(event, 0), VARNOTH_WAIT_OBJECT_0) << "round " << round;
    }
    VarnothSetEventSignaller(nullptr);
    VarnothCloseEvent(event);
    RegCloseKey(key);
}

// An event closed before its change came is not signalled by its registration, nor is a new
// event made after it (at the same address, when the allocator hands it out again).
TEST_F(NotificationTest, AClosedEventsRegistrationSignalsNoLaterEvent)
{
    HKEY key = createKey(L"Software\\Watched");
    HANDLE first = VarnothCreateEvent();
    ASSERT_EQ(RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, first, true), ERROR_SUCCESS);
    ASSERT_TRUE(VarnothCloseEvent(first));
    HANDLE second = VarnothCreateEvent();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(setText(key, L"V", L"x"), ERROR_SUCCESS);
    EXPECT_EQ(VarnothWaitEvent(second, 100), VARNOTH_WAIT_TIMEOUT)
        << (second == first ? "at the closed event's address" : "at another address");
    VarnothCloseEvent(second);
    RegCloseKey(key);
}

// Closing an event that other threads wait on ends their waits as failed; the descriptor stays
// theirs until they leave, so it is never one the host has meanwhile opened anew.
TEST_F(NotificationTest, ClosingAnEventEndsTheWaitsOnIt)
{
    for (int round = 0; round < 20; ++round) {
        HANDLE event = VarnothCreateEvent();
        std::atomic<int> failed{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i)
            waiters.emplace_back([&] { failed += VarnothWaitEvent(event, VARNOTH_INFINITE) == VARNOTH_WAIT_FAILED; });
        ASSERT_TRUE(VarnothCloseEvent(event));
        for (std::thread& waiter : waiters)
            waiter.join();
        EXPECT_EQ(failed.load(), 4);
        EXPECT_EQ(VarnothWaitEvent(event, 0), VARNOTH_WAIT_FAILED);
    }
}

int threadCount()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

void terminateFromCallback(void* context)
{
    OnRegistryTerminate();
    static_cast<std::atomic<bool>*>(context)->store(true);
}

// Ending the registry from a notification callback (on the library's thread) ends that thread:
// in a child that has only its main thread, 300 ms later the main thread is again the only one.
TEST_F(NotificationTest, EndingTheRegistryFromACallbackLeavesNoThread)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::atomic<bool> called{false};
        HKEY key = createKey(L"Software\\Watched");
        VarnothRegNotifyChange(key, false, REG_NOTIFY_CHANGE_LAST_SET, terminateFromCallback, &called);
        setText(key, L"V", L"x");
        for (int i = 0; i < 500 && !called.load(); ++i)
            ::usleep(10 * 1000);
        ::usleep(300 * 1000);
        ::_exit(!called.load() ? 2 : threadCount() == 1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no callback; 3: a thread was left running";
}

}  // namespace
