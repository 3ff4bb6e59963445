// HKEY_CLASSES_ROOT as a store: the user's classes (HKEY_CURRENT_USER\Software\Classes) over the
// machine's (HKEY_LOCAL_MACHINE\Software\Classes), seen as one tree.
#pragma once

#include <varnoth/IQSettings.h>

#include "live/live.h"

namespace varnoth::stores {

class ClassesRootStore final : public IQSettings, public live::ComposedStore {
public:
    // The hive store of a side as it is at the moment of each call (null when none is open): the
    // view holds no pointer to them, so a hive store torn down is never reached through it.
    using SideStore = IQSettings* (*)(bool machine);
    // Makes a key (with its ancestors) on the user's side, for a write to a key that only the
    // machine has: the key layer's tree operation, handed in from above.
    using MakeUserKey = void (*)(const QString& userKeyPath);

    ClassesRootStore(SideStore side, MakeUserKey makeUserKey);

    // Reads see the user's entry first and the machine's where the user has none; writes and
    // removals reach the user's side only.
    bool contains(const QString& key) const override;
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    // The union of both sides' names, sorted as every other key's are.
    QStringList childKeys(const QString& group) const override;
    QStringList childValues(const QString& group) const override;
    void sync() override;
    QString fileName() const override;

    const IQSettings* viewStore() const override { return this; }
    QString viewPathOf(bool machine, const QString& hivePath) const override;
    QString hivePathOf(bool machine, const QString& viewPath) const override;

private:
    QStringList merged(const QString& group, QStringList (IQSettings::*list)(const QString&) const) const;

    SideStore mSide;
    MakeUserKey mMakeUserKey;
};

}  // namespace varnoth::stores
