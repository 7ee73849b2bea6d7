#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"
#include "platform/DistributedNotice.h"
#include "service/MVUserDefaults.h"
#include "service/ServiceInterfaces.h"

namespace kv {

KevrolinDataBaseWrapper::KevrolinDataBaseWrapper(MVUserDefaults* defaults, Mode mode)
    : mDefaults(defaults ? defaults : &MVUserDefaults::standardUserDefaults()),
      mNoticePoster([](const QString& notice, const QVariantList& arguments) {
          postDistributedNotice(notice, arguments);
      }),
      mClock([] { return QDateTime::currentDateTimeUtc(); }), mFileOperations(FileOperations::system()),
      mMode(mode), mDefaultContentPath(defaultContentResourcePath()) {
    // Old plain hints become hints without a question, encrypted at load.
    mPlainHintConverter = [this](const QString& plainHint) {
        return encryptHintDictionary(
            {{QLatin1String(kUserPasswordHintQuestionNumber), qlonglong{kHintWithoutQuestion}},
             {QLatin1String(kUserPasswordHintAnswer), builtInHintAnswer()},
             {QLatin1String(kUserPasswordHint), plainHint}});
    };
}

// Deleting the record file object saves what is pending.
KevrolinDataBaseWrapper::~KevrolinDataBaseWrapper() = default;

void KevrolinDataBaseWrapper::setNoticePoster(std::function<void(const QString&)> poster) {
    if (!poster) {
        mNoticePoster = nullptr;
        return;
    }
    mNoticePoster = [poster = std::move(poster)](const QString& notice, const QVariantList&) {
        poster(notice);
    };
}

void KevrolinDataBaseWrapper::setNoticePosterWithArguments(
    std::function<void(const QString&, const QVariantList&)> poster) {
    mNoticePoster = std::move(poster);
}

void KevrolinDataBaseWrapper::setClock(std::function<QDateTime()> clock) {
    mClock = std::move(clock);
}

void KevrolinDataBaseWrapper::setUserSwitchHandler(std::function<void(const QString&)> handler) {
    mUserSwitchHandler = std::move(handler);
}

void KevrolinDataBaseWrapper::setPlainHintConverter(std::function<QVariantMap(const QString&)> converter) {
    mPlainHintConverter = std::move(converter);
}

void KevrolinDataBaseWrapper::setFileOperations(FileOperations operations) {
    mFileOperations = std::move(operations);
}

void KevrolinDataBaseWrapper::postNotice(const QString& notice) {
    postNotice(notice, {});
}

void KevrolinDataBaseWrapper::postNotice(const QString& notice, const QVariantList& arguments) {
    if (mNoticePoster)
        mNoticePoster(notice, arguments);
}

void KevrolinDataBaseWrapper::logEvent(const QString& event, const QString& description) {
    if (mEventLog && !isReadOnly())
        mEventLog->addLogEvent(event, description, QString(), QString());
}

QDateTime KevrolinDataBaseWrapper::now() const {
    return mClock ? mClock() : QDateTime::currentDateTimeUtc();
}

} // namespace kv
