/*
 * Maps module lookup, the tick counter and the sandbox query onto the dynamic loader, the
 * monotonic clock and an environment variable.
 */
#include "meskar/meskar.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" void* GetModuleHandle(const wchar_t* name)
{
    if (!name)
        return dlopen(nullptr, RTLD_LAZY);
    // RTLD_NOLOAD finds only libraries that are already loaded; any other name gives null.
    return dlopen(meskar::toUtf8(name).c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

extern "C" void* GetProcAddress(void* module, const char* name)
{
    if (!module || !name)
        return nullptr;
    return dlsym(module, name);
}

extern "C" uint32_t GetTickCount(void)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Wraps to 0 after about 49.7 days, so intervals should be computed by unsigned subtraction.
    return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

extern "C" bool IsSandboxed(void)
{
    const char* value = std::getenv("MESKAR_SANDBOXED");
    return value && std::strcmp(value, "1") == 0;
}

extern "C" void* AfxGetResourceHandle(void)
{
    return GetModuleHandle(nullptr);
}
