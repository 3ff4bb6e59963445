/* The functions of winreg, each a conversion of its arguments, one library call without the GIL,
 * and a conversion of the result (an OSError for a Windows error number). */
#include "module.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* The process's environment as NAME=value strings ended by a NULL pointer. environment_value walks
   it for the match without case that getenv cannot make. */
extern char** environ;

/* Name lengths are at most 16383 characters; data may be large, and may grow between a size
 * query and the read, so reads retry a few times. */
#define MAX_NAME_UNITS 16384u
/* Bounds the retry loops of read_enumerated_value, read_value and read_default_text, so a value
   that another writer keeps enlarging ends in ERROR_MORE_DATA instead of an endless loop. */
#define READ_ATTEMPTS 8

/* Ends the functions that have nothing to return but success. It must run with the GIL held, so
   after VARNOTH_CALL and not inside it. Callers that use -1 for "a Python exception is already
   set" test for that first, since passing -1 on would replace the exception with an OSError. */
static PyObject* result_of(LONG result)
{
    if (result != ERROR_SUCCESS)
        return raise_winerror(result);
    Py_RETURN_NONE;
}

/* Shared last step of ConnectRegistry, create_key and open_key: wraps the new handle in a handle
   object, then reports its number to the audit hooks. On a failed result the handle is not looked
   at, so callers may leave it NULL. */
static PyObject* new_handle_or_error(LONG result, HKEY handle)
{
    if (result != ERROR_SUCCESS)
        return raise_winerror(result);
    PyObject* object = hkey_new(handle);
    if (!object)
        return NULL;
    /* The object exists before the hooks run, so a hook that raises costs no handle: dropping the
       object closes it. A NULL number counts as a failed audit, because hkey_as_int has then
       already failed. */
    PyObject* number = hkey_as_int(handle);
    int audited = number ? PySys_Audit("winreg.OpenKey/result", "O", number) : -1;
    Py_XDECREF(number);
    if (audited < 0)
        Py_CLEAR(object);
    return object;
}

/* Audit events name the key by its handle number, as on Windows. */
static int audit_key(const char* event, HKEY key, const char* format, PyObject* first, PyObject* second)
{
    /* The number is always the event's first argument, so format needs one letter more than the
       objects passed: "OO" goes with first alone and "OOO" with first and second. "OOO" with a
       sub_key and an access gives the hook (number, sub_key, access). A NULL format means the
       number alone. The result is 0 when the hooks let the call go on and -1 with an exception set
       when they do not. */
    PyObject* number = hkey_as_int(key);
    if (!number)
        return -1;
    int result = !format ? PySys_Audit(event, "O", number)
                 : !second ? PySys_Audit(event, format, number, first)
                           : PySys_Audit(event, format, number, first, second);
    Py_DECREF(number);
    return result;
}

/* Common to SetValue and SetValueEx, whose event has four arguments, one more than audit_key can
   pass. The hook sees the value as the caller's own Python object, not as the converted bytes.
   Returns 0 to go on, or -1 with an exception set. */
static int audit_value_write(HKEY key, PyObject* name, PyObject* type, PyObject* value)
{
    PyObject* number = hkey_as_int(key);
    int result = number ? PySys_Audit("winreg.SetValue", "OOOO", number, name, type, value) : -1;
    Py_XDECREF(number);
    return result;
}

/* ---- Keys ---------------------------------------------------------------------------------- */

PyDoc_STRVAR(CloseKey_doc, "CloseKey(hkey, /)\n--\n\n"
                           "Closes a previously opened registry key.\n\n"
                           "hkey is a handle object or a handle as an int. A handle object that is not\n"
                           "closed this way is closed when it is collected.");
static PyObject* py_CloseKey(PyObject* module, PyObject* hkey)
{
    /* A handle object is closed through its own method, so that the object takes part in the
       closing. Only a handle given in another form, such as an int, goes directly to RegCloseKey
       below. */
    if (PyObject_TypeCheck(hkey, &HKEYType))
        return PyObject_CallMethod(hkey, "Close", NULL);
    HKEY handle;
    if (!hkey_from_object(hkey, &handle, 0))
        return NULL;
    LONG result;
    VARNOTH_CALL(result, RegCloseKey(handle));
    return result_of(result);
}

PyDoc_STRVAR(ConnectRegistry_doc,
             "ConnectRegistry(computer_name, key, /)\n--\n\n"
             "Establishes a connection to a predefined registry handle and returns a handle object.\n\n"
             "computer_name must be None or empty (this computer): libVarnoth has no remote\n"
             "registry, and any other name raises OSError (winerror 53). key is a predefined\n"
             "handle such as HKEY_CURRENT_USER.");
/* The audit event carries the two arguments as the caller gave them, so key appears here as the
   original object and not as the handle number that audit_key would report. */
static PyObject* py_ConnectRegistry(PyObject* module, PyObject* args)
{
    PyObject *name_object, *key_object;
    HKEY key, handle = NULL;
    wchar_t* name;
    /* The conversions run from left to right and stop at the first failure. wide_name comes last
       because it is the one that allocates: when an earlier step fails there is nothing to free,
       and the plain return leaks nothing. Keep that order when adding an argument; the other
       functions here with a single wide string rely on it too. */
    if (!PyArg_ParseTuple(args, "OO:ConnectRegistry", &name_object, &key_object) ||
        !hkey_from_object(key_object, &key, 0) || !wide_name(name_object, "computer_name", 1, &name))
        return NULL;
    /* -1 marks that a hook raised and the library was not called; the exception is then passed on
       by returning NULL. The name is freed on both paths before the result is looked at. */
    LONG result = ERROR_SUCCESS;
    if (PySys_Audit("winreg.ConnectRegistry", "OO", name_object, key_object) < 0)
        result = -1;
    else
        VARNOTH_CALL(result, RegConnectRegistryW(name, key, &handle));
    PyMem_Free(name);
    return result == -1 ? NULL : new_handle_or_error(result, handle);
}

