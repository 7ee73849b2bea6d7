#include "app/exchange/DuplicateFinder.h"

#include "platform/DictionaryKeys.h"

#include <QHash>

#include <algorithm>
#include <array>

namespace kv {

namespace {

const QStringList& comparedKeys() {
    static const QStringList list = [] {
        QStringList k{QString(keys::kIconID), QString(keys::kTypeUID), QString(keys::kCategoryUID)};
        for (int f = 1; f <= 9; ++f)
            k.append(keys::fieldKey(f));
        k << QString(keys::kNoteColumn) << QString(keys::kAttachment) << QString(keys::kCustomFields);
        return k;
    }();
    return list;
}

// Equal values give equal text here; unequal ones may too, which the full
// comparison then settles.
void appendValue(QString& out, const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        out += QLatin1Char('{');
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            out += it.key();
            out += QLatin1Char('=');
            appendValue(out, it.value());
            out += QLatin1Char('\x1f');
        }
        out += QLatin1Char('}');
        return;
    }
    out += value.toString();
}

size_t hashOf(const QVariantMap& item, QString& scratch) {
    scratch.clear();
    for (const QString& key : comparedKeys()) {
        const auto it = item.constFind(key);
        if (it == item.cend()) {
            scratch += QLatin1Char('\x1e');
            continue;
        }
        scratch += QLatin1Char('\x1d');
        appendValue(scratch, it.value());
        scratch += QLatin1Char('\x1e');
    }
    return qHash(scratch);
}

} // namespace

bool DuplicateFinder::itemsAreEqual(const QVariantMap& a, const QVariantMap& b) {
    for (const QString& key : comparedKeys()) {
        const auto x = a.constFind(key);
        const auto y = b.constFind(key);
        const bool inA = x != a.cend();
        if (inA != (y != b.cend()))
            return false;
        if (inA && x.value() != y.value())
            return false;
    }
    return true;
}

DuplicateFinder::Result DuplicateFinder::deDupeIndexes(const QList<int>& order,
                                                      const std::function<QVariantMap(int)>& itemAt) {
    Result result;
    // Per hash, the list indexes of the records kept so far (more than one only when
    // unequal records share a hash). Only indexes are held: a kept record is read
    // again when a later one lands on its hash, which keeps memory flat.
    QHash<size_t, QList<int>> kept;
    kept.reserve(order.size());
    QString scratch;
    for (const int index : order) {
        const QVariantMap item = itemAt(index);
        QList<int>& bucket = kept[hashOf(item, scratch)];
        const bool duplicate = std::any_of(bucket.cbegin(), bucket.cend(),
                                           [&](int k) { return itemsAreEqual(itemAt(k), item); });
        if (duplicate) {
            result.indexes.append(index);
            result.names.append(item.value(keys::kField1).toString());
        } else {
            bucket.append(index);
        }
    }
    // The texts held secrets; the scratch buffer is not left with them.
    std::fill(scratch.begin(), scratch.end(), QChar(0));
    std::sort(result.indexes.begin(), result.indexes.end());
    std::sort(result.names.begin(), result.names.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    return result;
}

} // namespace kv
