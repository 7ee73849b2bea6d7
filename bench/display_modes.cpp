// The column and tree views at 10,000 and 65,000 records: switching to the
// tree (reload) and expanding every type with one paint, and scrolling the
// column view's records table ("All Types") a page at a time with a paint
// per step. In-process over in-memory lists, offscreen.
#include "app/views/ColumnViewModels.h"
#include "app/views/ImageAndTextCell.h"
#include "app/views/ServiceListSource.h"
#include "app/views/TreeViewModel.h"
#include "platform/DictionaryKeys.h"

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace kv;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_display_modes";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

struct Lists {
    QVariantList items, types, categories;
    explicit Lists(int records) {
        categories.append(QVariantMap{{"UID", "0000000000000001"}, {"Name", "Personal"}});
        for (int t = 0; t < 24; ++t)
            types.append(QVariantMap{{"UID", QStringLiteral("00000000000001%1").arg(t, 2, 10, QLatin1Char('0'))},
                                     {"Name", QStringLiteral("Type %1").arg(t)},
                                     {"IconID", 1 + t}});
        for (int i = 0; i < records; ++i)
            items.append(QVariantMap{{"Field 1", QStringLiteral("Record %1").arg((i * 7919) % records)},
                                     {"TypeUID", types.at(i % types.size()).toMap().value("UID")},
                                     {"CategoryUID", "0000000000000001"},
                                     {"IconID", 1 + i % 24},
                                     {"RecordUniqueID", QString::number(i + 1)}});
    }
};

struct Source : DisplayModeSource {
    const ServiceListSource& lists;
    QIcon icon;
    explicit Source(const ServiceListSource& l) : lists(l) {
        QPixmap p(16, 16);
        p.fill(Qt::darkCyan);
        icon = QIcon(p);
    }
    QVariantList allTypesForCategory(const QString& category, const QString& search) const override {
        const QHash<QString, int> counts = lists.countsBy(false, category, search);
        QVariantList out;
        for (const QVariant& t : lists.types())
            if (counts.value(t.toMap().value(keys::kUID).toString()) > 0)
                out.append(t);
        return out;
    }
    QStringList smartListUIDs(int) override { return {}; }
    QList<int> itemsInUIDs(const QString&, const QString&, const QStringList&) const override { return {}; }
    int replaceItem(QVariantMap&, int) override { return 0; }
    QIcon smallIcon(int) override { return icon; }
};

struct Fixture {
    Lists lists;
    ServiceListSource source{lists.items, lists.types, lists.categories};
    Source display{source};
    RecordListLogic filters{source};
    explicit Fixture(int records) : lists(records) {
        filters.setListsEnabled(true);
        filters.initCategoryUIControl();
        filters.initTypesUIControl();
    }
};

void BM_TreeSwitchAndExpandAll(benchmark::State& state) {
    application();
    Fixture f(static_cast<int>(state.range(0)));
    f.filters.setMode(DisplayMode::Tree);
    TreeViewModel model(f.filters, f.source, f.display);
    QTreeView view;
    ImageAndTextCell cell;
    view.setItemDelegate(&cell);
    view.setUniformRowHeights(true);
    view.setHeaderHidden(true);
    view.setModel(&model);
    view.resize(400, 700);
    view.show();
    for (auto _ : state) {
        model.reload();
        view.expandAll();
        benchmark::DoNotOptimize(view.viewport()->grab());
    }
}

void BM_ColumnRecordsScroll(benchmark::State& state) {
    application();
    Fixture f(static_cast<int>(state.range(0)));
    f.filters.setMode(DisplayMode::Column);
    ColumnViewLogic logic(f.filters, f.source, f.display);
    ColumnTypesModel types(logic);
    ColumnRecordsModel records(logic);
    types.reload();
    logic.selectTypesRow(0); // All Types
    records.reload();
    QTableView view;
    ImageAndTextCell cell;
    view.setItemDelegate(&cell);
    view.horizontalHeader()->hide();
    view.horizontalHeader()->setStretchLastSection(true);
    view.verticalHeader()->hide();
    view.verticalHeader()->setDefaultSectionSize(24);
    view.setModel(&records);
    view.resize(300, 700);
    view.show();
    QScrollBar* bar = view.verticalScrollBar();
    int steps = 0;
    for (auto _ : state) {
        bar->setValue(bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep());
        benchmark::DoNotOptimize(view.viewport()->grab());
        ++steps;
    }
    state.counters["rows"] = records.rowCount();
    state.counters["types_reload_ms"] = [&] {
        const auto start = std::chrono::steady_clock::now();
        types.reload();
        records.reload();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }();
}

} // namespace

BENCHMARK(BM_TreeSwitchAndExpandAll)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnRecordsScroll)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
