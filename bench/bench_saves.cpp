// Saves under load, linked against the shared library as a ported program is.
//
//   bench_saves stress [--short]   8 writer processes on one user hive (half writing behind, half
//                                  flushing after each write), deleting and re-creating keys, some
//                                  killed at random, one forking; checks that every acknowledged
//                                  value is on disk (for a killed writer: every one older than the
//                                  delay + 1 s) and prints saves per second, the slowest call, the
//                                  99.9th percentile and exit times. Exits 1 on a lost value.
//   bench_saves sustained N        10 s of RegSetValueExW on a hive of N values, saves behind:
//                                  the longest call and the 99.9th percentile.
//   bench_saves emptyflush         RegFlushKey with nothing to save, per call.
#define UNICODE
#include <varnoth/RegistryLifetime.h>
#include <varnoth/winreg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds on the steady clock. On Linux that clock is shared by the processes of one machine,
// so a time printed by a writer can be subtracted from one taken by the parent.
double nowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

// Call times in microseconds. The report divides by 1000 where it prints milliseconds.
struct Latencies {
    std::vector<double> us;
    void add(double value) { us.push_back(value); }
    double max() const { return us.empty() ? 0 : *std::max_element(us.begin(), us.end()); }
    // Sorts the samples in place, so the order in which they were added is gone afterwards; max()
    // does not depend on it. With 200 samples and p = 0.999 the index is 199 (199.8 cut down),
    // which is the largest sample. The clamp keeps p = 1 inside the vector.
    double percentile(double p)
    {
        if (us.empty())
            return 0;
        std::sort(us.begin(), us.end());
        return us[std::min(us.size() - 1, std::size_t(p * double(us.size())))];
    }
};

