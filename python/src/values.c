/* Registry data and Python objects, mapped as Python maps them on Windows: REG_DWORD and
 * REG_QWORD are int, REG_SZ and REG_EXPAND_SZ str (up to the first U+0000, as Windows' own tools
 * read them), REG_MULTI_SZ a list of str, everything else bytes (None when empty). Text is wide
 * (UTF-32 here), so characters outside the BMP are one unit each. */
#include "module.h"

#include <string.h>

/* Returns 0, the failure result of the converters, so a caller can set the exception and leave in
   one return statement. */
static int cannot_convert(void)
{
    PyErr_SetString(PyExc_ValueError, "Could not convert the data to the specified type.");
    return 0;
}

/* An empty value still gets a one-byte block, so NULL from here means only that memory ran out.
   The block must be released with PyMem_Free. */
static BYTE* new_data(size_t size)
{
    BYTE* data = PyMem_Malloc(size ? size : 1);
    if (!data)
        PyErr_NoMemory();
    return data;
}

/* Stored little-endian, as Windows stores them. */
static int number_to_data(PyObject* value, size_t width, BYTE** data, DWORD* size)
{
    /* None skips the conversion and is stored as zero. */
    unsigned long long number = 0;
    if (value != Py_None) {
        if (!PyLong_Check(value))
            return cannot_convert();
        number = PyLong_AsUnsignedLongLong(value);
        /* The largest 64-bit number equals the error result, so only a pending exception tells
           them apart. Negative and wider ints fail here. */
        if (number == (unsigned long long)-1 && PyErr_Occurred())
            return 0;
        /* Only the four-byte width needs this check; the conversion above has already refused
           whatever exceeds eight bytes. */
        if (width == 4 && number > 0xFFFFFFFFULL) {
            PyErr_SetString(PyExc_OverflowError, "int too large for a REG_DWORD value");
            return 0;
        }
    }
    if (!(*data = new_data(width)))
        return 0;
    /* Shifting gives the same bytes on any host: 0x12345678 with width 4 becomes 78 56 34 12. */
    for (size_t i = 0; i < width; ++i)
        (*data)[i] = (BYTE)(number >> (8 * i));
    *size = (DWORD)width;
    return 1;
}

/* A str with its terminator; None stores the empty text. */
static int empty_text(BYTE** data, DWORD* size)
{
    if (!(*data = new_data(sizeof(wchar_t))))
        return 0;
    memset(*data, 0, sizeof(wchar_t));
    *size = sizeof(wchar_t);
    return 1;
}

/* A U+0000 inside the str is stored with the rest, but reading stops at it: "a\0b" takes four
   units and comes back as "a". */
static int text_to_data(PyObject* value, BYTE** data, DWORD* size)
{
    if (value == Py_None)
        return empty_text(data, size);
    if (!PyUnicode_Check(value))
        return cannot_convert();
    Py_ssize_t units = PyUnicode_AsWideChar(value, NULL, 0); /* with the terminator */
    if (units < 0)
        return 0;
    size_t bytes = (size_t)units * sizeof(wchar_t);
    if (bytes > 0xFFFFFFFFu) {
        PyErr_SetString(PyExc_OverflowError, "the text is too long for a registry value");
        return 0;
    }
    if (!(*data = new_data(bytes)))
        return 0;
    /* Because units counts the terminator, this copy writes it too. */
    PyUnicode_AsWideChar(value, (wchar_t*)*data, units);
    *size = (DWORD)bytes;
    return 1;
}

/* Each string with its terminator, then one more terminator; None stores the empty list. */
static int list_to_data(PyObject* value, BYTE** data, DWORD* size)
{
    if (value == Py_None)
        return empty_text(data, size);
    if (!PyList_Check(value))
        return cannot_convert();
    Py_ssize_t count = PyList_GET_SIZE(value);
    /* Starts at one for the list's own terminator: ["a", "bc"] needs 1 + 2 + 3 = 6 units, and an
       empty list one, just as None does. */
    size_t units = 1;
    /* Every item is checked and measured before anything is allocated, so a wrong type leaves
       nothing to free. */
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(value, i);
        if (!PyUnicode_Check(item))
            return cannot_convert();
        units += (size_t)PyUnicode_GET_LENGTH(item) + 1;
    }
    if (units * sizeof(wchar_t) > 0xFFFFFFFFu) {
        PyErr_SetString(PyExc_OverflowError, "the strings are too long for a registry value");
        return 0;
    }
    if (!(*data = new_data(units * sizeof(wchar_t))))
        return 0;
    wchar_t* next = (wchar_t*)*data;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(value, i);
        /* The length passed leaves out the terminator, so only the characters are written and the
           zero is added by hand below. */
        Py_ssize_t written = PyUnicode_AsWideChar(item, next, PyUnicode_GET_LENGTH(item));
        if (written < 0) {
            PyMem_Free(*data);
            return 0;
        }
        next += written;
        *next++ = L'\0';
    }
    *next = L'\0';
    *size = (DWORD)(units * sizeof(wchar_t));
    return 1;
}