/* Does the work of CreateKey and CreateKeyEx, which differ only in where reserved and access come
   from. reserved is handed on unchanged, so it is the library that judges it. */
static PyObject* create_key(PyObject* key_object, PyObject* sub_object, int reserved, int access)
{
    HKEY key, handle = NULL;
    wchar_t* sub;
    if (!hkey_from_object(key_object, &key, 0) || !wide_name(sub_object, "sub_key", 1, &sub))
        return NULL;
    PyObject* access_object = PyLong_FromLong(access);
    /* Starts as "Python exception set" and is overwritten only by the library call. A failed
       PyLong_FromLong and a refusing audit hook therefore both reach the return below as -1, with
       their own exception intact and with nothing created. */
    LONG result = -1;
    /* The last NULL is the place for the library to tell a new key from one that existed, so the
       caller gets a handle in either case and cannot learn which it was. */
    if (access_object && audit_key("winreg.CreateKey", key, "OOO", sub_object, access_object) == 0)
        VARNOTH_CALL(result, RegCreateKeyExW(key, sub, (DWORD)reserved, NULL, 0, (REGSAM)access, NULL, &handle, NULL));
    Py_XDECREF(access_object);
    PyMem_Free(sub);
    return result == -1 ? NULL : new_handle_or_error(result, handle);
}

PyDoc_STRVAR(CreateKey_doc, "CreateKey(key, sub_key, /)\n--\n\n"
                            "Creates or opens the specified key, returning a handle object.\n\n"
                            "key is an open key or one of the HKEY_* constants; sub_key names the key\n"
                            "to open or create (None or '': the key itself). Raises OSError on failure.");
static PyObject* py_CreateKey(PyObject* module, PyObject* args)
{
    PyObject *key_object, *sub_object;
    if (!PyArg_ParseTuple(args, "OO:CreateKey", &key_object, &sub_object))
        return NULL;
    return create_key(key_object, sub_object, 0, KEY_WRITE);
}

PyDoc_STRVAR(CreateKeyEx_doc, "CreateKeyEx(key, sub_key, reserved=0, access=KEY_WRITE)\n--\n\n"
                              "Creates or opens the specified key, returning a handle object.\n\n"
                              "reserved must be zero; access is accepted and not checked.");
/* The names in keywords must stay in the order of the format's letters. The letters after | are
   optional, and an argument that is left out keeps the value its variable was initialised with. */
static PyObject* py_CreateKeyEx(PyObject* module, PyObject* args, PyObject* kwargs)
{
    static char* keywords[] = {"key", "sub_key", "reserved", "access", NULL};
    PyObject *key_object, *sub_object;
    int reserved = 0, access = KEY_WRITE;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|ii:CreateKeyEx", keywords, &key_object, &sub_object,
                                     &reserved, &access))
        return NULL;
    return create_key(key_object, sub_object, reserved, access);
}

/* Parses and opens for both OpenKey and OpenKeyEx. The format differs only in the text after the
   colon, which is the function name Python puts in its argument errors, so each caller is reported
   under its own name. */
static PyObject* open_key(PyObject* args, PyObject* kwargs, const char* format)
{
    static char* keywords[] = {"key", "sub_key", "reserved", "access", NULL};
    PyObject *key_object, *sub_object;
    int reserved = 0, access = KEY_READ;
    HKEY key, handle = NULL;
    wchar_t* sub;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords, &key_object, &sub_object, &reserved, &access) ||
        !hkey_from_object(key_object, &key, 0) || !wide_name(sub_object, "sub_key", 1, &sub))
        return NULL;
    PyObject* access_object = PyLong_FromLong(access);
    LONG result = -1;
    /* The hook runs before the library is called, so a hook that raises prevents the open
       altogether. new_handle_or_error raises a second event once the handle exists. */
    if (access_object && audit_key("winreg.OpenKey", key, "OOO", sub_object, access_object) == 0)
        VARNOTH_CALL(result, RegOpenKeyExW(key, sub, (DWORD)reserved, (REGSAM)access, &handle));
    Py_XDECREF(access_object);
    PyMem_Free(sub);
    return result == -1 ? NULL : new_handle_or_error(result, handle);
}

PyDoc_STRVAR(OpenKey_doc, "OpenKey(key, sub_key, reserved=0, access=KEY_READ)\n--\n\n"
                          "Opens the specified key, returning a handle object.\n\n"
                          "key is an open key or one of the HKEY_* constants; sub_key names the subkey\n"
                          "to open (None or '': a new handle to key itself); reserved must be zero;\n"
                          "access is accepted and not checked. A missing key raises FileNotFoundError.");
static PyObject* py_OpenKey(PyObject* module, PyObject* args, PyObject* kwargs)
{
    return open_key(args, kwargs, "OO|ii:OpenKey");
}

PyDoc_STRVAR(OpenKeyEx_doc, "OpenKeyEx(key, sub_key, reserved=0, access=KEY_READ)\n--\n\n"
                            "Opens the specified key, returning a handle object; the same as OpenKey().");
static PyObject* py_OpenKeyEx(PyObject* module, PyObject* args, PyObject* kwargs)
{
    return open_key(args, kwargs, "OO|ii:OpenKeyEx");
}

