// The live registry: how soon another process sees a save, how soon a watch hears of a change,
// and what a burst of writes costs the caller with saves behind its back.
#include "bench_support.h"

#include "hives/hive_files.h"
#include "hives/hive_slots.h"

#include <varnoth/notify.h>
#include <varnoth/winreg.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long long nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A fresh registry in its own folder with the given save delay; ended by the next call.
HKEY freshRegistry(const char* folder, const char* delay)
{
    OnRegistryTerminate();
    varnoth::hives::reviveAfterTermination();
    quietLogs();
    QDir().mkpath(benchPath(folder));
    ::setenv("MORV_BASE_HKCU_FULLPATH", benchPath(QString(folder) + "/HKCU.plist").toUtf8().constData(), 1);
    ::setenv("MORV_DELTA_HKCU_FULLPATH", benchPath(QString(folder) + "/HKCU_V1.plist").toUtf8().constData(), 1);
    ::setenv("VARNOTH_SAVE_DELAY_MS", delay, 1);
    ::unsetenv("QUARN_MORV_LMEDITMODE");
    deltaHKCUFilePath.clear();  // found again from the environment
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Live", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

void setDword(HKEY key, const wchar_t* name, DWORD value)
{
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void settle() { ::usleep(200 * 1000); }

void percentiles(benchmark::State& state, std::vector<double> samples, const char* unit)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return;
    state.counters[std::string("median_") + unit] = samples[samples.size() / 2];
    state.counters[std::string("p99_") + unit] = samples[samples.size() * 99 / 100];
    state.counters[std::string("max_") + unit] = samples.back();
}

// Process A (this one) sets a value and saves it; process B, forked with the registry open and a
// handle held, queries until it returns the new value and reports when. 1,000 changes.
void Live_SaveToOtherProcessSeeing(benchmark::State& state)
{
    constexpr int kChanges = 1000;
    std::vector<double> latencies;
    for (auto _ : state) {
        HKEY key = freshRegistry("latency", "off");
        setDword(key, L"N", 0);
        RegFlushKey(key);
        int toB[2], toA[2];
        if (::pipe(toB) != 0 || ::pipe(toA) != 0)
            return state.SkipWithError("pipe");
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (DWORD expected = 1; expected <= DWORD(kChanges); ++expected) {
                DWORD seen = 0, size = sizeof seen;
                do {
                    size = sizeof seen;
                    RegQueryValueExW(key, L"N", nullptr, nullptr, reinterpret_cast<BYTE*>(&seen), &size);
                } while (seen != expected);
                const long long at = nowNs();
                [[maybe_unused]] auto written = ::write(toA[1], &at, sizeof at);
            }
            ::_exit(0);
        }
        settle();  // B's thread is watching
        for (DWORD n = 1; n <= DWORD(kChanges); ++n) {
            setDword(key, L"N", n);
            const long long saved = nowNs();  // the save starts
            RegFlushKey(key);
            long long seen = 0;
            if (::read(toA[0], &seen, sizeof seen) != sizeof seen)
                return state.SkipWithError("B stopped");
            latencies.push_back(double(seen - saved) / 1e6);
        }
        ::waitpid(pid, nullptr, 0);
        for (int fd : {toB[0], toB[1], toA[0], toA[1]})
            ::close(fd);
        RegCloseKey(key);
    }
    percentiles(state, latencies, "ms");
}

// From the start of a change to its watcher being told, in this process: a library event (the
// caller waits on it) and a callback (delivered on the library's thread).
void Live_ChangeToLibraryEvent(benchmark::State& state)
{
    HKEY key = freshRegistry("event", "off");
    HANDLE event = VarnothCreateEvent();
    std::vector<double> samples;
    DWORD n = 0;
    for (auto _ : state) {
        RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, event, true);
        const long long start = nowNs();
        setDword(key, L"N", ++n);
        VarnothWaitEvent(event, VARNOTH_INFINITE);
        samples.push_back(double(nowNs() - start) / 1e3);
    }
    percentiles(state, samples, "us");
    VarnothCloseEvent(event);
    RegCloseKey(key);
}

std::atomic<long long> g_calledAt{0};
void stampCall(void*) { g_calledAt.store(nowNs()); }

void Live_ChangeToCallback(benchmark::State& state)
{
    HKEY key = freshRegistry("callback", "off");
    std::vector<double> samples;
    DWORD n = 0;
    for (auto _ : state) {
        g_calledAt.store(0);
        VarnothRegNotifyChange(key, false, REG_NOTIFY_CHANGE_LAST_SET, stampCall, nullptr);
        const long long start = nowNs();
        setDword(key, L"N", ++n);
        while (g_calledAt.load() == 0) {
        }
        samples.push_back(double(g_calledAt.load() - start) / 1e3);
    }
    percentiles(state, samples, "us");
    RegCloseKey(key);
}

