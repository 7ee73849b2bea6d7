// What the browser host asks of the record bundle, beside the floor of the same
// bytes: the unlock (password check and every record read), the first page of
// the web logins right after it (the sort order is built then), a later page,
// and a capped search of both lists; the floor reads the file and runs Blowfish
// over it. The unlock the user waits for is a new host process's first one
// (the browser starts a host with every browser start): timed from the request
// to the answer over the real host's pipes, beside the floor measured in the
// same run, with the host's start until its first answer as a counter.
#include "core/Blowfish.h"
#include "platform/DictionaryKeys.h"
#include "plugin/BrowserHost.h"
#include "plugin/MVPluginInterface.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BenchDefaults.h"
#include "BenchFloor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr char kPassword[] = "correct horse battery";
constexpr int kPage = kv::BrowserHost::kMenuPageSize;
constexpr int kSearch = kv::BrowserHost::kSearchEntries;

// One user with `count` records, web logins and another type in turn.
struct Fixture {
    QTemporaryDir root;
    QString databasePath;

    explicit Fixture(int count) {
        auto defaults = kvbench::defaultsIn(root.path());
        kv::KevrolinDataBaseWrapper service(defaults.get());
        service.setNoticePoster([](const QString&) {});
        service.init();
        const QString web = QLatin1String(kv::KevrolinDataBaseWrapper::kWebLoginsUID);
        QString other;
        for (const QVariant& v : service.mTypes())
            if (const QString uid = v.toMap().value(QString(kv::keys::kUID)).toString();
                uid != web && other.isEmpty() && uid != QLatin1String(kv::KevrolinDataBaseWrapper::kUnfiledUID))
                other = uid;
        for (int i = 0; i < count; ++i) {
            const QString type = i % 2 ? other : web;
            QVariantMap item{{QString(kv::keys::kTypeUID), type},
                             {QString(kv::keys::kType), service.typeNameWithUID(type)},
                             {QString(kv::keys::kCategoryUID), QString(kv::KevrolinDataBaseWrapper::kUnfiledUID)},
                             {QString(kv::keys::kField1), QStringLiteral("Record %1").arg(count - i, 5, 10, QChar('0'))},
                             {QString(kv::keys::kField2), QStringLiteral("user%1").arg(i)},
                             {QString(kv::keys::kField3), QStringLiteral("pw-%1").arg(i)},
                             {QString(kv::keys::kField4), QStringLiteral("https://r%1.example/login").arg(i)}};
            service.createNewRecord(item);
        }
        if (service.storePassword(kPassword) != 0)
            std::abort();
        databasePath = service.databasePath();
    }

    // The bundle as the host makes it, locked, reading this user's file.
    std::unique_ptr<kv::MVPluginInterface> bundle() {
        kvbench::defaultsIn(root.path());
        return std::make_unique<kv::MVPluginInterface>();
    }
};

Fixture& fixture(benchmark::State& state) {
    return kvbench::perSize<Fixture>(static_cast<int>(state.range(0)));
}

void unlock(kv::MVPluginInterface& bundle, benchmark::State& state) {
    if (!bundle.isValidPassword(QLatin1String(kPassword), bundle.getDefaultUser()) ||
        !bundle.decryptWrapperWithPassword(QLatin1String(kPassword)))
        state.SkipWithError("unlock failed");
}

