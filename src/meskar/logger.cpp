/*
 * Filters, formats and delivers log messages to a sink function, a file or standard error. A
 * message is first compared with the current level without locking, then formatted, and only the
 * delivery runs under the mutex. Replacing the sink takes the same mutex and also sets the level,
 * so an earlier sink is no longer running once the replacement returns.
 */
#include "meskar/meskar.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Lies below both logger levels, so neither passes the comparison.
constexpr int kLogOff = 0;

// An unset or unknown value means errors only.
int levelFromEnvironment()
{
    const char* text = std::getenv("MESKAR_LOG_LEVEL");
    if (!text || std::strcmp(text, "error") == 0)
        return kLogError;
    if (std::strcmp(text, "info") == 0)
        return kLogInfo;
    if (std::strcmp(text, "off") == 0)
        return kLogOff;
    return kLogError;
}

// The mutex guards the sink and serializes output; the level is atomic so that logEnabled can read
// it without the lock.
struct LoggerState {
    std::mutex mutex;
    meskar::LogSink sink;
    std::atomic<int> maxLevel{levelFromEnvironment()};
};

LoggerState& state()
{
    static LoggerState* logger = new LoggerState;  // outlives every static that logs at exit
    return *logger;
}

const char* levelName(__Logger_Level level) { return level <= kLogError ? "ERROR" : "INFO"; }

void writeLine(__Logger_Level level, const char* file, int line, const std::string& message)
{
    // Looked up, opened and closed for each line, so no file stays open between messages. If it
    // cannot be opened, the line goes to standard error.
    const char* path = std::getenv("MESKAR_LOG_FILE");
    FILE* out = path && *path ? std::fopen(path, "a") : stderr;
    if (!out)
        out = stderr;
    std::fprintf(out, "%s %s:%d %s\n", levelName(level), file ? file : "?", line, message.c_str());
    if (out != stderr)
        std::fclose(out);
}

}  // namespace

namespace meskar {

bool logEnabled(__Logger_Level level)
{
    return int(level) <= state().maxLevel.load(std::memory_order_relaxed);
}

void setLogSink(LogSink sink, __Logger_Level maxLevel)
{
    LoggerState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Must be noted before the move below, which leaves sink in an unspecified state.
    const bool restoring = !sink;
    s.sink = std::move(sink);
    s.maxLevel = restoring ? levelFromEnvironment() : int(maxLevel);
}

}  // namespace meskar

extern "C" void _Logger_log(__Logger_Level level, const char* file, int line, const char* text,
                            const char* format, ...)
{
    if (!meskar::logEnabled(level) || !format)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // A va_list can be walked only once, so the measuring pass uses a copy and the writing pass
    // the original.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(length > 0 ? std::size_t(length) : 0, '\0');
    // The size passed includes the terminating zero, which lands on the string's own terminator.
    if (length > 0)
        std::vsnprintf(message.data(), message.size() + 1, format, args);
    va_end(args);
    if (text && *text)
        message = std::string(text) + ": " + message;

    LoggerState& s = state();
    // Held while the sink runs: a sink must not log an enabled message or call setLogSink, or it
    // would wait for itself.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink)
        s.sink(level, file, line, message);
    else
        writeLine(level, file, line, message);
}
