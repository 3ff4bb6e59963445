/* The winreg module over libVarnoth: what its source files share. Every library call is made
 * without the GIL (VARNOTH_CALL), since any of them may wait for the registry lock while the
 * library's own thread saves a hive, and some wait for a change. */
#ifndef VARNOTH_PYTHON_MODULE_H
#define VARNOTH_PYTHON_MODULE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/notify.h>
#include <varnoth/winreg.h>

#include <wchar.h>

#define VARNOTH_CALL(result, call) \
    do { \
        Py_BEGIN_ALLOW_THREADS(result) = (call); \
        Py_END_ALLOW_THREADS \
    } while (0)

#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8L
#endif
#ifndef ERROR_PRIVILEGE_NOT_HELD
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#endif

/* ---- errors.c: Windows error numbers as the OSError subclasses Python raises on Windows. */
PyObject* raise_winerror(LONG code);

/* ---- hkey.c: the handle object, and turning arguments into HKEY. */
extern PyTypeObject HKEYType;
PyObject* hkey_new(HKEY handle);
/* A handle object, an int (the HKEY_* constants, detached handles) or, where allowed, None. A
 * closed handle object raises OSError(ERROR_INVALID_HANDLE), as its null handle does on Windows. */
int hkey_from_object(PyObject* object, HKEY* out, int none_allowed);
PyObject* hkey_as_int(HKEY handle);

/* ---- text: str arguments as wide strings (free with PyMem_Free); NULL with an exception set.
 * Names may not hold U+0000 (ValueError); None gives a NULL string where allowed. */
int wide_name(PyObject* object, const char* what, int none_allowed, wchar_t** out);

/* ---- values.c: registry data <-> Python objects, as Python maps them on Windows. */
/* The bytes to store for a value of type; PyMem_Free the result. */
int value_to_data(PyObject* value, DWORD type, BYTE** data, DWORD* size);
PyObject* data_to_value(const BYTE* data, DWORD size, DWORD type);
PyObject* wide_text_to_str(const wchar_t* text, size_t units);

/* ---- functions.c and notify.c: method tables, joined by module.c. */
extern PyMethodDef winreg_functions[];
extern PyMethodDef notify_functions[];
extern PyTypeObject EventType;

#endif