/* Windows refuses to delete a key that has subkeys (the library deletes the whole subtree). */
static LONG delete_childless_key(HKEY key, const wchar_t* sub, REGSAM access, DWORD reserved)
{
    /* The whole sequence runs inside one VARNOTH_CALL, without the GIL, so it may call only the
       library and no Python function. Failures come back as numbers for result_of to turn into
       exceptions. */
    HKEY child;
    /* Opening the child first also settles the case of a missing key: its error is returned as it
       is, and nothing is deleted. */
    LONG result = RegOpenKeyExW(key, sub, 0, KEY_READ, &child);
    if (result != ERROR_SUCCESS)
        return result;
    DWORD subkeys = 0;
    result = RegQueryInfoKeyW(child, NULL, NULL, NULL, &subkeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    /* Closed before the result of the query is tested, so that neither the error return nor the
       refusal below leaves the child open. */
    RegCloseKey(child);
    if (result != ERROR_SUCCESS)
        return result;
    /* With one subkey the count is 1 and error 5 is returned, which raise_winerror maps to EACCES
       and so to PermissionError. With a count of 0 only the key and its values are left to delete. */
    if (subkeys > 0)
        return ERROR_ACCESS_DENIED;
    return RegDeleteKeyExW(key, sub, access, reserved);
}

/* Used by DeleteKey with access and reserved both 0, and by DeleteKeyEx with the caller's numbers.
   Mind the order: access comes before reserved here, while create_key takes reserved first, and
   since both are ints the compiler does not notice a swap. */
static PyObject* delete_key(PyObject* key_object, PyObject* sub_object, int access, int reserved)
{
    HKEY key;
    wchar_t* sub;
    /* The flag for sub_key is 0 here, where the functions that accept None for the key itself pass
       1: deleting needs a named subkey. */
    if (!hkey_from_object(key_object, &key, 0) || !wide_name(sub_object, "sub_key", 0, &sub))
        return NULL;
    PyObject* access_object = PyLong_FromLong(access);
    LONG result = -1;
    if (access_object && audit_key("winreg.DeleteKey", key, "OOO", sub_object, access_object) == 0)
        VARNOTH_CALL(result, delete_childless_key(key, sub, (REGSAM)access, (DWORD)reserved));
    Py_XDECREF(access_object);
    PyMem_Free(sub);
    return result == -1 ? NULL : result_of(result);
}

PyDoc_STRVAR(DeleteKey_doc, "DeleteKey(key, sub_key, /)\n--\n\n"
                            "Deletes the specified key and its values.\n\n"
                            "sub_key must name a subkey of key; it cannot be None. A key that has\n"
                            "subkeys is not deleted: PermissionError (winerror 5), as on Windows.");
static PyObject* py_DeleteKey(PyObject* module, PyObject* args)
{
    PyObject *key_object, *sub_object;
    if (!PyArg_ParseTuple(args, "OO:DeleteKey", &key_object, &sub_object))
        return NULL;
    return delete_key(key_object, sub_object, 0, 0);
}

PyDoc_STRVAR(DeleteKeyEx_doc, "DeleteKeyEx(key, sub_key, access=KEY_WOW64_64KEY, reserved=0)\n--\n\n"
                              "Deletes the specified key, as DeleteKey() does.\n\n"
                              "access may name a registry view; there is one view, so both name it.\n"
                              "reserved must be zero.");
static PyObject* py_DeleteKeyEx(PyObject* module, PyObject* args, PyObject* kwargs)
{
    /* access precedes reserved in this signature, the reverse of CreateKeyEx and OpenKey, so a
       third positional argument means something different here. */
    static char* keywords[] = {"key", "sub_key", "access", "reserved", NULL};
    PyObject *key_object, *sub_object;
    int access = KEY_WOW64_64KEY, reserved = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|ii:DeleteKeyEx", keywords, &key_object, &sub_object, &access,
                                     &reserved))
        return NULL;
    return delete_key(key_object, sub_object, access, reserved);
}

/* The key and index of EnumKey and EnumValue, audited. */
static int enumeration_arguments(PyObject* args, const char* format, const char* event, HKEY* key, int* index)
{
    PyObject* key_object;
    /* format must have an object and an int, in that order, to match the two pointers. It is
       passed in so that argument errors name the function that was called. */
    if (!PyArg_ParseTuple(args, format, &key_object, index) || !hkey_from_object(key_object, key, 0))
        return 0;
    PyObject* index_object = PyLong_FromLong(*index);
    int audited = index_object ? audit_key(event, *key, "OO", index_object, NULL) : -1;
    Py_XDECREF(index_object);
    /* Turns the 0 or -1 of the audit into the 1 or 0 of this function: 1 means key and index are
       filled in and the hooks agreed, 0 means an exception is set and the caller must return NULL. */
    return audited == 0;
}

PyDoc_STRVAR(EnumKey_doc, "EnumKey(key, index, /)\n--\n\n"
                          "Returns the name of the subkey of key at index (from 0).\n\n"
                          "Raises OSError (winerror 259) once index is past the last subkey.");
static PyObject* py_EnumKey(PyObject* module, PyObject* args)
{
    HKEY key;
    int index;
    if (!enumeration_arguments(args, "Oi:EnumKey", "winreg.EnumKey", &key, &index))
        return NULL;
    /* The length of the name is not known beforehand, so the buffer doubles until it fits: 256,
       512 and so on up to 16384, which makes seven tries at most. The last size holds the longest
       permitted name of 16383 characters and its terminator. */
    for (DWORD capacity = 256; capacity <= MAX_NAME_UNITS; capacity *= 2) {
        wchar_t* name = PyMem_Malloc(capacity * sizeof(wchar_t));
        if (!name)
            return PyErr_NoMemory();
        /* Set again on each pass because the call changes it: it goes in as the room in the
           buffer, terminator included, and comes back as the length of the name. */
        DWORD length = capacity;
        LONG result;
        /* index is signed in Python's argument and unsigned here, so -1 arrives as 4294967295, an
           index far past any real subkey. */
        VARNOTH_CALL(result, RegEnumKeyExW(key, (DWORD)index, name, &length, NULL, NULL, NULL, NULL));
        /* The text is made into a str before the buffer is freed. found stays NULL when that
           conversion fails, and is returned as it is because the exception is already set. */
        PyObject* found = result == ERROR_SUCCESS ? wide_text_to_str(name, length) : NULL;
        PyMem_Free(name);
        /* Only ERROR_MORE_DATA leads to another, larger try. Success and all other errors end the
           loop at once, including the 259 that tells a caller the enumeration is over. */
        if (result != ERROR_MORE_DATA)
            return result == ERROR_SUCCESS ? found : raise_winerror(result);
    }
    return raise_winerror(ERROR_MORE_DATA);
}

