/*
 * Locates application bundles and looks up what they hold. A bundle is only a folder path: it
 * comes from an environment variable or, for the main bundle, from where the running program lies.
 * The lookup functions append fixed sub-paths to that folder and report a missing bundle, file or
 * key as an empty string or an invalid QVariant. Nothing checks that the folder itself exists, so
 * a wrong path shows up only when a resource or the Info.plist is looked up.
 */
#include "meskar/meskar.h"

#include "plist/plist_codec.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

// Symbolic links are followed, so a link to a regular file counts, while a folder of the same name
// does not.
bool isFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "/a/b" gives "/a"; both "/a" and a bare "name" give an empty string.
std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string lastComponent(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// B when this program is B/Contents/MacOS/<name>.
std::string bundleOfExecutable()
{
    // Worked out on the first call and kept for the life of the process; an empty result is kept
    // too.
    static const std::string folder = [] {
        char buffer[PATH_MAX];
        // readlink writes no terminating zero, so the string below is built from the returned
        // length.
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length <= 0)
            return std::string();
        // For /opt/B/Contents/MacOS/app the steps give /opt/B/Contents/MacOS, then
        // /opt/B/Contents, then /opt/B. Both folder names must match, so a program in /usr/bin has
        // no bundle.
        const std::string macos = parentOf(std::string(buffer, std::size_t(length)));
        const std::string contents = parentOf(macos);
        if (lastComponent(macos) != "MacOS" || lastComponent(contents) != "Contents")
            return std::string();
        return parentOf(contents);
    }();
    return folder;
}

std::optional<meskar::Bundle> bundleFromEnvironment(const char* variable)
{
    const char* value = std::getenv(variable);
    // A variable set to an empty string counts as not set.
    if (!value || !*value)
        return std::nullopt;
    return meskar::Bundle{value};
}

}  // namespace

namespace meskar {

std::optional<Bundle> MainBundle()
{
    // The variable is read on each call and wins over the program's location, which is cached.
    if (auto bundle = bundleFromEnvironment("MESKAR_MAIN_BUNDLE"))
        return bundle;
    const std::string folder = bundleOfExecutable();
    if (folder.empty())
        return std::nullopt;
    return Bundle{folder};
}

std::string CopyBundleResourcePath(const Bundle* bundle, const std::string& name, const std::string& type,
                                   const std::string& subfolder)
{
    if (!bundle || name.empty())
        return std::string();
    // Name "Strings" with type "plist" and no subfolder gives B/Contents/Resources/Strings.plist.
    std::string path = bundle->folder + "/Contents/Resources/";
    if (!subfolder.empty())
        path += subfolder + "/";
    path += name;
    if (!type.empty())
        path += "." + type;
    return isFile(path) ? path : std::string();
}

QVariant BundleInfoDictionaryValue(const Bundle* bundle, const QString& key)
{
    if (!bundle)
        return QVariant();
    // The file is opened and parsed anew on each call, so an edited Info.plist is seen at once.
    QFile file(QString::fromStdString(bundle->folder + "/Contents/Info.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return QVariant();
    QVariantMap info;
    if (!varnoth::plist::readPropertyList(file.readAll(), &info))
        return QVariant();
    return info.value(key);
}

}  // namespace meskar

namespace cf_utils {

std::unique_ptr<meskar::Bundle> CreateHostAppCFBundle()
{
    if (auto bundle = bundleFromEnvironment("MESKAR_HOST_APP_BUNDLE"))
        return std::make_unique<meskar::Bundle>(*bundle);
    return nullptr;
}

template <> std::string GetHostAppBundlePath<char>()
{
    const auto bundle = CreateHostAppCFBundle();
    return bundle ? bundle->folder : std::string();
}

template <> std::string MainBundleGetSpecialPath<char>(BundlePath which)
{
    const auto bundle = meskar::MainBundle();
    if (!bundle)
        return std::string();
    // Any value other than kResourcesFolder gives the bundle folder itself.
    return which == kResourcesFolder ? bundle->folder + "/Contents/Resources" : bundle->folder;
}

}  // namespace cf_utils
