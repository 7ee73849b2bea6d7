// Time from process start to the first painted records list, as the developer
// tool measures it in the running application (--startup-timing), at 10,000
// and 65,000 records (at 65,000 as many as fit beside the types and
// categories): a real record file under a password, opened by the service and
// unlocked through the lock panel (the password comes on standard input).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string devtoolPath() {
    std::array<char, 4096> self{};
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return {};
    // build/<preset>/bench/bench_app_startup -> build/<preset>/tools/devtool/kevrolin-devtool
    return (std::filesystem::path(std::string(self.data(), static_cast<std::size_t>(n)))
                .parent_path()
                .parent_path() /
            "tools/devtool/kevrolin-devtool")
        .string();
}

constexpr char kPassword[] = "bench-password-1";

std::string environment(const std::string& dir) {
    return "HOME=" + dir + " XDG_CONFIG_HOME=" + dir + "/config XDG_DATA_HOME=" + dir +
           "/data QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ";
}

// The home folders made, removed when the benchmark ends.
struct Homes {
    std::map<long, std::string> bySize;
    ~Homes() {
        std::error_code ignored;
        for (const auto& [size, dir] : bySize)
            if (!dir.empty())
                std::filesystem::remove_all(dir, ignored);
    }
};

// One home folder per size whose user has that many records under the password.
const std::string& homeWithRecords(const std::string& app, long records) {
    static Homes homes;
    std::map<long, std::string>& made = homes.bySize;
    std::string& dir = made[records];
    if (!dir.empty())
        return dir;
    char pattern[] = "/tmp/kevrolin-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return dir;
    const std::string command = "echo '" + std::string(kPassword) + "' | " + environment(pattern) + "'" +
                                app + "' --create-sample-user " + std::to_string(records) +
                                " --password-stdin >/dev/null 2>&1";
    // Status 3: the record file filled up first (65,000 entries with the types and
    // categories); the user then has as many records as fit, which is the largest size.
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)) {
        dir = pattern;
    } else {
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
    }
    return dir;
}

double runOnce(const std::string& app, const std::string& home) {
    const std::string command = "echo '" + std::string(kPassword) + "' | " + environment(home) + "'" + app +
                                "' --startup-timing --password-stdin 2>/dev/null";
    double ms = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe))
            std::sscanf(line, "first-painted-list-ms %lf", &ms);
        ::pclose(pipe);
    }
    return ms;
}

void BM_StartToFirstPaintedList(benchmark::State& state) {
    const std::string app = devtoolPath();
    if (app.empty() || ::access(app.c_str(), X_OK) != 0) {
        state.SkipWithError("kevrolin-devtool is not built");
        return;
    }
    const std::string& home = homeWithRecords(app, state.range(0));
    if (home.empty()) {
        state.SkipWithError("could not make the record file");
        return;
    }
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const double ms = runOnce(app, home);
        if (ms < 0) {
            state.SkipWithError("no timing from kevrolin-devtool");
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