PyDoc_STRVAR(QueryInfoKey_doc, "QueryInfoKey(key, /)\n--\n\n"
                               "Returns (subkeys, values, last_modified) for key: the number of its\n"
                               "subkeys and of its values, and when it was last written, as 100 ns units\n"
                               "since 1 January 1601.");
/* Takes its single argument directly, since the table registers it as METH_O, so there is no tuple
   to parse. Of the figures the library can report it asks for three and passes NULL for the
   others. */
static PyObject* py_QueryInfoKey(PyObject* module, PyObject* key_object)
{
    HKEY key;
    if (!hkey_from_object(key_object, &key, 0) || audit_key("winreg.QueryInfoKey", key, NULL, NULL, NULL) < 0)
        return NULL;
    DWORD subkeys = 0, values = 0;
    FILETIME written = {0, 0};
    LONG result;
    VARNOTH_CALL(result, RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL,
                                          &written));
    if (result != ERROR_SUCCESS)
        return raise_winerror(result);
    /* The time comes in two 32-bit halves. The high half is widened before the shift, because
       shifting a 32-bit number by 32 is undefined in C. With high 1 and low 5 the result is
       4294967296 + 5 = 4294967301. */
    unsigned long long when = ((unsigned long long)written.dwHighDateTime << 32) | written.dwLowDateTime;
    /* k takes an unsigned long and K an unsigned long long. The casts matter because the arguments
       are variadic: a DWORD narrower than unsigned long would be read with the wrong width. */
    return Py_BuildValue("kkK", (unsigned long)subkeys, (unsigned long)values, when);
}

PyDoc_STRVAR(FlushKey_doc, "FlushKey(key, /)\n--\n\n"
                           "Writes all the attributes of key to the hive file now.\n\n"
                           "Changes are saved within a second anyway; FlushKey() waits for the save\n"
                           "and raises OSError (winerror 1013) when it failed.");
static PyObject* py_FlushKey(PyObject* module, PyObject* key_object)
{
    HKEY key;
    if (!hkey_from_object(key_object, &key, 0))
        return NULL;
    LONG result;
    /* The wait for the save happens without the GIL, so other Python threads keep running while
       the file is written. */
    VARNOTH_CALL(result, RegFlushKey(key));
    return result_of(result);
}

PyDoc_STRVAR(LoadKey_doc, "LoadKey(key, sub_key, file_name, /)\n--\n\n"
                          "Loads a hive file as a subkey of HKEY_USERS or HKEY_LOCAL_MACHINE.\n\n"
                          "On Windows this needs a privilege that processes rarely hold; libVarnoth\n"
                          "does not load foreign hives and always raises OSError (winerror 1314).");
static PyObject* py_LoadKey(PyObject* module, PyObject* args)
{
    PyObject *key_object, *sub_object, *file_object;
    HKEY key;
    /* Two strings are converted here, so a failure on the second must free the first. Both start
       as NULL because the failure path frees sub even when parsing stopped before it was
       converted, and PyMem_Free ignores NULL. file needs no such care, being the last conversion. */
    wchar_t *sub = NULL, *file = NULL;
    if (!PyArg_ParseTuple(args, "OOO:LoadKey", &key_object, &sub_object, &file_object) ||
        !hkey_from_object(key_object, &key, 0) || !wide_name(sub_object, "sub_key", 0, &sub) ||
        !wide_name(file_object, "file_name", 0, &file)) {
        PyMem_Free(sub);
        return NULL;
    }
    LONG result = -1;
    /* The arguments are checked and the event is raised even though the load is refused, so a
       wrong type gives its usual error and hooks still see the attempt. */
    if (audit_key("winreg.LoadKey", key, "OOO", sub_object, file_object) == 0)
        VARNOTH_CALL(result, RegLoadKeyW(key, sub, file));
    PyMem_Free(sub);
    PyMem_Free(file);
    return result == -1 ? NULL : result_of(result);
}

PyDoc_STRVAR(SaveKey_doc, "SaveKey(key, file_name, /)\n--\n\n"
                          "Saves key and all its subkeys and values to file_name, a new hive file.\n\n"
                          "An existing file raises FileExistsError (winerror 183); a save that fails\n"
                          "raises OSError (winerror 1013).");
static PyObject* py_SaveKey(PyObject* module, PyObject* args)
{
    PyObject *key_object, *file_object;
    HKEY key;
    wchar_t* file;
    if (!PyArg_ParseTuple(args, "OO:SaveKey", &key_object, &file_object) || !hkey_from_object(key_object, &key, 0) ||
        !wide_name(file_object, "file_name", 0, &file))
        return NULL;
    /* As in the other functions that audit first, -1 survives only when the hook raised. No file
       is then written, and the hook's exception is what the caller sees. */
    LONG result = -1;
    if (audit_key("winreg.SaveKey", key, "OO", file_object, NULL) == 0)
        VARNOTH_CALL(result, RegSaveKeyW(key, file, NULL));
    PyMem_Free(file);
    return result == -1 ? NULL : result_of(result);
}

/* ---- Values -------------------------------------------------------------------------------- */

PyDoc_STRVAR(DeleteValue_doc, "DeleteValue(key, value, /)\n--\n\n"
                              "Removes the named value from key (None or '': the default value).");
static PyObject* py_DeleteValue(PyObject* module, PyObject* args)
{
    PyObject *key_object, *name_object;
    HKEY key;
    wchar_t* name;
    if (!PyArg_ParseTuple(args, "OO:DeleteValue", &key_object, &name_object) ||
        !hkey_from_object(key_object, &key, 0) || !wide_name(name_object, "value", 1, &name))
        return NULL;
    LONG result = -1;
    /* "OO" covers the key number and the name, which is passed as given: for the default value the
       hook sees None or '' just as the caller wrote it. */
    if (audit_key("winreg.DeleteValue", key, "OO", name_object, NULL) == 0)
        VARNOTH_CALL(result, RegDeleteValueW(key, name));
    PyMem_Free(name);
    return result == -1 ? NULL : result_of(result);
}

