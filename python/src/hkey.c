/* The handle object (HKEYType, named PyHKEY as on Windows): it owns one library handle and closes
 * it on Close(), on leaving a with block and when it is collected. Detach() gives the handle up
 * as an int. */
#include "module.h"

/* Wraps a registry handle in a Python object and translates between handles, Python ints and the
   arguments of registry functions. Arguments come in through hkey_from_object, which accepts a
   handle object, an int or sometimes None; new handles go out through hkey_new, and hkey_as_int
   gives the number for int(), the handle attribute and Detach(). The one piece of state is the
   handle field, where NULL means closed or detached. Close(), the end of a with block and
   deallocation share close_handle_of, so they can follow one another in any order. */
typedef struct {
    PyObject_HEAD HKEY handle;
} HKEYObject;

/* The predefined roots travel in Python as their published 32-bit numbers (0x80000001, ...);
 * the library's roots are those numbers sign-extended to a pointer. */
#define ROOT_FIRST 0x80000000UL
/* Both ends are included, so 256 numbers count as roots; hkey_as_int and handle_from_int must use
   the same range to undo each other. */
#define ROOT_LAST 0x800000FFUL

/* Root handles are turned back into their 32-bit numbers, other handles into their address, and
   NULL into 0. For example, VARNOTH_ROOT_KEY(2) lies 2 above root_base and gives 0x80000002, the
   value of HKEY_LOCAL_MACHINE, instead of the sign-extended pointer. */
PyObject* hkey_as_int(HKEY handle)
{
    intptr_t value = (intptr_t)handle;
    intptr_t root_base = (intptr_t)VARNOTH_ROOT_KEY(0);
    if (value >= root_base && value <= root_base + (intptr_t)(ROOT_LAST - ROOT_FIRST))
        return PyLong_FromUnsignedLong(ROOT_FIRST + (unsigned long)(value - root_base));
    return PyLong_FromVoidPtr(handle);
}

/* The reverse of hkey_as_int: returns 1 with *out set, or 0 with a Python exception set. A number
   in the root range becomes a root handle, so 0x80000001 gives VARNOTH_ROOT_KEY(1); other numbers
   are taken as the address itself. */
static int handle_from_int(PyObject* number, HKEY* out)
{
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    /* -1 is also a legitimate result, so only a pending exception marks failure. A number too
       large for long long sets overflow without an exception and goes on to the pointer
       conversion, which can still take addresses in the upper half of the unsigned range. */
    if (value == -1 && PyErr_Occurred())
        return 0;
    if (!overflow && value >= (long long)ROOT_FIRST && value <= (long long)ROOT_LAST) {
        *out = VARNOTH_ROOT_KEY(value - (long long)ROOT_FIRST);
        return 1;
    }
    void* pointer = PyLong_AsVoidPtr(number);
    if (!pointer && PyErr_Occurred())
        return 0;
    *out = (HKEY)pointer;
    return 1;
}

/* Returns 1 with *out set, or 0 with an exception set. The handle is borrowed: the caller must not
   close it on behalf of the object it came from. */
