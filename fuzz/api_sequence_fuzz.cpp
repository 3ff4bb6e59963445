// The input drives a sequence of registry calls on a few handle slots: open, create, set with any
// type, data and size, query with any buffer, enumerate at any index, delete, close and close
// again, terminate, isolate, garbage handles; and the further entry points and shell helpers
// (set and query through subkeys, copy, rename, connect, plain text strings) in both widths; the
// reflection, security and hive-file calls: keys saved to files, restored from them (and from files
// of the input's own bytes), and files loaded as application hives whose handles join the slots.
// Nothing may crash, leak or touch memory it was not given; every buffer is exactly as large as
// the call is told.
#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/RegistryLifetime.h>
#include <varnoth/VirtualRegistry.h>
#include <varnoth/shlwapi.h>
#include <varnoth/winreg.h>

#include "api/handles.h"
#include "hives/hive_slots.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads the fuzz input from front to back without owning it, so the data must outlive the reader.
// Once the input is used up, byte() goes on giving 0 instead of reading further, which lets a step
// that runs short finish with zeros for its remaining choices.
class Input {
public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool empty() const { return mSize == 0; }
    uint8_t byte()
    {
        if (mSize == 0)
            return 0;
        --mSize;
        return *mData++;
    }
    // The first byte read becomes the highest: 01 02 03 04 gives 0x01020304. If just 01 is left,
    // the missing bytes count as 0 and the result is 0x01000000.
    uint32_t u32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | byte();
        return value;
    }
    // May return fewer bytes than asked for when the input ends. Callers that declare a fixed size
    // to the registry must resize the result, which pads it with zeros.
    std::vector<unsigned char> bytes(size_t count)
    {
        std::vector<unsigned char> out;
        for (size_t i = 0; i < count && mSize > 0; ++i)
            out.push_back(byte());
        return out;
    }

private:
    const uint8_t* mData;
    size_t mSize;
};

// Covers the empty name, nested paths, separators at the front, at the end and alone, and
// characters beyond ASCII. Entries are picked by a byte modulo the array length, so adding one
// changes which name a saved input selects.
const wchar_t* const kNames[] = {L"", L"A", L"a\\b", L"Software\\Vendor", L"@", L"Deep\\x\\y\\z", L"\u00e9t\u00e9",
                                 L"/lead", L"trail\\", L"SOFTWARE", L"\\", L"/\\/", L"\U0001F600"};
// Holds plain ASCII, valid UTF-8 (the bytes c3 a9 encode the same accented letter as in kNames)
// and a string starting with ff fe, which is not valid UTF-8, so that the narrow calls also have
// to convert bad text.
const char* const kNarrowNames[] = {"", "A", "a\\b", "Software\\Vendor", "@", "\xc3\xa9t\xc3\xa9", "\xff\xfe bad", "//"};
const DWORD kGetValueFlags[] = {0, RRF_RT_REG_SZ, RRF_RT_DWORD | RRF_ZEROONFAILURE, RRF_RT_REG_EXPAND_SZ, RRF_RT_ANY};

// Runs its setup once per process, through the static initialiser, and afterwards returns the same
// path. It must be called before the first registry call, so that the hive paths lie in the
// temporary folder and not in the user's own files.
std::string folder()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/varnoth-api-fuzz-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        // The string is static because the exit handler captures nothing; it is also built before
        // the handler is registered, so it is still alive when the handler runs.
        static std::string created = mkdtemp(pattern);
        // Registered before any hive exists, so it runs after the exit-time save.
        std::atexit([] { std::filesystem::remove_all(created); });
        const std::string dir = created;
        setenv("MORV_HKLM_FULLPATH", (dir + "/HKLM.plist").c_str(), 1);
        setenv("MORV_BASE_HKCU_FULLPATH", (dir + "/HKCU.plist").c_str(), 1);
        setenv("MORV_DELTA_HKCU_FULLPATH", (dir + "/HKCU_V1.plist").c_str(), 1);
        setenv("MESKAR_LOG_LEVEL", "off", 1);
        // Drops a value inherited from the caller's environment. Cases 25 and 26 set the variable
        // around their own calls and clear it again.
        unsetenv("QUARN_MORV_LMEDITMODE");
        return dir;
    }();
    return path;
}