/* One value of key, read into a buffer that grows until it holds the name and the data. */
static LONG read_enumerated_value(HKEY key, DWORD index, wchar_t** name, DWORD* name_length, BYTE** data,
                                  DWORD* size, DWORD* type)
{
    /* Runs without the GIL inside VARNOTH_CALL, so the buffers come from malloc, as PyMem_Malloc
       needs the GIL. On success the caller owns both and must release them with free; on an error
       both are NULL or were never set here. */
    DWORD name_capacity = 0, data_capacity = 0;
    LONG result = RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &name_capacity, &data_capacity,
                                   NULL, NULL);
    if (result != ERROR_SUCCESS)
        return result;
    /* The reported length leaves out the terminator, hence the + 1: a longest name of 300 gives
       301. Lengths below 255 are rounded up to 256, which saves a retry when a slightly longer
       name appears after the query. */
    name_capacity = name_capacity < 255 ? 256 : name_capacity + 1;
    data_capacity = data_capacity < 256 ? 256 : data_capacity;
    for (int attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        *name = malloc(name_capacity * sizeof(wchar_t));
        *data = malloc(data_capacity);
        /* One allocation may have succeeded while the other failed. Both pointers are freed below
           in either case, since free accepts NULL, and the error then ends the loop. */
        if (!*name || !*data)
            result = ERROR_NOT_ENOUGH_MEMORY;
        else {
            *name_length = name_capacity;
            *size = data_capacity;
            /* Both lengths are in-out: they enter as capacities and return as actual lengths, so
               they are set again from the capacities before each call. */
            result = RegEnumValueW(key, index, *name, name_length, NULL, type, *data, size);
            if (result == ERROR_SUCCESS)
                return result;
        }
        free(*name);
        free(*data);
        *name = NULL;
        *data = NULL;
        if (result != ERROR_MORE_DATA)
            return result;
        /* The result does not say which buffer was too small, so both grow. The name doubles up to
           the limit of 16384 units, where a longer name is impossible. */
        name_capacity = name_capacity * 2 > MAX_NAME_UNITS ? MAX_NAME_UNITS : name_capacity * 2;
        /* When the library reports a larger size, that size is used: with room for 1000 bytes and
           3000 reported, the next buffer has 3000. When the size is no larger, the data was not
           known to be short, and doubling still makes progress. */
        data_capacity = *size > data_capacity ? *size : data_capacity * 2;
    }
    /* Reached only after READ_ATTEMPTS tries that each ended in ERROR_MORE_DATA, which is
       therefore the result. */
    return result;
}

PyDoc_STRVAR(EnumValue_doc, "EnumValue(key, index, /)\n--\n\n"
                            "Returns (name, data, type) for the value of key at index (from 0).\n\n"
                            "Raises OSError (winerror 259) once index is past the last value.");
static PyObject* py_EnumValue(PyObject* module, PyObject* args)
{
    HKEY key;
    int index;
    if (!enumeration_arguments(args, "Oi:EnumValue", "winreg.EnumValue", &key, &index))
        return NULL;
    wchar_t* name = NULL;
    BYTE* data = NULL;
    DWORD name_length = 0, size = 0, type = 0;
    LONG result;
    VARNOTH_CALL(result, read_enumerated_value(key, (DWORD)index, &name, &name_length, &data, &size, &type));
    if (result != ERROR_SUCCESS)
        return raise_winerror(result);
    /* The steps form a chain: a failed one leaves NULL, the later ones are skipped, and the NULL
       comes out as the return value with the first exception still set. */
    PyObject* value = data_to_value(data, size, type);
    PyObject* name_text = value ? wide_text_to_str(name, name_length) : NULL;
    /* N hands the references of name_text and value over to the tuple, and Py_BuildValue consumes
       them even when it fails. So value is released by hand only when name_text is NULL and this
       call was not made. */
    PyObject* entry = name_text ? Py_BuildValue("(NNk)", name_text, value, (unsigned long)type) : NULL;
    if (!name_text)
        Py_XDECREF(value);
    free(name);
    free(data);
    return entry;
}

/* A value's data into a buffer that is grown while the value grows under it. */
static LONG read_value(HKEY key, const wchar_t* name, BYTE** data, DWORD* size, DWORD* type)
{
    /* With no buffer the library only reports the size, which is the starting capacity. A missing
       value already fails here, the loop is then skipped and its error is returned. */
    LONG result = RegQueryValueExW(key, name, NULL, type, NULL, size);
    for (int attempt = 0; result == ERROR_SUCCESS && attempt < READ_ATTEMPTS; ++attempt) {
        DWORD capacity = *size;
        /* An empty value has size 0, and malloc(0) may return NULL, which would look like a lack
           of memory. One byte is allocated instead, while *size stays 0. */
        if (!(*data = malloc(capacity ? capacity : 1)))
            return ERROR_NOT_ENOUGH_MEMORY;
        result = RegQueryValueExW(key, name, NULL, type, *data, size);
        if (result == ERROR_SUCCESS)
            return result;
        /* Freed before the retry, since the next pass allocates anew. On any return other than
           success *data is NULL, so the caller has to free it only after success. */
        free(*data);
        *data = NULL;
        if (result == ERROR_MORE_DATA)
            result = ERROR_SUCCESS; /* *size holds the new size: try again */
    }
    /* Success at this point can only be the marker set for another try, with no tries left and no
       buffer held. It becomes ERROR_MORE_DATA so that the caller does not take it for a finished
       read. */
    return result == ERROR_SUCCESS ? ERROR_MORE_DATA : result;
}

