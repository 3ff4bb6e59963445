/*
 * Reads text entries of the product identity dictionary, and makes a path of one by putting the
 * home folder in place of a leading tilde.
 */
#include "host/host_questions.h"

#include <meskar/meskar.h>

#include <QDir>

namespace varnoth::host {

QString productIdentityText(const QString& entry)
{
    const auto dictionary = meskar::CreateProductIdentityDict();
    if (!dictionary)
        return QString();
    const QVariant value = dictionary->value(entry);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString productIdentityPath(const QString& entry)
{
    // An absent entry passes through as an empty path.
    QString path = productIdentityText(entry);
    if (path.startsWith(u'~'))
        path.replace(0, 1, QDir::homePath());
    return path;
}

}  // namespace varnoth::host
