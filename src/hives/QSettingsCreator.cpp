#include "hives/hive_files.h"

#include <varnoth/NonSplittedQSettings.h>
#include <varnoth/SplittedQSettings.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cstdlib>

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

// The environment variable, else the main bundle's resource, else the host bundle's.
QString findHiveFile(const char* variable, QString (*fromBundle)(const meskar::Bundle*))
{
    QString path;
    if (environmentPath(variable, &path))
        return path;
    const auto mainBundle = meskar::MainBundle();
    path = fromBundle(mainBundle ? &*mainBundle : nullptr);
    if (path.isEmpty())
        path = fromBundle(cf_utils::CreateHostAppCFBundle().get());
    return path;
}

bool accessible(const QString& path, int mode) { return ::access(QFile::encodeName(path).constData(), mode) == 0; }

QString deltaFileIn(const QString& folder, const QString& defaultDelta)
{
    const QString name = defaultDelta.mid(defaultDelta.lastIndexOf(u'/') + 1);
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

}  // namespace

namespace varnoth::hives {

QString productIdentityText(const QString& entry)
{
    const auto dictionary = meskar::CreateProductIdentityDict();
    if (!dictionary)
        return QString();
    const QVariant value = dictionary->value(entry);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString productIdentityPath(const QString& entry)
{
    QString path = productIdentityText(entry);
    if (path.startsWith(u'~'))
        path.replace(0, 1, QDir::homePath());
    return path;
}

}  // namespace varnoth::hives

QString GetHKLMFileFromCFBundle(const meskar::Bundle* bundle) { return bundleRegistryFile(bundle, "HKLM.plist"); }

QString GetBaseHKCUFileFromCFBundle(const meskar::Bundle* bundle) { return bundleRegistryFile(bundle, "HKCU.plist"); }

IQSettings* CreateHKLM()
{
    const QString path = findHiveFile("MORV_HKLM_FULLPATH", GetHKLMFileFromCFBundle);
    if (path.isEmpty())
        return nullptr;
    MESKAR_LOG(kLogInfo, "Loading HKLM:%s", path.toUtf8().constData());
    return new CNonSplittedQSettings(path.toStdWString());
}

IQSettings* CreateHKCU()
{
    const QString base = findHiveFile("MORV_BASE_HKCU_FULLPATH", GetBaseHKCUFileFromCFBundle);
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
    path = varnoth::hives::productIdentityPath(QStringLiteral("HKCUDeltaFilePath"));
    return isFileWritable(path) ? path : QString();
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
