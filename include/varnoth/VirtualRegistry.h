// The registry as one object for a host dispatcher. RegistryStrategy is the host's interface;
// this declaration has its layout: the virtual operations in the slot order the host expects.
#pragma once

#include <varnoth/varnoth_export.h>

#include <string>

// Gives a host the whole registry through one object, so that it needs only a pointer to the
// interface and its virtual calls. A host obtains the object from CreateVirtualRegistry, opens or
// creates keys through it, passes the resulting handles to the value, listing and delete
// operations, and closes them. Neither class declares a data member: the hive stores behind the
// handles belong to the process, so several strategy objects work on the same registry.
// Termination has to come last, because no new key object can be made after it.
struct _FILETIME;

// A host finds each operation by its position in the virtual table, not by its name. Inserting,
// removing or reordering a virtual function shifts the ones after it, and a host built against the
// old order would then call the wrong operation with mismatched arguments.
class VARNOTH_EXPORT RegistryStrategy {
public:
    // Virtual, so that deleting through an interface pointer also runs the derived destructor. Its
    // place at the top is part of the slot order too.
    virtual ~RegistryStrategy();
    // The handle stored in result is a key object that stays allocated until StrategyRegCloseKey,
    // so each successful open needs its own close.
    virtual unsigned int StrategyRegOpenKeyEx(void* key, const wchar_t* subKey, unsigned int options,
                                              unsigned int access, void** result) = 0;
    virtual unsigned int StrategyRegGetValue(void* key, const wchar_t* subKey, const wchar_t* valueName,
                                             unsigned int flags, unsigned int* type, void* data,
                                             unsigned int* size) = 0;
    // Same parameter list as StrategyRegGetValue but a slot of its own, so the two cannot be
    // merged without moving everything below.
    virtual unsigned int StrategyRegGetValue2(void* key, const wchar_t* subKey, const wchar_t* valueName,
                                              unsigned int flags, unsigned int* type, void* data,
                                              unsigned int* size) = 0;
    virtual unsigned int StrategyRegCreateKeyHelper(void* key, const wchar_t* subKey, unsigned int reserved,
                                                    wchar_t* keyClass, unsigned int options, unsigned int access,
                                                    void* security, void** result, unsigned int* disposition) = 0;
    // Here size counts bytes, and a wide character takes 4 of them: the text "ab" with its
    // terminator is 12 bytes, not the 6 that a host with 2-byte characters would pass.
    virtual unsigned int StrategyRegSetValueEx(void* key, const wchar_t* valueName, unsigned int reserved,
                                               unsigned int type, const unsigned char* data, unsigned int size) = 0;
    // Unlike StrategyRegGetValue, this takes no subkey, so the key that holds the value must
    // already be open. On entry size is the room in data, on return the size of the value.
    virtual unsigned int StrategyRegQueryValueEx(void* key, const wchar_t* valueName, unsigned int* reserved,
                                                 unsigned int* type, unsigned char* data, unsigned int* size) = 0;
    virtual unsigned int StrategyRegQueryInfoKey(void* key, wchar_t* keyClass, unsigned int* classSize,
                                                 unsigned int* reserved, unsigned int* subKeys,
                                                 unsigned int* maxSubKeyLength, unsigned int* maxClassLength,
                                                 unsigned int* values, unsigned int* maxValueNameLength,
                                                 unsigned int* maxValueLength, unsigned int* securityDescriptor,
                                                 _FILETIME* lastWrite) = 0;
    // The two sizes use different units: nameSize counts wide characters and size counts bytes. A
    // name buffer of 8 wide characters is passed as 8, although it occupies 32 bytes.
    virtual unsigned int StrategyRegEnumValue(void* key, unsigned int index, wchar_t* name, unsigned int* nameSize,
                                              unsigned int* reserved, unsigned int* type, unsigned char* data,
                                              unsigned int* size) = 0;
    virtual unsigned int StrategyRegEnumKeyEx(void* key, unsigned int index, wchar_t* name, unsigned int* nameSize,
                                              unsigned int* reserved, wchar_t* keyClass, unsigned int* classSize,
                                              _FILETIME* lastWrite) = 0;
    virtual unsigned int StrategyRegDeleteValue(void* key, const wchar_t* valueName) = 0;
    virtual unsigned int StrategyRegDeleteKey(void* key, const wchar_t* subKey, bool unused) = 0;
    virtual unsigned int StrategyRegCloseKey(void* key) = 0;
    // The callback receives no argument, so whatever it works on must be reachable without one.
    virtual bool StrategyOnRegistryTerminate(void (*callback)()) = 0;
    virtual unsigned int StrategyRegGetRegistryFilePath(wchar_t* buffer, unsigned int* size) = 0;
    virtual bool StrategyIsVirtualStrategy() = 0;
    // Both path operations edit the caller's string in place, so a caller that still needs the
    // original must copy it first.
    virtual void StrategyDecodePathForRegistryRedirect(std::wstring& path) = 0;
    virtual void StrategyEncodePathForRegistryRedirect(std::wstring& path) = 0;
};

