// The live key objects, in an open-addressing table of pointers: checking a handle costs a hash
// and a probe or two, with no allocation per check.
#include "keys/live_keys.h"

#include "keys/keys_p.h"
#include "stores/registry_lock.h"
#include "stores/store_support.h"

#include <meskar/meskar.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace varnoth::keys {
namespace {

class LiveKeySet {
public:
    KeyExtras* find(const void* key) const
    {
        // The two marker values are never keys, whatever a caller passes as a handle.
        if (mCount == 0 || key == nullptr || key == tombstone())
            return nullptr;
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask()) {
            if (mSlots[i].key == key)
                return mSlots[i].extras;
            if (mSlots[i].key == nullptr)
                return nullptr;
        }
    }

    KeyExtras& insert(const void* key)
    {
        if (KeyExtras* extras = find(key))
            return *extras;
        auto* extras = new KeyExtras;
        place(key, extras);
        return *extras;
    }

    void erase(const void* key)
    {
        if (mCount == 0 || key == nullptr || key == tombstone())
            return;
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask()) {
            if (mSlots[i].key == nullptr)
                return;
            if (mSlots[i].key == key) {
                delete mSlots[i].extras;
                mSlots[i] = Slot{tombstone(), nullptr};
                --mCount;
                return;
            }
        }
    }

    template <typename F> void forEach(F f) const
    {
        for (const Slot& slot : mSlots) {
            if (slot.key != nullptr && slot.key != tombstone())
                f(slot.key);
        }
    }

    // With each object's extras, which a deletion's walk over every live object reads without
    // another lookup.
    template <typename F> void forEachWithExtras(F f) const
    {
        for (const Slot& slot : mSlots) {
            if (slot.key != nullptr && slot.key != tombstone())
                f(static_cast<const CRegSettings*>(slot.key), slot.extras);
        }
    }

private:
    // A program keeps a few handles open at a time, and every deletion walks all the slots.
    static constexpr std::size_t kMinSlots = 16;
    struct Slot {
        const void* key;
        KeyExtras* extras;  // owned
    };

    static const void* tombstone() { return reinterpret_cast<const void*>(std::uintptr_t(1)); }
    std::size_t mask() const { return mSlots.size() - 1; }
    std::size_t slotOf(const void* key) const
    {
        const auto bits = reinterpret_cast<std::uintptr_t>(key);
        return std::size_t((bits * 0x9E3779B97F4A7C15ull) >> 20) & mask();
    }

    void place(const void* key, KeyExtras* extras)
    {
        if ((mUsed + 1) * 4 >= mSlots.size() * 3)
            rehash(std::max<std::size_t>(kMinSlots, mCount * 4));
        std::size_t i = slotOf(key);
        while (mSlots[i].key != nullptr && mSlots[i].key != tombstone())
            i = (i + 1) & mask();
        if (mSlots[i].key == nullptr)
            ++mUsed;
        mSlots[i] = Slot{key, extras};
        ++mCount;
    }

    void rehash(std::size_t capacity)
    {
        std::size_t size = kMinSlots;
        while (size < capacity)
            size *= 2;
        std::vector<Slot> old(size, Slot{nullptr, nullptr});
        old.swap(mSlots);
        mCount = 0;
        mUsed = 0;
        for (const Slot& slot : old) {
            if (slot.key != nullptr && slot.key != tombstone())
                place(slot.key, slot.extras);
        }
    }

    std::vector<Slot> mSlots = std::vector<Slot>(kMinSlots, Slot{nullptr, nullptr});
    std::size_t mCount = 0;  // live keys
    std::size_t mUsed = 0;   // slots not empty, tombstones included
};

LiveKeySet& liveKeys()
{
    static LiveKeySet* live = new LiveKeySet;  // key objects may outlive every other static
    return *live;
}

}  // namespace

bool isLiveKeyObject(const void* handle)
{
    VARNOTH_LOCK_REGISTRY();
    return liveKeys().find(handle) != nullptr;
}

namespace {

// A key that another process deleted, seen when its save is reloaded, is gone for every handle
// open on it, as a deletion in this process is: a write through them fails instead of bringing
// the key back. Roots are never deleted.
void markKeysVanished(const IQSettings* store)
{
    liveKeys().forEach([store](const void* handle) {
        auto* key = static_cast<CRegSettings*>(const_cast<void*>(handle));
        if (key->store() == store && key->key().contains(u'/') && !key->Exist())
            liveKeys().find(handle)->deleted = true;
    });
}

// The key layer's own listener: another process's save makes the subkey lists cached before it
// stale, and the keys it deleted vanish. Added before any store is made, ahead of the live
// registry's, so that keys are up to date when watches fire.
class KeysListener final : public stores::StoreListener {
public:
    void reloaded(const IQSettings* store, const QStringList&) override
    {
        CRegSettings::mTimeOfLastChange = GetTickCount();
        markKeysVanished(store);
    }
};

[[maybe_unused]] const bool gKeysListening = (stores::addStoreListener(new KeysListener), true);

}  // namespace

KeyExtras& registerKeyObject(CRegSettings* key)
{
    VARNOTH_LOCK_REGISTRY();
    return liveKeys().insert(key);
}

void unregisterKeyObject(CRegSettings* key)
{
    VARNOTH_LOCK_REGISTRY();
    liveKeys().erase(key);
}

KeyExtras& extrasOf(const CRegSettings* key)
{
    VARNOTH_LOCK_REGISTRY();
    return liveKeys().insert(key);
}

bool hasKeyObjectsOn(const IQSettings* store)
{
    VARNOTH_LOCK_REGISTRY();
    bool found = false;
    liveKeys().forEach([store, &found](const void* handle) {
        found = found || static_cast<const CRegSettings*>(handle)->store() == store;
    });
    return found;
}

void detachKeyObjects(const IQSettings* store)
{
    VARNOTH_LOCK_REGISTRY();
    liveKeys().forEach([store](const void* handle) {
        auto* key = static_cast<CRegSettings*>(const_cast<void*>(handle));
        if (key->store() == store)
            key->rebindStore(stores::inertStore());
    });
}

KeyObjectState keyObjectState(const void* handle)
{
    VARNOTH_LOCK_REGISTRY();
    const KeyExtras* extras = liveKeys().find(handle);
    if (!extras)
        return KeyObjectState::None;
    return extras->deleted ? KeyObjectState::Deleted : KeyObjectState::Live;
}

void markKeysDeleted(const IQSettings* store, const QString& path)
{
    VARNOTH_LOCK_REGISTRY();
    QStringView under = path;
    while (under.endsWith(u'/'))
        under.chop(1);
    liveKeys().forEachWithExtras([&](const CRegSettings* key, KeyExtras* extras) {
        if (key->store() != store || !extras)
            return;
        // The settings path the object addresses, in the letter case its entries have.
        const QString& name = key->caseSensitive() ? key->key() : extras->upperKey;
        const qsizetype length = under.size();
        // Most objects differ where the deleted path ends: two characters reject them before
        // their long shared prefix is compared.
        if (name.size() < length || (name.size() > length && name[length] != u'/'))
            return;
        if (length > 0 && name[length - 1] != under[length - 1])
            return;
        if (name.startsWith(under)) {
            extras->deleted = true;
            extras->generationOfKnownEntries = 0;  // a write through it recreates the key
        }
    });
}

}  // namespace varnoth::keys
