/*
 * Matches and orders record dictionaries for the browser menus, ignoring case, by scanning the
 * string values of one or comparing one named value of two.
 */
#include "plugin/FilterAdditions.h"

namespace kv {

bool FilterAdditions::containsString(const QVariantMap& dictionary, const QString& text) {
    const QString needle = text.toLower();
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            continue;
        if (it.value().toString().toLower().contains(needle))
            return true;
    }
    return false;
}

int FilterAdditions::compareWebloginItems(const QVariantMap& a, const QVariantMap& b) {
    // The key ends in a blank and has to match exactly; a dictionary without it yields an empty
    // string, which sorts first.
    return QString::compare(a.value(QStringLiteral("Description ")).toString(),
                            b.value(QStringLiteral("Description ")).toString(), Qt::CaseInsensitive);
}

int FilterAdditions::compareAllItems(const QVariantMap& a, const QVariantMap& b) {
    return QString::compare(a.value(QStringLiteral("Field 1")).toString(), b.value(QStringLiteral("Field 1")).toString(),
                            Qt::CaseInsensitive);
}

} // namespace kv
