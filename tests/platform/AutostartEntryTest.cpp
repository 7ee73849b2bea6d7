// The start-at-login entry: its Exec line read back by the Desktop Entry
// rules gives the executable's path unchanged, and the file comes and goes
// under the XDG configuration folder.
#include "platform/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kv::AutostartEntry;

namespace {

// The Exec value of an entry, read as a launcher reads it: the string escapes
// first, then the quoting rule, then "%%". Empty on a malformed line.
QStringList execArguments(const QByteArray& entry) {
    QString value;
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith("Exec="))
            value = QString::fromUtf8(line.mid(5));
    QString unescaped;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar n = value[++i];
            unescaped += n == QLatin1Char('n') ? QChar('\n') : n == QLatin1Char('t') ? QChar('\t')
                         : n == QLatin1Char('s') ? QChar(' ') : n == QLatin1Char('r') ? QChar('\r') : n;
        } else {
            unescaped += value[i];
        }
    }
    QStringList args;
    QString current;
    bool quoted = false;
    bool any = false;
    for (int i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted) {
            if (c == QLatin1Char('\\')) {
                if (i + 1 >= unescaped.size())
                    return {};
                current += unescaped[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('`') || c == QLatin1Char('$')) {
                return {}; // must be escaped inside quotes
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = any = true;
        } else if (c == QLatin1Char(' ')) {
            if (any)
                args << current;
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (quoted)
        return {};
    if (any)
        args << current;
    for (QString& a : args)
        a.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return args;
}

} // namespace

TEST(AutostartEntry, ExecGivesThePathBackWhateverItHolds) {
    const QString paths[] = {
        QStringLiteral("/usr/bin/kevrolin"),
        QStringLiteral("/home/anna/My Apps/Kevrolin 2/kevrolin"),
        QStringLiteral("/media/USB \"Stick\"/it's/kevrolin"),
        QStringLiteral("/opt/$HOME/`id`/back\\slash/50%/kevrolin"),
        QStringLiteral("/tmp/tab\there/new\nline/kevrolin"),
        QStringLiteral("/opt/Bücher/kevrolin"),
    };
    for (const QString& path : paths) {
        const QByteArray entry = AutostartEntry::content(path, QStringLiteral("Kevrolin"));
        EXPECT_EQ(execArguments(entry), QStringList{path}) << entry.constData();
        // One line per key: a line break in the path does not end the value.
        EXPECT_EQ(entry.count("Exec="), 1);
    }
    const QByteArray entry = AutostartEntry::content(QStringLiteral("/usr/bin/kevrolin"), QStringLiteral("Kevrolin"));
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_TRUE(entry.contains("\nName=Kevrolin\n"));
    EXPECT_TRUE(entry.contains("\nHidden=false\n"));
}

TEST(AutostartEntry, WrittenUnderXdgConfigHomeAndRemoved) {
    QTemporaryDir root;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config home"));
    const AutostartEntry entry;
    const QString file = root.path() + "/config home/autostart/com.morrowvale.Kevrolin.desktop";
    EXPECT_EQ(entry.filePath(), file);

    const QString exe = root.path() + "/my \"apps\"/kevrolin";
    QString error;
    ASSERT_TRUE(entry.apply(true, exe, QStringLiteral("Kevrolin"), &error)) << error.toStdString();
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(execArguments(written.readAll()), QStringList{exe});
    // Turned on again: still one entry, replaced.
    ASSERT_TRUE(entry.apply(true, exe, QStringLiteral("Kevrolin"), &error));
    EXPECT_EQ(QDir(root.path() + "/config home/autostart").entryList(QDir::Files).size(), 1);

    ASSERT_TRUE(entry.apply(false, exe, QStringLiteral("Kevrolin"), &error));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(entry.apply(false, exe, QStringLiteral("Kevrolin"), &error)) << "nothing to remove is fine";

    // A folder that cannot be made is reported, not passed over.
    QFile blocker(root.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const AutostartEntry blocked(root.path() + "/blocked/autostart");
    error.clear();
    EXPECT_FALSE(blocked.install(exe, QStringLiteral("Kevrolin"), &error));
    EXPECT_FALSE(error.isEmpty());

    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}
