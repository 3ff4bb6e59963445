// File system faults on demand, for the programs that link this shim: it replaces the C
// library's open, write, fsync, rename and link calls of the whole process (Qt's included) and
// fails the chosen one. Only calls on paths (or descriptors of files) inside one folder count.
#pragma once

#include <string>
#include <vector>

namespace fault_injection {

enum class Call { Open, Write, Fsync, Rename, Link };

struct Plan {
    Call call = Call::Write;
    int nth = 1;              // the first counted call that fails (1: the first)
    bool fromThenOn = false;  // every counted call from the nth on fails, not only the nth
    int error = 0;            // errno of the failure (ENOSPC, EIO, ...)
    bool shortWrite = false;  // the nth write writes half of its bytes instead of failing
    std::string folder;       // only calls on files inside it count
};

void arm(const Plan& plan);
void disarm();
// How many calls were failed (or shortened) since the last arm.
int injected();

// Every file created inside folder from now on, with the mode it was created with (the mode
// asked for, less the umask of the moment): what it was from its first byte.
struct Created {
    std::string path;
    unsigned mode;
};
void watchCreations(const std::string& folder);
std::vector<Created> creations();

// A plan as text, for child processes: "write:1:once:28:short:/folder" (call, nth, once or on,
// errno, short or full, folder); armFromEnvironment arms what VARNOTH_FAULT says, if set.
std::string encode(const Plan& plan);
void armFromEnvironment();

}  // namespace fault_injection
