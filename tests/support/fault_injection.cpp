/*
 * Takes the place of the C library's open, write, fsync, rename and link calls in the process, so
 * that a test can make chosen calls under one folder fail or write short. Each replacement asks
 * decide, which checks the call against the single armed plan, then either forwards to the real
 * function or returns -1 with the plan's errno. Arming restarts the counts, and the plan can also
 * travel as text in an environment variable. Separately from any plan, opens that may create files
 * under a watched folder are recorded with their permission bits.
 */
#include "support/fault_injection.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

namespace fault_injection {
namespace {

// Shared by all threads of the process. counted is the number of matching calls since the last
// arm, injected the number of those that were disturbed. An empty watched turns recording off.
struct State {
    std::mutex lock;
    bool armed = false;
    Plan plan;
    int counted = 0;
    int injected = 0;
    std::string watched;
    std::vector<Created> created;
};

State& state()
{
    // Allocated once and never deleted, so calls made while the process exits, after static
    // objects are destroyed, still find a live lock and plan.
    static auto* shared = new State;
    return *shared;
}

template <typename F> F real(const char* name)
{
    // RTLD_NEXT searches after this object; an ordinary lookup could find the replacement itself
    // and recurse. F must match the real signature, since the cast checks nothing.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool inside(const std::string& folder, const char* path)
{
    if (!path)
        return false;
    // A relative path is joined to the working directory and tested again; being absolute by then,
    // it recurses only once.
    if (path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return false;
        return inside(folder, (std::string(cwd) + "/" + path).c_str());
    }
    // The character after the prefix must be a slash or the end: with folder "/t/a", "/t/a/f" is
    // inside and "/t/ab" is not. The folder must therefore carry no trailing slash.
    return std::strncmp(path, folder.c_str(), folder.size()) == 0 &&
           (path[folder.size()] == '/' || path[folder.size()] == '\0');
}

std::string pathOfDescriptor(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    // readlink adds no terminating zero, so the string is built from the returned length.
    return n > 0 ? std::string(target, std::size_t(n)) : std::string();
}

enum class Verdict { Pass, Fail, Shorten };

Verdict decide(Call call, const char* path, int fd = -1)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.armed || s.plan.call != call)
        return Verdict::Pass;
    const std::string named = path ? std::string(path) : pathOfDescriptor(fd);
    if (!inside(s.plan.folder, named.c_str()))
        return Verdict::Pass;
    // Only calls of the plan's kind under its folder reach this count. With nth 3, calls 1 and 2
    // pass and 3 is hit; call 4 passes again unless fromThenOn is set.
    const int n = ++s.counted;
    if (n < s.plan.nth || (n > s.plan.nth && !s.plan.fromThenOn))
        return Verdict::Pass;
    ++s.injected;
    // Only the nth call is shortened. With fromThenOn as well, later writes fail outright, much as
    // on a disk that fills up. Calls other than write treat Shorten as a failure.
    return s.plan.shortWrite && n == s.plan.nth ? Verdict::Shorten : Verdict::Fail;
}

void noteCreation(const char* path, int flags, mode_t mode)
{
    // O_TMPFILE consists of several bits, one shared with O_DIRECTORY, so all of them must be
    // compared.
    if (!(flags & O_CREAT) && (flags & O_TMPFILE) != O_TMPFILE)
        return;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.watched.empty() || !inside(s.watched, path))
        return;
    // The mask can be read only by setting it, hence the second call to put it back. A mode of
    // 0666 under mask 022 is recorded as 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    s.created.push_back({path, unsigned(mode & ~mask & 07777)});
}

int failWith()
{
    errno = state().plan.error;
    return -1;
}

}  // namespace

void arm(const Plan& plan)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().plan = plan;
    state().counted = 0;
    state().injected = 0;
    state().armed = true;
}

void disarm()
{
    std::lock_guard<std::mutex> guard(state().lock);
    // The counts stay, so injected can still be asked after disarming.
    state().armed = false;
}

int injected()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().injected;
}

void watchCreations(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().watched = folder;
    state().created.clear();
}

std::vector<Created> creations()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().created;
}

namespace {
// The order must follow Call: encode uses the enum value as an index, and armFromEnvironment turns
// the index back into a Call.
const char* const kCalls[] = {"open", "write", "fsync", "rename", "link"};
}

// Gives text such as "write:2:once:5:full:/t/a". The folder comes last so that a colon in it does
// no harm.
std::string encode(const Plan& plan)
{
    std::ostringstream text;
    text << kCalls[int(plan.call)] << ':' << plan.nth << ':' << (plan.fromThenOn ? "on" : "once") << ':'
         << plan.error << ':' << (plan.shortWrite ? "short" : "full") << ':' << plan.folder;
    return text.str();
}

void armFromEnvironment()
{
    const char* text = std::getenv("VARNOTH_FAULT");
    if (!text || !*text)
        return;
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    // The count is tested before reading, so the loop stops after five fields without touching the
    // sixth, which the next getline takes whole, colons included.
    for (int i = 0; i < 5 && std::getline(in, part, ':'); ++i)
        parts.push_back(part);
    std::getline(in, part);
    parts.push_back(part);
    if (parts.size() != 6)
        return;
    Plan plan;
    for (int c = 0; c < 5; ++c) {
        if (parts[0] == kCalls[c])
            plan.call = Call(c);
    }
    plan.nth = std::atoi(parts[1].c_str());
    plan.fromThenOn = parts[2] == "on";
    plan.error = std::atoi(parts[3].c_str());
    plan.shortWrite = parts[4] == "short";
    plan.folder = parts[5];
    arm(plan);
}

}  // namespace fault_injection

