// Registry values of any type, data and declared size, written and read back through buffers of
// any size: nothing may be read or written outside the buffers the input declares.
#include <varnoth/NonSplittedQSettings.h>
#include <varnoth/RegSettings.h>

#include "plist/settings_format.h"

#include <QSettings>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    uint32_t u32()
    {
        uint32_t value = 0;
        const size_t n = size < 4 ? size : 4;
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

IQSettings& store()
{
    // An in-memory hive: the settings object is never saved.
    static QSettings* settings = new QSettings(QStringLiteral("/nonexistent/varnoth-fuzz.plist"), varnoth::plist::hiveSettingsFormat());
    static CNonSplittedQSettings* hive = new CNonSplittedQSettings(settings);
    return *hive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    const uint32_t type = in.u32() % 16;
    const uint32_t readSize = in.u32() % 512;
    const uint32_t nameLength = in.u32() % 8;
    std::wstring name;
    for (uint32_t i = 0; i < nameLength && in.size > 0; ++i, --in.size)
        name += wchar_t(L'A' + (*in.data++ % 26));

    // The value's bytes in a buffer of exactly their size, so reading past them is caught.
    std::vector<unsigned char> value(in.data, in.data + in.size);
    CRegSettings key(L"HKEY_CURRENT_USER\\Fuzz", &store(), false);
    key.SetValue(name.c_str(), type, value.empty() ? nullptr : value.data(), unsigned(value.size()));

    unsigned int typeOut = 0;
    unsigned int sizeOut = readSize;
    std::vector<unsigned char> buffer(readSize + 16, 0xA5);
    key.GetValue(name.c_str(), &typeOut, readSize ? buffer.data() : nullptr, &sizeOut);
    for (size_t i = readSize; i < buffer.size(); ++i) {
        if (buffer[i] != 0xA5)
            std::abort();  // written past the declared buffer
    }
    unsigned int count = 0, longest = 0, largest = 0;
    key.GetValueInfo(&count, &longest, &largest);
    wchar_t enumName[8];
    for (unsigned int index = 0; index <= count; ++index) {
        unsigned int enumSize = 8;
        key.EnumValue(index, enumName, &enumSize, nullptr, nullptr, nullptr);
    }
    key.DeleteKey(name.empty() ? nullptr : name.c_str());
    return 0;
}
