/*
 * Redirects the library's log messages into a vector for as long as an object lives, and lets a
 * test search them by exact line or by fragment.
 */
#include "support/test_support.h"

namespace testing_support {

LogCapture::LogCapture()
{
    // The sink holds this, so the object must not move before its destructor replaces the sink.
    meskar::setLogSink(
        [this](__Logger_Level level, const char*, int, const std::string& message) {
            mLines.push_back({level, message});
        },
        kLogInfo);
}

LogCapture::~LogCapture() { meskar::setLogSink(nullptr, kLogError); }

bool LogCapture::contains(__Logger_Level level, const std::string& message) const
{
    for (const LogLine& line : mLines) {
        if (line.level == level && line.message == message)
            return true;
    }
    return false;
}

bool LogCapture::containsText(const std::string& fragment) const
{
    for (const LogLine& line : mLines) {
        if (line.message.find(fragment) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace testing_support
