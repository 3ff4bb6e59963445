/* A C program that knows only winreg.h and -lVarnoth, running a typical program's workload:
 * 1,000 REG_SZ values under HKEY_CURRENT_USER\Software\Bench, read back, enumerated, saved,
 * and a change waited for through a library event and a callback. */
#include <varnoth/notify.h>
#include <varnoth/winreg.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

/* Runs the call once and, unless it succeeded, prints it with its code and returns 1 from the
   enclosing function, so it fits only functions that return int. Checks on data return numbers of
   their own: 2 and 3 in main, 10 to 12 from watchOneChange, which main passes on as the exit
   status. */
#define CHECK(call)                                                        \
    do {                                                                   \
        LONG status_ = (call);                                             \
        if (status_ != ERROR_SUCCESS) {                                    \
            fprintf(stderr, "%s:%d: %s = %ld\n", __FILE__, __LINE__, #call, (long)status_); \
            return 1;                                                      \
        }                                                                  \
    } while (0)

static volatile int callbacks;
/* Adds what context points to, not a fixed 1, so a total of 1 also proves that the pointer arrived
   intact. */
static void onChange(void* context) { callbacks += *(int*)context; }

/* One change reported through each asynchronous form. */
static int watchOneChange(HKEY key)
{
    static int one = 1;
    const DWORD data = 7;
    int waited = 0;
    HANDLE event = VarnothCreateEvent();
    if (!event || VarnothEventFd(event) < 0)
        return 10;
    VarnothSetEventResetter(NULL); /* library events need none */
    /* Both watches are set before the write, or the change would go unseen. The final 1 asks for
       the asynchronous form: a blocking call would wait here for a write that only this thread
       makes. */
    CHECK(RegNotifyChangeKeyValue(key, 0, REG_NOTIFY_CHANGE_LAST_SET, event, 1));
    CHECK(VarnothRegNotifyChange(key, 0, REG_NOTIFY_CHANGE_LAST_SET, onChange, &one));
    CHECK(RegSetValueExW(key, L"Watched", 0, REG_DWORD, (const BYTE*)&data, sizeof data));
    if (VarnothWaitEvent(event, 10000) != VARNOTH_WAIT_OBJECT_0)
        return 11;
    /* The callback may come later than the event, so it is polled for: 1000 pauses of 10 ms, about
       10 seconds at most. */
    while (callbacks == 0 && waited++ < 1000) {
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, NULL);
    }
    if (callbacks != 1 || !VarnothCloseEvent(event))
        return 12;
    return 0;
}

int main(void)
{
    char folder[] = "/tmp/varnoth-c-consumer-XXXXXX";
    char path[256];
    HKEY key = NULL;
    DWORD i, count = 0, type = 0, size = 0;
    int status;
    wchar_t name[32], text[64], back[64];
    if (!mkdtemp(folder))
        return 1;
    snprintf(path, sizeof path, "%s/HKCU.plist", folder);
    setenv("MORV_BASE_HKCU_FULLPATH", path, 1);
    snprintf(path, sizeof path, "%s/HKCU_V1.plist", folder);
    setenv("MORV_DELTA_HKCU_FULLPATH", path, 1);

    CHECK(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Bench", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          NULL, &key, NULL));
    for (i = 0; i < 1000; ++i) {
        swprintf(name, 32, L"Value%u", i);
        swprintf(text, 64, L"text number %u", i);
        /* The size is in bytes and counts the terminator: "text number 7" is 13 characters, so 14
           * sizeof(wchar_t). */
        CHECK(RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)((wcslen(text) + 1) * sizeof(wchar_t))));
    }
    for (i = 0; i < 1000; ++i) {
        swprintf(name, 32, L"Value%u", i);
        swprintf(text, 64, L"text number %u", i);
        size = sizeof back;
        CHECK(RegQueryValueEx(key, name, NULL, &type, (BYTE*)back, &size));
        if (type != REG_SZ || wcscmp(back, text) != 0)
            return 2;
    }
    /* Any result but success ends the loop, leaving i as the number of values listed. */
    for (i = 0;; ++i) {
        DWORD nameSize = 32;
        if (RegEnumValueW(key, i, name, &nameSize, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
    }
    CHECK(RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, &count, NULL, NULL, NULL, NULL));
    if (i != 1000 || count != 1000)
        return 3;
    /* Runs after the counts are compared, because it adds a value, "Watched", to the same key. */
    if ((status = watchOneChange(key)) != 0)
        return status;
    CHECK(RegFlushKey(key));
    CHECK(RegCloseKey(key));
    CHECK(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Bench"));
    OnRegistryTerminate();
    snprintf(path, sizeof path, "%s/HKCU_V1.plist", folder);
    remove(path);
    remove(folder);
    printf("1000 values written, read, enumerated and saved\n");
    return 0;
}