int hkey_from_object(PyObject* object, HKEY* out, int none_allowed)
{
    if (object == Py_None) {
        if (!none_allowed) {
            PyErr_SetString(PyExc_TypeError, "None is not a valid HKEY in this context");
            return 0;
        }
        *out = NULL;
        return 1;
    }
    if (PyObject_TypeCheck(object, &HKEYType))
        *out = ((HKEYObject*)object)->handle;
    else if (PyLong_Check(object)) {
        if (!handle_from_int(object, out))
            return 0;
    } else {
        PyErr_SetString(PyExc_TypeError, "The object is not a PyHKEY object");
        return 0;
    }
    /* Catches both a closed or detached handle object and the int 0. An allowed None has returned
       earlier, so NULL reaches a caller only when it asked for none_allowed. */
    if (!*out) {
        raise_winerror(ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

int wide_name(PyObject* object, const char* what, int none_allowed, wchar_t** out)
{
    *out = NULL;
    if (object == Py_None && none_allowed)
        return 1;
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s must be str%s, not %.50s", what, none_allowed ? " or None" : "",
                     Py_TYPE(object)->tp_name);
        return 0;
    }
    Py_ssize_t length = 0;
    wchar_t* text = PyUnicode_AsWideCharString(object, &length);
    if (!text)
        return 0;
    /* wcslen stops at the first null while length counts the whole string: "a\0b" gives 1 against
       3. Without this check the library would see a silently shortened name. */
    if ((Py_ssize_t)wcslen(text) != length) {
        PyMem_Free(text);
        PyErr_Format(PyExc_ValueError, "%s: embedded null character", what);
        return 0;
    }
    *out = text;
    return 1;
}

/* Takes ownership of handle even on failure: if the object can't be allocated, the handle is
   closed here, so callers must not close it after a NULL return. */
PyObject* hkey_new(HKEY handle)
{
    HKEYObject* self = PyObject_New(HKEYObject, &HKEYType);
    if (!self) {
        LONG ignored;
        VARNOTH_CALL(ignored, RegCloseKey(handle));
        (void)ignored;
        return NULL;
    }
    self->handle = handle;
    return (PyObject*)self;
}

/* Takes the handle out of the object before closing it, so two threads closing one object close
 * the library handle once. */
static LONG close_handle_of(HKEYObject* self)
{
    HKEY handle = self->handle;
    self->handle = NULL;
    if (!handle)
        return ERROR_SUCCESS;
    LONG result;
    VARNOTH_CALL(result, RegCloseKey(handle));
    return result;
}

/* A failed close is dropped, since a deallocator has no caller to raise to. PyObject_Free matches
   the PyObject_New in hkey_new. */
static void hkey_dealloc(HKEYObject* self)
{
    close_handle_of(self);
    PyObject_Free(self);
}

PyDoc_STRVAR(close_doc, "Close()\n--\n\nCloses the underlying registry handle.\n\n"
                        "Closing a handle object that is already closed does nothing.");
static PyObject* hkey_close(HKEYObject* self, PyObject* unused)
{
    LONG result = close_handle_of(self);
    if (result != ERROR_SUCCESS)
        return raise_winerror(result);
    Py_RETURN_NONE;
}

PyDoc_STRVAR(detach_doc, "Detach()\n--\n\nDetaches the registry handle from this object and returns it as an int.\n\n"
                         "The object then holds no handle (a closed one); the caller must close the\n"
                         "returned handle, for example with CloseKey().");
static PyObject* hkey_detach(HKEYObject* self, PyObject* unused)
{
    PyObject* number = hkey_as_int(self->handle);
    if (!number)
        return NULL;
    /* An audit hook may refuse by raising. The handle is cleared only after the hook agrees, so a
       refused Detach() leaves the object still owning it. */
    if (PySys_Audit("winreg.PyHKEY.Detach", "O", number) < 0) {
        Py_DECREF(number);
        return NULL;
    }
    self->handle = NULL;
    return number;
}

static PyObject* hkey_enter(PyObject* self, PyObject* unused)
{
    return Py_NewRef(self);
}

static PyObject* hkey_exit(HKEYObject* self, PyObject* args)
{
    LONG result = close_handle_of(self);
    if (result != ERROR_SUCCESS)
        return raise_winerror(result);
    /* False lets an exception from the with block carry on; a failed close raises its own OSError
       instead. */
    Py_RETURN_FALSE;
}

static PyObject* hkey_handle(HKEYObject* self, void* unused)
{
    return hkey_as_int(self->handle);
}

static PyObject* hkey_int(PyObject* self)
{
    return hkey_as_int(((HKEYObject*)self)->handle);
}

static int hkey_bool(PyObject* self)
{
    return ((HKEYObject*)self)->handle != NULL;
}

/* Handle objects compare equal when they hold the same handle, as on Windows. */
static PyObject* hkey_richcompare(PyObject* self, PyObject* other, int op)
{
    /* Returning NotImplemented for other types lets Python try the other operand, then fall back
       to identity, so a handle object never equals its own int. Ordering comparisons end in
       TypeError. */
    if (!PyObject_TypeCheck(other, &HKEYType) || (op != Py_EQ && op != Py_NE))
        Py_RETURN_NOTIMPLEMENTED;
    int same = ((HKEYObject*)self)->handle == ((HKEYObject*)other)->handle;
    return PyBool_FromLong(op == Py_EQ ? same : !same);
}

/* Hashes the same field that hkey_richcompare compares, so equal objects hash alike. The hash
   changes when the handle is closed or detached, so an object used as a dict key should keep its
   handle meanwhile. */
static Py_hash_t hkey_hash(PyObject* self)
{
    return _Py_HashPointer(((HKEYObject*)self)->handle);
}

static PyObject* hkey_repr(HKEYObject* self)
{
    return PyUnicode_FromFormat("<PyHKEY:%p>", self->handle);
}

static PyMethodDef hkey_methods[] = {
    {"Close", (PyCFunction)hkey_close, METH_NOARGS, close_doc},
    {"Detach", (PyCFunction)hkey_detach, METH_NOARGS, detach_doc},
    {"__enter__", hkey_enter, METH_NOARGS, "Returns the handle object itself."},
    {"__exit__", (PyCFunction)hkey_exit, METH_VARARGS, "Closes the handle."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef hkey_getset[] = {
    {"handle", (getter)hkey_handle, NULL, "The registry handle as an int (0 once closed or detached).", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyNumberMethods hkey_number = {
    .nb_bool = hkey_bool,
    .nb_int = hkey_int,
};

PyDoc_STRVAR(hkey_doc,
             "A registry key handle, as returned by OpenKey(), CreateKey() and ConnectRegistry().\n\n"
             "The handle is closed by Close(), by CloseKey(), on leaving a with block, and when\n"
             "the object is collected. int(h) and h.handle give the handle as an int; h is true\n"
             "while it holds an open handle, and handle objects compare equal when they hold\n"
             "the same handle. Using a closed handle object raises OSError\n"
             "(winerror 6). Handle objects cannot be created directly.");

/* tp_hash has to stay beside tp_richcompare, because a type that defines only the comparison
   becomes unhashable. Without the base type flag the type can't be subclassed, and it takes no
   part in garbage collection as it holds no Python references. */
PyTypeObject HKEYType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "PyHKEY",
    .tp_basicsize = sizeof(HKEYObject),
    .tp_dealloc = (destructor)hkey_dealloc,
    .tp_repr = (reprfunc)hkey_repr,
    .tp_as_number = &hkey_number,
    .tp_hash = hkey_hash,
    .tp_richcompare = hkey_richcompare,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_doc = hkey_doc,
    .tp_methods = hkey_methods,
    .tp_getset = hkey_getset,
};
