// A typical program's workload through the Win32 names: 1,000 REG_SZ values under
// HKEY_CURRENT_USER\Software\Bench, beside raw QSettings doing the equivalent. Also a class key
// read through HKEY_CLASSES_ROOT (found on the user's side, and on the machine's), and a
// REG_MULTI_SZ value of 100 strings.
#include "bench_support.h"

#include "api/handles.h"
#include "stores/registry_lock.h"

#include <varnoth/winreg.h>

#include <benchmark/benchmark.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times registry calls made through the Win32 names against QSettings doing the same work, in Raw_
// and Api_ pairs, with one more benchmark for the lock and handle check alone. One Workload, built
// on first use and kept until exit, supplies both sides: environment variables name the hive files
// for the API, and QSettings objects serve the raw side. The variables must be set before the
// first registry call, so a benchmark has to reach workload() before it uses a handle or a key
// path. The benchmarks share this state, and later ones find what earlier ones wrote.
const QString kGroup = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/BENCH");

// Keys are spelled in upper case because the raw lookups upper-case the whole key before asking:
// .UserType/@ becomes .USERTYPE/@. The entry named @ holds a key's default value, which the API
// side reaches with a null value name.
const QString kUserClass = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/CLASSES/.USERTYPE/@");
const QString kMachineClasses = QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/CLASSES");
const QString kListEntry = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/BENCHLIST/LIST");

// Both sides store this list, QSettings as a QStringList and the API as one block of wide
// characters, so a change here changes both.
QStringList hundredStrings()
{
    QStringList strings;
    for (int i = 0; i < 100; ++i)
        strings.append(QStringLiteral("string number %1").arg(i));
    return strings;
}

// The machine hive: its classes, one of them queried.
QString makeMachineHive()
{
    // An @ entry with an empty QVariant records a key that has no default value. The parent keys
    // get one each, so that every level of the path has its own entry.
    QSettings::SettingsMap map;
    for (const QString& group : {QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE"),
                                 kMachineClasses, kMachineClasses + "/.MACHINETYPE"})
        map.insert(group + "/@", QVariant());
    // Inserting again replaces the empty entry the loop above gave this key, so the map holds 4
    // entries here and 204 after the next loop.
    map.insert(kMachineClasses + "/.MACHINETYPE/@", QStringLiteral("machine class"));
    for (int i = 0; i < 200; ++i)
        map.insert(kMachineClasses + "/.EXT" + QString::number(i) + "/@", QStringLiteral("class %1").arg(i));
    const QString path = benchPath("HKLM.plist");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(varnoth::plist::writeHiveBytes(map));
    // The QFile closes as it goes out of scope, so the bytes are written out before the caller
    // uses the path.
    return path;
}