// The library's strategy: every registry operation forwards to its QvVirtualReg* operation.
// Deleting any strategy object terminates the registry for the whole process.
class VARNOTH_EXPORT VirtualRegistry : public RegistryStrategy {
public:
    // Deleting one object ends the registry for the others as well, and creating another strategy
    // does not bring it back, since termination runs once and refuses new key objects afterwards.
    // Keep the object until the host has finished with the registry.
    ~VirtualRegistry() override;
    unsigned int StrategyRegOpenKeyEx(void* key, const wchar_t* subKey, unsigned int options, unsigned int access,
                                      void** result) override;
    unsigned int StrategyRegGetValue(void* key, const wchar_t* subKey, const wchar_t* valueName, unsigned int flags,
                                     unsigned int* type, void* data, unsigned int* size) override;
    unsigned int StrategyRegGetValue2(void* key, const wchar_t* subKey, const wchar_t* valueName, unsigned int flags,
                                      unsigned int* type, void* data, unsigned int* size) override;
    unsigned int StrategyRegCreateKeyHelper(void* key, const wchar_t* subKey, unsigned int reserved,
                                            wchar_t* keyClass, unsigned int options, unsigned int access,
                                            void* security, void** result, unsigned int* disposition) override;
    unsigned int StrategyRegSetValueEx(void* key, const wchar_t* valueName, unsigned int reserved, unsigned int type,
                                       const unsigned char* data, unsigned int size) override;
    unsigned int StrategyRegQueryValueEx(void* key, const wchar_t* valueName, unsigned int* reserved,
                                         unsigned int* type, unsigned char* data, unsigned int* size) override;
    unsigned int StrategyRegQueryInfoKey(void* key, wchar_t* keyClass, unsigned int* classSize, unsigned int* reserved,
                                         unsigned int* subKeys, unsigned int* maxSubKeyLength,
                                         unsigned int* maxClassLength, unsigned int* values,
                                         unsigned int* maxValueNameLength, unsigned int* maxValueLength,
                                         unsigned int* securityDescriptor, _FILETIME* lastWrite) override;
    unsigned int StrategyRegEnumValue(void* key, unsigned int index, wchar_t* name, unsigned int* nameSize,
                                      unsigned int* reserved, unsigned int* type, unsigned char* data,
                                      unsigned int* size) override;
    unsigned int StrategyRegEnumKeyEx(void* key, unsigned int index, wchar_t* name, unsigned int* nameSize,
                                      unsigned int* reserved, wchar_t* keyClass, unsigned int* classSize,
                                      _FILETIME* lastWrite) override;
    unsigned int StrategyRegDeleteValue(void* key, const wchar_t* valueName) override;
    // The last parameter has no counterpart in QvVirtualRegDeleteKey, which takes only the handle
    // and the subkey. It must stay, because the override has to match the interface's signature.
    unsigned int StrategyRegDeleteKey(void* key, const wchar_t* subKey, bool unused) override;
    // Closing deletes the key object behind the handle, so the handle must not be used or closed
    // again.
    unsigned int StrategyRegCloseKey(void* key) override;
    // Runs the callback (if any), terminates the registry, and returns true.
    bool StrategyOnRegistryTerminate(void (*callback)()) override;
    // ERROR_NOT_SUPPORTED: there is no single registry file; nothing is written.
    unsigned int StrategyRegGetRegistryFilePath(wchar_t* buffer, unsigned int* size) override;
    bool StrategyIsVirtualStrategy() override;
    // "*" back to "/"; a "%" stays.
    void StrategyDecodePathForRegistryRedirect(std::wstring& path) override;
    // "/" to "*", then "\" to "%": a file path usable as one key or value name.
    void StrategyEncodePathForRegistryRedirect(std::wstring& path) override;
};

extern "C" {
// A new strategy object, owned by the caller and deleted through the interface.
VARNOTH_EXPORT RegistryStrategy* CreateVirtualRegistry() noexcept;
}