PyDoc_STRVAR(QueryValueEx_doc, "QueryValueEx(key, name, /)\n--\n\n"
                               "Returns (value, type) for the named value of key (None or '': the\n"
                               "default value). A missing value raises FileNotFoundError.");
static PyObject* py_QueryValueEx(PyObject* module, PyObject* args)
{
    PyObject *key_object, *name_object;
    HKEY key;
    wchar_t* name;
    if (!PyArg_ParseTuple(args, "OO:QueryValueEx", &key_object, &name_object) ||
        !hkey_from_object(key_object, &key, 0) || !wide_name(name_object, "name", 1, &name))
        return NULL;
    /* QueryValue and QueryValueEx share one event name and are told apart by the empty place: here
       sub_key is None and the name is given, in QueryValue the name is None. */
    if (audit_key("winreg.QueryValue", key, "OOO", Py_None, name_object) < 0) {
        PyMem_Free(name);
        return NULL;
    }
    BYTE* data = NULL;
    DWORD size = 0, type = 0;
    LONG result;
    VARNOTH_CALL(result, read_value(key, name, &data, &size, &type));
    PyMem_Free(name);
    if (result != ERROR_SUCCESS)
        return raise_winerror(result);
    PyObject* value = data_to_value(data, size, type);
    /* The data came from malloc in read_value, so it goes back through free, while name came from
       wide_name and goes through PyMem_Free. The two kinds must not be mixed. */
    free(data);
    return value ? Py_BuildValue("(Nk)", value, (unsigned long)type) : NULL;
}

/* Follows the same retry scheme as read_value, for the older call that reads only the default
   value as text. Its size is a signed LONG and counts bytes, not characters. */
static LONG read_default_text(HKEY key, const wchar_t* sub, wchar_t** text, LONG* size)
{
    LONG result = RegQueryValueW(key, sub, NULL, size);
    for (int attempt = 0; result == ERROR_SUCCESS && attempt < READ_ATTEMPTS; ++attempt) {
        /* A size of 0 is raised to that of one character, so the buffer offered to the library can
           at least hold a terminator. */
        LONG capacity = *size > 0 ? *size : (LONG)sizeof(wchar_t);
        /* The division rounds down and the + 1 makes up for it: 10 bytes with a 4-byte wchar_t
           give 2 + 1 = 3 characters, which is 12 bytes. calloc clears them, and as *size is set to
           capacity the library is not offered the last few bytes, so the text stays terminated. */
        if (!(*text = calloc((size_t)capacity / sizeof(wchar_t) + 1, sizeof(wchar_t))))
            return ERROR_NOT_ENOUGH_MEMORY;
        *size = capacity;
        result = RegQueryValueW(key, sub, *text, size);
        if (result == ERROR_SUCCESS)
            return result;
        free(*text);
        *text = NULL;
        if (result == ERROR_MORE_DATA)
            result = ERROR_SUCCESS;
    }
    return result == ERROR_SUCCESS ? ERROR_MORE_DATA : result;
}

PyDoc_STRVAR(QueryValue_doc, "QueryValue(key, sub_key, /)\n--\n\n"
                             "Returns the default value of key\\sub_key (None or '': of key) as a str;\n"
                             "'' when it has none. A missing subkey raises FileNotFoundError.");
static PyObject* py_QueryValue(PyObject* module, PyObject* args)
{
    PyObject *key_object, *sub_object;
    HKEY key;
    wchar_t* sub;
    if (!PyArg_ParseTuple(args, "OO:QueryValue", &key_object, &sub_object) || !hkey_from_object(key_object, &key, 0) ||
        !wide_name(sub_object, "sub_key", 1, &sub))
        return NULL;
    if (audit_key("winreg.QueryValue", key, "OOO", sub_object, Py_None) < 0) {
        PyMem_Free(sub);
        return NULL;
    }
    wchar_t* text = NULL;
    LONG size = 0, result;
    VARNOTH_CALL(result, read_default_text(key, sub, &text, &size));
    PyMem_Free(sub);
    if (result != ERROR_SUCCESS)
        return raise_winerror(result);
    /* size is in bytes and the conversion wants characters: 24 bytes are 6 characters where
       wchar_t has 4 bytes. */
    PyObject* value = wide_text_to_str(text, (size_t)size / sizeof(wchar_t));
    free(text);
    return value;
}

PyDoc_STRVAR(SetValue_doc, "SetValue(key, sub_key, type, value, /)\n--\n\n"
                           "Sets the default value of key\\sub_key (None or '': of key), creating the\n"
                           "subkey when it is missing. type must be REG_SZ and value a str.");
static PyObject* py_SetValue(PyObject* module, PyObject* args)
{
    PyObject *key_object, *sub_object, *value_object;
    unsigned int type;
    HKEY key;
    wchar_t *sub = NULL, *text = NULL;
    if (!PyArg_ParseTuple(args, "OOIO:SetValue", &key_object, &sub_object, &type, &value_object))
        return NULL;
    /* Type and value are checked before any conversion, so these two TypeErrors need no cleanup,
       and they come before any complaint about key or sub_key. */
    if (type != REG_SZ) {
        PyErr_SetString(PyExc_TypeError, "type must be winreg.REG_SZ");
        return NULL;
    }
    if (!PyUnicode_Check(value_object)) {
        PyErr_Format(PyExc_TypeError, "value must be str, not %.50s", Py_TYPE(value_object)->tp_name);
        return NULL;
    }
    Py_ssize_t length = 0;
    /* Passing &length makes PyUnicode_AsWideCharString accept a str with null characters inside;
       with NULL in its place it would raise ValueError. text is converted last, so sub is the one
       buffer that may need freeing on failure. */
    if (!hkey_from_object(key_object, &key, 0) || !wide_name(sub_object, "sub_key", 1, &sub) ||
        !(text = PyUnicode_AsWideCharString(value_object, &length))) {
        PyMem_Free(sub);
        return NULL;
    }
    LONG result = -1;
    PyObject* type_object = PyLong_FromUnsignedLong(type);
    /* The size is in bytes and leaves out the terminator: "abc" is 3 characters, so 12 bytes where
       wchar_t has 4. The product is computed as size_t and then narrowed to the DWORD that the
       library takes. */
    if (type_object && audit_value_write(key, sub_object, type_object, value_object) == 0)
        VARNOTH_CALL(result, RegSetValueW(key, sub, REG_SZ, text, (DWORD)((size_t)length * sizeof(wchar_t))));
    Py_XDECREF(type_object);
    PyMem_Free(sub);
    PyMem_Free(text);
    return result == -1 ? NULL : result_of(result);
}

