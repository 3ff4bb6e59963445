// What a handle is, decided once for every operation.
#pragma once

#include <varnoth/RegSettings.h>
#include <varnoth/winreg.h>

#include <cstdint>

namespace varnoth::api {

enum class HandleKind {
    Null,
    UserRoot,
    MachineRoot,
    ClassesRoot,  // the merged view of the user's and the machine's classes
    RefusedRoot,
    Key,         // a live key object on a live store
    StaleKey,    // a live key object whose hive store was torn down
    DeletedKey,  // a live key object whose key was deleted: only closing is allowed
    NotAHandle,  // anything else: closed, never opened, garbage
};

HandleKind classify(void* handle);

// The error number of a handle used where a key object is needed: 0 for a live key object,
// ERROR_INVALID_HANDLE for one that is not open, ERROR_KEY_DELETED for a deleted key, and
// ERROR_INVALID_PARAMETER for null and the roots.
unsigned int handleError(HandleKind kind);
// The key object behind a handle that must be one, with handleError's number for any other.
unsigned int keyObjectOf(void* handle, CRegSettings** object);
// The key object for a call that reads or writes a key as a whole: the handle's own, or, for a
// served root, one opened on it for the call (a root always exists). result() is handleError's
// number for any other handle.
class KeyForCall {
public:
    explicit KeyForCall(void* handle);
    ~KeyForCall();
    KeyForCall(const KeyForCall&) = delete;
    KeyForCall& operator=(const KeyForCall&) = delete;

    unsigned int result() const { return mResult; }
    CRegSettings* object() const { return mObject; }

private:
    void* mOpened = nullptr;
    CRegSettings* mObject = nullptr;
    unsigned int mResult = 0;
};

// Whether a handle can start an open, a creation or a deletion through a path: a root, a live key
// object, or null (which those calls refuse themselves).
inline bool isOpenable(HandleKind kind)
{
    return kind != HandleKind::StaleKey && kind != HandleKind::NotAHandle && kind != HandleKind::DeletedKey;
}

inline CRegSettings* keyObject(void* handle) { return static_cast<CRegSettings*>(handle); }

// Composed paths fit 1023 characters and a terminator.
inline constexpr int kPathBufferLength = 1024;

// Empties the key of a handle (a root or a key object): every value and subkey goes.
unsigned int emptyKeyOf(void* handle);

// RegGetValue's flags around a query of the form
// unsigned int query(unsigned int* type, unsigned char* data, unsigned int* size).
// The flags' own refusal, before anything is read: 0 or an error number.
unsigned int flagsRefusal(unsigned int flags);
// Whether the flags restrict the type at all (flags without any type bit do not).
bool restrictsType(unsigned int flags);
// 0 when a stored value of this type and size passes the restriction, else ERROR_UNSUPPORTED_TYPE
// (or ERROR_DATATYPE_MISMATCH for binary data of another width than the number asked for).
unsigned int typeRefusal(unsigned int flags, unsigned int type, unsigned int size);
bool zeroesOnFailure(unsigned int flags);

// As Windows does, the value is read first and refused after: a refused value's type and size
// are reported and its data delivered, unless the flags ask to zero the buffer on failure.
template <typename Query>
unsigned int queryWithFlags(unsigned int flags, unsigned int* type, unsigned char* data, unsigned int* size,
                            Query query)
{
    const unsigned int callerSize = size ? *size : 0;
    unsigned int result = flagsRefusal(flags);
    if (result == 0) {
        unsigned int storedType = 0;
        result = query(&storedType, data, size);
        const bool read = result == 0 || result == ERROR_MORE_DATA;
        if (read && type)
            *type = storedType;
        if (read && restrictsType(flags)) {
            unsigned int storedSize = 0;
            if (size)
                storedSize = *size;
            else
                query(nullptr, nullptr, &storedSize);
            if (const unsigned int refusal = typeRefusal(flags, storedType, storedSize))
                result = refusal;
        }
    }
    if (result != 0 && data && zeroesOnFailure(flags)) {
        for (unsigned int i = 0; i < callerSize; ++i)
            data[i] = 0;
    }
    return result;
}

}  // namespace varnoth::api
