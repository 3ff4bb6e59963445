/*
 * Decides which per-user hive file the program uses. GetHKCUFile takes the environment variable
 * first, then the bundle's own base file when a sibling document host can write to it, and last
 * the product identity's path, where the base file is copied if nothing exists yet. The write test
 * is made once and its answer kept in statics for the rest of the process. IsAppStoreProduct
 * stands apart and is answered from the bundle's information dictionary.
 */
#include "host/host_questions.h"

#include <meskar/meskar.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The copy is private from its first byte: created with mode 0600, never readable by others.
bool copyPrivately(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    // O_EXCL makes the open fail when the target has appeared meanwhile, so a file already there
    // is never overwritten.
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    // The close comes first in the test, so the descriptor is released after a short write too.
    const bool ok = ::close(fd) == 0 && written == bytes.size();
    // A partial file must go: CopyFromBaseHKCUIfNotExist would take it for a finished copy next
    // time.
    if (!ok)
        QFile::remove(target);
    return ok;
}

// A leading integer, as a property-list string is read as a number: "1" and " 1x" are 1.
int leadingInteger(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed[end] == u'-' || trimmed[end] == u'+'))
        ++end;
    // isDigit also accepts digits of other scripts; the limit of 128 keeps to ASCII.
    while (end < trimmed.size() && trimmed[end].isDigit() && trimmed[end].unicode() < 128)
        ++end;
    return trimmed.left(end).toInt();
}

}  // namespace

QString BaseHKCUFilePath()
{
    const auto bundle = meskar::MainBundle();
    if (!bundle)
        return QString();
    const std::string path = meskar::CopyBundleResourcePath(&*bundle, "HKCU", "plist", "Registry");
    return path.empty() ? QString() : QFileInfo(QString::fromStdString(path)).absoluteFilePath();
}

bool IsBaseHKCUFileAccessible()
{
    static bool bInitialized = false;
    static bool bWritable = false;
    if (bInitialized)
        return bWritable;
    // In a sandbox the answer is false without a look at the file.
    if (!IsSandboxed()) {
        const QString base = BaseHKCUFilePath();
        bWritable = !base.isEmpty() && ::access(QFile::encodeName(base).constData(), R_OK | W_OK) == 0;
    }
    bInitialized = true;
    return bWritable;
}

QString GetHKCUFile()
{
    if (const char* configured = std::getenv("MORV_HKCU_FULLPATH"))
        return QString::fromUtf8(configured);
    if (qvIsZorlanDoc() && IsBaseHKCUFileAccessible())
        return BaseHKCUFilePath();
    const QString path = varnoth::host::productIdentityPath(QStringLiteral("HKCUDeltaFilePath"));
    if (path.isEmpty())
        return QString();
    return CopyFromBaseHKCUIfNotExist(path) ? path : QString();
}

bool CopyFromBaseHKCUIfNotExist(const QString& target)
{
    if (QFile::exists(target)) {
        MESKAR_LOG(kLogInfo, "HKCU copy found at %s, readable and writable.", target.toUtf8().constData());
        return true;
    }
    const QString base = BaseHKCUFilePath();
    if (base.isEmpty() || !QFile::exists(base)) {
        MESKAR_LOG(kLogError, "Base HKCU.plist not found in App bundle.");
        return false;
    }
    if (!(QFile::permissions(base) & QFileDevice::ReadOwner)) {
        MESKAR_LOG(kLogError, "Base HKCU.plist does not exist or not readable.");
        return false;
    }
    // Only logged, as the copy below then fails for want of the folder and false is returned.
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        MESKAR_LOG(kLogError, "Unable to create HKCU destination path.");
    if (!copyPrivately(base, target)) {
        MESKAR_LOG(kLogError, "Failed to copy from base HKCU.");
        return false;
    }
    if (!QFile::setPermissions(target, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadOwner |
                                           QFileDevice::WriteOwner)) {
        MESKAR_LOG(kLogError, "Failed to set user read/write permission to HKCU.");
        return false;
    }
    MESKAR_LOG(kLogInfo, "copy from base HKCU succeed.");
    return true;
}

bool qvIsZorlanDoc()
{
    // The host is asked through a function it may export by name; without one the answer is false.
    void* self = GetModuleHandle(nullptr);
    auto* answer = reinterpret_cast<bool (*)()>(GetProcAddress(self, "iAmZorlanDoc"));
    return answer ? answer() : false;
}

extern "C" bool IsAppStoreProduct() noexcept
{
    const auto bundle = meskar::MainBundle();
    const QVariant value = meskar::BundleInfoDictionaryValue(bundle ? &*bundle : nullptr, QStringLiteral("IsAppStore"));
    // The entry must be text: "1" counts, while "12" or a numeric 1 does not.
    return value.typeId() == QMetaType::QString && leadingInteger(value.toString()) == 1;
}
