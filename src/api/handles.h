// What a handle is, decided once for every operation.
#pragma once

#include <varnoth/RegSettings.h>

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
    NotAHandle,  // anything else: closed, never opened, garbage
};

HandleKind classify(void* handle);

inline bool isRoot(HandleKind kind)
{
    return kind == HandleKind::UserRoot || kind == HandleKind::MachineRoot || kind == HandleKind::ClassesRoot ||
           kind == HandleKind::RefusedRoot;
}

inline CRegSettings* keyObject(void* handle) { return static_cast<CRegSettings*>(handle); }

// Composed paths fit 1023 characters and a terminator.
inline constexpr int kPathBufferLength = 1024;

}  // namespace varnoth::api
