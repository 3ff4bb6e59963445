/*
 * Gives a test its own folder and environment values, put back on destruction, plus whole-file
 * helpers in which a failed read or stat shows as an empty or zero result.
 */
#include "support/test_support.h"

#include <QFile>

#include <sys/stat.h>

#include <cstdlib>

namespace testing_support {

TempDir::TempDir() : mDir(QDir::tempPath() + "/varnoth-test-XXXXXX") {}

QString TempDir::path(const QString& name) const
{
    return name.isEmpty() ? mDir.path() : mDir.path() + "/" + name;
}

EnvGuard::EnvGuard(const char* name, std::optional<std::string> value) : mName(name)
{
    // Copied before setenv, which may invalidate the pointer; an unset variable leaves mOld empty,
    // so the destructor unsets it again.
    if (const char* old = std::getenv(name))
        mOld = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

EnvGuard::~EnvGuard()
{
    if (mOld)
        ::setenv(mName.c_str(), mOld->c_str(), 1);
    else
        ::unsetenv(mName.c_str());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

unsigned fileMode(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // Drops the file type bits: 0100644 gives 0644.
    return info.st_mode & 07777;
}

}  // namespace testing_support
