// The registry operations behind the Win32-named functions. Handles are predefined roots or
// key objects (CRegSettings*) that these operations made; wide strings are UTF-32; every
// operation returns a Windows error number. See winreg.h for the conventions of each argument.
#pragma once

#include <varnoth/varnoth_export.h>

struct _FILETIME;

VARNOTH_EXPORT bool IsFixKey(void* key);
// Composes the path of key and subkey into buffer (length wide characters, terminator
// included); false for a refused root, a handle that is not open, or a path that does not fit.
VARNOTH_EXPORT bool RegGetPathByKey(void* key, const wchar_t* subKey, bool* localMachine, wchar_t* buffer,
                                    int length);

VARNOTH_EXPORT unsigned int QvVirtualRegOpenKey(void* key, const wchar_t* subKey, unsigned int options,
                                                unsigned int access, void** result);
VARNOTH_EXPORT unsigned int QvVirtualRegCreateKey(void* key, const wchar_t* subKey, unsigned int reserved,
                                                  wchar_t* keyClass, unsigned int options, unsigned int access,
                                                  void* security, void** result, unsigned int* disposition);
VARNOTH_EXPORT unsigned int QvVirtualRegCloseKey(void* key);
VARNOTH_EXPORT unsigned int QvVirtualRegQueryValue(void* key, const wchar_t* valueName, unsigned int* reserved,
                                                   unsigned int* type, unsigned char* data, unsigned int* size);
VARNOTH_EXPORT unsigned int QvVirtualRegGetValue(void* key, const wchar_t* subKey, const wchar_t* valueName,
                                                 unsigned int flags, unsigned int* type, void* data,
                                                 unsigned int* size);
VARNOTH_EXPORT unsigned int QvVirtualRegSetValue(void* key, const wchar_t* valueName, unsigned int reserved,
                                                 unsigned int type, const unsigned char* data, unsigned int size);
VARNOTH_EXPORT unsigned int QvVirtualRegDeleteKey(void* key, const wchar_t* subKey);
VARNOTH_EXPORT unsigned int QvVirtualRegDeleteValue(void* key, const wchar_t* valueName);
VARNOTH_EXPORT unsigned int QvVirtualRegEnumKeyEx(void* key, unsigned int index, wchar_t* name,
                                                  unsigned int* nameSize, unsigned int* reserved, wchar_t* keyClass,
                                                  unsigned int* classSize, _FILETIME* lastWrite);
VARNOTH_EXPORT unsigned int QvVirtualRegEnumValue(void* key, unsigned int index, wchar_t* name,
                                                  unsigned int* nameSize, unsigned int* reserved, unsigned int* type,
                                                  unsigned char* data, unsigned int* size);
VARNOTH_EXPORT unsigned int QvVirtualRegQueryInfoKey(void* key, wchar_t* keyClass, unsigned int* classSize,
                                                     unsigned int* reserved, unsigned int* subKeys,
                                                     unsigned int* maxSubKeyLength, unsigned int* maxClassLength,
                                                     unsigned int* values, unsigned int* maxValueNameLength,
                                                     unsigned int* maxValueLength, unsigned int* securityDescriptor,
                                                     _FILETIME* lastWrite);
