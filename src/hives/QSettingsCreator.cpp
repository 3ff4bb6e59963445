#include "hives/hive_files.h"
#include "stores/store_support.h"

#include "stores/store_support.h"

#include <varnoth/NonSplittedQSettings.h>
#include <varnoth/SplittedQSettings.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

bool isFolder(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The home folder: $HOME when it is an absolute path, else the password database's entry.
QString homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return QString::fromUtf8(home);
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return QString();
    return QString::fromUtf8(found->pw_dir);
}

struct HiveFolder {
    QString path;
    QString problem;  // why no hive may be kept there; empty when it may
};

// With nothing configured, the hives live in the user's data folder by the XDG Base Directory
// rules, so that a program linked against the library works on a fresh machine:
// $XDG_DATA_HOME/varnoth when that is an absolute path (a relative one is ignored), else
// ~/.local/share/varnoth. The home folder itself is never created.
HiveFolder userHiveFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/')
        return {QString::fromUtf8(dataHome) + QStringLiteral("/varnoth"), QString()};
    if (dataHome && *dataHome)
        MESKAR_LOG(kLogInfo, "XDG_DATA_HOME=%s is not an absolute path: ignored", dataHome);
    const QString home = homeFolder();
    if (home.isEmpty())
        return {QStringLiteral("~/.local/share/varnoth"),
                QStringLiteral("there is no home folder (HOME is not set and the password database names none)")};
    const QString folder = home + QStringLiteral("/.local/share/varnoth");
    if (!isFolder(home))
        return {folder, QStringLiteral("the home folder ") + home + QStringLiteral(" does not exist")};
    return {folder, QString()};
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
    return isFolder(folder);
}

QString octal(mode_t mode) { return QStringLiteral("0") + QString::number(mode & 07777, 8); }

// Whose hives a folder or file may hold: the process's user's, and for the machine's shared
// folder root's too.
bool trustedOwner(uid_t owner, bool shared) { return owner == ::geteuid() || (shared && owner == 0); }

// Why a default hive folder must not be used, as ssh refuses its folder: another user made it (or
// the link to it), or others can write it. A folder of the process's own user at a looser mode is
// narrowed instead (to 0700; the machine's shared folder to 0755), and that is logged.
QString untrustedFolder(const QString& folder, bool shared)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat link {}, info {};
    if (::lstat(path.constData(), &link) != 0 || ::stat(path.constData(), &info) != 0)
        return QStringLiteral("it cannot be examined: ") + QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(link.st_mode) && !trustedOwner(link.st_uid, shared))
        return QStringLiteral("it is a symbolic link made by another user (uid %1)").arg(link.st_uid);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("it is not a folder");
    if (!trustedOwner(info.st_uid, shared))
        return QStringLiteral("it belongs to another user (uid %1)").arg(info.st_uid);
    const mode_t loose = shared ? (S_IWGRP | S_IWOTH) : mode_t(077);
    if ((info.st_mode & loose) == 0)
        return QString();
    if (info.st_uid != ::geteuid())
        return QStringLiteral("others can write it (mode %1)").arg(octal(info.st_mode));
    const mode_t narrowed = info.st_mode & 07777 & ~loose;
    if (::chmod(path.constData(), narrowed) != 0)
        return QStringLiteral("others can write it (mode %1) and it cannot be narrowed").arg(octal(info.st_mode));
    MESKAR_LOG(kLogError, "Hive folder %s was mode %s; narrowed to %s", folder.toUtf8().constData(),
               octal(info.st_mode).toUtf8().constData(), octal(narrowed).toUtf8().constData());
    return QString();
}

