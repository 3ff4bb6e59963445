/*
 * Gives each key test its own temporary directory and settings file, with helpers that turn wide
 * text and plain values into the raw bytes a value write takes. Key objects from the fixture point
 * at its store, so they must not outlive it.
 */
#pragma once

#include "keys/keys_p.h"
#include "support/test_support.h"

#include <varnoth/NonSplittedQSettings.h>

#include <cstring>
#include <memory>
#include <vector>

// A key object test on a hive file of its own, with a placeholder table of a known empty state.
class KeyTest : public ::testing::Test {
protected:
    KeyTest() : mStore(mDir.wpath("hive.plist"))
    {
        mEditMode = std::make_unique<testing_support::EnvGuard>("QUARN_MORV_LMEDITMODE", std::nullopt);
        varnoth::keys::resetEnvMappings();
    }
    ~KeyTest() override { varnoth::keys::resetEnvMappings(); }

    std::unique_ptr<CRegSettings> key(const wchar_t* path, bool caseSensitive = false)
    {
        return std::make_unique<CRegSettings>(path, &mStore, caseSensitive);
    }

    // Members are built in declaration order and the store needs the directory's path, so the
    // directory comes first.
    testing_support::TempDir mDir;
    std::unique_ptr<testing_support::EnvGuard> mEditMode;
    CNonSplittedQSettings mStore;
};

inline std::vector<unsigned char> wideBytes(const std::wstring& text, bool withTerminator = true)
{
    // Four bytes per character assumes a 32-bit wchar_t: abc gives 16 bytes, or 12 without the
    // terminator.
    std::vector<unsigned char> bytes((text.size() + (withTerminator ? 1 : 0)) * 4, 0);
    std::memcpy(bytes.data(), text.c_str(), text.size() * 4);
    return bytes;
}

template <typename T> std::vector<unsigned char> rawBytes(T value)
{
    std::vector<unsigned char> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}