// The state both sides share. The handles stay open for the whole run, so a benchmark on an open
// handle times its call without an open or a close.
struct Workload {
    std::unique_ptr<QSettings> raw;
    std::unique_ptr<QSettings> rawMachine;
    HKEY key = nullptr;
    HKEY listKey = nullptr;  // apart from the 1,000 values, so that their walks stay as they were
    HKEY userClass = nullptr;
    HKEY machineClass = nullptr;
    Workload()
    {
        // The variables come before any Reg call below, because those calls work on the hives
        // named here. The 1,000 values go into the delta file; for the base file only a path is
        // given. The unsetenv keeps a setting inherited from the shell out of the run.
        quietLogs();
        ::setenv("MORV_BASE_HKCU_FULLPATH", benchPath("HKCU.plist").toUtf8().constData(), 1);
        ::setenv("MORV_DELTA_HKCU_FULLPATH", makeHiveFile("HKCU_V1.plist", kGroup, 1000).toUtf8().constData(), 1);
        ::setenv("MORV_HKLM_FULLPATH", makeMachineHive().toUtf8().constData(), 1);
        ::unsetenv("QUARN_MORV_LMEDITMODE");
        // A separate file with the same 1,000 values, so that writes on one side do not show up on
        // the other.
        raw = std::make_unique<QSettings>(makeHiveFile("raw.plist", kGroup, 1000), varnoth::plist::hiveSettingsFormat());
        raw->setValue(kUserClass, QStringLiteral("user class"));
        raw->setValue(kListEntry, hundredStrings());
        // Opens the file makeMachineHive wrote a few lines above, so it has to come after that
        // call.
        rawMachine = std::make_unique<QSettings>(benchPath("HKLM.plist"), varnoth::plist::hiveSettingsFormat());
        // Full access, because the benchmarks set and enumerate values and create and delete a
        // subkey through this one handle.
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        std::wstring list;
        for (const QString& text : hundredStrings())
            list += text.toStdWString() + L'\0';
        // REG_MULTI_SZ ends each string with a null and the list with one more. That makes 10
        // strings of 15 characters and 90 of 16, each with its null (160 + 1,530), plus the last
        // null: 1,691 wide characters. The size passed below is in bytes, hence the factor.
        list += L'\0';
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\BenchList", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &listKey,
                        nullptr);
        RegSetValueExW(listKey, L"List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                       DWORD(list.size() * sizeof(wchar_t)));
        // An array and not a pointer, so that sizeof gives the bytes of the text with its null, 11
        // wide characters.
        const wchar_t text[] = L"user class";
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Classes\\.UserType", nullptr, REG_SZ, text, sizeof text);
        // Has to follow the write above: RegOpenKeyExW opens an existing key and creates none.
        RegOpenKeyExW(HKEY_CLASSES_ROOT, L".UserType", 0, KEY_READ, &userClass);
        RegOpenKeyExW(HKEY_CLASSES_ROOT, L".MachineType", 0, KEY_READ, &machineClass);
    }
    // Value500 becomes HKEY_CURRENT_USER/SOFTWARE/BENCH/VALUE500. Backslashes are left alone, so a
    // caller passing a path must replace them itself.
    static QString rawKey(const wchar_t* name) { return (kGroup + u'/' + QString::fromWCharArray(name)).toUpper(); }
};

// Never deleted, so the handles and QSettings objects stay valid until exit, and no destructor
// saves or closes anything during shutdown.
Workload& workload()
{
    static Workload* w = new Workload;
    return *w;
}

QString rawKey(const wchar_t* name) { return Workload::rawKey(name); }

