// Crash stress of the record file, its attachments, backups, restores and
// password changes. A worker process drives the database service through
// random operations and writes a journal line before and after each; the
// driver kills it with SIGKILL at a random moment and then opens everything
// the way the next start would: the record file with the old or new password,
// every record a finished operation left, every attachment decrypting to its
// self-checking content, every backup importable, the preference file parsing.
//
//   kevrolin-stress run [--dir D] [--kills N] [--seed S] [--max-delay-ms M] [--keep]
//   kevrolin-stress worker <dir> <journal> <seed> <first number> [<backup>=<password> ...]
//
// And two-way syncs of two record files with attachments, killed at random
// moments, with both files checked on their next open:
//
//   kevrolin-stress desktop-sync [--dir D] [--kills N] [--seed S] [--keep]
#include "core/CKevrolinDatabase.h"
#include "core/KevrolinExport.h"
#include "platform/DictionaryKeys.h"
#include "platform/PropertyList.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "sync/KevrolinDataBaseSync.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace keys = kv::keys;
using W = kv::KevrolinDataBaseWrapper;

namespace {

// Two drivers start this same program again as a worker, wait for its ready byte on a pipe, kill
// it after a random delay and compare the reopened files with predicted states. In the journal
// mode the driver replays finished operations into a Model and adds a second candidate for the
// operation that was cut short; the candidate found on disk becomes the model of the next round.
// In the sync mode both files are read beforehand and the merged result is computed, so no journal
// is needed. Attachments carry a generation number, which lets a map from title to generation
// describe the whole expected content. A failed check ends the loop.
constexpr char kUnfiled[] = "0000000000000000";
// Driver and worker must agree on this number, the first after the three standard streams. One
// byte written to it means that the worker has opened its file and may be killed from now on.
constexpr int kReadyFd = 3;

// ---- self-checking attachment content ----------------------------------------

quint64 fnv(const QByteArray& bytes) {
    // Unsigned arithmetic wraps on overflow, which the hash relies on. The bytes go in as unsigned
    // char so that values above 127 are not sign-extended into the upper bits.
    quint64 h = 1469598103934665603ull;
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// "KVS1|<generation>|<length>|<hash>\n" and `length` bytes that the generation seeds.
QByteArray contentFor(qint64 generation) {
    // Length and bytes depend on the generation alone, and the C++ standard fixes the sequence of
    // mt19937_64, so a generation number yields the same file in any process and any run.
    std::mt19937_64 random(static_cast<quint64>(generation) * 2654435761ull + 7);
    // Between 64 and 20063 bytes: short enough to decrypt often, never empty.
    const int length = 64 + static_cast<int>(random() % 20000);
    QByteArray payload(length, Qt::Uninitialized);
    for (char& c : payload)
        c = static_cast<char>(random() & 0xFF);
    return QByteArrayLiteral("KVS1|") + QByteArray::number(generation) + '|' + QByteArray::number(length) +
           '|' + QByteArray::number(fnv(payload)) + '\n' + payload;
}

// The generation a decrypted attachment holds, or -1 when it does not check out.
qint64 generationOf(const QByteArray& decrypted) {
    // The header contains no newline, so the first one ends it, although the random payload may
    // contain more.
    const qsizetype end = decrypted.indexOf('\n');
    if (!decrypted.startsWith("KVS1|") || end < 0)
        return -1;
    const QList<QByteArray> parts = decrypted.left(end).split('|');
    if (parts.size() != 4)
        return -1;
    const qint64 generation = parts[1].toLongLong();
    const qsizetype length = parts[2].toLongLong();
    // mid() returns only what is there, so a truncated attachment gives a shorter payload and
    // fails the size comparison before its hash matters.
    const QByteArray payload = decrypted.mid(end + 1, length);
    if (payload.size() != length || QByteArray::number(fnv(payload)) != parts[3])
        return -1;
    // Anything after the payload is the cipher's zero padding.
    const QByteArray tail = decrypted.mid(end + 1 + length);
    // Up to seven zero bytes pass as padding. Eight or more, or a single byte that is not zero,
    // make the attachment count as damaged.
    if (tail.size() > 7 || tail.count('\0') != tail.size())
        return -1;
    return generation;
}

// ---- the service as the application opens it -------------------------------------

void useHome(const QString& dir) {
    // Has to run before a Service is constructed, so that per-user folders looked up from the
    // environment lie inside the run's folder and not in the developer's own home. Only the home
    // folder itself is created here.
    const QString home = dir + "/home";
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
    qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(home + "/Documents"));
}

// Bundles the database service with private preferences for one run folder. The order of the
// members matters: w receives a pointer to defaults, so defaults must be constructed before it and
// destroyed after it.
struct Service {
    explicit Service(const QString& dir)
        : defaults(kv::MVUserDefaults::Environment{.executablePath = {},
                                                   .configHome = dir + "/home/.config",
                                                   .probe = {},
                                                   .alert = {},
                                                   .exit = {},
                                                   .report = [](const QString&) {}}),
          w(&defaults) {
        // Set before init(), so that notices raised while the file is being opened are swallowed
        // as well.
        w.setNoticePoster([](const QString&) {});
        w.init();
    }
    kv::MVUserDefaults defaults;
    W w;
};

// Titles serve as the key of a record, because an index may belong to another record once
// something has been added or removed. The worker therefore looks the index up anew for each
// operation and passes only titles it has just read from the list, so it does not meet the -1.
int indexOfTitle(const W& w, const QString& title) {
    for (qsizetype i = 0; i < w.mItems().size(); ++i)
        if (w.mItems().at(i).toMap().value(keys::kField1).toString() == title)
            return static_cast<int>(i);
    return -1;
}

// Gives type and category both as UID and as name. No attachment entry is set; callers add one
// when they want it, and a record without that entry counts as generation 0.
QVariantMap newItem(const W& w, const QString& title) {
    return {{QString(keys::kTypeUID), kUnfiled},
            {QString(keys::kType), w.typeNameWithUID(kUnfiled)},
            {QString(keys::kCategoryUID), kUnfiled},
            {QString(keys::kCategory), w.categoryNameWithUID(kUnfiled)},
            {QString(keys::kField1), title},
            {QString(keys::kIconID), 3}};
}

QVariantMap attachmentFrom(const QString& file) {
    return {{QString(keys::kAttachmentName), QFileInfo(file).fileName()},
            {QString(keys::kAttachmentPath), file}};
}

// ---- the model the journal describes ------------------------------------------------

// Title -> attachment generation (0: none).
using Records = std::map<QString, qint64>;

// The expected state of one user's data, copied freely to build candidates. A backup keeps its own
// copy of the records along with the password of that time: restoring brings back those records
// but leaves the current password alone. Names in unknownBackups stay there until a later backup
// to the same entry finishes.
struct Model {
    Records records;
    QString password;
    std::map<QString, std::pair<Records, QString>> backups; // name -> records and password then
    std::set<QString> unknownBackups;                       // written by an operation cut short
    QStringList passwordsEverUsed;
};

// Applies a finished operation. Returns false for a line it does not know.
bool apply(Model& m, const QStringList& op) {
    // The size checks protect the indexing below, so an incomplete operation changes nothing. For
    // example dup r5 r9 gives r9 the generation of r5. The word backup-skipped is deliberately
    // unmatched, as is the three-word form of backup that only a begin line uses; both leave the
    // model as it was.
    const QString& name = op.value(0);
    if (name == "add" && op.size() == 3)
        m.records[op[1]] = op[2].toLongLong();
    else if (name == "delete" && op.size() == 2)
        m.records.erase(op[1]);
    else if (name == "attach" && op.size() == 3)
        m.records[op[1]] = op[2].toLongLong();
    else if (name == "dup" && op.size() == 3)
        m.records[op[2]] = m.records[op[1]];
    else if (name == "unattach" && op.size() == 2)
        m.records[op[1]] = 0;
    else if (name == "password" && op.size() == 2) {
        m.password = op[1];
        // The history is kept because older backups still open only with the password they were
        // written under.
        m.passwordsEverUsed << op[1];
    } else if (name == "backup" && op.size() == 2) {
        // A finished backup replaces whatever the entry held, so its content is known again.
        m.backups[op[1]] = {m.records, m.password};
        m.unknownBackups.erase(op[1]);
    } else if (name == "restore" && op.size() == 2)
        m.records = m.backups.at(op[1]).first;
    else
        return false;
    return true;
}

// ---- the worker ---------------------------------------------------------------------

int worker(const QStringList& args) {
    const QString dir = args.value(0);
    const QString journalPath = args.value(1);
    std::mt19937 random(args.value(2).toUInt());
    qint64 number = args.value(3).toLongLong();
    std::map<QString, QString> restorable; // backup name -> its password
    // Backup_2.kvx=pw17 becomes the name Backup_2.kvx with the password pw17. Everything after the
    // first equals sign belongs to the password.
    for (const QString& entry : args.mid(4))
        restorable[entry.section('=', 0, 0)] = entry.section('=', 1);
    useHome(dir);
    const QString password = qEnvironmentVariable("KV_STRESS_PASSWORD");

    FILE* journal = std::fopen(QFile::encodeName(journalPath).constData(), "a");
    if (!journal)
        return 2;
    // The driver splits the lines at spaces, so no word of an operation may contain one. That is
    // why backups are journaled as Backup_2.kvx although their folders are called Backup 2.kvx.
    const auto line = [&](const char* what, const QStringList& op) {
        std::fprintf(journal, "%s %s\n", what, qPrintable(op.join(' ')));
        std::fflush(journal); // in the kernel's hands: a kill cannot lose it
    };

    Service service(dir);
    W& w = service.w;
    // Leaving here sends no ready byte. The driver then reads end of file instead, does not kill,
    // and counts the early exit as a fault.
    if (!w.decryptWrapperWithPassword(password))
        return 3;
    // Sent only once the file is open, so the random delay is spent on operations and not on
    // starting up.
    const char ready = 1;
    [[maybe_unused]] const auto written = ::write(kReadyFd, &ready, 1);
    ::close(kReadyFd);

    const QString sources = dir + "/sources";
    QDir().mkpath(sources);
    const auto sourceFor = [&](qint64 generation) {
        const QString file = sources + "/g" + QString::number(generation) + ".bin";
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(contentFor(generation));
        // Leaving the lambda destroys the QFile, which flushes and closes it, so the content is
        // complete before the path is put to use.
        return file;
    };
    const auto randomTitle = [&]() -> QString {
        if (w.mItems().isEmpty())
            return {};
        const int i = static_cast<int>(random() % static_cast<std::size_t>(w.mItems().size()));
        return w.mItems().at(i).toMap().value(keys::kField1).toString();
    };
    // _Exit() runs no destructors, so the service gets no chance to tidy up after the failed
    // operation. The journal keeps its begin line without a done line, and the driver sees an exit
    // that was not its SIGKILL.
    const auto fail = [&](const QStringList& op, int code) {
        std::fprintf(stderr, "kevrolin-stress worker: %s answered %d (%s)\n", qPrintable(op.join(' ')), code,
                     qPrintable(w.attachmentError()));
        std::_Exit(4);
    };

    QString currentPassword = password;
    // Has no way out of its own: the worker runs until it is killed or an operation fails.
    for (;;) {
        // The roll picks the operation: below 8 adds, 8 to 13 adds while there are fewer than 6
        // records and deletes otherwise, then attach to 37, duplicate to 49, unattach to 59,
        // backup to 67, restore to 85 and password change above. An empty list forces an add, more
        // than 40 records turn any roll from 8 up into a delete, and without a restorable backup
        // the restore range changes the password too.
        const auto dice = static_cast<unsigned>(random() % 100);
        const QString title = randomTitle();
        const int count = static_cast<int>(w.mItems().size());
        QStringList op;
        int result = 0;
        if (title.isEmpty() || dice < 8 || (dice < 14 && count < 6)) {
            // One add in three has no attachment. Generations and titles draw from the same
            // counter: with number at 10 the record gets generation 11 and the title r12.
            const qint64 generation = (random() % 3 == 0) ? 0 : ++number;
            op = {"add", "r" + QString::number(++number), QString::number(generation)};
            QVariantMap item = newItem(w, op[1]);
            if (generation)
                item.insert(QString(keys::kAttachment), attachmentFrom(sourceFor(generation)));
            // The begin line has to precede the change, or a kill could leave an effect on disk
            // that the driver does not expect. The source file is written before it, since it is
            // no part of the checked state.
            line("begin", op);
            result = w.addNewItem(item);
        } else if (dice < 14 || count > 40) {
            op = {"delete", title};
            line("begin", op);
            result = w.removeItemAtIndex(indexOfTitle(w, title));
        } else if (dice < 38) {
            const qint64 generation = ++number;
            op = {"attach", title, QString::number(generation)};
            // Starts from the full record so that its other fields survive the replacement.
            // Depending on the record drawn, this adds a first attachment or replaces an existing
            // one.
            QVariantMap item = w.mItems().at(indexOfTitle(w, title)).toMap();
            item.insert(QString(keys::kAttachment), attachmentFrom(sourceFor(generation)));
            line("begin", op);
            result = w.replaceItem(item, indexOfTitle(w, title));
        } else if (dice < 50) {
            const QVariantMap source = w.mItems().at(indexOfTitle(w, title)).toMap();
            op = {"dup", title, "r" + QString::number(++number)};
            QVariantMap copy = source;
            copy.insert(QString(keys::kField1), op[2]);
            if (source.contains(keys::kAttachment)) {
                QVariantMap entry = source.value(keys::kAttachment).toMap();
                // Names the record whose attachment is to be duplicated. The model expects the
                // copy to decrypt to the same generation as its source.
                entry.insert(QString(keys::kDuplicateAttachment), source.value(keys::kRecordUniqueID));
                copy.insert(QString(keys::kAttachment), entry);
            }
            line("begin", op);
            result = w.addNewItem(copy);
        } else if (dice < 60) {
            op = {"unattach", title};
            QVariantMap item = w.mItems().at(indexOfTitle(w, title)).toMap();
            // An attachment entry with an empty name asks for removal. Afterwards the record must
            // have no attachment entry at all, which the checker reads as generation 0.
            item.insert(QString(keys::kAttachment), QVariantMap{{QString(keys::kAttachmentName), QString()}});
            line("begin", op);
            result = w.replaceItem(item, indexOfTitle(w, title));
        } else if (dice < 68) {
            // The entry the rotation writes next, or the one after it when it keeps that one out of the
            // rotation; none when the record file did not change since a backup that is still there.
            const auto entry = [](qlonglong n) { return QString("Backup_%1.kvx").arg(n >= 0 && n <= 4 ? n : 0); };
            const auto backupNumber = [&w] {
                return w.userDictionary(w.getDefaultUser())->value(W::kBackUpID).toLongLong();
            };
            const qlonglong stored = backupNumber();
            const qlonglong next = stored >= 0 && stored <= 4 ? stored : 0;
            // Which entry gets written is known only afterwards, so the begin line names both
            // possibilities. With a stored number of 4 these are Backup_4.kvx and Backup_0.kvx,
            // and the driver distrusts both after a kill.
            op = {"backup", entry(next), entry((next + 1) % 5)};
            line("begin", op);
            result = w.doBackup();
            if (result == 0) {
                // An unchanged number means that no backup was written. Otherwise the number has
                // moved past the entry just used: a new value of 3 means Backup_2.kvx.
                const qlonglong now = backupNumber();
                op = now == stored ? QStringList{"backup-skipped"} : QStringList{"backup", entry(now - 1)};
                if (op.size() == 2)
                    restorable[op[1]] = currentPassword;
            }
        } else if (dice < 86 && !restorable.empty()) {
            auto it = restorable.begin();
            std::advance(it, static_cast<long>(random() % restorable.size()));
            op = {"restore", it->first};
            // A backup is a folder with a file of the same name inside, so Backup_2.kvx leads to
            // Backup 2.kvx/Backup 2.kvx below the user's backup folder.
            const QString folder = w.getBackupFolderNameForUser(w.getDefaultUser()) + "/" +
                                   QString(it->first).replace('_', ' ');
            line("begin", op);
            // Needs the password that was current when the backup was made, which may be several
            // changes old. The record file itself keeps its present one.
            result = w.restoreKVXFile(folder + "/" + QFileInfo(folder).fileName(), it->second);
        } else {
            const QString next = "pw" + QString::number(++number);
            op = {"password", next};
            line("begin", op);
            result = w.setPassword(next, QString(), true);
            if (result == 0)
                currentPassword = next;
        }
        if (result != 0)
            fail(op, result);
        // Written only after success. A kill between the operation's return and this line leaves
        // it open, and the driver then accepts both outcomes.
        line("done", op);
    }
}

// ---- the checker ----------------------------------------------------------------------

struct Counts {
    long kills = 0;
    long checks = 0;
    long faults = 0;
    std::map<QString, long> killedDuring;
};

// Reports at once and hands the text back, so callers can print and collect a fault in one
// expression.
QString fault(const QString& text) {
    std::fprintf(stderr, "FAULT: %s\n", qPrintable(text));
    return text;
}

// Whether what is on disk now is one of the candidate states.
QStringList checkState(const QString& dir, const std::vector<Model>& candidates, Model* actual) {
    QStringList faults;
    // The preference file parses.
    const QString prefs = dir + "/home/.config/kevrolin/com.morrowvale.kevrolin.plist";
    // A preference file that does not exist yet is fine; one that exists must parse to a
    // dictionary.
    if (QFileInfo::exists(prefs) && kv::PropertyList::readFile(prefs).typeId() != QMetaType::QVariantMap)
        faults << fault("the preference file does not parse");

    Service service(dir);
    W& w = service.w;
    const Model* matched = nullptr;
    QStringList mismatch;
    // The candidates are tried in order and the first full match wins, the state before the
    // interrupted operation coming first. Mismatches are collected on the side and become a fault
    // only when no candidate fits.
    for (const Model& candidate : candidates) {
        if (!w.decryptWrapperWithPassword(candidate.password)) {
            mismatch << "password " + candidate.password + " does not open the file";
            continue;
        }
        QStringList problems;
        Records seen;
        for (qsizetype i = 0; i < w.mItems().size(); ++i) {
            const QVariantMap item = w.mItems().at(i).toMap();
            const QString title = item.value(keys::kField1).toString();
            qint64 generation = 0;
            if (item.contains(keys::kAttachment)) {
                const QString target = dir + "/download.bin";
                // Removes the previous download, so that a failed one cannot be mistaken for it.
                // With nothing to read, generationOf() gets an empty array and answers -1.
                QFile::remove(target);
                QByteArray bytes;
                if (w.downloadAttachmentof(static_cast<int>(i), target)) {
                    QFile in(target);
                    if (in.open(QIODevice::ReadOnly))
                        bytes = in.readAll();
                }
                generation = generationOf(bytes);
                if (generation < 0)
                    problems << "attachment of " + title + " does not decrypt to its content";
            }
            seen[title] = generation;
        }
        // Compares titles and generations together, so a record with the attachment of an older
        // operation fails even when the number of records is right.
        if (seen != candidate.records)
            problems << QString("records differ (%1 on disk, %2 expected)")
                            .arg(seen.size())
                            .arg(candidate.records.size());
        if (problems.isEmpty()) {
            matched = &candidate;
            *actual = candidate;
            break;
        }
        mismatch << problems;
    }
    if (!matched)
        faults << fault(mismatch.join("; "));

    // Every backup imports with the password it was written under.
    const QDir backups(w.getBackupFolderNameForUser(w.getDefaultUser()));
    for (const QFileInfo& entry : backups.entryInfoList({"Backup *.kvx"}, QDir::Dirs)) {
        const QString kvx = entry.absoluteFilePath() + "/" + entry.fileName();
        bool imported = false;
        // The password it was written under first, then the others, newest first.
        QStringList passwords;
        // The folder is called Backup 2.kvx and the model knows it as Backup_2.kvx, hence the
        // replacement. An entry from an interrupted backup may be missing here or listed with an
        // outdated password, which is why the whole history is tried after it.
        const auto known = candidates.front().backups.find(QString(entry.fileName()).replace(' ', '_'));
        if (known != candidates.front().backups.end())
            passwords << known->second.second;
        for (qsizetype i = candidates.front().passwordsEverUsed.size() - 1; i >= 0; --i)
            passwords << candidates.front().passwordsEverUsed.at(i);
        for (const QString& password : passwords) {
            // Each attempt imports into a new empty database, so a wrong password leaves nothing
            // behind for the next one. The folder is declared before the database and therefore
            // outlives it.
            QTemporaryDir scratch;
            kv::CKevrolinDatabase db(QFile::encodeName(scratch.filePath("r")).toStdString());
            if (db.LoadDatabase(true) != 0)
                break;
            const std::string bytes = password.toStdString();
            if (kv::ImportFile(db, QFile::encodeName(kvx).toStdString(), kv::kFileTypeKVX3, bytes.c_str(),
                               nullptr, nullptr) == 0) {
                imported = true;
                break;
            }
        }
        if (!imported)
            faults << fault("backup " + entry.fileName() + " cannot be imported");
    }
    return faults;
}

// The options every run takes, and the folder it works in: a temporary one unless --dir names one
// (kept with --keep). The run's home is set to that folder.
struct RunOptions {
    QString dir;
    long kills;
    // The seed is printed at the start, so passing it to --seed repeats the random choices. The
    // exact moment of a kill still depends on scheduling.
    unsigned seed = static_cast<unsigned>(std::time(nullptr));
    // Used by run() only; the sync mode derives its delays from the measured length of a sync.
    int maxDelay = 400;
    // Deletes the folder when the options are destroyed, unless --keep was given, so the options
    // object must live as long as the run.
    std::optional<QTemporaryDir> temporary;

