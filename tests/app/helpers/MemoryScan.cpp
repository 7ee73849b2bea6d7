// Looks for a text in the memory of a running process, as a program with the
// rights to read it (root) would: every readable mapping of /proc/PID/mem,
// the text as UTF-16, UTF-8 and Latin-1. A hit in a mapping the kernel keeps
// out of core dumps ("dd" in smaps) is listed apart: that is where the
// application is allowed to hold a secret.
//   kvapp_memory_scan PID TEXT
// Prints one line per hit and a summary; exits 0 when nothing was found
// outside the kept-out mappings, 1 when something was, 2 on a failure.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Mapping {
    unsigned long long start = 0, end = 0;
    bool readable = false;
    bool keptOutOfDumps = false;
    unsigned long long rssKiB = 0;
    QString name;
};

std::vector<Mapping> mappings(const QString& pid) {
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    std::vector<Mapping> out;
    if (!smaps.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& raw : smaps.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            continue;
        if (parts.first().contains(QLatin1Char('-')) && parts.size() >= 5 && !parts.first().endsWith(QLatin1Char(':'))) {
            Mapping m;
            const QStringList range = parts.first().split(QLatin1Char('-'));
            m.start = range.value(0).toULongLong(nullptr, 16);
            m.end = range.value(1).toULongLong(nullptr, 16);
            m.readable = parts.value(1).startsWith(QLatin1Char('r'));
            m.name = parts.size() >= 6 ? parts.mid(5).join(QLatin1Char(' ')) : QString();
            out.push_back(m);
        } else if (!out.empty() && parts.first() == QLatin1String("Rss:")) {
            out.back().rssKiB = parts.value(1).toULongLong();
        } else if (!out.empty() && parts.first() == QLatin1String("VmFlags:")) {
            out.back().keptOutOfDumps = parts.contains(QStringLiteral("dd"));
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvapp_memory_scan PID TEXT\n");
        return 2;
    }
    const QString pid = QString::fromLocal8Bit(argv[1]);
    const QString text = QString::fromUtf8(argv[2]);
    struct Form {
        const char* name;
        QByteArray bytes;
    };
    std::vector<Form> forms = {
        {"UTF-16", QByteArray(reinterpret_cast<const char*>(text.constData()), text.size() * 2)},
        {"UTF-8", text.toUtf8()},
    };
    const QByteArray latin1 = text.toLatin1();
    if (latin1 != forms[1].bytes && QString::fromLatin1(latin1) == text)
        forms.push_back({"Latin-1", latin1});
    const std::vector<Mapping> maps = mappings(pid);
    if (maps.empty()) {
        std::fprintf(stderr, "memory-scan: no mappings of process %s\n", argv[1]);
        return 2;
    }
    const int mem = ::open(QStringLiteral("/proc/%1/mem").arg(pid).toLocal8Bit().constData(), O_RDONLY);
    if (mem < 0) {
        std::perror("memory-scan: /proc/PID/mem");
        return 2;
    }
    std::size_t longest = 0;
    for (const Form& f : forms)
        longest = std::max(longest, static_cast<std::size_t>(f.bytes.size()));
    constexpr unsigned long long kChunk = 1 << 20;
    // The sanitizer's shadow reserves terabytes that hold no program data.
    constexpr unsigned long long kLargest = 16ULL << 30;
    int outside = 0, inside = 0;
    unsigned long long scanned = 0;
    std::vector<char> buffer(kChunk + longest);
    for (const Mapping& m : maps) {
        if (!m.readable || m.rssKiB == 0 || m.end - m.start > kLargest || m.name == QLatin1String("[vvar]") ||
            m.name == QLatin1String("[vsyscall]"))
            continue;
        std::size_t carried = 0;
        for (unsigned long long at = m.start; at < m.end; at += kChunk) {
            const unsigned long long want = std::min(kChunk, m.end - at);
            const ssize_t got = ::pread(mem, buffer.data() + carried, want, static_cast<off_t>(at));
            if (got <= 0) {
                carried = 0;
                continue;
            }
            scanned += static_cast<unsigned long long>(got);
            const std::size_t size = carried + static_cast<std::size_t>(got);
            const unsigned long long base = at - carried;
            for (const Form& f : forms) {
                const std::size_t n = static_cast<std::size_t>(f.bytes.size());
                for (std::size_t i = 0; i + n <= size;) {
                    const void* hit = ::memmem(buffer.data() + i, size - i, f.bytes.constData(), n);
                    if (!hit)
                        break;
                    const std::size_t offset = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data());
                    // A hit inside the carried tail was counted with the chunk before.
                    if (offset + n > carried) {
                        std::printf("%s at 0x%llx in %s%s\n", f.name, base + offset,
                                    m.name.isEmpty() ? "an anonymous mapping" : qPrintable(m.name),
                                    m.keptOutOfDumps ? " (kept out of core dumps)" : "");
                        (m.keptOutOfDumps ? inside : outside) += 1;
                    }
                    i = offset + 1;
                }
            }
            carried = std::min(longest - 1, size);
            std::memmove(buffer.data(), buffer.data() + size - carried, carried);
        }
    }
    ::close(mem);
    std::printf("memory-scan: %llu MiB read; %d hit(s) outside the kept-out mappings, %d inside\n",
                scanned >> 20, outside, inside);
    return outside == 0 ? 0 : 1;
}