PyDoc_STRVAR(SetValueEx_doc,
             "SetValueEx(key, value_name, reserved, type, value, /)\n--\n\n"
             "Stores value in the named value of key (None or '': the default value).\n\n"
             "reserved is ignored. type is a REG_* constant: REG_DWORD and REG_QWORD take an int\n"
             "(OverflowError out of range), REG_SZ and REG_EXPAND_SZ a str, REG_MULTI_SZ a list of\n"
             "str, other types a bytes-like object or None. libVarnoth stores REG_SZ, REG_EXPAND_SZ\n"
             "(read back as REG_SZ), REG_BINARY, REG_DWORD, REG_QWORD and REG_MULTI_SZ; other\n"
             "types raise OSError (winerror 87).");
/* reserved is parsed as an object of any kind and then left alone; the library is given 0 in its
   place. */
static PyObject* py_SetValueEx(PyObject* module, PyObject* args)
{
    PyObject *key_object, *name_object, *reserved, *value_object;
    unsigned int type;
    HKEY key;
    wchar_t* name;
    BYTE* data = NULL;
    DWORD size = 0;
    if (!PyArg_ParseTuple(args, "OOOIO:SetValueEx", &key_object, &name_object, &reserved, &type, &value_object) ||
        !hkey_from_object(key_object, &key, 0) || !wide_name(name_object, "value_name", 1, &name))
        return NULL;
    /* Converting before the audit means that a value of the wrong type or out of range raises its
       own error without an event. data belongs to this function afterwards and is released with
       PyMem_Free, unlike the malloc buffers of the reading functions. */
    if (!value_to_data(value_object, type, &data, &size)) {
        PyMem_Free(name);
        return NULL;
    }
    LONG result = -1;
    PyObject* type_object = PyLong_FromUnsignedLong(type);
    if (type_object && audit_value_write(key, name_object, type_object, value_object) == 0)
        VARNOTH_CALL(result, RegSetValueExW(key, name, 0, type, data, size));
    Py_XDECREF(type_object);
    PyMem_Free(name);
    PyMem_Free(data);
    return result == -1 ? NULL : result_of(result);
}

/* ---- Environment and reflection ------------------------------------------------------------- */

/* Windows' variable names ignore case: the exact name first, then any that matches without case. */
static const char* environment_value(const char* name)
{
    /* The result points into the environment itself and is not a copy: it must not be freed, and
       has to be used before the environment changes. */
    const char* exact = getenv(name);
    if (exact)
        return exact;
    /* Comparing length characters alone would let "path" match "PATHEXT=...". The '=' directly
       after the name rules that out, as position 4 there holds an E. Position length is read only
       after a match, so it is never beyond the end of a shorter entry. */
    size_t length = strlen(name);
    for (char** entry = environ; *entry; ++entry)
        if (strncasecmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    return NULL;
}

/* %NAME% becomes the variable's value; a name that is not set, and a lone %, stay as written. */
static PyObject* expand_environment(const char* text)
{
    /* Collects the pieces in a list and joins them once at the end. Each pass adds the literal
       text up to a point and, when a variable was found, its value. parts doubles as the error
       flag: once it is NULL the loop stops and the exception is passed on. */
    PyObject* parts = PyList_New(0);
    const char* rest = text;
    while (parts && *rest) {
        const char* open = strchr(rest, '%');
        const char* close = open ? strchr(open + 1, '%') : NULL;
        const char* value = NULL;
        /* The distance between the two signs is the name's length plus one, just enough for the
           terminator: in "%AB%" it is 3, for A, B and the null. */
        char* name = close ? PyMem_Malloc((size_t)(close - open)) : NULL;
        if (name) {
            memcpy(name, open + 1, (size_t)(close - open - 1));
            name[close - open - 1] = '\0';
            /* An empty name, from "%%", is not looked up and so stays as written. */
            value = *name ? environment_value(name) : NULL;
            PyMem_Free(name);
        }
        /* Chooses where the literal text ends: at the end of the string when no pair of signs is
           left, before the opening sign when the value replaces the reference, and before the
           closing sign when the name is not set. */
        const char* end = !close ? rest + strlen(rest) : value ? open : close;
        PyObject* literal = PyUnicode_DecodeFSDefaultAndSize(rest, end - rest);
        PyObject* expansion = value ? PyUnicode_DecodeFSDefault(value) : NULL;
        if (!literal || PyList_Append(parts, literal) < 0 || (value && (!expansion || PyList_Append(parts, expansion) < 0)))
            Py_CLEAR(parts);
        Py_XDECREF(literal);
        Py_XDECREF(expansion);
        /* After an unset name the closing sign is kept as a possible opening one. With B set to x
           and A not set, "%A%B%" first adds "%A", goes on at "%B%", adds x and gives "%Ax".
           Skipping past the closing sign would have missed B. rest advances in all three cases, so
           the loop ends. */
        rest = !close ? end : value ? close + 1 : close;
    }
    if (!parts)
        return NULL;
    PyObject* empty = PyUnicode_FromString("");
    PyObject* joined = empty ? PyUnicode_Join(empty, parts) : NULL;
    Py_XDECREF(empty);
    Py_DECREF(parts);
    return joined;
}

PyDoc_STRVAR(ExpandEnvironmentStrings_doc, "ExpandEnvironmentStrings(string, /)\n--\n\n"
                                           "Expands %NAME% references to environment variables in string.\n\n"
                                           "Names match without regard to case, as on Windows; a reference to a\n"
                                           "variable that is not set is left as written.");
static PyObject* py_ExpandEnvironmentStrings(PyObject* module, PyObject* text)
{
    if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "ExpandEnvironmentStrings() argument must be str, not %.50s",
                     Py_TYPE(text)->tp_name);
        return NULL;
    }
    /* The environment holds bytes, so the text is expanded in the file system encoding and decoded
       again piece by piece with the same one. */
    PyObject* encoded = PyUnicode_EncodeFSDefault(text);
    if (!encoded)
        return NULL;
    /* expand_environment stops at the first null byte and would silently drop what follows. "a\0b"
       has 3 bytes but a strlen of 1, so the difference reveals it. */
    if ((Py_ssize_t)strlen(PyBytes_AS_STRING(encoded)) != PyBytes_GET_SIZE(encoded)) {
        Py_DECREF(encoded);
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return NULL;
    }
    /* The expansion reads straight from the bytes object, which is therefore released only
       afterwards. */
    PyObject* expanded = expand_environment(PyBytes_AS_STRING(encoded));
    Py_DECREF(encoded);
    return expanded;
}

