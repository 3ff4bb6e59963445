// Another process on the same hives, linked against the shared library only.
//
//   varnoth_live_child serve KEY   reads commands from standard input, one a line, on an open
//                                  handle to HKEY_CURRENT_USER\KEY, and answers each with a line:
//       set NAME TEXT | get NAME | delvalue NAME | mkkey NAME | delkey NAME | haskey NAME | flush
//   varnoth_live_child write PREFIX
//                                  sets PREFIX0, PREFIX1, ... under HKEY_CURRENT_USER\Software\Crash
//                                  and never saves, printing "I T" after each (T: monotonic ms).
#define UNICODE
#include <varnoth/winreg.h>

#include "live/live_p.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Each byte becomes one wchar_t with no decoding, so only ASCII comes through unchanged; getText
// narrows the same way.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

LONG setText(HKEY key, const std::wstring& name, const std::wstring& text)
{
    // The size is in bytes and counts the terminator: with a 4-byte wchar_t, "ab" is stored as (2
    // + 1) * 4 = 12 bytes.
    return RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         DWORD((text.size() + 1) * sizeof(wchar_t)));
}

std::string getText(HKEY key, const std::wstring& name)
{
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer;
    // Any failed query reads as "absent", not just a missing value; data too long for the buffer
    // is one such failure.
    if (RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return "absent";
    std::wstring text(buffer);
    return std::string(text.begin(), text.end());
}

std::string answer(HKEY key, const std::string& line)
{
    std::istringstream words(line);
    std::string command, name, text;
    // Words split at whitespace, so a name or text cannot hold a space: "set V a b" stores "a".
    // Words not given stay empty, as both do for "flush".
    words >> command >> name >> text;
    const std::wstring wname = wide(name);
    // A failure is answered with its error number in decimal, so the asking test shows which error
    // it was.
    auto status = [](LONG result) { return result == ERROR_SUCCESS ? std::string("ok") : std::to_string(result); };
    if (command == "set")
        return status(setText(key, wname, wide(text)));
    if (command == "get")
        return getText(key, wname);
    if (command == "delvalue")
        return status(RegDeleteValue(key, wname.c_str()));
    if (command == "mkkey") {
        HKEY sub = nullptr;
        const LONG result = RegCreateKey(key, wname.c_str(), &sub);
        RegCloseKey(sub);
        return status(result);
    }
    if (command == "delkey")
        return status(RegDeleteKey(key, wname.c_str()));
    if (command == "haskey") {
        HKEY sub = nullptr;
        const LONG result = RegOpenKeyEx(key, wname.c_str(), 0, KEY_READ, &sub);
        RegCloseKey(sub);
        return result == ERROR_SUCCESS ? "yes" : "no";
    }
    if (command == "flush")
        return status(RegFlushKey(key));
    // Answers only after waitUntilIdle returns, so the parent can order its next step after it.
    if (command == "settle") {
        varnoth::live::detail::waitUntilIdle();
        return "ok";
    }
    return "unknown command";
}

int serve(const std::string& path)
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 3;
    // Sent only once the key is open: the parent reads this line before it asks anything.
    std::printf("ready\n");
    // Standard output to a pipe is block buffered; without a flush after each line the parent
    // would wait for an answer still held here.
    std::fflush(stdout);
    std::string line;
    // The end of input stops the loop as "quit" does, so the child also ends when its parent's
    // pipe closes.
    while (std::getline(std::cin, line) && line != "quit") {
        std::printf("%s\n", answer(key, line).c_str());
        std::fflush(stdout);
    }
    RegCloseKey(key);
    OnRegistryTerminate();
    return 0;
}

int write(const std::string& prefix)
{
    HKEY key = nullptr;
    if (RegCreateKey(HKEY_CURRENT_USER, L"Software\\Crash", &key) != ERROR_SUCCESS)
        return 3;
    // No count ends this loop: it runs until a set fails or the process is killed.
    for (long i = 0;; ++i) {
        const std::wstring name = wide(prefix) + std::to_wstring(i);
        // The data repeats the name, so a reader of the hive can tell whether a value belongs to
        // its name.
        if (setText(key, name, L"data of " + name) != ERROR_SUCCESS)
            return 4;
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        std::printf("%ld %lld\n", i, static_cast<long long>(now.count()));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

// Exit codes: 0 after serving, 2 for bad arguments, 3 if the key cannot be opened, 4 if a set
// fails.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0)
        return serve(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return write(argv[2]);
    return 2;
}
