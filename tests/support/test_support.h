// Small fixtures shared by the tests: temporary folders, environment overrides, captured logs,
// file helpers.
#pragma once

#include <meskar/meskar.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    QString path(const QString& name = QString()) const;
    std::wstring wpath(const QString& name) const { return path(name).toStdWString(); }

private:
    QTemporaryDir mDir;
};

// Sets (or, with nullopt, unsets) an environment variable for the guard's lifetime.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string mName;
    std::optional<std::string> mOld;
};

struct LogLine {
    __Logger_Level level;
    std::string message;
};

// Collects the library's log lines, info level included, while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<LogLine>& lines() const { return mLines; }
    bool contains(__Logger_Level level, const std::string& message) const;
    bool containsText(const std::string& fragment) const;

private:
    std::vector<LogLine> mLines;
};

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
unsigned fileMode(const QString& path);

}  // namespace testing_support