/* The shape shared by the two library calls that switch reflection, so that reflection can take
   either as an argument. */
typedef LONG (*ReflectionCall)(HKEY);

/* event and call must belong together, since the hook is told only the event's name. Both callers
   are METH_O functions, so the key arrives without a tuple. */
static PyObject* reflection(PyObject* key_object, const char* event, ReflectionCall call)
{
    HKEY key;
    if (!hkey_from_object(key_object, &key, 0) || audit_key(event, key, NULL, NULL, NULL) < 0)
        return NULL;
    LONG result;
    VARNOTH_CALL(result, call(key));
    return result_of(result);
}

PyDoc_STRVAR(DisableReflectionKey_doc, "DisableReflectionKey(key, /)\n--\n\n"
                                       "Disables registry reflection for key. There is one registry view, so\n"
                                       "nothing is reflected: the call succeeds without effect.");
static PyObject* py_DisableReflectionKey(PyObject* module, PyObject* key_object)
{
    return reflection(key_object, "winreg.DisableReflectionKey", RegDisableReflectionKey);
}

PyDoc_STRVAR(EnableReflectionKey_doc, "EnableReflectionKey(key, /)\n--\n\n"
                                      "Restores registry reflection for key: succeeds without effect, since\n"
                                      "there is one registry view.");
static PyObject* py_EnableReflectionKey(PyObject* module, PyObject* key_object)
{
    return reflection(key_object, "winreg.EnableReflectionKey", RegEnableReflectionKey);
}

PyDoc_STRVAR(QueryReflectionKey_doc, "QueryReflectionKey(key, /)\n--\n\n"
                                     "Returns True when reflection is disabled for key: always, since there\n"
                                     "is one registry view.");
static PyObject* py_QueryReflectionKey(PyObject* module, PyObject* key_object)
{
    HKEY key;
    if (!hkey_from_object(key_object, &key, 0) || audit_key("winreg.QueryReflectionKey", key, NULL, NULL, NULL) < 0)
        return NULL;
    /* Filled in by the call and read only when the call succeeded. PyBool_FromLong turns any
       number other than 0 into True. */
    BOOL disabled = 0;
    LONG result;
    VARNOTH_CALL(result, RegQueryReflectionKey(key, &disabled));
    if (result != ERROR_SUCCESS)
        return raise_winerror(result);
    return PyBool_FromLong(disabled);
}

/* Builds a table entry from one word: EnumKey gives the string "EnumKey", the function py_EnumKey
   and the text EnumKey_doc, so the three names must agree. The cast through void (*)(void) keeps
   compilers from warning about the functions that take a third argument for keywords. */
#define FUNCTION(name, kind) {#name, (PyCFunction)(void (*)(void))py_##name, kind, name##_doc}

/* The flags must match each function's signature, as the cast hides a mismatch from the compiler:
   METH_O passes the one argument itself, METH_VARARGS a tuple, and METH_KEYWORDS adds the
   dictionary as a third parameter. The entry of NULLs ends the table, which carries no length. */
PyMethodDef winreg_functions[] = {
    FUNCTION(CloseKey, METH_O),
    FUNCTION(ConnectRegistry, METH_VARARGS),
    FUNCTION(CreateKey, METH_VARARGS),
    FUNCTION(CreateKeyEx, METH_VARARGS | METH_KEYWORDS),
    FUNCTION(DeleteKey, METH_VARARGS),
    FUNCTION(DeleteKeyEx, METH_VARARGS | METH_KEYWORDS),
    FUNCTION(DeleteValue, METH_VARARGS),
    FUNCTION(DisableReflectionKey, METH_O),
    FUNCTION(EnableReflectionKey, METH_O),
    FUNCTION(EnumKey, METH_VARARGS),
    FUNCTION(EnumValue, METH_VARARGS),
    FUNCTION(ExpandEnvironmentStrings, METH_O),
    FUNCTION(FlushKey, METH_O),
    FUNCTION(LoadKey, METH_VARARGS),
    FUNCTION(OpenKey, METH_VARARGS | METH_KEYWORDS),
    FUNCTION(OpenKeyEx, METH_VARARGS | METH_KEYWORDS),
    FUNCTION(QueryInfoKey, METH_O),
    FUNCTION(QueryReflectionKey, METH_O),
    FUNCTION(QueryValue, METH_VARARGS),
    FUNCTION(QueryValueEx, METH_VARARGS),
    FUNCTION(SaveKey, METH_VARARGS),
    FUNCTION(SetValue, METH_VARARGS),
    FUNCTION(SetValueEx, METH_VARARGS),
    {NULL, NULL, 0, NULL},
};