using fault_injection::Call;
using fault_injection::decide;
using fault_injection::failWith;
using fault_injection::noteCreation;
using fault_injection::real;
using fault_injection::Verdict;

namespace {

mode_t modeArgument(int flags, va_list args)
{
    // The caller passes a mode only with these flags; reading an argument that was not passed is
    // undefined.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

// An O_TMPFILE open names the folder; the file it makes is inside it.
const char* openedPath(const char* path, int flags, std::string* storage)
{
    if ((flags & O_TMPFILE) != O_TMPFILE || !path)
        return path;
    *storage = std::string(path) + "/#unnamed";
    return storage->c_str();
}

int openAt(const char* name, int dir, const char* path, int flags, mode_t mode)
{
    std::string storage;
    const char* opened = openedPath(path, flags, &storage);
    // Decided before noteCreation, so an open made to fail is not recorded. Opens relative to
    // another folder descriptor are forwarded without either step.
    if (dir == AT_FDCWD && decide(Call::Open, opened) != Verdict::Pass)
        return failWith();
    if (dir == AT_FDCWD)
        noteCreation(opened, flags, mode);
    using OpenAt = int (*)(int, const char*, int, ...);
    static const OpenAt next = real<OpenAt>(name);
    // The real call gets the caller's own path; the "/#unnamed" form serves only the folder
    // checks.
    return next(dir, path, flags, mode);
}

}  // namespace

// Visible to every library of the process, whatever the build's default visibility.
#define SHIM extern "C" __attribute__((visibility("default")))

// The four open entry points differ only in their name and whether they take a folder.
#define SHIM_OPEN(name, next, dirArgument, dir)                    \
    SHIM int name(dirArgument const char* path, int flags, ...)    \
    {                                                              \
        va_list args;                                              \
        va_start(args, flags);                                     \
        const mode_t mode = modeArgument(flags, args);             \
        va_end(args);                                              \
        return openAt(next, dir, path, flags, mode);               \
    }
#define SHIM_NO_FOLDER
// A bare comma would split the macro's arguments; this one appears only after they have been
// separated.
#define COMMA ,
SHIM_OPEN(open, "openat", SHIM_NO_FOLDER, AT_FDCWD)
SHIM_OPEN(open64, "openat64", SHIM_NO_FOLDER, AT_FDCWD)
SHIM_OPEN(openat, "openat", int dir COMMA, dir)
SHIM_OPEN(openat64, "openat64", int dir COMMA, dir)

SHIM ssize_t write(int fd, const void* data, size_t size)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write next = real<Write>("write");
    // Standard input, output and error are left alone, so printed test output never uses up the
    // count.
    if (fd > 2) {
        switch (decide(Call::Write, nullptr, fd)) {
        case Verdict::Fail:
            return failWith();
        case Verdict::Shorten:
            // Half is really written, rounded down, so 5 bytes become 2, and the caller sees a
            // true short count without an error.
            return next(fd, data, size / 2);
        case Verdict::Pass:
            break;
        }
    }
    return next(fd, data, size);
}

SHIM int fsync(int fd)
{
    using Sync = int (*)(int);
    static const Sync next = real<Sync>("fsync");
    return decide(Call::Fsync, nullptr, fd) == Verdict::Pass ? next(fd) : failWith();
}

SHIM int fdatasync(int fd)
{
    using Sync = int (*)(int);
    static const Sync next = real<Sync>("fdatasync");
    // Counts as Fsync too, so one plan covers both ways of flushing and they share its count.
    return decide(Call::Fsync, nullptr, fd) == Verdict::Pass ? next(fd) : failWith();
}

SHIM int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const Rename next = real<Rename>("rename");
    // The destination decides: a file moved into the folder counts, one moved out of it does not.
    return decide(Call::Rename, to) == Verdict::Pass ? next(from, to) : failWith();
}

SHIM int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    using Rename = int (*)(int, const char*, int, const char*);
    static const Rename next = real<Rename>("renameat");
    return decide(Call::Rename, to) == Verdict::Pass ? next(fromDir, from, toDir, to) : failWith();
}

SHIM int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    static const Rename next = real<Rename>("renameat2");
    return decide(Call::Rename, to) == Verdict::Pass ? next(fromDir, from, toDir, to, flags) : failWith();
}

SHIM int link(const char* from, const char* to)
{
    using Link = int (*)(const char*, const char*);
    static const Link next = real<Link>("link");
    return decide(Call::Link, to) == Verdict::Pass ? next(from, to) : failWith();
}

SHIM int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    using Link = int (*)(int, const char*, int, const char*, int);
    static const Link next = real<Link>("linkat");
    // An unnamed O_TMPFILE file gets its name through linkat, so a Link plan can stop a save at
    // that last step.
    return decide(Call::Link, to) == Verdict::Pass ? next(fromDir, from, toDir, to, flags) : failWith();
}