// Takes the call's result only through what the lambda captures, so callers that need a status
// assign it to a variable of their own.
template <typename Call> double timedUs(Call call)
{
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

LONG setDword(HKEY key, const std::wstring& name, DWORD value)
{
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

// False both for a value that cannot be read and for one holding another number; the caller counts
// either as lost.
bool hasDword(HKEY key, const std::wstring& name, DWORD expected)
{
    DWORD value = 0, size = 4;
    return RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
               ERROR_SUCCESS &&
           value == expected;
}

// Points the library at hive files in the given folder through the environment. Each command calls
// this before its first registry call, and stress before it forks, so the writers inherit the same
// paths and delay.
void useFolder(const std::string& folder, const char* delay)
{
    ::mkdir(folder.c_str(), 0700);
    ::setenv("MORV_BASE_HKCU_FULLPATH", (folder + "/HKCU.plist").c_str(), 1);
    ::setenv("MORV_DELTA_HKCU_FULLPATH", (folder + "/HKCU_V1.plist").c_str(), 1);
    ::setenv("MORV_HKLM_FULLPATH", (folder + "/HKLM.plist").c_str(), 1);
    ::setenv("MESKAR_LOG_LEVEL", "off", 1);
    // A null delay also removes one inherited from the shell, so that the library's own default
    // applies.
    if (delay)
        ::setenv("VARNOTH_SAVE_DELAY_MS", delay, 1);
    else
        ::unsetenv("VARNOTH_SAVE_DELAY_MS");
}

// mkdtemp fills in the X's inside pattern and creates the folder, so the mkdir in useFolder finds
// it there already and its result is ignored.
std::string freshFolder(const char* name)
{
    char pattern[256];
    std::snprintf(pattern, sizeof pattern, "/tmp/%s.XXXXXX", name);
    return ::mkdtemp(pattern);
}

// ---- stress: one writer process

struct StressPlan {
    // The defaults are the short form. The long form is set in two places, in stress() for the
    // parent and in main() for a writer, and the two must agree on the counts and the pacing.
    int writers = 8;
    int values = 1000;
    int flushValues = 200;  // a flushing writer writes this many
    int pacingUs = 2000;
    // Used by the parent for its checks; the writers get the same number through
    // VARNOTH_SAVE_DELAY_MS.
    int delayMs = 200;
    // Writers 0, 2, 4 and so on are the ones killed, so this may be at most half of the writers.
    int kills = 2;
};

// Writes its values (acknowledging each on stdout with the time), every 50th deleting and
// re-creating a subkey; writer 1 forks a child that saves a value of its own.
int runWriter(int id, bool flush, const StressPlan& plan)
{
    // Exit codes tell the failures apart: 3 the key could not be created, 4 a set or flush failed,
    // 6 the forked child failed (its own code is 5).
    HKEY key = nullptr;
    const std::wstring path = L"Software\\Stress\\W" + std::to_wstring(id);
    if (RegCreateKeyW(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS)
        return 3;
    Latencies sets, flushes;
    const int count = flush ? plan.flushValues : plan.values;
    for (int v = 0; v < count; ++v) {
        LONG result = ERROR_SUCCESS;
        sets.add(timedUs([&] { result = setDword(key, L"V" + std::to_wstring(v), DWORD(v)); }));
        // In a flushing writer the acknowledgement below comes after the flush has returned; in a
        // write-behind one it follows the set alone.
        if (result == ERROR_SUCCESS && flush)
            flushes.add(timedUs([&] { result = RegFlushKey(key); }));
        if (result != ERROR_SUCCESS)
            return 4;
        // Flushed line by line because stdout is a pipe here: lines still in the stdio buffer
        // would vanish with a killed process, and a forked child would inherit a copy of them.
        std::printf("ack %d %.3f\n", v, nowMs());
        std::fflush(stdout);
        // Happens at v = 25, 75, 125 and so on, so a run of 200 values does it four times. The
        // first delete finds no Tmp key, and its result is ignored.
        if (v % 50 == 25) {
            RegDeleteKeyW(key, L"Tmp");
            HKEY tmp = nullptr;
            RegCreateKeyW(key, L"Tmp", &tmp);
            setDword(tmp, L"Round", DWORD(v));
            RegCloseKey(tmp);
        }
        // Writer 1 has an odd id and so is a flushing one; with 200 values it forks at v = 100. It
        // waits for the child before its next set, and its later saves have to keep the child's
        // value, which stress() looks for at the end.
        if (id == 1 && v == count / 2) {
            const pid_t child = ::fork();
            if (child == 0) {
                // The child uses the key handle it inherited and leaves through _exit, so none of
                // the exit handlers copied from the parent run in it.
                const bool ok = setDword(key, L"Forked", 7) == ERROR_SUCCESS && RegFlushKey(key) == ERROR_SUCCESS;
                ::_exit(ok ? 0 : 5);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return 6;
        }
        if (plan.pacingUs)
            std::this_thread::sleep_for(std::chrono::microseconds(plan.pacingUs));
    }
    RegCloseKey(key);
    // Microseconds, in the order readLines expects: slowest set, set percentile, slowest flush,
    // flush percentile. A write-behind writer has no flush samples and prints zeros for them.
    std::printf("stats %.1f %.1f %.1f %.1f\n", sets.max(), sets.percentile(0.999), flushes.max(),
                flushes.percentile(0.999));
    // Stamped as the last thing before returning, so the time from here until the parent reaps the
    // process covers the exit-time save.
    std::printf("exiting %.3f\n", nowMs());
    std::fflush(stdout);
    return 0;  // the exit-time save writes what is pending
}

// The parent's view of one writer process, filled from its pipe and from waitpid.
struct Writer {
    int id = 0;
    bool flush = false;
    pid_t pid = -1;
    int out = -1;
    std::string buffer;
    std::vector<std::pair<int, double>> acks;
    // Steady-clock milliseconds; -1 means it has not happened. The poll loop and the final checks
    // both branch on the sign.
    double killedAt = -1, exitingAt = -1, endedAt = -1;
    double setMax = 0, setP999 = 0, flushMax = 0, flushP999 = 0;
};

// Takes at most one chunk per call. The pipe does not block, so a result of zero or less means
// nothing to read now, or the end of the output.
void readLines(Writer& writer)
{
    char chunk[4096];
    const ssize_t n = ::read(writer.out, chunk, sizeof chunk);
    if (n <= 0)
        return;
    writer.buffer.append(chunk, std::size_t(n));
    std::size_t end;
    // A line cut by the chunk's end stays in the buffer until the next call brings the rest. Lines
    // that match none of the three forms are dropped.
    while ((end = writer.buffer.find('\n')) != std::string::npos) {
        const std::string line = writer.buffer.substr(0, end);
        writer.buffer.erase(0, end + 1);
        int v = 0;
        double t = 0, a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(line.c_str(), "ack %d %lf", &v, &t) == 2)
            writer.acks.emplace_back(v, t);
        else if (std::sscanf(line.c_str(), "stats %lf %lf %lf %lf", &a, &b, &c, &d) == 4)
            writer.setMax = a, writer.setP999 = b, writer.flushMax = c, writer.flushP999 = d;
        else if (std::sscanf(line.c_str(), "exiting %lf", &t) == 1)
            writer.exitingAt = t;
    }
}

int stress(const char* self, bool shortForm)
{
    StressPlan plan;
    if (!shortForm) {
        plan.values = 1000;
        plan.flushValues = 1000;
        plan.pacingUs = 5000;
        plan.delayMs = 1000;
        plan.kills = 2;
    }
    const std::string folder = freshFolder("varnoth_stress");
    useFolder(folder, std::to_string(plan.delayMs).c_str());
    // Watches for renames into the folder from before the first writer starts, so that their first
    // saves are counted too.
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watcher, folder.c_str(), IN_MOVED_TO);
    std::vector<Writer> writers(std::size_t(plan.writers));
    const double start = nowMs();
    for (int i = 0; i < plan.writers; ++i) {
        Writer& w = writers[std::size_t(i)];
        w.id = i;
        // Odd ids flush after each write; even ones leave the saving to the library.
        w.flush = i % 2 == 1;
        int fds[2];
        if (::pipe(fds) != 0)
            return 2;
        // Each writer runs this same binary afresh. The parent has made no registry call yet, so
        // no open registry is carried over.
        w.pid = ::fork();
        if (w.pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            // Gives the writer an argc of 5, as main() requires: writer 3 of a short run gets
            // "writer 3 flush short".
            const std::string id = std::to_string(i);
            ::execl("/proc/self/exe", self, "writer", id.c_str(), w.flush ? "flush" : "behind", shortForm ? "short" : "long",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        w.out = fds[0];
        ::fcntl(w.out, F_SETFL, O_NONBLOCK);
    }
    // Writers to kill (write-behind ones: theirs is the crash window), each at a random moment.
    std::mt19937 random{unsigned(::getpid())};
    std::vector<std::pair<int, double>> kills;
    for (int k = 0; k < plan.kills; ++k) {
        // A rough length of a write-behind run: the pause plus 0.05 ms for each value, 2050 ms in
        // the short form and 5050 ms in the long.
        const double runMs = plan.values * (plan.pacingUs / 1000.0 + 0.05);
        // No kill comes before the delay + 1 s has passed, as until then no acknowledgement would
        // be old enough to check. Short form: 1200 to 2020 ms after the start; long form: 2000 to
        // 4020 ms.
        kills.emplace_back(2 * k, start + (plan.delayMs + 1000) + std::uniform_real_distribution<double>(0, runMs * 0.4)(random));
    }
    long long saves = 0;
    int running = plan.writers;
    while (running > 0) {
        std::vector<pollfd> fds;
        // poll ignores a negative descriptor; without this the closed pipe of an ended writer
        // would wake it at once on every round.
        for (Writer& w : writers)
            fds.push_back({w.endedAt < 0 ? w.out : -1, POLLIN, 0});
        fds.push_back({watcher, POLLIN, 0});
        ::poll(fds.data(), nfds_t(fds.size()), 5);
        for (Writer& w : writers) {
            if (w.endedAt < 0)
                readLines(w);
        }
        // Aligned because the bytes are read in place as inotify_event records.
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(watcher, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                // A save shows up as a rename onto the delta file's name; other files renamed into
                // the folder are not counted.
                saves += event->len && std::strcmp(event->name, "HKCU_V1.plist") == 0;
                // Records vary in length: the fixed header, then len bytes of name with its
                // padding.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        for (auto& [id, at] : kills) {
            Writer& w = writers[std::size_t(id)];
            // A writer that has reported its exit is left alone, as it has finished its writes and
            // is held to all of them.
            if (at > 0 && nowMs() >= at && w.endedAt < 0 && w.exitingAt < 0) {
                // Stamped before the signal, so the cut-off derived from it is never later than
                // the real moment allows.
                w.killedAt = nowMs();
                ::kill(w.pid, SIGKILL);
                at = -1;
            }
        }
        for (Writer& w : writers) {
            int status = 0;
            // An ended writer is not waited for again; its pid no longer belongs to it.
            if (w.endedAt < 0 && ::waitpid(w.pid, &status, WNOHANG) == w.pid) {
                w.endedAt = nowMs();
                // One more read for output that came just before the exit, typically the stats and
                // exiting lines.
                readLines(w);
                --running;
                if (w.killedAt < 0 && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
                    std::printf("writer %d failed: status %d\n", w.id, status);
            }
        }
    }
    const double seconds = (nowMs() - start) / 1000.0;

    // What the hive holds now, read by a fresh registry of this process.
    int lost = 0, checked = 0;
    double oldestLostMs = 0;
    for (Writer& w : writers) {
        HKEY key = nullptr;
        const std::wstring path = L"Software\\Stress\\W" + std::to_wstring(w.id);
        // With no key, every checked acknowledgement of this writer counts as lost.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            key = nullptr;
        // Short form example: for a writer killed at 3000 ms the limit is 3000 - 200 - 1000 = 1800
        // ms, so a value acknowledged at 1700 is checked and one at 1900 is passed over.
        for (const auto& [v, t] : w.acks) {
            // A killed writer keeps what is older than the delay + 1 s; every other keeps all.
            if (w.killedAt >= 0 && t > w.killedAt - plan.delayMs - 1000)
                continue;
            ++checked;
            if (!key || !hasDword(key, L"V" + std::to_wstring(v), DWORD(v))) {
                ++lost;
                // The value's age when its writer ended; a large one means a save was missed long
                // before the end.
                oldestLostMs = std::max(oldestLostMs, (w.killedAt >= 0 ? w.killedAt : w.endedAt) - t);
            }
        }
        if (w.id == 1 && w.killedAt < 0 && (!key || !hasDword(key, L"Forked", 7))) {
            std::printf("the forked child's value is lost\n");
            ++lost;
        }
        if (key)
            RegCloseKey(key);
    }
    double setMax = 0, setP999 = 0, flushMax = 0, flushP999 = 0, exitMax = 0;
    for (const Writer& w : writers) {
        // A killed writer never got to print its stats.
        if (w.killedAt >= 0)
            continue;
        (w.flush ? flushMax : setMax) = std::max(w.flush ? flushMax : setMax, w.flush ? w.flushMax : w.setMax);
        // Sets made by flushing writers count as well, so the RegSetValueExW figures cover both
        // kinds.
        setMax = std::max(setMax, w.setMax);
        setP999 = std::max(setP999, w.setP999);
        flushP999 = std::max(flushP999, w.flushP999);
        if (w.exitingAt > 0)
            exitMax = std::max(exitMax, w.endedAt - w.exitingAt);
    }
    std::printf("stress: %d writers (%d killed), %.1f s, %lld saves (%.1f/s)\n", plan.writers, plan.kills, seconds,
                saves, double(saves) / seconds);
    std::printf("  RegSetValueExW: slowest %.2f ms, 99.9th percentile %.3f ms (worst writer)\n", setMax / 1000,
                setP999 / 1000);
    std::printf("  RegFlushKey:    slowest %.2f ms, 99.9th percentile %.3f ms (worst writer)\n", flushMax / 1000,
                flushP999 / 1000);
    std::printf("  exit (after the last call, with the exit-time save): slowest %.1f ms\n", exitMax);
    std::printf("  acknowledged values checked on disk: %d, lost: %d (oldest lost %.0f ms)\n", checked, lost,
                oldestLostMs);
    // Ends this process's registry while its folder still exists, then removes the folder.
    OnRegistryTerminate();
    std::system(("rm -rf '" + folder + "'").c_str());
    return lost == 0 ? 0 : 1;
}

// ---- sustained sets and the empty flush

int sustained(long values)
{
    const std::string folder = freshFolder("varnoth_sustained");
    useFolder(folder, nullptr);
    HKEY key = nullptr;
    if (RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Sustained", &key) != ERROR_SUCCESS)
        return 2;
    for (long v = 0; v < values; ++v)
        setDword(key, L"V" + std::to_wstring(v), DWORD(v));
    // Saves the fill, so that the timed loop does not start with it pending.
    RegFlushKey(key);
    Latencies sets;
    const auto end = Clock::now() + std::chrono::seconds(10);
    // A fixed seed, so runs with the same N pick values in the same order.
    std::mt19937 random(1);
    // Both ends are included: N values give 0 to N - 1, and N must be at least 1.
    std::uniform_int_distribution<long> pick(0, values - 1);
    // Built ahead so that making the strings is not part of the timed call.
    std::vector<std::wstring> names;
    for (long v = 0; v < values; ++v)
        names.push_back(L"V" + std::to_wstring(v));
    while (Clock::now() < end) {
        const long v = pick(random);
        // The fill stored v, so v + 1 makes the first set of each picked value a real change.
        sets.add(timedUs([&] { setDword(key, names[std::size_t(v)], DWORD(v + 1)); }));
    }
    std::printf("sustained RegSetValueExW on %ld values for 10 s: %zu calls, longest %.3f ms, 99.9th percentile %.4f ms\n",
                values, sets.us.size(), sets.max() / 1000, sets.percentile(0.999) / 1000);
    RegCloseKey(key);
    OnRegistryTerminate();
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}

int emptyFlush()
{
    const std::string folder = freshFolder("varnoth_flush");
    useFolder(folder, nullptr);
    HKEY key = nullptr;
    if (RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Flush", &key) != ERROR_SUCCESS)
        return 2;
    setDword(key, L"V", 1);
    // Leaves nothing pending for the loop below.
    RegFlushKey(key);
    constexpr int kCalls = 200000;
    // The fastest of the runs is kept, as it is the one least disturbed by other work on the
    // machine.
    double best = 1e18;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i)
            RegFlushKey(key);
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCalls);
    }
    std::printf("RegFlushKey with nothing to save: %.3f us per call (best of 5 runs of %d)\n", best, kCalls);
    RegCloseKey(key);
    OnRegistryTerminate();
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    // Used by stress() to start its writers and left out of the usage text.
    if (command == "writer" && argc == 5) {
        StressPlan plan;
        if (std::strcmp(argv[4], "long") == 0) {
            plan.flushValues = 1000;
            plan.pacingUs = 5000;
        }
        // Any mode other than "flush" means writing behind.
        return runWriter(std::atoi(argv[2]), std::strcmp(argv[3], "flush") == 0, plan);
    }
    if (command == "stress")
        return stress(argv[0], argc > 2 && std::strcmp(argv[2], "--short") == 0);
    if (command == "sustained" && argc == 3)
        return sustained(std::atol(argv[2]));
    if (command == "emptyflush")
        return emptyFlush();
    std::fprintf(stderr, "usage: bench_saves stress [--short] | sustained N | emptyflush\n");
    // 2 marks a command that could not run, apart from the 1 of a lost value.
    return 2;
}