// Four predefined roots and, for the remainder 4, a null handle, so that calls are also tried on
// no key at all: 7 gives HKEY_LOCAL_MACHINE, 9 gives null.
HKEY root(uint8_t which)
{
    switch (which % 5) {
    case 0: return HKEY_CURRENT_USER;
    case 1: return HKEY_LOCAL_MACHINE;
    case 2: return HKEY_USERS;
    case 3: return HKEY_CLASSES_ROOT;
    default: return nullptr;
    }
}

// A buffer of exactly the size a call is told, with a guard byte after it.
struct Guarded {
    // The extra byte at index size is the guard. It also keeps the vector non-empty for a size of
    // 0, so data() still points at real storage, and then at the guard itself. The size in the
    // initialiser is the parameter, so the order of the fields does not matter here.
    explicit Guarded(size_t size) : bytes(size + 1, 0xA5), size(size) {}
    unsigned char* data() { return bytes.data(); }
    // Call this after the registry call that was given data(). Aborting makes the fuzzer report
    // the input as a crash even where the extra byte belongs to the same allocation and a memory
    // checker sees nothing wrong.
    void check() const
    {
        if (bytes[size] != 0xA5)
            std::abort();  // written past the buffer
    }
    std::vector<unsigned char> bytes;
    size_t size;
};

// Copies write into a key of their own, emptied after every input, unless the target the input
// chose is no live key: repeated copies of copies would otherwise grow the hive without bound.
const wchar_t kCopyTarget[] = L"FuzzCopyTarget";

}  // namespace

