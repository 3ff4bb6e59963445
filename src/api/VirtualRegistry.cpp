/*
 * Turns calls on a strategy object into calls of the QvVirtualReg functions, passing the arguments
 * through and returning their error numbers unchanged. The methods keep nothing in the object, so
 * a key opened through one method is usable in the others only because they all reach the same
 * functions. Two jobs are done here instead: a registry file path is refused, and the redirect
 * pair rewrites separators inside a path string. Termination can come from the explicit method or
 * from the destructor, and both end in OnRegistryTerminate.
 */
#include <varnoth/VirtualRegistry.h>

#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/winreg.h>

#include <varnoth/QvVirtualReg.h>
#include <varnoth/RegistryLifetime.h>

#include <algorithm>

namespace {
// Held as unsigned int, the return type of the strategy methods, so it can be returned without a
// conversion.
constexpr unsigned int kNotSupported = ERROR_NOT_SUPPORTED;
}

// A derived destructor calls the base one, so this definition has to exist even though it does
// nothing.
RegistryStrategy::~RegistryStrategy() = default;

// The call takes no argument, so it is not limited to keys opened through this instance. After
// StrategyOnRegistryTerminate it runs a second time, so OnRegistryTerminate has to accept repeated
// calls.
VirtualRegistry::~VirtualRegistry() { OnRegistryTerminate(); }

unsigned int VirtualRegistry::StrategyRegOpenKeyEx(void* key, const wchar_t* subKey, unsigned int options,
                                                   unsigned int access, void** result)
{
    return QvVirtualRegOpenKey(key, subKey, options, access, result);
}

unsigned int VirtualRegistry::StrategyRegGetValue(void* key, const wchar_t* subKey, const wchar_t* valueName,
                                                  unsigned int flags, unsigned int* type, void* data, unsigned int* size)
{
    return QvVirtualRegGetValue(key, subKey, valueName, flags, type, data, size);
}

// Gives the same result as StrategyRegGetValue, since both reach one function with the same
// arguments. A change to one of them has to be made in the other to keep them alike.
unsigned int VirtualRegistry::StrategyRegGetValue2(void* key, const wchar_t* subKey, const wchar_t* valueName,
                                                   unsigned int flags, unsigned int* type, void* data,
                                                   unsigned int* size)
{
    return QvVirtualRegGetValue(key, subKey, valueName, flags, type, data, size);
}

unsigned int VirtualRegistry::StrategyRegCreateKeyHelper(void* key, const wchar_t* subKey, unsigned int reserved,
                                                         wchar_t* keyClass, unsigned int options, unsigned int access,
                                                         void* security, void** result, unsigned int* disposition)
{
    return QvVirtualRegCreateKey(key, subKey, reserved, keyClass, options, access, security, result, disposition);
}

unsigned int VirtualRegistry::StrategyRegSetValueEx(void* key, const wchar_t* valueName, unsigned int reserved,
                                                    unsigned int type, const unsigned char* data, unsigned int size)
{
    return QvVirtualRegSetValue(key, valueName, reserved, type, data, size);
}

unsigned int VirtualRegistry::StrategyRegQueryValueEx(void* key, const wchar_t* valueName, unsigned int* reserved,
                                                      unsigned int* type, unsigned char* data, unsigned int* size)
{
    return QvVirtualRegQueryValue(key, valueName, reserved, type, data, size);
}

unsigned int VirtualRegistry::StrategyRegQueryInfoKey(void* key, wchar_t* keyClass, unsigned int* classSize,
                                                      unsigned int* reserved, unsigned int* subKeys,
                                                      unsigned int* maxSubKeyLength, unsigned int* maxClassLength,
                                                      unsigned int* values, unsigned int* maxValueNameLength,
                                                      unsigned int* maxValueLength, unsigned int* securityDescriptor,
                                                      _FILETIME* lastWrite)
{
    return QvVirtualRegQueryInfoKey(key, keyClass, classSize, reserved, subKeys, maxSubKeyLength, maxClassLength,
                                    values, maxValueNameLength, maxValueLength, securityDescriptor, lastWrite);
}

unsigned int VirtualRegistry::StrategyRegEnumValue(void* key, unsigned int index, wchar_t* name,
                                                   unsigned int* nameSize, unsigned int* reserved, unsigned int* type,
                                                   unsigned char* data, unsigned int* size)
{
    return QvVirtualRegEnumValue(key, index, name, nameSize, reserved, type, data, size);
}

unsigned int VirtualRegistry::StrategyRegEnumKeyEx(void* key, unsigned int index, wchar_t* name,
                                                   unsigned int* nameSize, unsigned int* reserved, wchar_t* keyClass,
                                                   unsigned int* classSize, _FILETIME* lastWrite)
{
    return QvVirtualRegEnumKeyEx(key, index, name, nameSize, reserved, keyClass, classSize, lastWrite);
}

unsigned int VirtualRegistry::StrategyRegDeleteValue(void* key, const wchar_t* valueName)
{
    return QvVirtualRegDeleteValue(key, valueName);
}

// The unnamed bool has no effect here: true and false lead to the same deletion.
unsigned int VirtualRegistry::StrategyRegDeleteKey(void* key, const wchar_t* subKey, bool)
{
    return QvVirtualRegDeleteKey(key, subKey);
}

unsigned int VirtualRegistry::StrategyRegCloseKey(void* key) { return QvVirtualRegCloseKey(key); }

bool VirtualRegistry::StrategyOnRegistryTerminate(void (*callback)())
{
    // The callback is optional and runs before the teardown, so it still finds the registry as it
    // was. Swapping the two steps would run it after termination.
    if (callback)
        callback();
    OnRegistryTerminate();
    // True is returned whether or not a callback was given; OnRegistryTerminate's outcome is not
    // reported.
    return true;
}

// Neither the buffer nor the size is written, so a caller must look at the result before using
// them.
unsigned int VirtualRegistry::StrategyRegGetRegistryFilePath(wchar_t*, unsigned int*) { return kNotSupported; }

bool VirtualRegistry::StrategyIsVirtualStrategy() { return true; }

void VirtualRegistry::StrategyDecodePathForRegistryRedirect(std::wstring& path)
{
    // Works in place, one character for one, so the length stays the same: "a*b" becomes "a/b". An
    // empty string is left as it is.
    std::replace(path.begin(), path.end(), L'*', L'/');
}

void VirtualRegistry::StrategyEncodePathForRegistryRedirect(std::wstring& path)
{
    // The order of the two replacements does not matter, because neither produces a character that
    // the other looks for. For example, the characters a/b\c become a*b%c.
    std::replace(path.begin(), path.end(), L'/', L'*');
    std::replace(path.begin(), path.end(), L'\\', L'%');
}

// The object comes from new and no pointer to it is kept here, so its lifetime is up to the
// caller. As the function is noexcept, a failed allocation ends the program instead of returning
// null.
extern "C" RegistryStrategy* CreateVirtualRegistry() noexcept { return new VirtualRegistry; }