    RunOptions(const QStringList& args, long defaultKills) : kills(defaultKills) {
        bool keep = false;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString& a = args[i];
            // value() yields an empty string past the end, so an option without its value at the
            // end of the line reads as empty or 0. Unknown words are ignored.
            const QString value = args.value(i + 1);
            if (a == "--dir")
                dir = value, ++i;
            else if (a == "--kills")
                kills = value.toLong(), ++i;
            else if (a == "--seed")
                seed = value.toUInt(), ++i;
            else if (a == "--max-delay-ms")
                maxDelay = value.toInt(), ++i;
            else if (a == "--keep")
                keep = true;
        }
        if (dir.isEmpty()) {
            temporary.emplace();
            temporary->setAutoRemove(!keep);
            dir = temporary->path();
        }
        useHome(dir);
    }
};

int run(const QStringList& args) {
    const RunOptions options(args, 200);
    const QString& dir = options.dir;
    const long kills = options.kills;
    const unsigned seed = options.seed;
    const int maxDelay = options.maxDelay;
    std::mt19937 random(seed);
    std::printf("kevrolin-stress: folder %s, seed %u\n", qPrintable(dir), seed);
    std::fflush(stdout);

    Model model;
    model.password = "pw0";
    model.passwordsEverUsed << model.password;
    {
        // The inner scope closes the service before the first worker opens the same file.
        Service service(dir);
        if (service.w.setPassword(model.password, QString(), true) != 0) {
            std::fprintf(stderr, "kevrolin-stress: cannot set the first password\n");
            return 2;
        }
    }

    Counts counts;
    qint64 number = 1;
    for (long round = 0; counts.kills < kills; ++round) {
        const QString journalPath = dir + "/journal-" + QString::number(round);
        // The worker's seed comes from the driver's generator, so the single seed of the run
        // determines the choices of all its workers.
        QStringList workerArgs{"worker", dir, journalPath, QString::number(random()), QString::number(number)};
        // Backups of uncertain content are withheld, because the model could not say which records
        // a restore from them would bring back.
        for (const auto& [name, backup] : model.backups)
            if (!model.unknownBackups.count(name))
                workerArgs << name + "=" + backup.second;
        // Gives each round its own range: the first worker counts from 1, the second from 1000001.
        // Titles and generations of different rounds cannot meet as long as a worker uses fewer
        // than a million numbers.
        number += 1000000;

        int ready[2];
        if (::pipe(ready) != 0)
            return 2;
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(ready[1], kReadyFd);
            ::close(ready[0]);
            // Set in the child alone, after the fork, so the driver's own environment stays as it
            // is.
            qputenv("KV_STRESS_PASSWORD", model.password.toUtf8());
            std::vector<QByteArray> storage;
            for (const QString& a : workerArgs)
                storage.push_back(QFile::encodeName(a));
            std::vector<char*> argv{const_cast<char*>("kevrolin-stress")};
            // The pointers are taken only when storage has stopped growing, and storage must stay
            // alive until execv() has copied the strings.
            for (QByteArray& b : storage)
                argv.push_back(b.data());
            argv.push_back(nullptr);
            ::execv("/proc/self/exe", argv.data());
            // Reached only when execv() fails. _Exit() keeps the child from running the driver's
            // cleanup, which could delete the temporary folder the driver still uses.
            std::_Exit(127);
        }
        ::close(ready[1]);
        char byte = 0;
        // Blocks until the worker reports or dies. A dead worker closes its end of the pipe and
        // read() returns 0, which works only because the driver has closed its own copy of the
        // write end.
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        int status = 0;
        if (started) {
            // The + 1 makes the upper limit reachable: with 400 the delay is 0 to 400
            // milliseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % static_cast<unsigned>(maxDelay + 1)));
            ::kill(child, SIGKILL);
        }
        ::waitpid(child, &status, 0);
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
            std::fprintf(stderr, "kevrolin-stress: worker ended by itself (status %d)\n", status);
            ++counts.faults;
        }
        ++counts.kills;

        // Replay the journal: finished operations are certain, a last one cut
        // short may have happened or not.
        QFile journal(journalPath);
        journal.open(QIODevice::ReadOnly);
        std::optional<QStringList> open;
        for (const QByteArray& raw : journal.readAll().split('\n')) {
            const QStringList words = QString::fromUtf8(raw).split(' ', Qt::SkipEmptyParts);
            // Skips the empty piece after the last newline. A line such as begin add r12 11 leaves
            // the operation add r12 11.
            if (words.size() < 2)
                continue;
            const QStringList op = words.mid(1);
            if (words[0] == "begin") {
                open = op;
            } else if (words[0] == "done") {
                // Applies the words of the done line and not those of the begin line, because only
                // the done line names the entry a backup really used.
                apply(model, op);
                open.reset();
            }
        }
        journal.close();
        QFile::remove(journalPath);
        // The first candidate is the state after the last finished operation; a second one joins
        // it only when an operation was open.
        std::vector<Model> candidates{model};
        if (open) {
            ++counts.killedDuring[open->value(0)];
            if (open->value(0) == "backup") {
                // The entry it was writing (either it names) may hold the old or the new state: not restored
                // from again.
                model.unknownBackups.insert(open->value(1));
                if (open->size() > 2)
                    model.unknownBackups.insert(open->value(2));
                // The candidate was copied before the two names were added, so it is brought up to
                // date here.
                candidates.front().unknownBackups = model.unknownBackups;
            } else {
                Model after = model;
                if (open->value(0) == "password")
                    after.passwordsEverUsed << open->value(1);
                if (apply(after, *open))
                    candidates.push_back(after);
                // Either password may be the file's; the history knows both.
                candidates.front().passwordsEverUsed = after.passwordsEverUsed;
            }
        } else {
            ++counts.killedDuring["(between operations)"];
        }
        Model actual;
        const QStringList faults = checkState(dir, candidates, &actual);
        ++counts.checks;
        counts.faults += faults.size();
        if (faults.isEmpty()) {
            // Also carries over the password that opened the file, which the next worker is given.
            model = actual; // the candidate the disk showed
        } else {
            std::fprintf(stderr, "kevrolin-stress: stopping at the first fault (kill %ld)\n", counts.kills);
            break;
        }
        if (counts.kills % 50 == 0) {
            std::printf("  %ld kills, %ld faults\n", counts.kills, counts.faults);
            std::fflush(stdout);
        }
    }

    std::printf("kevrolin-stress: %ld kills, %ld checks, %ld faults; killed during:", counts.kills, counts.checks,
                counts.faults);
    for (const auto& [op, n] : counts.killedDuring)
        std::printf(" %s %ld,", qPrintable(op), n);
    std::printf(" records at the end %zu\n", model.records.size());
    return counts.faults == 0 ? 0 : 1;
}

