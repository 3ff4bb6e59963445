/* Windows error numbers as Python raises them on Windows: an OSError whose errno is the C runtime's
 * mapping of the number (so 2 is FileNotFoundError and 5 PermissionError), whose strerror is the
 * system's message and whose winerror is the number itself. */
#include "module.h"

#include <errno.h>

typedef struct {
    LONG code;
    int errnum;
    const char* message;
} WinError;

/* The numbers the registry functions return; others get EINVAL, as the C runtime maps them. */
static const WinError known_errors[] = {
    {1, EINVAL, "Incorrect function"},
    {2, ENOENT, "The system cannot find the file specified"},
    {3, ENOENT, "The system cannot find the path specified"},
    {5, EACCES, "Access is denied"},
    {6, EBADF, "The handle is invalid"},
    {8, ENOMEM, "Not enough memory resources are available to process this command"},
    {13, EINVAL, "The data is invalid"},
    {50, EINVAL, "The request is not supported"},
    {53, ENOENT, "The network path was not found"},
    {87, EINVAL, "The parameter is incorrect"},
    {112, ENOSPC, "There is not enough space on the disk"},
    {120, EINVAL, "This function is not supported on this system"},
    {183, EEXIST, "Cannot create a file when that file already exists"},
    {234, EINVAL, "More data is available"},
    {259, EINVAL, "No more data is available"},
    {1009, EINVAL, "The configuration registry database is corrupt"},
    {1013, EINVAL, "The configuration registry key could not be written"},
    {1018, EINVAL, "Illegal operation attempted on a registry key that has been marked for deletion"},
    {1020, EINVAL, "Cannot create a symbolic link in a registry key that already has subkeys or values"},
    {1168, EINVAL, "Element not found"},
    {1314, EINVAL, "A required privilege is not held by the client"},
    {1630, EINVAL, "Data of this type is not supported"},
};

static const WinError* find_error(LONG code)
{
    for (size_t i = 0; i < sizeof known_errors / sizeof known_errors[0]; ++i)
        if (known_errors[i].code == code)
            return &known_errors[i];
    return NULL;
}

PyObject* raise_winerror(LONG code)
{
    const WinError* known = find_error(code);
    int errnum = known ? known->errnum : EINVAL;
    PyObject* message = known ? PyUnicode_FromString(known->message)
                              : PyUnicode_FromFormat("Unknown error %ld", (long)code);
    if (!message)
        return NULL;
    /* OSError's constructor picks the subclass from errno, as on Windows. */
    PyObject* error = PyObject_CallFunction(PyExc_OSError, "iO", errnum, message);
    Py_DECREF(message);
    if (!error)
        return NULL;
    PyObject* winerror = PyLong_FromLong(code);
    if (winerror && PyObject_SetAttrString(error, "winerror", winerror) == 0)
        PyErr_SetObject((PyObject*)Py_TYPE(error), error);
    Py_XDECREF(winerror);
    Py_DECREF(error);
    return NULL;
}