void BM_HostUnlock(benchmark::State& state) {
    auto bundle = fixture(state).bundle();
    for (auto _ : state) {
        unlock(*bundle, state);
        state.PauseTiming();
        bundle->reloadDB();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The first page after an unlock builds the order the later ones reuse.
void BM_HostFirstPage(benchmark::State& state) {
    auto bundle = fixture(state).bundle();
    for (auto _ : state) {
        state.PauseTiming();
        bundle->reloadDB();
        unlock(*bundle, state);
        state.ResumeTiming();
        int total = 0;
        const QVariantList page = bundle->webloginItemsPage(0, kPage, &total);
        // The file's record cap counts the types and categories too: 65,000 holds a few less.
        if (total == 0 || page.size() != std::min(kPage, total))
            state.SkipWithError("wrong page");
    }
}

void BM_HostLaterPage(benchmark::State& state) {
    auto bundle = fixture(state).bundle();
    unlock(*bundle, state);
    int total = 0;
    bundle->webloginItemsPage(0, kPage, &total);
    const int last = std::max(0, (total - 1) / kPage) * kPage;
    for (auto _ : state)
        benchmark::DoNotOptimize(bundle->allTypesItemsPage(last, kPage, &total));
}

// Both lists, as the popup's search box asks them.
void BM_HostSearch(benchmark::State& state) {
    auto bundle = fixture(state).bundle();
    unlock(*bundle, state);
    for (auto _ : state) {
        int found = 0;
        benchmark::DoNotOptimize(bundle->searchItems(QStringLiteral("record 6"), true, kSearch, &found));
        benchmark::DoNotOptimize(bundle->searchItems(QStringLiteral("record 6"), false, kSearch, &found));
    }
}

void BM_FloorReadAndDecrypt(benchmark::State& state) {
    Fixture& f = fixture(state);
    kv::BLOWFISH_CTX ctx;
    kv::Blowfish_Init(&ctx, kPassword, sizeof kPassword - 1);
    for (auto _ : state)
        if (!kvbench::readAndDecrypt(ctx, f.databasePath))
            state.SkipWithError("no record file");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One read of the file and Blowfish over it, in milliseconds.
double floorMilliseconds(const QString& path) {
    kv::BLOWFISH_CTX ctx;
    kv::Blowfish_Init(&ctx, kPassword, sizeof kPassword - 1);
    const auto start = std::chrono::steady_clock::now();
    if (!kvbench::readAndDecrypt(ctx, path))
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The real host as the browser runs it: frames on its standard input and output.
class HostProcess {
public:
    HostProcess() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // KV_BENCH_BROWSER_HOST names another build's host, for comparing two builds.
        const QByteArray other = qgetenv("KV_BENCH_BROWSER_HOST");
        QByteArray host = other.isEmpty() ? QByteArray(KV_BROWSER_HOST) : other;
        char origin[] = "chrome-extension://" KV_EXTENSION_ID "/";
        char* argv[] = {host.data(), origin, nullptr};
        if (::posix_spawn(&mPid, host.constData(), &actions, nullptr, argv, environ) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        mIn = in[1];
        mOut = out[0];
    }
    ~HostProcess() {
        // The end of its input ends the host.
        if (mIn >= 0)
            ::close(mIn);
        if (mPid > 0) {
            int status = 0;
            while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (mOut >= 0)
            ::close(mOut);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Sends one request and waits for the answer with its id (events pass by).
    std::optional<QJsonObject> ask(int id, const QString& message, const QString& argument = QString()) {
        QJsonObject request{{QStringLiteral("id"), id}, {QStringLiteral("message"), message}};
        if (!argument.isNull())
            request.insert(QStringLiteral("argument"), argument);
        const QByteArray json = QJsonDocument(request).toJson(QJsonDocument::Compact);
        const auto length = static_cast<std::uint32_t>(json.size());
        QByteArray frame(4, '\0');
        std::memcpy(frame.data(), &length, 4);
        frame += json;
        if (mPid <= 0 || ::write(mIn, frame.constData(), static_cast<std::size_t>(frame.size())) != frame.size())
            return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            while (mBuffer.size() >= 4) {
                std::uint32_t size = 0;
                std::memcpy(&size, mBuffer.constData(), 4);
                if (mBuffer.size() < 4 + static_cast<qsizetype>(size))
                    break;
                const QJsonObject answer = QJsonDocument::fromJson(mBuffer.mid(4, size)).object();
                mBuffer.remove(0, 4 + size);
                if (answer.value(QStringLiteral("id")).toInt() == id)
                    return answer;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd ready{mOut, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char bytes[64 * 1024];
            const ssize_t n = ::read(mOut, bytes, sizeof bytes);
            if (n <= 0)
                return std::nullopt;
            mBuffer.append(bytes, n);
        }
    }

private:
    pid_t mPid = -1;
    int mIn = -1;
    int mOut = -1;
    QByteArray mBuffer;
};

// A new host per round: it starts, the popup asks the lock state, then the
// unlock is timed. The host reads this user's file from the fixture's home.
// The floor is measured right after each round, so both meet the same load.
void BM_NewHostFirstUnlock(benchmark::State& state) {
    Fixture& f = fixture(state);
    kvbench::defaultsIn(f.root.path());
    // A host that ended early must not end the benchmark with it.
    ::signal(SIGPIPE, SIG_IGN);
    floorMilliseconds(f.databasePath); // the floor's own first reading is not counted
    double startup = 0, unlocked = 0, floor = 0;
    for (auto _ : state) {
        const auto spawned = std::chrono::steady_clock::now();
        HostProcess host;
        if (!host.ask(1, QStringLiteral("lockState"))) {
            state.SkipWithError("the host did not answer");
            break;
        }
        const auto asked = std::chrono::steady_clock::now();
        const std::optional<QJsonObject> answer = host.ask(2, QStringLiteral("unlock"), QLatin1String(kPassword));
        const auto answered = std::chrono::steady_clock::now();
        if (!answer || answer->value(QStringLiteral("result")) != QJsonValue(true)) {
            state.SkipWithError("the unlock failed");
            break;
        }
        const double seconds = std::chrono::duration<double>(answered - asked).count();
        state.SetIterationTime(seconds);
        unlocked += seconds * 1000;
        startup += std::chrono::duration<double, std::milli>(asked - spawned).count();
        state.PauseTiming();
        floor += floorMilliseconds(f.databasePath);
        state.ResumeTiming();
    }
    const double rounds = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["startup_ms"] = startup / rounds;
    state.counters["floor_ms"] = floor / rounds;
    state.counters["ratio_to_floor"] = floor > 0 ? unlocked / floor : 0;
}

} // namespace

BENCHMARK(BM_NewHostFirstUnlock)->Arg(1000)->Arg(10000)->Arg(65000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostUnlock)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostFirstPage)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostLaterPage)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostSearch)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReadAndDecrypt)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
