#include "handheld/BlowfishWrapper.h"
#include "handheld/KVLAttachmentLocator.h"
#include "handheld/KVLRecord.h"
#include "handheld/KVLUID.h"

#include "FakeClock.h"
#include "HandheldFixture.h"

using namespace kv;
using namespace kv::test;

namespace {

TEST(BlowfishWrapperTest, CipherTextSizesAndLimit) {
    const BlowfishWrapper cipher("pw");
    struct Case {
        qsizetype plain;
        qsizetype cipher; // -1: refused
    } cases[] = {{1, 8}, {7, 8}, {8, 16}, {16383, 16384}, {20000, 20008}, {65535, 65536}, {65536, -1}};
    for (const Case& c : cases) {
        const QString text(c.plain, QLatin1Char('a'));
        const auto bytes = cipher.encryptString(text);
        if (c.cipher < 0) {
            EXPECT_FALSE(bytes) << c.plain;
            continue;
        }
        ASSERT_TRUE(bytes) << c.plain;
        EXPECT_EQ(bytes->size(), c.cipher) << c.plain;
        EXPECT_EQ(cipher.decryptString(*bytes), text) << c.plain;
    }
    EXPECT_FALSE(cipher.decryptString(QByteArray(65544, 'x')));
    EXPECT_EQ(cipher.encryptString(QString()), QByteArray());
    EXPECT_EQ(cipher.encryptString(""), QByteArray());
    EXPECT_EQ(cipher.decryptString(QByteArray()), "");
}

TEST(BlowfishWrapperTest, MatchesThePhonesFormat) {
    // Mac OS Roman bytes, zero padding, ECB: the same bytes the fixtures write.
    const BlowfishWrapper cipher("pw");
    EXPECT_EQ(*cipher.encryptString(QString::fromUtf8("café")), phoneEncrypt("pw", QByteArray("caf\x8e")));
    EXPECT_EQ(cipher.decryptString(phoneEncrypt("pw", QByteArray("caf\x8e"))), QString::fromUtf8("café"));
    // Text Mac OS Roman lacks travels as UTF-8.
    const QString chinese = QString::fromUtf8("密码管理");
    EXPECT_EQ(*cipher.encryptString(chinese), phoneEncrypt("pw", chinese.toUtf8()));
    EXPECT_EQ(cipher.decryptString(*cipher.encryptString(chinese)), chinese);
    // Only whole blocks are read; a wrong key gives some text, not an error.
    const QByteArray twoBlocks = *cipher.encryptString("12345678abc");
    EXPECT_EQ(cipher.decryptString(twoBlocks + "xyz"), "12345678abc");
    EXPECT_EQ(cipher.decryptString(twoBlocks.left(12)), "12345678");
    EXPECT_TRUE(BlowfishWrapper("other").decryptString(twoBlocks).has_value());
}

TEST(BlowfishWrapperTest, WithoutAKeyBytesPassThrough) {
    BlowfishWrapper cipher;
    EXPECT_EQ(*cipher.encryptString("abc"), QByteArray("abc"));
    EXPECT_EQ(cipher.decryptString("abc"), "abc");
    cipher.setPassword("key");
    EXPECT_EQ(cipher.encryptString("abc")->size(), 8);
    cipher.setPassword("");
    EXPECT_FALSE(cipher.hasKey());
    EXPECT_EQ(*cipher.encryptString("abc"), QByteArray("abc"));
}

TEST(KVLModelsTest, UIDsAndDefaults) {
    FakeClock clock;
    ScopedHandheldClock scoped(clock);
    const QString uid = KVLUID::giveMeNewUID();
    EXPECT_TRUE(KVLUID::isValidUID(uid)) << uid.toStdString();
    EXPECT_NE(uid, KVLUID::giveMeNewUID());
    EXPECT_EQ(KVLUID::giveMeUnfilledUID(), "0000000000000000");
    EXPECT_FALSE(KVLUID::isValidUID("../../etc/passwd"));

    // Records made in the same second share a DUID.
    auto a = KVLRecord::createRecord();
    clock.setNow(clock.now() + 0.5);
    auto b = KVLRecord::createRecord();
    EXPECT_EQ(a->mDUID, b->mDUID);
    EXPECT_EQ(a->mDUID, static_cast<std::uint32_t>(1'300'000'000.0 - 978'307'200.0));
    EXPECT_FALSE(a->hasAttachment());
    EXPECT_EQ(a->mTimeStamp, 1'300'000'000.0);
}

TEST(KVLModelsTest, CustomTypeCopiesItsType) {
    auto record = KVLRecord::createRecord();
    record->setIsCustomised(true);
    ASSERT_TRUE(record->mRecordCustomType);
    const KVLType& custom = *record->mRecordCustomType;
    EXPECT_EQ(custom.mTypeName, KVLType::UnfiledType()->mTypeName);
    EXPECT_EQ(custom.mTypeIconID, 24);
    EXPECT_EQ(custom.mTypeMask, 0);
    EXPECT_EQ(custom.label(10), "Field 10");
    EXPECT_NE(custom.mTypeUID, "0000000000000000");
    const QString first = custom.mTypeUID;
    record->setIsCustomised(true);
    EXPECT_EQ(record->mRecordCustomType->mTypeUID, first);
    record->setIsCustomised(false);
    EXPECT_TRUE(record->mRecordCustomType);
    record->releaseCustomtype();
    EXPECT_FALSE(record->mRecordCustomType);
}

TEST(KVLModelsTest, Comparisons) {
    KVLType a = *KVLType::createType();
    a.mTypeName = "T";
    KVLType b = a;
    b.mTypeUID = "OTHER";
    EXPECT_TRUE(a.isEqualToType(b));
    b.mTimeStamp += 1;
    EXPECT_FALSE(a.isEqualToType(b));
    KVLType noIcon = a;
    noIcon.mTypeIconID.reset();
    EXPECT_FALSE(a.isEqualToType(noIcon));

    auto r = KVLRecord::createRecord();
    KVLRecord s = *r;
    s.setValue(10, "another date");
    s.mRecordUID = "X";
    EXPECT_TRUE(KVLRecord::isEqualRecord(*r, s));
    s.setValue(9, "changed");
    EXPECT_FALSE(KVLRecord::isEqualRecord(*r, s));
    r->setIsCustomised(true);
    KVLRecord copy = *r;
    EXPECT_NE(copy.mRecordCustomType.get(), r->mRecordCustomType.get());
    EXPECT_TRUE(KVLRecord::isEqualRecord(*r, copy));
}

class FolderLocator : public KVLAttachmentLocator {
public:
    explicit FolderLocator(QString folder) : mFolder(std::move(folder)) {}
    QString completePathToAttachmentsWithRecordUID(const QString& uid) const override {
        asked.append(uid);
        return mFolder + "/" + uid + ".kva";
    }
    QString mFolder;
    mutable QStringList asked;
};

class AttachmentTest : public TempDirTest {};

TEST_F(AttachmentTest, DeletingAnAttachmentSetsTheFlagAndOnlyTrustsWellFormedUIDs) {
    FolderLocator locator(mDir.path());
    auto record = KVLRecord::createRecord();
    record->mFlags = 4;
    record->mAttachmentName = "a";
    QFile file(locator.completePathToAttachmentsWithRecordUID(record->mRecordUID));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    record->deleteAttachmentAndSave(&locator);
    EXPECT_EQ(record->mFlags, 12);
    EXPECT_FALSE(file.exists());

    locator.asked.clear();
    record->mRecordUID = "../outside";
    record->deleteAttachmentAndSave(&locator);
    EXPECT_TRUE(locator.asked.isEmpty());
}

} // namespace
