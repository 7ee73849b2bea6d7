#include "service/SaveErrorText.h"
#include "core/CKevrolinDatabase.h"
#include "service/wrapper/WrapperCore.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using W = kv::WrapperCore;

struct Case {
    int code;
    const char* cause;  // the sentence saying what failed, as it stands
    const char* remedy; // a part of what to do
};

// Every code a change of the record file can end with: what failed, then what to do.
TEST(SaveFailureText, EveryCodeSaysWhatFailedAndWhatToDo) {
    const QString file = QStringLiteral("/home/ann/Kevrolin/ann.kvdb");
    const Case cases[] = {
        {-ENOSPC, "The disk is full.", "Free some space on the disk, then try again."},
        {-EDQUOT, "Your disk quota is used up.", "larger quota"},
        {-EROFS, "The disk is read-only.", "Make the disk writable again"},
        {-EACCES, "Kevrolin may not write in the folder of the record file.",
         "may write in the folder \"/home/ann/Kevrolin\" and to the record file "
         "\"/home/ann/Kevrolin/ann.kvdb\""},
        {-EPERM, "Kevrolin may not write in the folder of the record file.", "\"/home/ann/Kevrolin\""},
        {-EIO, "The disk reported an input/output error.", "Check that the disk is still connected"},
        {-EFBIG, "The file is larger than the disk allows.", "another disk"},
        {kv::kDBErrFileNotFound, "The record file could not be found.",
         "Check that the folder \"/home/ann/Kevrolin\" is still there"},
        {kv::kDBErrDuplicateName, "A file of that name exists already.", "Choose another name"},
        {kv::kDBErrMemory, "There is not enough memory.", "Quit some other applications"},
        {kv::kDBErrLocked, "Another Kevrolin is changing this record file.",
         "Quit the other Kevrolin, then try again."},
        {kv::kDBErrNotOpen, "The record file was not open; it has been read again as it is on disk.",
         "Make the change again."},
        {kv::kDBErrDamaged, "The record file is damaged.", "Restore the record file from a backup"},
        {kv::kDBErrVersion, "The record file is of a version this application does not write.",
         "newer Kevrolin"},
        {kv::kDBErrRecordFileFull, "The record file holds the most records it can (65,000).",
         "Delete records you no longer need, then try again."},
        {W::kNotCreated, "Its attachment could not be stored.", "attached file can still be read"},
        {W::kBadArgument, "The record does not fit in the record file.", "Shorten its notes"},
        {W::kRecordFileReadOnly, "Kevrolin opened the record file read-only.",
         "Quit the other Kevrolin (or give your user the right to write in the folder \"/home/ann/Kevrolin\""},
        {-ENOTDIR, "Not a directory.", "Check the record file \"/home/ann/Kevrolin/ann.kvdb\" and the disk"},
        {-99999, "An unexpected error occurred (code -99999).",
         "Check the record file \"/home/ann/Kevrolin/ann.kvdb\" and the disk it is on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const QString remedy = kv::saveFailureRemedy(c.code, file);
        EXPECT_TRUE(remedy.contains(QString::fromUtf8(c.remedy))) << remedy.toStdString();
        EXPECT_TRUE(remedy.endsWith('.'));
        const QString message = kv::saveFailureMessage("The record", c.code, file);
        EXPECT_EQ(message, "The record could not be saved: " + QString::fromUtf8(c.cause) + ' ' + remedy);
        // Without a file the remedy still reads whole, naming no empty path.
        const QString unnamed = kv::saveFailureRemedy(c.code);
        EXPECT_FALSE(unnamed.isEmpty());
        EXPECT_FALSE(unnamed.contains("\"\""));
        EXPECT_FALSE(unnamed.contains("\"/\"") || unnamed.contains("\".\"")) << unnamed.toStdString();
    }
    EXPECT_EQ(kv::saveFailureRemedy(0, file), QString());
    EXPECT_EQ(kv::saveFailureAdvice(0, file), QString());
}

// A file the service could only open for reading stays so until Kevrolin starts again: the remedy says so.
TEST(SaveFailureText, FileOpenedReadOnlyAsksForANewStart) {
    const QString file = QStringLiteral("/srv/shared/ann.kvdb");
    const QString denied = kv::saveFailureRemedy(-EACCES, file, true);
    EXPECT_TRUE(denied.startsWith("Kevrolin opened the record file read-only")) << denied.toStdString();
    EXPECT_TRUE(denied.contains("\"/srv/shared\""));
    EXPECT_TRUE(denied.endsWith("then quit Kevrolin and start it again."));
    const QString held = kv::saveFailureRemedy(kv::kDBErrLocked, file, true);
    EXPECT_EQ(held,
              "Kevrolin opened the record file read-only. Quit the other Kevrolin, then quit this one and "
              "start it again.");
}

} // namespace