void Raw_Query(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(workload().raw->value(rawKey(L"Value500")).toString().toStdWString());
}
void Api_QueryOnOpenHandle(benchmark::State& s)
{
    wchar_t buffer[64];
    for (auto _ : s) {
        // The size goes in as the room in the buffer and comes back as the size of the data. It is
        // set anew for each call; otherwise the second call would be offered only as much room as
        // the first value took.
        DWORD type = 0, size = sizeof buffer;
        benchmark::DoNotOptimize(
            RegQueryValueEx(workload().key, L"Value500", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size));
    }
}
void Raw_OpenQueryClose(benchmark::State& s)
{
    for (auto _ : s) {
        QSettings& raw = *workload().raw;
        // The @ entry stands for the key itself, so this lookup is the counterpart of opening it.
        // There is nothing to close on this side.
        benchmark::DoNotOptimize(raw.contains(QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/BENCH/@")));
        benchmark::DoNotOptimize(raw.value(rawKey(L"Value500")).toString().toStdWString());
    }
}
void Api_OpenQueryClose(benchmark::State& s)
{
    // The loop uses no member of the fixture, so this call is what sets the environment and
    // creates the key before the first open.
    workload();
    wchar_t buffer[64];
    for (auto _ : s) {
        HKEY key = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Bench", 0, KEY_READ, &key);
        DWORD type = 0, size = sizeof buffer;
        RegQueryValueEx(key, L"Value500", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
    }
}
// setValue changes the settings in memory; Raw_FlushAfterOneChange measures the cost with the save
// included.
void Raw_SetExisting(benchmark::State& s)
{
    for (auto _ : s)
        workload().raw->setValue(rawKey(L"Value500"), QString::fromWCharArray(L"changed text"));
}
void Api_SetExisting(benchmark::State& s)
{
    const wchar_t text[] = L"changed text";
    for (auto _ : s)
        benchmark::DoNotOptimize(
            RegSetValueExW(workload().key, L"Value500", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
}
// Writes that alternate over 1,000 keys, each holding one value, so that no two writes in a row
// go to the same key.
constexpr int kAlternatingKeys = 1000;
// The handles are kept in creation order and stay open, so the API loop pays for no open. Building
// this also gives the raw side the same values.
struct AlternatingKeys {
    std::vector<HKEY> keys;
    AlternatingKeys()
    {
        workload();
        const wchar_t text[] = L"first text";
        for (int i = 0; i < kAlternatingKeys; ++i) {
            HKEY key = nullptr;
            const std::wstring name = L"Software\\Bench\\Many\\K" + std::to_wstring(i);
            RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            RegSetValueExW(key, L"Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
            keys.push_back(key);
        }
        // The raw counterpart, with i = 5 stored as
        // HKEY_CURRENT_USER/SOFTWARE/BENCH/MANY/K5/VALUE.
        for (int i = 0; i < kAlternatingKeys; ++i)
            workload().raw->setValue(kGroup + "/MANY/K" + QString::number(i) + "/VALUE", QStringLiteral("first text"));
    }
};
AlternatingKeys& alternating()
{
    static AlternatingKeys* keys = new AlternatingKeys;
    return *keys;
}
void Raw_SetAlternating(benchmark::State& s)
{
    alternating();
    int i = 0;
    for (auto _ : s) {
        // The index runs from 0 to 999 and starts over, so write number 1,000 goes to K0 again.
        // rawKey gives BENCH/MANY\K0\VALUE for it, and the replace below turns the backslashes
        // into the separators used when the value was stored.
        const std::wstring name = L"Many\\K" + std::to_wstring(i++ % kAlternatingKeys) + L"\\Value";
        workload().raw->setValue(rawKey(name.c_str()).replace(u'\\', u'/'), QString::fromWCharArray(L"changed text"));
    }
}
void Api_SetAlternating(benchmark::State& s)
{
    const std::vector<HKEY>& keys = alternating().keys;
    const wchar_t text[] = L"changed text";
    std::size_t i = 0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(RegSetValueExW(keys[i++ % keys.size()], L"Value", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(text), sizeof text));
    }
}
void Raw_ValueWalk(benchmark::State& s)
{
    QSettings& raw = *workload().raw;
    for (auto _ : s) {
        // Within the group, names resolve relative to kGroup. The endGroup must match it, since
        // the other raw benchmarks pass full keys to this same object and would look beneath the
        // group.
        raw.beginGroup(kGroup);
        for (const QString& name : raw.childKeys())
            benchmark::DoNotOptimize(raw.value(name).toString().toStdWString());
        raw.endGroup();
    }
}
void Api_EnumValueWalk(benchmark::State& s)
{
    wchar_t name[64];
    BYTE data[128];
    for (auto _ : s) {
        for (DWORD index = 0;; ++index) {
            // nameSize counts characters and size counts bytes. Both are overwritten with the
            // lengths found, so each call needs them reset. Any result but ERROR_SUCCESS ends the
            // walk, so name and data must have room for the longest entry.
            DWORD nameSize = 64, type = 0, size = sizeof data;
            if (RegEnumValueW(workload().key, index, name, &nameSize, nullptr, &type, data, &size) != ERROR_SUCCESS)
                break;
        }
    }
}
void Raw_CreateDelete(benchmark::State& s)
{
    for (auto _ : s) {
        // The empty @ entry creates the key, and remove takes the key with everything beneath it,
        // so each iteration starts without SUB.
        workload().raw->setValue(kGroup + "/SUB/@", QVariant());
        workload().raw->remove(kGroup + "/SUB");
    }
}
void Api_CreateDelete(benchmark::State& s)
{
    for (auto _ : s) {
        HKEY sub = nullptr;
        RegCreateKeyExW(workload().key, L"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
        // Closed before the delete, so that no handle is left over from each iteration.
        RegCloseKey(sub);
        RegDeleteKeyW(workload().key, L"Sub");
    }
}
void Raw_FlushAfterOneChange(benchmark::State& s)
{
    int i = 0;
    for (auto _ : s) {
        // The number differs from one iteration to the next, so each sync has a real change to
        // save.
        workload().raw->setValue(rawKey(L"Counter"), ++i);
        workload().raw->sync();
    }
}
void Api_FlushAfterOneChange(benchmark::State& s)
{
    DWORD i = 0;
    for (auto _ : s) {
        ++i;
        RegSetValueExW(workload().key, L"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
        RegFlushKey(workload().key);
    }
}

// A class read through the merged view, found on the user's side; raw: the user's file alone. The
// raw lookups form their keys from the name, as the other raw lookups here do.
void Raw_ClassesQueryUserSide(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(
            workload().raw->value((QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/CLASSES/") + ".UserType/@").toUpper())
                .toString()
                .toStdWString());
}
void Api_ClassesQueryUserSide(benchmark::State& s)
{
    wchar_t buffer[64];
    for (auto _ : s) {
        DWORD type = 0, size = sizeof buffer;
        benchmark::DoNotOptimize(RegQueryValueExW(workload().userClass, nullptr, nullptr, &type,
                                                  reinterpret_cast<BYTE*>(buffer), &size));
    }
}
// Found on the machine's side only; raw: a miss in the user's file, then the machine's.
void Raw_ClassesQueryMachineSide(benchmark::State& s)
{
    for (auto _ : s) {
        const QString name = QStringLiteral(".MachineType/@");
        // Only .USERTYPE was stored among the user's classes, so this lookup finds nothing and
        // gives an invalid QVariant. It is passed to DoNotOptimize so that the miss stays part of
        // the cost.
        const QVariant mine = workload().raw->value((QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/CLASSES/") + name).toUpper());
        benchmark::DoNotOptimize(mine);
        benchmark::DoNotOptimize(
            workload().rawMachine->value((kMachineClasses + u'/' + name).toUpper()).toString().toStdWString());
    }
}
void Api_ClassesQueryMachineSide(benchmark::State& s)
{
    wchar_t buffer[64];
    for (auto _ : s) {
        DWORD type = 0, size = sizeof buffer;
        benchmark::DoNotOptimize(RegQueryValueExW(workload().machineClass, nullptr, nullptr, &type,
                                                  reinterpret_cast<BYTE*>(buffer), &size));
    }
}
// A REG_MULTI_SZ value of 100 strings; raw: the string list, each string made wide.
void Raw_MultiStringQuery(benchmark::State& s)
{
    for (auto _ : s) {
        const QStringList strings =
            workload().raw->value((QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/BENCHLIST/") + "List").toUpper()).toStringList();
        for (const QString& text : strings)
            benchmark::DoNotOptimize(text.toStdWString());
    }
}
void Api_MultiStringQuery(benchmark::State& s)
{
    // Room for 4,096 wide characters, where the list set up in Workload needs 1,691. Longer or
    // more strings there call for a check here.
    static wchar_t buffer[4096];
    for (auto _ : s) {
        DWORD type = 0, size = sizeof buffer;
        benchmark::DoNotOptimize(
            RegQueryValueExW(workload().listKey, L"List", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size));
    }
}

// What every call on a handle pays before it does any work: the registry lock and the handle check.
void Api_LockAndHandleCheck(benchmark::State& s)
{
    // Fetched before the loop, so that the timed body holds only the lock and the check.
    HKEY key = workload().key;
    for (auto _ : s) {
        VARNOTH_LOCK_REGISTRY();
        benchmark::DoNotOptimize(varnoth::api::classify(key));
    }
}

// Registered first, so in a run without a filter the fixture is built here, ahead of the timed
// loop.
BENCHMARK(Api_LockAndHandleCheck);
BENCHMARK(Raw_Query);
BENCHMARK(Api_QueryOnOpenHandle);
BENCHMARK(Raw_OpenQueryClose);
BENCHMARK(Api_OpenQueryClose);
BENCHMARK(Raw_SetExisting);
BENCHMARK(Api_SetExisting);
BENCHMARK(Raw_SetAlternating);
BENCHMARK(Api_SetAlternating);
BENCHMARK(Raw_ValueWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(Api_EnumValueWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(Raw_CreateDelete);
BENCHMARK(Api_CreateDelete);
BENCHMARK(Raw_FlushAfterOneChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(Api_FlushAfterOneChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(Raw_ClassesQueryUserSide);
BENCHMARK(Api_ClassesQueryUserSide);
BENCHMARK(Raw_ClassesQueryMachineSide);
BENCHMARK(Api_ClassesQueryMachineSide);
BENCHMARK(Raw_MultiStringQuery);
BENCHMARK(Api_MultiStringQuery);

}  // namespace
