// The hive slots, for the dispatch layer and the tests.
#pragma once

#include <varnoth/IQSettings.h>

// The machine and the user hive store; null until first needed and after termination.
extern IQSettings* gs_QSettings_HKLM;
extern IQSettings* gs_QSettings_HKCU;

namespace varnoth::hives {

bool isRegistryTerminated();
// The store in the hive's slot, without creating it.
IQSettings* hiveStoreIfOpen(bool localMachine);

// Lets a terminated registry start again (the API fuzzer runs many sequences in one process).
// Never called by the library itself.
void reviveAfterTermination();

}  // namespace varnoth::hives