// 100,000 sets as fast as the caller can make them, with the default delay: the time spent in
// RegSetValueExW, and how many saves replaced the file (renames into its folder).
void Live_BurstWrittenBehind(benchmark::State& state)
{
    constexpr int kSets = 100000;
    for (auto _ : state) {
        HKEY key = freshRegistry("burst", "1000");
        const int events = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(events, benchPath("burst").toUtf8().constData(), IN_MOVED_TO);
        const long long start = nowNs();
        for (int i = 0; i < kSets; ++i)
            setDword(key, (L"V" + std::to_wstring(i % 1000)).c_str(), DWORD(i));
        const double callerMs = double(nowNs() - start) / 1e6;
        ::usleep(1500 * 1000);  // the last save
        int saves = 0;
        alignas(inotify_event) char buffer[1 << 16];
        for (ssize_t length; (length = ::read(events, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && std::string(event->name) == "HKCU_V1.plist")
                    ++saves;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        ::close(events);
        state.counters["caller_ms"] = callerMs;
        state.counters["ns_per_set"] = callerMs * 1e6 / kSets;
        state.counters["saves"] = saves;
        RegCloseKey(key);
    }
}

std::atomic<int> g_watchCalls{0};
void countWatchCall(void*) { g_watchCalls.fetch_add(1); }

// 1,000 subtree watches on a hive of 50 keys x 40 values; process B, forked, changes one value
// and saves it, 50 rounds. This process queries until it sees the value: how soon it does, the
// slowest single query meanwhile, and whether every watch heard of it.
void Live_SaveSeenUnderManySubtreeWatches(benchmark::State& state)
{
    constexpr int kKeys = 50, kValues = 40, kWatches = 1000, kRounds = 50;
    std::vector<double> latencies, slowest;
    for (auto _ : state) {
        HKEY live = freshRegistry("watched", "off");
        for (int k = 0; k < kKeys; ++k) {
            HKEY key = nullptr;
            RegCreateKeyW(live, (L"K" + std::to_wstring(k)).c_str(), &key);
            for (int v = 0; v < kValues; ++v)
                setDword(key, (L"V" + std::to_wstring(v)).c_str(), DWORD(v));
            RegCloseKey(key);
        }
        RegFlushKey(live);
        int toB[2], toA[2];
        if (::pipe(toB) != 0 || ::pipe(toA) != 0)
            return state.SkipWithError("pipe");
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int round = 1; round <= kRounds; ++round) {
                char go = 0;
                if (::read(toB[0], &go, 1) != 1)
                    ::_exit(1);
                HKEY key = nullptr;
                RegOpenKeyExW(live, (L"K" + std::to_wstring(round % kKeys)).c_str(), 0, KEY_ALL_ACCESS, &key);
                setDword(key, L"V0", DWORD(1000 + round));
                const long long saved = nowNs();
                RegFlushKey(key);
                RegCloseKey(key);
                [[maybe_unused]] auto written = ::write(toA[1], &saved, sizeof saved);
            }
            ::_exit(0);
        }
        settle();
        int unheard = 0;
        for (int round = 1; round <= kRounds; ++round) {
            g_watchCalls.store(0);
            for (int w = 0; w < kWatches; ++w)
                VarnothRegNotifyChange(live, true, REG_NOTIFY_CHANGE_LAST_SET, countWatchCall, nullptr);
            HKEY key = nullptr;
            RegOpenKeyExW(live, (L"K" + std::to_wstring(round % kKeys)).c_str(), 0, KEY_ALL_ACCESS, &key);
            [[maybe_unused]] auto written = ::write(toB[1], "g", 1);
            long long saved = 0;
            if (::read(toA[0], &saved, sizeof saved) != sizeof saved)
                return state.SkipWithError("B stopped");
            double longest = 0;
            for (DWORD seen = 0; seen != DWORD(1000 + round);) {
                DWORD size = sizeof seen;
                const long long start = nowNs();
                RegQueryValueExW(key, L"V0", nullptr, nullptr, reinterpret_cast<BYTE*>(&seen), &size);
                longest = std::max(longest, double(nowNs() - start) / 1e6);
            }
            latencies.push_back(double(nowNs() - saved) / 1e6);
            slowest.push_back(longest);
            RegCloseKey(key);
            for (int spin = 0; spin < 5000 && g_watchCalls.load() < kWatches; ++spin)
                ::usleep(1000);
            unheard += kWatches - g_watchCalls.load();
        }
        ::waitpid(pid, nullptr, 0);
        for (int fd : {toB[0], toB[1], toA[0], toA[1]})
            ::close(fd);
        RegCloseKey(live);
        state.counters["unheard_watches"] = unheard;
    }
    percentiles(state, latencies, "seen_ms");
    std::sort(slowest.begin(), slowest.end());
    if (!slowest.empty())
        state.counters["max_query_ms"] = slowest.back();
}

}  // namespace

BENCHMARK(Live_SaveToOtherProcessSeeing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Live_ChangeToLibraryEvent)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Live_ChangeToCallback)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Live_BurstWrittenBehind)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Live_SaveSeenUnderManySubtreeWatches)->Iterations(1)->Unit(benchmark::kMillisecond);