/* None and an empty buffer both store zero bytes, so an empty bytes object reads back as None. */
static int bytes_to_data(PyObject* value, BYTE** data, DWORD* size)
{
    if (value == Py_None) {
        *size = 0;
        return (*data = new_data(0)) != NULL;
    }
    if (!PyObject_CheckBuffer(value)) {
        PyErr_Format(PyExc_TypeError, "Objects of type '%.100s' can not be used as binary registry values",
                     Py_TYPE(value)->tp_name);
        return 0;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(value, &view, PyBUF_SIMPLE) < 0)
        return 0;
    /* Once the view is held, success and failure both run down to the release below. */
    int ok = 0;
    if ((size_t)view.len > 0xFFFFFFFFu)
        PyErr_SetString(PyExc_OverflowError, "the data is too long for a registry value");
    else if ((*data = new_data((size_t)view.len))) {
        memcpy(*data, view.buf, (size_t)view.len);
        *size = (DWORD)view.len;
        ok = 1;
    }
    PyBuffer_Release(&view);
    return ok;
}

/* On 1 the caller owns *data; on 0 an exception is set and *data must be neither used nor freed. */
int value_to_data(PyObject* value, DWORD type, BYTE** data, DWORD* size)
{
    switch (type) {
    case REG_DWORD: return number_to_data(value, 4, data, size);
    case REG_QWORD: return number_to_data(value, 8, data, size);
    case REG_SZ:
    case REG_EXPAND_SZ: return text_to_data(value, data, size);
    case REG_MULTI_SZ: return list_to_data(value, data, size);
    default: return bytes_to_data(value, data, size);
    }
}

PyObject* wide_text_to_str(const wchar_t* text, size_t units)
{
    /* The search is bounded by units, so text stored without a terminator is read to its end and
       not beyond. */
    return PyUnicode_FromWideChar(text, (Py_ssize_t)wcsnlen(text, units));
}

static PyObject* data_to_number(const BYTE* data, DWORD size, size_t width)
{
    unsigned long long number = 0;
    /* Short data reads as if padded with high zero bytes, and bytes past width are ignored: 34 12
       gives 0x1234. */
    for (size_t i = 0; i < width && i < size; ++i)
        number |= (unsigned long long)data[i] << (8 * i);
    return PyLong_FromUnsignedLongLong(number);
}

/* The list's own terminator (the last of two zero units, or a lone one) is not a string. */
static PyObject* data_to_list(const wchar_t* units, size_t count)
{
    /* For a 0 b 0 0 the count drops from 5 to 4, and the loop yields "a" at 0 and "b" at 2. Two
       zeros alone leave one, which is a single empty string. */
    if (count == 1 && units[0] == L'\0')
        count = 0;
    else if (count >= 2 && units[count - 1] == L'\0' && units[count - 2] == L'\0')
        --count;
    PyObject* list = PyList_New(0);
    for (size_t start = 0; list && start < count;) {
        size_t length = wcsnlen(units + start, count - start);
        PyObject* text = PyUnicode_FromWideChar(units + start, (Py_ssize_t)length);
        /* A failure clears the list, which ends the loop and returns NULL with the exception set. */
        if (!text || PyList_Append(list, text) < 0)
            Py_CLEAR(list);
        /* The list holds its own reference, so this one is dropped whether or not the append
           worked. */
        Py_XDECREF(text);
        /* Steps over the terminator. If the last string has none, start lands past count, which
           ends the loop as well. */
        start += length + 1;
    }
    return list;
}

PyObject* data_to_value(const BYTE* data, DWORD size, DWORD type)
{
    /* Trailing bytes that do not fill a whole unit are dropped from text. */
    size_t units = size / sizeof(wchar_t);
    switch (type) {
    case REG_DWORD: return data_to_number(data, size, 4);
    case REG_QWORD: return data_to_number(data, size, 8);
    case REG_SZ:
    case REG_EXPAND_SZ: return wide_text_to_str((const wchar_t*)data, units);
    case REG_MULTI_SZ: return data_to_list((const wchar_t*)data, units);
    default:
        /* Only types handled here give None when empty; an empty number reads as 0, text as "" and
           a list as []. */
        if (size == 0)
            Py_RETURN_NONE;
        return PyBytes_FromStringAndSize((const char*)data, (Py_ssize_t)size);
    }
}
