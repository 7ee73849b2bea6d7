// Arbitrary bytes through the property-list reader; whatever it accepts must survive a write and a
// second read unchanged, and writing must be deterministic.
#include "platform/PropertyList.h"

#include <QDateTime>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool same(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.size() != y.size())
            return false;
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j)
            if (i.key() != j.key() || !same(i.value(), j.value()))
                return false;
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!same(x[i], y[i]))
                return false;
        return true;
    }
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case QMetaType::QDateTime:
        return a.toDateTime() == b.toDateTime() && b.toDateTime().timeSpec() == Qt::UTC;
    default:
        return a == b;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const QVariant first = kv::PropertyList::parse(input, &error);
    if (!first.isValid()) {
        if (error.isEmpty())
            std::abort(); // a refusal must say why
        return 0;
    }
    const QByteArray written = kv::PropertyList::serialize(first, &error);
    if (written.isEmpty())
        std::abort(); // everything the reader yields must be writable
    const QVariant second = kv::PropertyList::parse(written, &error);
    if (!second.isValid() || !same(first, second))
        std::abort();
    if (kv::PropertyList::serialize(second) != written)
        std::abort();
    return 0;
}