// Why a hive file in a default folder must not be used: another user owns it (or made the link
// to it), or others can write it. A file that does not exist yet is fine.
QString untrustedFile(const QString& file, bool shared)
{
    const QByteArray path = QFile::encodeName(file);
    struct stat link {}, info {};
    if (::lstat(path.constData(), &link) != 0)
        return QString();
    if (S_ISLNK(link.st_mode) && !trustedOwner(link.st_uid, shared))
        return QStringLiteral("it is a symbolic link made by another user (uid %1)").arg(link.st_uid);
    if (::stat(path.constData(), &info) != 0)
        return QString();  // a dangling link of the user's own: the save decides
    if (!trustedOwner(info.st_uid, shared))
        return QStringLiteral("it belongs to another user (uid %1)").arg(info.st_uid);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("others can write it (mode %1)").arg(octal(info.st_mode));
    return QString();
}

// A refused default hive file is still the store's file, but only in memory: the store logs
// that, with the reason, and reports each save as failed with it.
QString refusedOrNot(const QString& path, const QString& what, const QString& problem)
{
    varnoth::stores::refuseHiveFile(path, problem.isEmpty() ? QString() : what + QStringLiteral(" is refused: ") + problem);
    return path;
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

const char* rootOfHive(const char* name)
{
    return std::strncmp(name, "HKLM", 4) == 0 ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// name in the user's default folder, created on first use. A folder that cannot be made or must
// not be trusted, or a file in it that must not, leaves the hive in memory only.
QString defaultHiveFile(const char* name, mode_t mode)
{
    const HiveFolder folder = userHiveFolder();
    const QString path = folder.path + u'/' + QString::fromLatin1(name);
    QString problem = folder.problem;
    if (problem.isEmpty() && !makeFolders(folder.path))
        problem = QStringLiteral("it cannot be created: ") + QString::fromLocal8Bit(std::strerror(errno));
    if (problem.isEmpty())
        problem = untrustedFolder(folder.path, false);
    if (!problem.isEmpty())
        return refusedOrNot(path, QStringLiteral("the hive folder ") + folder.path, problem);
    problem = untrustedFile(path, false);
    if (problem.isEmpty())
        createEmptyHive(path, rootOfHive(name), mode);
    return refusedOrNot(path, QStringLiteral("the file"), problem);
}

// The folders of $XDG_CONFIG_DIRS that are absolute paths; /etc/xdg when it names none.
QStringList systemConfigFolders()
{
    QStringList folders;
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    for (const QString& folder : QString::fromUtf8(dirs ? dirs : "").split(u':', Qt::SkipEmptyParts)) {
        if (folder.startsWith(u'/'))
            folders << folder;
    }
    return folders.isEmpty() ? QStringList{QStringLiteral("/etc/xdg")} : folders;
}

// The machine hive shared by the machine's users: varnoth/HKLM.plist in the first folder of
// $XDG_CONFIG_DIRS that has one, else made in the first whose varnoth folder the process may write
// (the packages make /etc/xdg/varnoth, writable by root only: an installer writes the file in
// machine-edit mode). Empty when there is neither.
QString systemMachineHive()
{
    const QStringList folders = systemConfigFolders();
    for (const bool existing : {true, false}) {
        for (const QString& config : folders) {
            const QString folder = config + QStringLiteral("/varnoth");
            const QString path = folder + QStringLiteral("/HKLM.plist");
            const bool present = QFileInfo(path).isSymLink() || QFileInfo::exists(path);
            if (present != existing)
                continue;
            if (!existing && !(isFolder(folder) && ::access(QFile::encodeName(folder).constData(), W_OK) == 0))
                continue;
            const QString folderProblem = untrustedFolder(folder, true);
            if (!folderProblem.isEmpty())
                return refusedOrNot(path, QStringLiteral("the machine's hive folder ") + folder, folderProblem);
            const QString problem = untrustedFile(path, true);
            if (problem.isEmpty())
                createEmptyHive(path, "HKEY_LOCAL_MACHINE", 0644);
            return refusedOrNot(path, QStringLiteral("the file"), problem);
        }
    }
    return QString();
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
    if (!path.isEmpty())
        return path;
    if (std::strcmp(defaultName, "HKLM.plist") == 0)
        path = systemMachineHive();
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