// ---- desktop-file syncs killed at random moments -------------------------------------

// Two record files with attachments in two folders; between rounds the driver
// adds and deletes records on either side, then a worker runs a two-way sync
// of the two and is killed at a random moment. The next open of the files
// (in a random order) must find, in both, the set before the sync or the set
// after it, every record's attachment decrypting to its content.

QVariantMap syncRow(const QString& other) {
    // The merged set computed in desktopSyncRun() holds for these settings only, so a change here
    // needs a matching change there.
    return {{QString(keys::kSyncFile), other}, {QString(keys::kModeState), 2}, {QString(keys::kConflictState), 2},
            {QStringLiteral("SyncFileState"), true}};
}

// The caller gets an object even when the file could not be loaded; desktopSyncWorker() tests
// database() for that reason.
std::unique_ptr<W> openFile(const QString& path) {
    auto w = std::make_unique<W>();
    w->setNoticePoster([](const QString&) {});
    w->reloadDataFromDB(path);
    return w;
}

// A broken attachment is counted and also stored as generation -1, so such a file can match no
// expected set either.
struct FileState {
    Records records;
    long brokenAttachments = 0;
};

FileState readFile(const QString& path, const QString& scratch) {
    FileState state;
    // Each call opens the file anew and closes it on return, so the check sees what a later start
    // of the application would see.
    auto w = openFile(path);
    for (qsizetype i = 0; i < w->mItems().size(); ++i) {
        const QVariantMap item = w->mItems().at(i).toMap();
        qint64 generation = 0;
        if (item.contains(keys::kAttachment)) {
            QFile::remove(scratch);
            QByteArray bytes;
            if (w->downloadAttachmentof(static_cast<int>(i), scratch)) {
                QFile in(scratch);
                if (in.open(QIODevice::ReadOnly))
                    bytes = in.readAll();
            }
            generation = generationOf(bytes);
            if (generation < 0)
                ++state.brokenAttachments;
        }
        state.records[item.value(keys::kField1).toString()] = generation;
    }
    return state;
}

