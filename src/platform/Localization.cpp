#include "platform/Localization.h"

#include <QCoreApplication>

namespace kv {

QString localized(const char* key) { return QCoreApplication::translate("Kevrolin", key); }

QString localized(const QString& key) { return localized(key.toUtf8().constData()); }

} // namespace kv
