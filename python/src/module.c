/* varnoth._winreg: the functions, constants and handle type of winreg, and the change notification
 * that winreg lacks. The varnoth.winreg module (and the top-level winreg module) re-export the
 * winreg part; varnoth re-exports the notification part. */
#include "module.h"

/* Builds the extension module when Python imports it. PyInit__winreg creates the module object,
   then adds the two function tables, the integer constants from the table below and the types
   HKEYType and Event, with error as another name for OSError. Each helper returns a negative
   number with an exception set on failure, and the first failure abandons the whole module, so an
   import yields either everything or an exception. */
typedef struct {
    const char* name;
    unsigned long value;
} Constant;

/* Windows' published values. The roots are their 32-bit numbers, as winreg gives them. */
static const Constant constants[] = {
    {"HKEY_CLASSES_ROOT", 0x80000000UL},
    {"HKEY_CURRENT_USER", 0x80000001UL},
    {"HKEY_LOCAL_MACHINE", 0x80000002UL},
    {"HKEY_USERS", 0x80000003UL},
    {"HKEY_PERFORMANCE_DATA", 0x80000004UL},
    {"HKEY_CURRENT_CONFIG", 0x80000005UL},
    {"HKEY_DYN_DATA", 0x80000006UL},
    {"KEY_QUERY_VALUE", KEY_QUERY_VALUE},
    {"KEY_SET_VALUE", KEY_SET_VALUE},
    {"KEY_CREATE_SUB_KEY", KEY_CREATE_SUB_KEY},
    {"KEY_ENUMERATE_SUB_KEYS", KEY_ENUMERATE_SUB_KEYS},
    {"KEY_NOTIFY", KEY_NOTIFY},
    {"KEY_CREATE_LINK", KEY_CREATE_LINK},
    {"KEY_READ", KEY_READ},
    {"KEY_WRITE", KEY_WRITE},
    {"KEY_EXECUTE", KEY_EXECUTE},
    {"KEY_ALL_ACCESS", KEY_ALL_ACCESS},
    {"KEY_WOW64_64KEY", KEY_WOW64_64KEY},
    {"KEY_WOW64_32KEY", KEY_WOW64_32KEY},
    {"REG_NONE", REG_NONE},
    {"REG_SZ", REG_SZ},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY},
    {"REG_DWORD", REG_DWORD},
    {"REG_DWORD_LITTLE_ENDIAN", REG_DWORD_LITTLE_ENDIAN},
    {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
    {"REG_LINK", REG_LINK},
    {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_RESOURCE_LIST", 8},
    {"REG_FULL_RESOURCE_DESCRIPTOR", 9},
    {"REG_RESOURCE_REQUIREMENTS_LIST", 10},
    {"REG_QWORD", REG_QWORD},
    {"REG_QWORD_LITTLE_ENDIAN", REG_QWORD_LITTLE_ENDIAN},
    {"REG_CREATED_NEW_KEY", REG_CREATED_NEW_KEY},
    {"REG_OPENED_EXISTING_KEY", REG_OPENED_EXISTING_KEY},
    {"REG_OPTION_RESERVED", REG_OPTION_RESERVED},
    {"REG_OPTION_NON_VOLATILE", REG_OPTION_NON_VOLATILE},
    {"REG_OPTION_VOLATILE", REG_OPTION_VOLATILE},
    {"REG_OPTION_CREATE_LINK", REG_OPTION_CREATE_LINK},
    {"REG_OPTION_BACKUP_RESTORE", REG_OPTION_BACKUP_RESTORE},
    {"REG_OPTION_OPEN_LINK", REG_OPTION_OPEN_LINK},
    {"REG_LEGAL_OPTION", 0x0000000FUL},
    {"REG_WHOLE_HIVE_VOLATILE", 0x00000001UL},
    {"REG_REFRESH_HIVE", 0x00000002UL},
    {"REG_NO_LAZY_FLUSH", 0x00000004UL},
    {"REG_NOTIFY_CHANGE_NAME", REG_NOTIFY_CHANGE_NAME},
    {"REG_NOTIFY_CHANGE_ATTRIBUTES", REG_NOTIFY_CHANGE_ATTRIBUTES},
    {"REG_NOTIFY_CHANGE_LAST_SET", REG_NOTIFY_CHANGE_LAST_SET},
    {"REG_NOTIFY_CHANGE_SECURITY", REG_NOTIFY_CHANGE_SECURITY},
    {"REG_NOTIFY_THREAD_AGNOSTIC", REG_NOTIFY_THREAD_AGNOSTIC},
    {"REG_LEGAL_CHANGE_FILTER", 0x1000000FUL},
};

/* Adds each table row as a Python int; returns 0, or -1 with an exception set. The unsigned
   conversion keeps the roots positive: 0x80000001 becomes 2147483649, the form that
   handle_from_int recognises. */
static int add_constants(PyObject* module)
{
    for (size_t i = 0; i < sizeof constants / sizeof constants[0]; ++i) {
        PyObject* value = PyLong_FromUnsignedLong(constants[i].value);
        /* PyModule_AddObject takes over the reference only when it succeeds, so on failure value
           is still owned here. Py_XDECREF also covers the case where the int itself could not be
           created and value is NULL. */
        if (!value || PyModule_AddObject(module, constants[i].name, value) < 0) {
            Py_XDECREF(value);
            return -1;
        }
    }
    return 0;
}

/* PyType_Ready must come first: it fills in the inherited slots and the method dictionary of a
   static type. PyModule_AddObjectRef takes its own reference, so nothing has to be released here
   on either outcome. */
static int add_type(PyObject* module, const char* name, PyTypeObject* type)
{
    if (PyType_Ready(type) < 0)
        return -1;
    return PyModule_AddObjectRef(module, name, (PyObject*)type);
}

static int add_types(PyObject* module)
{
    /* error is the OSError class itself, not a subclass, so "except error" catches whatever
       "except OSError" does. */
    if (add_type(module, "HKEYType", &HKEYType) < 0 || PyModule_AddObjectRef(module, "error", PyExc_OSError) < 0)
        return -1;
    return add_type(module, "Event", &EventType);
}

PyDoc_STRVAR(module_doc, "The Windows registry functions of winreg over libVarnoth's hives, and change\n"
                         "notification. Import winreg or varnoth.winreg, and varnoth, instead.");

/* An m_size of -1 says the module keeps its state in C globals, such as the static types and the
   callback counters, and so can't be given separate state for each subinterpreter. */
static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, .m_name = "varnoth._winreg", .m_doc = module_doc, .m_size = -1,
};

PyMODINIT_FUNC PyInit__winreg(void)
{
    PyObject* module = PyModule_Create(&module_definition);
    if (!module)
        return NULL;
    /* The function tables are referenced, not copied, by the function objects made from them, so
       they must live as long as the process. The || chain stops at the first failure, leaving its
       exception in place. */
    if (PyModule_AddFunctions(module, winreg_functions) < 0 || PyModule_AddFunctions(module, notify_functions) < 0 ||
        add_constants(module) < 0 || add_types(module) < 0) {
        /* Dropping the only reference to the module also releases whatever was already added to
           it. */
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