int desktopSyncWorker(const QStringList& args) {
    const QString own = args.value(0);
    const QString other = args.value(1);
    auto w = openFile(own);
    if (!w->database())
        return 3;
    // Only the worker's own file is open at this point. The other one is opened during the sync,
    // so kills can hit that step too.
    const char ready = 1;
    [[maybe_unused]] const auto written = ::write(kReadyFd, &ready, 1);
    ::close(kReadyFd);
    kv::KevrolinDataBaseSync engine(w.get());
    const int result = engine.syncdataBase(syncRow(other));
    if (result != 0)
        std::fprintf(stderr, "kevrolin-stress desktop-sync worker: %d %s\n", result, qPrintable(engine.lastError()));
    return result == 0 ? 0 : 4;
}

bool hasLeftovers(const QString& folder) {
    // Hidden entries must be listed explicitly, since most of the names looked for begin with a
    // dot.
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name.startsWith(".kevrolin-build-") || name.startsWith("temp.") || name == ".kevrolin-exchange" ||
            name == ".kevrolin-restore")
            return true;
    return false;
}

int desktopSyncRun(const QStringList& args) {
    const RunOptions options(args, 500);
    const QString& dir = options.dir;
    const long kills = options.kills;
    const unsigned seed = options.seed;
    std::mt19937 random(seed);
    std::printf("kevrolin-stress desktop-sync: folder %s, seed %u\n", qPrintable(dir), seed);
    std::fflush(stdout);
    const QString own = dir + "/own/Own.kvd";
    const QString other = dir + "/other/Other.kvd";
    for (const QString& file : {own, other}) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        kv::CKevrolinDatabase db(QFile::encodeName(file).toStdString(), kv::CKevrolinDatabase::OpenMode::ReadWrite);
        if (db.LoadDatabase(true) != 0)
            return 2;
        db.SetAppInfoModified();
        if (db.SaveDatabase() != 0)
            return 2;
    }
    const QString sources = dir + "/sources";
    QDir().mkpath(sources);
    qint64 number = 0;
    const auto change = [&](const QString& file, const QString& side) {
        auto w = openFile(file);
        const int adds = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < adds; ++i) {
            const qint64 generation = random() % 4 == 0 ? 0 : ++number;
            // The side is part of the title, as in own12 or other13, and the counter is shared, so
            // the two files never add the same title and the merge has no conflicts to settle.
            QVariantMap item = newItem(*w, side + QString::number(++number));
            if (generation) {
                const QString source = sources + "/g" + QString::number(generation) + ".bin";
                QFile out(source);
                if (out.open(QIODevice::WriteOnly))
                    out.write(contentFor(generation));
                // The QFile is still in scope during addNewItem(), so it is closed by hand to have
                // all bytes in the file by then.
                out.close();
                item.insert(QString(keys::kAttachment), attachmentFrom(source));
            }
            if (w->addNewItem(item) != 0)
                return false;
        }
        // Kept small (the check decrypts every attachment): the oldest records go.
        if (random() % 4 == 0 && w->removeItemAtIndex(0) != 0)
            return false;
        while (w->mItems().size() > 12)
            if (w->removeItemAtIndex(0) != 0)
                return false;
        return true;
    };

    long rounds = 0, kills_ = 0, completed = 0, faults = 0, recordsLost = 0, attachmentsLost = 0;
    // In milliseconds. The starting value is replaced in the first round, which runs unkilled.
    qint64 lastDuration = 200;
    Records synced; // what both files held after the last sync that went through
    const QString scratch = dir + "/download.bin";
    while (kills_ < kills) {
        ++rounds;
        if (!change(own, "own") || !change(other, "other")) {
            std::fprintf(stderr, "kevrolin-stress desktop-sync: the files cannot be changed\n");
            return 2;
        }
        const FileState ownBefore = readFile(own, scratch);
        const FileState otherBefore = readFile(other, scratch);
        // Two-way, adds and deletions only: afterwards both hold what either
        // added, less what either deleted since the two were last the same.
        Records merged = ownBefore.records;
        // insert() keeps entries that exist already, so this forms the union of both sides.
        merged.insert(otherBefore.records.begin(), otherBefore.records.end());
        // A title both files once shared but one now lacks was deleted there, and the sync must
        // delete it on the other side too. If own2 was synced and only the own file dropped it,
        // own2 leaves the expected set; a title never synced counts as new and stays.
        for (const auto& [title, generation] : synced)
            if (!ownBefore.records.count(title) || !otherBefore.records.count(title))
                merged.erase(title);

        int ready[2];
        if (::pipe(ready) != 0)
            return 2;
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(ready[1], kReadyFd);
            ::close(ready[0]);
            std::vector<QByteArray> storage{QFile::encodeName(own), QFile::encodeName(other)};
            std::vector<char*> argv{const_cast<char*>("kevrolin-stress"), const_cast<char*>("desktop-sync-worker"),
                                    storage[0].data(), storage[1].data(), nullptr};
            ::execv("/proc/self/exe", argv.data());
            std::_Exit(127);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        // Mostly within the time a whole sync takes, now and then just after.
        const auto delay =
            std::chrono::microseconds(static_cast<long long>(random() % static_cast<unsigned>(lastDuration * 1200 + 1)));
        const auto begun = std::chrono::steady_clock::now();
        int status = 0;
        // Every tenth sync runs to its end: its time bounds the next kills.
        const bool measure = rounds % 10 == 1;
        if (started && !measure) {
            // The factor 1200 turns milliseconds into microseconds with a fifth added: after a
            // sync of 200 ms the delay is anywhere from 0 to 240 ms.
            std::this_thread::sleep_for(delay);
            ::kill(child, SIGKILL);
        }
        ::waitpid(child, &status, 0);
        // The worker may finish before the signal reaches it. The wait status decides, so such a
        // round counts as a completed sync and not as a kill.
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (killed) {
            ++kills_;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++completed;
            // The floor of 20 ms keeps the range of delays at 24 ms or more, however quick a sync
            // was.
            lastDuration = std::max<qint64>(
                20, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun)
                        .count());
        } else {
            std::fprintf(stderr, "kevrolin-stress desktop-sync: worker failed (status %d)\n", status);
            ++faults;
            break;
        }

        // The next open, in either order.
        const bool ownFirst = random() % 2 == 0;
        // The first open may find work left over from the kill, so either file gets its turn at
        // being first.
        const FileState first = readFile(ownFirst ? own : other, scratch);
        const FileState second = readFile(ownFirst ? other : own, scratch);
        const FileState& ownAfter = ownFirst ? first : second;
        const FileState& otherAfter = ownFirst ? second : first;
        // Both files must be in the same phase. One already merged while the other is still old
        // satisfies neither condition and is a fault.
        const bool old = ownAfter.records == ownBefore.records && otherAfter.records == otherBefore.records;
        const bool whole = ownAfter.records == merged && otherAfter.records == merged;
        attachmentsLost += ownAfter.brokenAttachments + otherAfter.brokenAttachments;
        for (const auto& [title, generation] : merged) {
            const auto inOwn = ownAfter.records.find(title);
            const auto inOther = otherAfter.records.find(title);
            // A record counts as lost only when neither file holds it with the right generation.
            // If the sync never took effect, each expected record is still in the file it came
            // from and nothing is counted.
            const bool kept = (inOwn != ownAfter.records.end() && inOwn->second == generation) ||
                              (inOther != otherAfter.records.end() && inOther->second == generation);
            recordsLost += kept ? 0 : 1;
        }
        // Looked for after both files have been reopened, so temporary files that the opening
        // itself clears away are not held against the sync.
        const bool leftovers = hasLeftovers(dir + "/own") || hasLeftovers(dir + "/other");
        if ((!old && !whole) || ownAfter.brokenAttachments || otherAfter.brokenAttachments || leftovers) {
            ++faults;
            std::fprintf(stderr,
                         "FAULT after round %ld (%s): own %zu records, other %zu, expected %zu/%zu before or %zu "
                         "after; broken attachments %ld/%ld; leftovers %d\n",
                         rounds, killed ? "killed" : "completed", ownAfter.records.size(), otherAfter.records.size(),
                         ownBefore.records.size(), otherBefore.records.size(), merged.size(),
                         ownAfter.brokenAttachments, otherAfter.brokenAttachments, leftovers ? 1 : 0);
            break;
        }
        // After an interrupted sync that left both files old, the earlier common set remains the
        // basis for recognising deletions.
        if (whole)
            synced = merged;
        // Testing killed as well prints the line once per fifty kills; a completed sync right
        // afterwards leaves the count unchanged and would repeat it.
        if (killed && kills_ % 50 == 0) {
            std::printf("  %ld kills, %ld completed syncs, %ld faults\n", kills_, completed, faults);
            std::fflush(stdout);
        }
    }
    std::printf("kevrolin-stress desktop-sync: %ld rounds, %ld kills, %ld completed syncs, %ld faults, "
                "%ld records lost, %ld attachments lost\n",
                rounds, kills_, completed, faults, recordsLost, attachmentsLost);
    return faults == 0 && recordsLost == 0 && attachmentsLost == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == "worker")
        return worker(args.mid(1));
    if (args.value(0) == "run")
        return run(args.mid(1));
    // Started by desktopSyncRun() with the two file paths and a pipe to report to, so the usage
    // text leaves it out, as it does the journal worker.
    if (args.value(0) == "desktop-sync-worker")
        return desktopSyncWorker(args.mid(1));
    if (args.value(0) == "desktop-sync")
        return desktopSyncRun(args.mid(1));
    std::fprintf(stderr,
                 "usage: kevrolin-stress run [--dir D] [--kills N] [--seed S] [--max-delay-ms M] [--keep]\n"
                 "       kevrolin-stress desktop-sync [--dir D] [--kills N] [--seed S] [--keep]\n");
    return 2;
}
