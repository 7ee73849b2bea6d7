// Time from process start to the first painted records list, as the application
// measures it itself (--startup-timing), at 10,000 and 65,000 records.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string applicationPath() {
    std::array<char, 4096> self{};
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return {};
    // build/<preset>/bench/bench_app_startup -> build/<preset>/src/app/kevrolin
    return (std::filesystem::path(std::string(self.data(), static_cast<std::size_t>(n)))
                .parent_path()
                .parent_path() /
            "src/app/kevrolin")
        .string();
}

double runOnce(const std::string& app, long records) {
    char dir[] = "/tmp/kevrolin-bench-XXXXXX";
    if (!::mkdtemp(dir))
        return -1;
    const std::string command =
        "HOME=" + std::string(dir) + " XDG_CONFIG_HOME=" + dir + "/config XDG_DATA_HOME=" + dir +
        "/data QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} '" + app +
        "' --startup-timing --synthetic-records " + std::to_string(records) + " 2>/dev/null";
    double ms = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe))
            std::sscanf(line, "first-painted-list-ms %lf", &ms);
        ::pclose(pipe);
    }
    std::filesystem::remove_all(dir);
    return ms;
}

void BM_StartToFirstPaintedList(benchmark::State& state) {
    const std::string app = applicationPath();
    if (app.empty() || ::access(app.c_str(), X_OK) != 0) {
        state.SkipWithError("kevrolin is not built");
        return;
    }
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const double ms = runOnce(app, state.range(0));
        if (ms < 0) {
            state.SkipWithError("no timing from kevrolin");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        ++runs;
    }
    state.counters["first_paint_ms"] = runs ? total / runs : 0;
}

} // namespace

BENCHMARK(BM_StartToFirstPaintedList)
    ->Arg(10000)
    ->Arg(65000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
