/*
 * Supplies one shared store that reads as empty and drops every write, and tells by exact runtime
 * type whether a store is one of three known kinds.
 */
#include "stores/store_support.h"

#include <varnoth/NonSplittedQSettings.h>
#include <varnoth/SplittedQSettings.h>

#include <typeinfo>

IQSettings::~IQSettings() = default;

namespace varnoth::stores {
namespace {

class InertQSettings final : public IQSettings {
public:
    bool contains(const QString&) const override { return false; }
    void setValue(const QString&, const QVariant&) override {}
    QVariant value(const QString&) const override { return QVariant(); }
    void remove(const QString&) override {}
    QStringList childKeys(const QString&) const override { return {}; }
    QStringList childValues(const QString&) const override { return {}; }
    void sync() override {}
    QString fileName() const override { return QString(); }
};

}  // namespace

IQSettings* inertStore()
{
    static InertQSettings* store = new InertQSettings;  // never destroyed: stale keys may point here
    return store;
}

bool isGenerationCounted(const IQSettings* store)
{
    // Needed before the typeid below, which throws std::bad_typeid on a dereferenced null pointer.
    if (!store)
        return false;
    const std::type_info& type = typeid(*store);
    // Exact matches only: a class derived from either settings store yields false, as does any
    // other IQSettings, such as ClassesRootStore.
    return type == typeid(CNonSplittedQSettings) || type == typeid(CSplittedQSettings) ||
           type == typeid(InertQSettings);
}

}  // namespace varnoth::stores
