#include "hives/hive_files.h"

#include "stores/store_support.h"

#include <varnoth/NonSplittedQSettings.h>
#include <varnoth/SplittedQSettings.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

QString deltaHKCUFilePath;

namespace {

// A variable that is set wins, even when empty.
bool environmentPath(const char* variable, QString* path)
{
    const char* value = std::getenv(variable);
    if (!value)
        return false;
    *path = QString::fromUtf8(value);
    return true;
}

QString bundleRegistryFile(const meskar::Bundle* bundle, const char* name)
{
    if (!bundle)
        return QString();
    return QString::fromStdString(meskar::CopyBundleResourcePath(bundle, name, "", "Registry"));
}

// With nothing configured, the hives live in the user's data folder, so that a program linked
// against the library works on a fresh machine.
QString defaultHiveFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    QString folder;
    if (dataHome && *dataHome) {
        folder = QString::fromUtf8(dataHome);
    } else {
        const char* home = std::getenv("HOME");
        folder = (home && *home ? QString::fromUtf8(home) : QDir::homePath()) + QStringLiteral("/.local/share");
    }
    return folder + QStringLiteral("/varnoth");
}

// Each missing folder of the path made private to the user.
bool makeFolders(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    for (qsizetype at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const QByteArray partial = path.left(at);
        if (::mkdir(partial.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A hive file that does not exist yet is made as an empty hive, never replacing anything there:
// only the root key, so that the root of a read-only machine hive can be opened and listed.
void createEmptyHive(const QString& path, const char* root, mode_t mode)
{
    QByteArray hive =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>";
    hive += root;
    hive += ".@</key>\n\t<string>@Invalid()</string>\n</dict>\n</plist>\n";
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return;
    ::fchmod(fd, mode);  // the umask cannot widen it, and a private file stays private
    const ssize_t size = ssize_t(hive.size());
    const bool written = ::write(fd, hive.constData(), size_t(size)) == size;
    if (::close(fd) != 0 || !written) {
        ::unlink(QFile::encodeName(path).constData());
        MESKAR_LOG(kLogError, "Cannot create the empty hive %s", path.toUtf8().constData());
    }
}

// name in the default folder, created on first use; empty when the folder cannot be made.
QString defaultHiveFile(const char* name, mode_t mode)
{
    const char* root = std::strncmp(name, "HKLM", 4) == 0 ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    const QString folder = defaultHiveFolder();
    if (!makeFolders(folder)) {
        MESKAR_LOG(kLogError, "Cannot create the hive folder %s", folder.toUtf8().constData());
        return QString();
    }
    const QString path = folder + u'/' + QString::fromLatin1(name);
    createEmptyHive(path, root, mode);
    return path;
}

// The environment variable, else the main bundle's resource, else the host bundle's, else the
// file of that name in the default folder.
QString findHiveFile(const char* variable, QString (*fromBundle)(const meskar::Bundle*), const char* defaultName)
{
    QString path;
    if (environmentPath(variable, &path))
        return path;
    const auto mainBundle = meskar::MainBundle();
    path = fromBundle(mainBundle ? &*mainBundle : nullptr);
    if (path.isEmpty())
        path = fromBundle(cf_utils::CreateHostAppCFBundle().get());
    return path.isEmpty() ? defaultHiveFile(defaultName, 0644) : path;
}

bool accessible(const QString& path, int mode) { return ::access(QFile::encodeName(path).constData(), mode) == 0; }

QString deltaFileIn(const QString& folder, const QString& defaultDelta)
{
    const QString name = defaultDelta.mid(defaultDelta.lastIndexOf(u'/') + 1);
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

}  // namespace

QString GetHKLMFileFromCFBundle(const meskar::Bundle* bundle) { return bundleRegistryFile(bundle, "HKLM.plist"); }

QString GetBaseHKCUFileFromCFBundle(const meskar::Bundle* bundle) { return bundleRegistryFile(bundle, "HKCU.plist"); }

IQSettings* CreateHKLM()
{
    const QString path = findHiveFile("MORV_HKLM_FULLPATH", GetHKLMFileFromCFBundle, "HKLM.plist");
    if (path.isEmpty())
        return nullptr;
    MESKAR_LOG(kLogInfo, "Loading HKLM:%s", path.toUtf8().constData());
    return varnoth::stores::openMachineHive(path.toStdWString());  // with its read-only rule
}

IQSettings* CreateHKCU()
{
    const QString base = findHiveFile("MORV_BASE_HKCU_FULLPATH", GetBaseHKCUFileFromCFBundle, "HKCU.plist");
    if (base.isEmpty()) {
        MESKAR_LOG(kLogError, "Fail to get base HKCU file");
        return nullptr;
    }
    if (deltaHKCUFilePath.isEmpty())
        deltaHKCUFilePath = GetDefaultDeltaHKCUFile();
    const QString delta = deltaHKCUFilePath;
    if (delta.isEmpty()) {
        MESKAR_LOG(kLogError, "Fail to initialize HKCU");
        return nullptr;
    }
    meskar::getExtraFileInterface()->addExtraFile(delta.toUtf8().constData());
    MESKAR_LOG(kLogInfo, "Loading base HKCU:%s, delta HKCU:%s", base.toUtf8().constData(), delta.toUtf8().constData());
    return new CSplittedQSettings(base.toStdWString(), delta.toStdWString());
}

QString GetDefaultDeltaHKCUFile()
{
    QString path;
    if (environmentPath("MORV_DELTA_HKCU_FULLPATH", &path))
        return path;
    path = varnoth::host::productIdentityPath(QStringLiteral("HKCUDeltaFilePath"));
    if (isFileWritable(path))
        return path;
    return defaultHiveFile("HKCU_V1.plist", 0600);
}

bool isFileWritable(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (accessible(path, R_OK | W_OK)) {
        MESKAR_LOG(kLogInfo, "HKCU found at %s, readable and writable.", path.toUtf8().constData());
        return true;
    }
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) {
        MESKAR_LOG(kLogInfo, "Can't find the last index of the slash in path %s, readable and writable.",
                   path.toUtf8().constData());
        return false;
    }
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    // The folder must list its entries and take a new file.
    if (!accessible(folder, R_OK | W_OK | X_OK))
        return false;
    MESKAR_LOG(kLogInfo, "The parent folder %s of HKCU is readable and writable.", folder.toUtf8().constData());
    return true;
}

namespace {

// What both relocation operations need first: a folder, and the default delta file whose name the
// delta file in that folder takes.
bool relocationInputs(const std::wstring& folderPath, QString* folder, QString* defaultDelta)
{
    *folder = QString::fromStdWString(folderPath);
    if (folder->isEmpty()) {
        MESKAR_LOG(kLogError, "The new reg dir is empty");
        return false;
    }
    *defaultDelta = GetDefaultDeltaHKCUFile();
    if (defaultDelta->isEmpty()) {
        MESKAR_LOG(kLogError, "The default delta HKCU path is empty");
        return false;
    }
    return true;
}

}  // namespace

bool resetHKCU2NewRegDir(const std::wstring& folderPath, bool copy)
{
    QString folder, defaultDelta;
    if (!relocationInputs(folderPath, &folder, &defaultDelta))
        return false;
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        MESKAR_LOG(kLogError, "Can't create the dest reg dir: %s", folder.toUtf8().constData());
        return false;
    }
    const QString newDelta = deltaFileIn(folder, defaultDelta);
    // A copy onto the file itself (relocation into the default delta file's folder) leaves it intact.
    if (copy)
        CopyFile(defaultDelta.toStdWString().c_str(), newDelta.toStdWString().c_str(), false);
    if (!isFileWritable(newDelta)) {
        MESKAR_LOG(kLogError, "The dest reg file is not writeable: %s", newDelta.toUtf8().constData());
        return false;
    }
    deltaHKCUFilePath = newDelta;
    return true;
}

bool removeHKCUFromRegDir(const std::wstring& folderPath)
{
    QString folder, defaultDelta;
    if (!relocationInputs(folderPath, &folder, &defaultDelta))
        return false;
    return DeleteFile(deltaFileIn(folder, defaultDelta).toStdWString().c_str());
}
