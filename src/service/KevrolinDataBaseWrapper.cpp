#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"
#include "platform/DistributedNotice.h"
#include "service/MVUserDefaults.h"
#include "service/RecordSearch.h"
#include "service/ServiceInterfaces.h"
#include "service/SmartLists.h"

namespace kv {

// The recent lists live in the current user's per-user settings.
class WrapperCore::UserSmartListStore : public SmartListStore {
public:
    explicit UserSmartListStore(KevrolinDataBaseWrapper& service) : mService(service) {}
    int recentlyViewedRecordes(QVariantMap& stored) override {
        int code = kSuccess;
        stored = mService.recentlyViewedRecordesforUser(mService.getDefaultUser(), &code);
        return code;
    }
    int recentlyModifiedRecordes(QVariantMap& stored) override {
        int code = kSuccess;
        stored = mService.recentlyModifiedRecordesforUser(mService.getDefaultUser(), &code);
        return code;
    }
    // The read-only build never writes the preferences.
    int setrecentlyViewedRecordes(const QVariantMap& records) override {
        return mService.isReadOnly() ? kSuccess
                                     : mService.setrecentlyViewedRecordes(records, mService.getDefaultUser());
    }
    int setrecentlyModifiedRecordes(const QVariantMap& records) override {
        return mService.isReadOnly()
                   ? kSuccess
                   : mService.setrecentlyModifiedRecordes(records, mService.getDefaultUser());
    }

private:
    KevrolinDataBaseWrapper& mService;
};

WrapperCore::WrapperCore(MVUserDefaults* defaults, Mode mode)
    : mDefaults(defaults ? defaults : &MVUserDefaults::standardUserDefaults()),
      mNoticePoster([](const QString& notice, const QVariantList& arguments) {
          postDistributedNotice(notice, arguments);
      }),
      mClock([] { return QDateTime::currentDateTimeUtc(); }), mFileOperations(FileOperations::system()),
      mMode(mode), mDefaultContentPath(KevrolinDataBaseWrapper::defaultContentResourcePath()) {}

// Deleting the record file object saves what is pending.
WrapperCore::~WrapperCore() = default;

KevrolinDataBaseWrapper::KevrolinDataBaseWrapper(MVUserDefaults* defaults, Mode mode)
    : WrapperSyncSupport(defaults, mode) {
    // Old plain hints become hints without a question, encrypted at load.
    mPlainHintConverter = [this](const QString& plainHint) {
        return encryptHintDictionary(
            {{QLatin1String(kUserPasswordHintQuestionNumber), qlonglong{kHintWithoutQuestion}},
             {QLatin1String(kUserPasswordHintAnswer), builtInHintAnswer()},
             {QLatin1String(kUserPasswordHint), plainHint}});
    };
    mitems.setBuilder([this](const ItemStore& store, const ItemStore::Compact& item) {
        return buildItem(item, store.typeUIDText(item.typeSlot), store.categoryUIDText(item.categorySlot),
                         store.textOf(item));
    });
    mSearch = std::make_unique<RecordSearch>(mitems, mtypes, mcategories, [this] { return now(); });
    mSmartListStore = std::make_unique<UserSmartListStore>(*this);
    // A view is counted in the record itself; the next save writes it.
    auto viewCounter = [this](int listIndex) -> std::optional<quint16> {
        if (!mdataBase || isReadOnly())
            return std::nullopt;
        DBRecord* record = getDBrecordFromIndex(listIndex);
        DBRecord* changeable = record ? mdataBase->MakeRecordChangeable(record) : nullptr;
        if (!changeable)
            return std::nullopt;
        changeable->SetViewCounter(static_cast<std::uint16_t>(changeable->ViewCounter() + 1u));
        mdataBase->SetSaveForSmartType(true);
        return changeable->ViewCounter();
    };
    mSmartLists = std::make_unique<SmartLists>(
        mitems, *mSmartListStore, [this] { return now(); }, std::move(viewCounter));
}

KevrolinDataBaseWrapper::~KevrolinDataBaseWrapper() = default;

void WrapperCore::setNoticePoster(std::function<void(const QString&)> poster) {
    if (!poster) {
        mNoticePoster = nullptr;
        return;
    }
    mNoticePoster = [poster = std::move(poster)](const QString& notice, const QVariantList&) {
        poster(notice);
    };
}

void WrapperCore::setNoticePosterWithArguments(
    std::function<void(const QString&, const QVariantList&)> poster) {
    mNoticePoster = std::move(poster);
}

void WrapperCore::setClock(std::function<QDateTime()> clock) {
    mClock = std::move(clock);
}

void WrapperCore::setUserSwitchHandler(std::function<void(const QString&)> handler) {
    mUserSwitchHandler = std::move(handler);
}

void WrapperCore::setPlainHintConverter(std::function<QVariantMap(const QString&)> converter) {
    mPlainHintConverter = std::move(converter);
}

void WrapperCore::setFileOperations(FileOperations operations) {
    mFileOperations = std::move(operations);
}

void WrapperCore::postNotice(const QString& notice) {
    postNotice(notice, {});
}

void WrapperCore::postNotice(const QString& notice, const QVariantList& arguments) {
    if (mNoticePoster)
        mNoticePoster(notice, arguments);
}

void WrapperCore::logEvent(const QString& event, const QString& description) {
    if (mEventLog && !isReadOnly())
        mEventLog->addLogEvent(event, description, QString(), QString());
}

QDateTime WrapperCore::now() const {
    return mClock ? mClock() : QDateTime::currentDateTimeUtc();
}

} // namespace kv