// Called by libFuzzer again and again in one process. Each step takes one byte to choose an
// operation, and the chosen case reads its own operands from the bytes that follow. The handle
// slots and the list of opened keys start afresh with each input, while the temporary folder and
// the strategy object of case 13 last as long as the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string dir = folder();
    Input in(data, size);
    // Its address serves as a handle in the last slot: readable memory that holds no key object,
    // which the handle check has to reject.
    int garbage = 0;
    HKEY handles[6] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr,
                     reinterpret_cast<HKEY>(&garbage)};
    // Slots can be overwritten while their handle is still open, so the handles to close are
    // remembered here and not looked up in the slots.
    std::vector<HKEY> opened;  // closed at the end, so that no key object outlives the input
    // Returns a reference, so a case can both use a slot and replace its handle. Each call
    // consumes a byte, so calling it twice may name two different slots; cases that need the same
    // handle again keep it in a variable.
    auto slot = [&]() -> HKEY& { return handles[in.byte() % 6]; };
    auto name = [&]() { return kNames[in.byte() % (sizeof kNames / sizeof *kNames)]; };

    // A few hive files: saved keys, application hives, and one of the input's own bytes.
    auto hiveFile = [&]() {
        // The same names serve saving, restoring and loading, so a file written by case 25 can be
        // opened as an application hive by case 26. The last two are there to fail: one lies in a
        // folder that is not created here, the other is the folder itself.
        const char* names[] = {"/saved0.plist", "/saved1.plist", "/app0.plist", "/app1.plist", "/raw.plist",
                               "/missing/none.plist", "/"};
        return dir + names[in.byte() % 7];
    };
    // Widens byte by byte, which is right for ASCII text alone. The paths passed here are ASCII: a
    // fixed prefix, the letters and digits from mkdtemp, and the names above.
    auto wideOf = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };

    // The limit of 64 steps bounds the time spent on a long input; whatever is left after that
    // stays unread.
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        // The modulus must equal the number of operations, 0 to 26. A new case needs it raised, or
        // it is never reached; raising it also changes what saved inputs do.
        const uint8_t op = in.byte() % 27;
        switch (op) {
        case 0:
        case 1: {
            // An odd byte takes a predefined root and reads another byte to pick it, an even one
            // takes a slot. The same scheme is used in later cases.
            HKEY parent = in.byte() & 1 ? root(in.byte()) : slot();
            HKEY& target = slot();
            HKEY result = nullptr;
            const LONG status = op == 0 ? RegOpenKeyExW(parent, name(), 0, KEY_READ, &result)
                                        : RegCreateKeyExW(parent, name(), 0, nullptr, in.byte() & 0x10, 0, nullptr,
                                                          &result, nullptr);
            // The old handle in the slot is overwritten without being closed; if it came from an
            // open call, the list still holds it.
            if (status == ERROR_SUCCESS && result) {
                target = result;
                opened.push_back(result);
            }
            break;
        }
        case 2: {
            HKEY key = slot();
            // Types run from 0 to 15, past the highest one defined by Windows (REG_QWORD, 11), so
            // unknown types are stored too.
            const unsigned type = in.byte() % 16;
            const size_t declared = in.byte() % 80;
            std::vector<unsigned char> buffer = in.bytes(declared);
            // The input may have ended early, so the buffer is brought back to the declared size.
            // Without this the call would be told of more bytes than exist: declared 40 with 10
            // left gives 10 input bytes and 30 zeros.
            buffer.resize(declared);
            RegSetValueExW(key, in.byte() & 1 ? nullptr : name(), 0, type, declared ? buffer.data() : nullptr,
                           DWORD(declared));
            break;
        }
        case 3: {
            HKEY key = slot();
            const size_t capacity = in.byte() % 96;
            // One byte more than the call is told of serves as the guard, and it gives a valid
            // pointer even for a capacity of 0.
            std::vector<unsigned char> buffer(capacity + 1, 0xA5);
            DWORD type = 0, sizeInOut = DWORD(capacity);
            // Bits 0, 1 and 2 decide separately whether the type, data and size pointers are
            // passed. Mode 5 asks for type and size without data; mode 2 gives a buffer but no
            // size.
            const uint8_t mode = in.byte();
            RegQueryValueEx(key, name(), nullptr, mode & 1 ? &type : nullptr, mode & 2 ? buffer.data() : nullptr,
                            mode & 4 ? &sizeInOut : nullptr);
            if (buffer[capacity] != 0xA5)
                std::abort();  // written past the buffer
            break;
        }
        case 4: {
            HKEY key = slot();
            // Small indexes are likely to hit existing entries, while a full 32-bit number reaches
            // far past the end.
            const DWORD index = in.byte() & 1 ? in.u32() : in.byte() % 8;
            const DWORD capacity = in.byte() % 24;
            // The name capacity counts characters, the data capacity below counts bytes. Both
            // buffers have one guard element beyond what the call is told.
            std::vector<wchar_t> buffer(capacity + 1, L'\x7f');
            DWORD nameSize = capacity;
            std::vector<unsigned char> valueData(16 + 1, 0xA5);
            DWORD dataSize = 16;
            if (in.byte() & 1)
                RegEnumKeyExW(key, index, buffer.data(), &nameSize, nullptr, nullptr, nullptr, nullptr);
            else
                RegEnumValueW(key, index, buffer.data(), &nameSize, nullptr, nullptr, valueData.data(), &dataSize);
            if (buffer[capacity] != L'\x7f' || valueData[16] != 0xA5)
                std::abort();
            break;
        }
        // Slots that refer to the deleted key are left as they are, so later steps can use handles
        // whose key is gone.
        case 5:
            RegDeleteKeyW(slot(), name());
            break;
        case 6:
            RegDeleteValueW(slot(), name());
            break;
        case 7:
            RegCloseKey(slot());  // closing twice, roots and garbage included
            break;
        case 8: {
            DWORD counts[5] = {};
            RegQueryInfoKeyW(slot(), nullptr, nullptr, nullptr, &counts[0], &counts[1], nullptr, &counts[2],
                             &counts[3], &counts[4], nullptr, nullptr);
            break;
        }
        case 9: {
            HKEY key = slot();
            const char* narrow = kNarrowNames[in.byte() % (sizeof kNarrowNames / sizeof *kNarrowNames)];
            const DWORD narrowTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ};
            // The size leaves out or includes the terminating zero, depending on the byte: "A" is
            // stored as 1 or 2 bytes. Reading it back must cope with text that has no terminator.
            RegSetValueExA(key, narrow, 0, narrowTypes[in.byte() % 3], reinterpret_cast<const BYTE*>(narrow),
                           DWORD(std::strlen(narrow) + (in.byte() & 1)));
            char out[16];
            // The size told runs from 0 to 16, so the largest one is exactly the whole array.
            DWORD outSize = in.byte() % 17;
            RegQueryValueExA(key, narrow, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &outSize);
            DWORD nameSize = in.byte() % 17;
            RegEnumValueA(key, in.byte() % 4, out, &nameSize, nullptr, nullptr, nullptr, nullptr);
            break;
        }
        case 10:
            RegFlushKey(slot());
            break;
        case 11:
            RegDeleteTreeW(slot(), in.byte() & 1 ? nullptr : name());
            break;
        case 12:
            // Makes handle values out of thin air. The shift gives numbers with zero low bits,
            // which look like aligned pointers, and on 64-bit platforms reaches values above 32
            // bits: 0x1000 shifted by 4 is 0x10000.
            slot() = reinterpret_cast<HKEY>(uintptr_t(in.u32()) << (in.byte() % 16));
            break;
        case 13: {
            // One strategy for the whole run: deleting it would terminate the registry (case 14 does).
            static RegistryStrategy* strategy = CreateVirtualRegistry();
            std::wstring path(name());
            strategy->StrategyEncodePathForRegistryRedirect(path);
            strategy->StrategyDecodePathForRegistryRedirect(path);
            // The size told matches the four bytes of the output variable, so longer values must
            // be refused or cut by the call.
            DWORD out = 0, outSize = 4;
            const DWORD flags = kGetValueFlags[in.byte() % (sizeof kGetValueFlags / sizeof *kGetValueFlags)];
            strategy->StrategyRegGetValue(slot(), name(), name(), flags, nullptr, &out, &outSize);
            break;
        }
        case 14:
            // Termination is followed at once by a revival, so the remaining steps and later
            // inputs have a registry to work with. The slots and the list are not cleared, so
            // handles from before the termination go on being used and closed.
            OnRegistryTerminate();
            varnoth::hives::reviveAfterTermination();
            break;
        case 15:
            // One of three places inside the temporary folder, iso0 to iso2, so the same place can
            // be chosen again and its files go when the folder is removed at exit.
            isolateRegistryToNewRegPlace(std::wstring(dir.begin(), dir.end()) + L"/iso" + std::to_wstring(in.byte() % 3),
                                         in.byte() & 1);
            break;
        case 16: {
            HKEY parent = in.byte() & 1 ? root(in.byte()) : slot();
            const unsigned type = in.byte() % 16;
            const size_t declared = in.byte() % 80;
            std::vector<unsigned char> buffer = in.bytes(declared);
            buffer.resize(declared);
            // With a non-zero size the buffer is passed and no extra byte is read, because ||
            // stops early. With size 0 a byte chooses between the empty vector's pointer and null.
            const void* data = declared || in.byte() & 1 ? buffer.data() : nullptr;
            if (in.byte() & 1)
                RegSetKeyValueW(parent, in.byte() & 1 ? nullptr : name(), name(), type, data, DWORD(declared));
            else
                SHSetValueW(parent, name(), name(), type, data, DWORD(declared));
            // The narrow call runs in the same step as the wide one, with the same parent, type
            // and data.
            const char* narrow = kNarrowNames[in.byte() % (sizeof kNarrowNames / sizeof *kNarrowNames)];
            if (in.byte() & 1)
                RegSetKeyValueA(parent, narrow, narrow, type, data, DWORD(declared));
            else
                SHSetValueA(parent, narrow, narrow, type, data, DWORD(declared));
            break;
        }
        case 17: {
            HKEY key = in.byte() & 1 ? root(in.byte()) : slot();
            const size_t capacity = in.byte() % 64;
            Guarded buffer(capacity);
            // The size is in bytes for the wide call too, so odd values such as 5, which hold no
            // whole number of wide characters, are tried as well.
            LONG size = LONG(capacity);
            const uint8_t mode = in.byte();
            if (mode & 1)
                RegQueryValueW(key, name(), mode & 2 ? reinterpret_cast<wchar_t*>(buffer.data()) : nullptr,
                               mode & 4 ? &size : nullptr);
            else
                RegQueryValueA(key, kNarrowNames[in.byte() % (sizeof kNarrowNames / sizeof *kNarrowNames)],
                               mode & 2 ? reinterpret_cast<char*>(buffer.data()) : nullptr, mode & 4 ? &size : nullptr);
            buffer.check();
            break;
        }
        case 18: {
            HKEY source = in.byte() & 1 ? root(in.byte()) : slot();
            HKEY target = slot();
            HKEY own = nullptr;
            // A slot handle classified as a live key is swapped for the separate copy key without
            // reading a further byte. Otherwise the byte decides, so a target that is no such key
            // can still reach the copy calls.
            if (varnoth::api::classify(target) == varnoth::api::HandleKind::Key || in.byte() & 1) {
                // On failure the break leaves this step and the loop goes on; there is no handle
                // to close then.
                if (RegCreateKeyExW(HKEY_CURRENT_USER, kCopyTarget, 0, nullptr, 0, 0, nullptr, &own, nullptr) !=
                    ERROR_SUCCESS)
                    break;
                target = own;
            }
            switch (in.byte() % 4) {
            case 0: RegCopyTreeW(source, in.byte() & 1 ? nullptr : name(), target); break;
            case 1: RegCopyTreeA(source, kNarrowNames[in.byte() % 7], target); break;
            case 2: SHCopyKeyW(source, name(), target, 0); break;
            default: SHCopyKeyA(source, kNarrowNames[in.byte() % 7], target, 0); break;
            }
            // This handle is not added to the opened list, so it has to be closed here.
            if (own)
                RegCloseKey(own);
            break;
        }
        case 19: {
            HKEY key = in.byte() & 1 ? root(in.byte()) : slot();
            switch (in.byte() % 6) {
            case 0: RegRenameKey(key, in.byte() & 1 ? nullptr : name(), name()); break;
            case 1: {
                HKEY result = nullptr;
                if (RegOpenCurrentUser(KEY_READ, in.byte() & 1 ? &result : nullptr) == ERROR_SUCCESS && result) {
                    slot() = result;
                    opened.push_back(result);
                }
                break;
            }
            case 2: {
                HKEY result = nullptr;
                const wchar_t* machines[] = {nullptr, L"", L"\\\\server"};
                // The handle is checked, not the status, so whatever the call writes is closed at
                // the end. Connected keys go to the list alone, not into a slot.
                RegConnectRegistryW(machines[in.byte() % 3], key, in.byte() & 1 ? &result : nullptr);
                if (result)
                    opened.push_back(result);
                break;
            }
            case 3: {
                HKEY result = nullptr;
                RegConnectRegistryA(in.byte() & 1 ? "" : "server", key, &result);
                if (result)
                    opened.push_back(result);
                break;
            }
            case 4: RegDisablePredefinedCache(); break;
            default: RegDisablePredefinedCacheEx(); break;
            }
            break;
        }
        case 20: {
            HKEY key = slot();
            const size_t capacity = in.byte() % 64;
            Guarded buffer(capacity);
            // Starts at 0 because it is purely an output: the buffer size travels in its own
            // argument.
            DWORD size = 0;
            const uint8_t mode = in.byte();
            const DWORD flags = in.byte() % 4;
            if (mode & 1)
                RegLoadMUIStringW(key, name(), mode & 2 ? reinterpret_cast<wchar_t*>(buffer.data()) : nullptr,
                                  DWORD(capacity), mode & 4 ? &size : nullptr, flags, nullptr);
            else
                RegLoadMUIStringA(key, kNarrowNames[in.byte() % 7], mode & 2 ? reinterpret_cast<char*>(buffer.data()) : nullptr,
                                  DWORD(capacity), mode & 4 ? &size : nullptr, flags, nullptr);
            buffer.check();
            break;
        }
        case 21: {
            HKEY key = in.byte() & 1 ? root(in.byte()) : slot();
            const size_t capacity = in.byte() % 96;
            Guarded buffer(capacity);
            DWORD type = 0, size = DWORD(capacity);
            // One byte steers both choices: bits 0 to 2 select the pointers, bits 3 and 4 the
            // function. Mode 15 gives (15 >> 3) % 4 = 1, so SHGetValueA gets all three pointers.
            const uint8_t mode = in.byte();
            DWORD* typeOut = mode & 1 ? &type : nullptr;
            void* data = mode & 2 ? buffer.data() : nullptr;
            DWORD* sizeOut = mode & 4 ? &size : nullptr;
            const char* narrow = kNarrowNames[in.byte() % 7];
            switch ((mode >> 3) % 4) {
            case 0: SHGetValueW(key, name(), name(), typeOut, data, sizeOut); break;
            case 1: SHGetValueA(key, narrow, narrow, typeOut, data, sizeOut); break;
            case 2: SHQueryValueExW(key, name(), nullptr, typeOut, data, sizeOut); break;
            default: SHQueryValueExA(key, narrow, nullptr, typeOut, data, sizeOut); break;
            }
            buffer.check();
            break;
        }
        case 22: {
            HKEY key = in.byte() & 1 ? root(in.byte()) : slot();
            const char* narrow = kNarrowNames[in.byte() % 7];
            switch (in.byte() % 6) {
            case 0: SHDeleteValueW(key, name(), name()); break;
            case 1: SHDeleteValueA(key, narrow, narrow); break;
            case 2: SHDeleteKeyW(key, name()); break;
            case 3: SHDeleteKeyA(key, narrow); break;
            case 4: SHDeleteEmptyKeyW(key, name()); break;
            default: SHDeleteEmptyKeyA(key, narrow); break;
            }
            break;
        }
        case 23: {
            HKEY key = slot();
            const DWORD index = in.byte() & 1 ? in.u32() : in.byte() % 8;
            const DWORD capacity = in.byte() % 24;
            // The wide calls are told the capacity in characters, so the buffer is scaled to
            // bytes: a capacity of 5 needs 20 bytes where wchar_t has four.
            Guarded nameBuffer(capacity * sizeof(wchar_t));
            Guarded dataBuffer(16);
            DWORD nameSize = capacity, type = 0, dataSize = 16;
            DWORD counts[4] = {};
            switch (in.byte() % 6) {
            case 0: SHEnumKeyExW(key, index, reinterpret_cast<wchar_t*>(nameBuffer.data()), &nameSize); break;
            case 1: SHEnumKeyExA(key, index, reinterpret_cast<char*>(nameBuffer.data()), &nameSize); break;
            case 2:
                SHEnumValueW(key, index, reinterpret_cast<wchar_t*>(nameBuffer.data()), &nameSize, &type, dataBuffer.data(),
                             &dataSize);
                break;
            case 3:
                SHEnumValueA(key, index, reinterpret_cast<char*>(nameBuffer.data()), &nameSize, &type, dataBuffer.data(), &dataSize);
                break;
            case 4: SHQueryInfoKeyW(key, &counts[0], &counts[1], &counts[2], &counts[3]); break;
            default: SHQueryInfoKeyA(key, &counts[0], nullptr, &counts[2], nullptr); break;
            }
            nameBuffer.check();
            dataBuffer.check();
            break;
        }
        case 24: {
            HKEY key = in.byte() & 1 ? root(in.byte()) : slot();
            BOOL disabled = FALSE;
            const size_t capacity = in.byte() % 32;
            // The buffer is filled with 0xA5, so RegSetKeySecurity receives bytes that form no
            // proper descriptor.
            Guarded descriptor(capacity);
            DWORD descriptorSize = DWORD(capacity);
            const uint8_t mode = in.byte();
            // The remainder picks the call while single bits of the same byte pick its pointers.
            // Mode 49 (0x31) gives case 4 with both the buffer and the size; mode 4 gives the same
            // case with neither.
            switch (mode % 9) {
            case 0: RegQueryReflectionKey(key, mode & 0x10 ? &disabled : nullptr); break;
            case 1: RegEnableReflectionKey(key); break;
            case 2: RegDisableReflectionKey(key); break;
            case 3: RegSetKeySecurity(key, in.byte(), mode & 0x10 ? descriptor.data() : nullptr); break;
            case 4:
                RegGetKeySecurity(key, in.byte(), mode & 0x10 ? descriptor.data() : nullptr,
                                  mode & 0x20 ? &descriptorSize : nullptr);
                break;
            case 5: RegLoadKeyW(key, name(), wideOf(hiveFile()).c_str()); break;
            case 6: RegUnLoadKeyA(key, kNarrowNames[in.byte() % 7]); break;
            case 7: RegReplaceKeyW(key, name(), L"/tmp/a", nullptr); break;
            default: RegLoadKeyA(key, nullptr, nullptr); RegUnLoadKeyW(key, nullptr); RegReplaceKeyA(key, "", "", ""); break;
            }
            descriptor.check();
            break;
        }
        case 25: {
            HKEY key = in.byte() & 1 ? root(in.byte()) : slot();
            const std::string file = hiveFile();
            const uint8_t mode = in.byte();
            // The error-code forms of the filesystem calls don't throw, so a file that does not
            // exist is no problem. Removing the file on one bit lets the calls below meet both an
            // existing file and an absent one.
            std::error_code ignored;  // the folder itself is one of the names, and is never removed
            if ((mode & 0x40) && !std::filesystem::is_directory(file, ignored))
                std::filesystem::remove(file, ignored);
            // This file is rewritten from the input before use, so a restore, here or a later
            // load, parses arbitrary bytes. One byte gives the length, at most 255; if the input
            // ends sooner, the file is shorter.
            if (file == dir + "/raw.plist") {
                std::vector<unsigned char> raw = in.bytes(in.byte());
                FILE* out = std::fopen(file.c_str(), "wb");
                if (out) {
                    std::fwrite(raw.data(), 1, raw.size(), out);
                    std::fclose(out);
                }
            }
            // The single-file store writes a file of its own only in machine-edit mode today.
            if (mode & 0x80)
                setenv("QUARN_MORV_LMEDITMODE", "1", 1);
            switch (mode % 6) {
            case 0: RegSaveKeyW(key, wideOf(file).c_str(), nullptr); break;
            case 1: RegSaveKeyA(key, file.c_str(), nullptr); break;
            case 2: RegSaveKeyExW(key, wideOf(file).c_str(), nullptr, REG_LATEST_FORMAT); break;
            case 3: RegSaveKeyExA(key, in.byte() & 1 ? nullptr : file.c_str(), nullptr, 0); break;
            case 4: RegRestoreKeyW(key, wideOf(file).c_str(), in.byte()); break;
            default: RegRestoreKeyA(key, in.byte() & 1 ? "" : file.c_str(), 0); break;
            }
            // The breaks above leave just the inner switch, so this line is reached after each of
            // them. Without it the mode would carry over into later steps and inputs.
            unsetenv("QUARN_MORV_LMEDITMODE");
            break;
        }
        case 26: {
            const std::string file = hiveFile();
            const uint8_t mode = in.byte();
            HKEY result = nullptr;
            if (mode & 0x80)
                setenv("QUARN_MORV_LMEDITMODE", "1", 1);
            // Bit 0x10 wins over 0x20: mode 0x30 gives REG_PROCESS_APPKEY, 0x20 gives 0x8000, and
            // neither bit gives 0.
            const DWORD options = mode & 0x10 ? REG_PROCESS_APPKEY : mode & 0x20 ? 0x8000u : 0u;
            // The wide call may get a null result pointer and the narrow one a null file name. The
            // temporary string from wideOf lives until the end of the full expression, so its
            // pointer stays valid during the call.
            const LONG status = mode & 1 ? RegLoadAppKeyW(wideOf(file).c_str(), mode & 2 ? &result : nullptr,
                                                          KEY_ALL_ACCESS, options, 0)
                                         : RegLoadAppKeyA(mode & 4 ? nullptr : file.c_str(), &result, KEY_READ, options, 0);
            unsetenv("QUARN_MORV_LMEDITMODE");
            // The root of the loaded hive takes a slot like any opened key, so later steps read,
            // change and delete inside it.
            if (status == ERROR_SUCCESS && result) {
                slot() = result;
                opened.push_back(result);
            }
            break;
        }
        }
    }
    // Handles that case 7 has already closed are closed a second time here, which the registry has
    // to tolerate.
    for (HKEY key : opened)
        RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, kCopyTarget);
    // libFuzzer takes 0 as an input it may keep in its corpus; -1 would reject it.
    return 0;
}
