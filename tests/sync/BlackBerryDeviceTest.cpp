// The device database built from a BlackBerry or Windows Phone exchange file.
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "sync/KVLBBDataBase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using kv::KVLBBDataBase;

constexpr char kFile[] = R"(<Kevrolin6.2 dbversion="9.0">
  <DBInfo PasswordCrib="" UserName="Ann" UserID="pin-1" UserMailID="Ann"/>
  <Category Name="Home" UID="00000000000000C1" TimeStamp="1" isDeleted="1"/>
  <Category Name="Work" UID="00000000000000C2" TimeStamp="1"/>
  <Type UID="00000000000000T1" Name="Bank" IconID="9" TimeStamp="1" field1="" field2="" field3="" field4="" field5="" field6="" field7="" field8="" field9="" field10="" Mask="0" isModified="1"/>
  <Record UID="" TimeStamp="1" value1="live" value2="" value3="" value4="" value5="" value6="" value7="" value8="" value9="" value10="" CategoryUID="00000000000000C1" Notes="" PalmUID="1" dUID="10" TypeUID="0000000000000000" AttachementName="a" AttachmentPassKey="k" hasCustomFields="0" CustomTypeUID="" isDeleted="0" isModified="1"/>
  <Record UID="" TimeStamp="1" value1="gone" value2="" value3="" value4="" value5="" value6="" value7="" value8="" value9="" value10="" CategoryUID="00000000000000C2" Notes="" PalmUID="1" dUID="11" TypeUID="00000000000000T1" AttachementName="" AttachmentPassKey="" hasCustomFields="0" CustomTypeUID="" isDeleted="1"/>
  <Record UID="" TimeStamp="1" value1="unmarked" value2="" value3="" value4="" value5="" value6="" value7="" value8="" value9="" value10="" CategoryUID="00000000000000C2" Notes="" PalmUID="1" dUID="12" TypeUID="00000000000000T1" AttachementName="" AttachmentPassKey="" hasCustomFields="0" CustomTypeUID=""/>
</Kevrolin6.2>)";

class BlackBerryDevice : public ::testing::Test {
protected:
    void SetUp() override {
        kv::KevrolinDataBaseWrapper::clearSyncPassword();
        QFile file(KVLBBDataBase::databasePath(mDir.path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kFile);
        file.close();
        ASSERT_EQ(mDevice.initDataBaseWithPath(KVLBBDataBase::databasePath(mDir.path())), 0)
            << mDevice.lastError().toStdString();
    }
    QTemporaryDir mDir;
    KVLBBDataBase mDevice;
};

TEST_F(BlackBerryDevice, SnapshotAndMarks) {
    EXPECT_EQ(KVLBBDataBase().initDataBaseWithPath(mDir.filePath("none.xml")), 1);
    EXPECT_TRUE(mDevice.isSyncPassworValid());
    EXPECT_FALSE(mDevice.isPassworEnabled());
    EXPECT_EQ(mDevice.decryptUsingPassword("anything"), 4); // no crib was opened
    EXPECT_EQ(mDevice.iPhoneUserID(), "pin-1");

    const kv::SyncSnapshot snapshot = mDevice.databaseContentCopy();
    ASSERT_EQ(snapshot.records->size(), 2); // not the one marked deleted
    EXPECT_EQ(snapshot.records->at(0)->value("Field 1"), "live");
    EXPECT_EQ(snapshot.records->at(1)->value("Field 1"), "unmarked");
    EXPECT_EQ(snapshot.categories->size(), 2);
    EXPECT_EQ(snapshot.records->at(0).get(), mDevice.records().at(0).get()); // the same dictionary

    EXPECT_EQ(mDevice.readAllDeletedCategoriesFromDB(), QStringList{"00000000000000C1"});
    EXPECT_EQ(mDevice.readAllEditedTypesFromDB(), QStringList{"00000000000000T1"});
    EXPECT_EQ(mDevice.readAllDeletedRecordsFromDB(), QList<quint32>{11});
    EXPECT_EQ(mDevice.readAllRecordsContainingAttachments(), QList<quint32>{10});
}

TEST_F(BlackBerryDevice, ChangesFromTheMerge) {
    QVariantMap replacement = *mDevice.records().at(2);
    replacement.insert("RecordUniqueID", 12.0); // compared as a number
    replacement.insert("Field 1", "replaced");
    EXPECT_EQ(mDevice.replaceRecordForMobileDevice(replacement), 0);
    EXPECT_EQ(mDevice.records().at(2)->value("Field 1"), "replaced");
    replacement.insert("RecordUniqueID", 99);
    EXPECT_EQ(mDevice.replaceRecordForMobileDevice(replacement), 1);
    EXPECT_EQ(mDevice.records().size(), 3);

    QVariantMap different = *mDevice.records().at(1);
    different.insert("Field 2", "x");
    EXPECT_EQ(mDevice.removeRecordWhileSync(different), 0);
    EXPECT_EQ(mDevice.records().size(), 3);
    EXPECT_EQ(mDevice.removeRecordWhileSync(*mDevice.records().at(1)), 0);
    EXPECT_EQ(mDevice.records().size(), 2);

    // Removing the deleted category moves its record, of the Unfiled type, to Unfiled.
    EXPECT_EQ(mDevice.deleteCategoriesWithUIDS({"nothing"}), 0);
    EXPECT_EQ(mDevice.deleteCategoriesWithUIDS(mDevice.readAllDeletedCategoriesFromDB()), 0);
    const QVariantMap moved = *mDevice.records().at(0);
    EXPECT_EQ(moved.value("CategoryUID"), "0000000000000000");
    EXPECT_EQ(moved.value("Category"), "Unfiled");
    EXPECT_EQ(moved.value("IconID").toInt(), 24);
    EXPECT_EQ(moved.value("Mask").toInt(), 0);
    EXPECT_EQ(mDevice.records().at(1)->value("CategoryUID"), "00000000000000C2"); // other category untouched
    EXPECT_EQ(mDevice.categories().size(), 1);
    EXPECT_EQ(mDevice.removeType({{"UID", "0000000000000000"}}), 3);
    EXPECT_EQ(mDevice.removeCategory({}), 3);
    EXPECT_EQ(mDevice.deleteTypesWithUIDS({"00000000000000T1"}), 0);
    EXPECT_EQ(mDevice.records().at(1)->value("TypeUID"), "0000000000000000");
}

TEST_F(BlackBerryDevice, ReplyIsWrittenOverTheFileRead) {
    const QString path = KVLBBDataBase::databasePath(mDir.path());
    // A new user's records added by the merge carry no device marks.
    ASSERT_EQ(mDevice.addRecord({{"RecordUniqueID", 20}, {"Field 1", "added"}}), 0);
    EXPECT_EQ(mDevice.databaseContentCopy().records->size(), 2);
    EXPECT_EQ(mDevice.writeNewDatabase(mDevice.databaseContentCopy().toVariantMap()), 0);
    KVLBBDataBase again;
    ASSERT_EQ(again.initDataBaseWithPath(path), 0);
    EXPECT_EQ(again.records().size(), 2);
    EXPECT_TRUE(again.passwordInfo().isEmpty() || !again.passwordInfo().contains("UserName")); // no DBInfo

    ASSERT_TRUE(QDir(mDir.path()).removeRecursively());
    EXPECT_EQ(mDevice.writeNewDatabase(mDevice.databaseContentCopy().toVariantMap()), 1);
    EXPECT_EQ(mDevice.records().size(), 4);
}

} // namespace
