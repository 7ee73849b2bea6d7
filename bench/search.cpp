// Search per keystroke and list sort over the service's item dictionaries at
// 10,000 and 65,000 items, as the main window asks for them.
#include "platform/DictionaryKeys.h"
#include "service/RecordSearch.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QVariantList>

#include <random>

namespace {

namespace keys = kv::keys;

struct Data {
    QVariantList items, types, categories;
};

QString uidText(int n) {
    return QStringLiteral("0001%1AABB0000").arg(n, 4, 16, QLatin1Char('0')).toUpper();
}

Data makeData(int count) {
    static const char* words[] = {"bank",  "blue",   "car",    "insurance", "mail",  "home",  "alpha",
                                  "zulu",  "garden", "office", "travel",    "club",  "phone", "router",
                                  "cloud", "shop",   "school", "doctor",    "music", "video"};
    std::mt19937 random(42);
    auto word = [&] { return QString::fromLatin1(words[random() % 20]); };
    Data d;
    for (int t = 0; t < 12; ++t)
        d.types.append(
            QVariantMap{{QString(keys::kUID), uidText(t)}, {QString(keys::kName), word() + " type"}});
    d.types.append(QVariantMap{{QString(keys::kUID), "0000000000000000"}, {QString(keys::kName), "Unfiled"}});
    for (int c = 0; c < 8; ++c)
        d.categories.append(QVariantMap{{QString(keys::kUID), uidText(100 + c)},
                                        {QString(keys::kName), word() + " category"}});
    d.categories.append(
        QVariantMap{{QString(keys::kUID), "0000000000000000"}, {QString(keys::kName), "Unfiled"}});
    const QDateTime base(QDate(2010, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        QVariantMap m;
        m.insert(QString(keys::kField1), word() + QLatin1Char(' ') + word() + QStringLiteral(" %1").arg(i));
        m.insert(keys::fieldKey(2), word() + QStringLiteral("@example.com"));
        m.insert(keys::fieldKey(3), QStringLiteral("p%1w%2").arg(random()).arg(i));
        m.insert(keys::fieldKey(4), QStringLiteral("https://www.%1.example/login").arg(word()));
        for (int n = 5; n <= 9; ++n)
            m.insert(keys::fieldKey(n), QString());
        m.insert(QString(keys::kField10), QStringLiteral("%1 +0000")
                                              .arg(base.addSecs(static_cast<qint64>(random() % 400000000))
                                                       .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        m.insert(QString(keys::kNoteColumn), word() + QLatin1Char(' ') + word());
        m.insert(QString(keys::kTypeUID),
                 d.types.at(static_cast<qsizetype>(random() % 13)).toMap().value("UID"));
        m.insert(QString(keys::kCategoryUID),
                 d.categories.at(static_cast<qsizetype>(random() % 9)).toMap().value("UID"));
        m.insert(QString(keys::kType), QStringLiteral("type name"));
        m.insert(QString(keys::kCategory), QStringLiteral("category name"));
        m.insert(QString(keys::kIconID), static_cast<int>(random() % 120));
        m.insert(QString(keys::kRecordUniqueID), static_cast<quint32>(random()));
        m.insert(QString(keys::kPalmUID), 0u);
        m.insert(QString(keys::kRecordViewedCounter), 0);
        m.insert(QString(keys::kTimestamp), 1.3e9 + i);
        d.items.append(m);
    }
    return d;
}

const Data& data(int count) {
    static Data small = makeData(10'000);
    static Data large = makeData(65'000);
    return count == 10'000 ? small : large;
}

// One keystroke each: the texts a user types on the way to "blue car".
void BM_SearchPerKeystroke(benchmark::State& state) {
    const Data& d = data(static_cast<int>(state.range(0)));
    kv::RecordSearch search(d.items, d.types, d.categories);
    const QStringList typed{"b", "bl", "blu", "blue", "blue ", "blue c", "blue ca", "blue car"};
    qsizetype k = 0;
    for (auto _ : state) {
        kv::MVIndexSet out;
        search.itemsOfCategory(QString(), QString(), typed[k++ % typed.size()], out);
        benchmark::DoNotOptimize(out.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The worst keystroke: a text no item holds, so every value of every item is looked at.
void BM_SearchNoMatch(benchmark::State& state) {
    const Data& d = data(static_cast<int>(state.range(0)));
    kv::RecordSearch search(d.items, d.types, d.categories);
    for (auto _ : state) {
        kv::MVIndexSet out;
        search.itemsOfCategory(QString(), QString(), QStringLiteral("qqxz"), out);
        benchmark::DoNotOptimize(out.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortByColumn(benchmark::State& state) {
    const Data& d = data(static_cast<int>(state.range(0)));
    kv::RecordSearch search(d.items, d.types, d.categories);
    const int column = static_cast<int>(state.range(1));
    for (auto _ : state) {
        kv::MVIndexSet out;
        search.itemsOfCategory(QString(), QString(), QString(), column, true, out);
        benchmark::DoNotOptimize(out.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_SearchPerKeystroke)->Arg(10'000)->Arg(65'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoMatch)->Arg(10'000)->Arg(65'000)->Unit(benchmark::kMillisecond);
// Field 1, type name, modification date.
BENCHMARK(BM_SortByColumn)->ArgsProduct({{10'000, 65'000}, {3, 1, 12}})->Unit(benchmark::kMillisecond);
