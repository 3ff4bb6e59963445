/*
 * Copies and deletes files through POSIX calls, taking wide paths that are turned into UTF-8
 * first. A copy checks both paths, fills a temporary file, flushes it, and only then gives it the
 * target's name. Failures are reported as false, and a temporary file that could not be put in
 * place is removed.
 */
#include "meskar/meskar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Device and inode together identify a file, so two hard links or a symbolic link and its target
// compare as equal.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        // A signal may interrupt the call before anything is written, so it is repeated. A short
        // write is no error: the loop goes on with the rest.
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

bool copyContents(int from, int to)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(to, buffer.data(), std::size_t(got)))
            return false;
    }
}

}  // namespace

// The copy goes to a temporary file beside the target and is renamed over it, so a reader sees
// the old target or the whole new one; copying a file onto itself leaves it as it is.
extern "C" bool CopyFile(const wchar_t* source, const wchar_t* target, bool failIfExists)
{
    if (!source || !target)
        return false;
    const std::string from = meskar::toUtf8(source);
    const std::string to = meskar::toUtf8(target);
    struct stat sourceInfo {};
    // Folders, devices and pipes are refused as sources.
    if (::stat(from.c_str(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode))
        return false;
    struct stat targetInfo {};
    const bool targetExists = ::stat(to.c_str(), &targetInfo) == 0;
    // Must come before the general existence test: source and target are one file here, so success
    // depends only on whether an existing target is allowed.
    if (targetExists && sameFile(sourceInfo, targetInfo))
        return !failIfExists;
    if (targetExists && failIfExists)
        return false;

    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // mkstemp replaces the six X in place. Staying in the target's folder keeps both names on one
    // file system, which rename needs.
    std::string temporary = to + ".XXXXXX";
    const int out = ::mkstemp(temporary.data());
    if (out < 0) {
        ::close(in);
        return false;
    }
    // mkstemp creates the file for its owner only, so the mode is set explicitly: a replaced
    // target keeps its permissions, a new one takes the source's. The mask drops the file type
    // bits.
    const mode_t mode = (targetExists ? targetInfo.st_mode : sourceInfo.st_mode) & 07777;
    // The data is flushed before the rename, so the new name is not given to contents still
    // waiting to be written.
    bool ok = ::fchmod(out, mode) == 0 && copyContents(in, out) && ::fsync(out) == 0;
    // close stands first so that it runs even after a failure; its own error also makes the copy
    // fail.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    ok = ok && ::rename(temporary.c_str(), to.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

extern "C" bool DeleteFile(const wchar_t* path)
{
    // unlink removes a name, not a folder; a null path gives false.
    return path && ::unlink(meskar::toUtf8(path).c_str()) == 0;
}
