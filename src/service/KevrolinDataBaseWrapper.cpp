#include "service/KevrolinDataBaseWrapper.h"

#include "platform/DistributedNotice.h"
#include "service/MVUserDefaults.h"

namespace kv {

KevrolinDataBaseWrapper::KevrolinDataBaseWrapper(MVUserDefaults* defaults)
    : mDefaults(defaults ? defaults : &MVUserDefaults::standardUserDefaults()),
      mNoticePoster([](const QString& notice) { postDistributedNotice(notice); }),
      mClock([] { return QDateTime::currentDateTimeUtc(); }), mFileOperations(FileOperations::system()) {
    // Old plain hints become hints without a question, encrypted at load.
    mPlainHintConverter = [this](const QString& plainHint) {
        return encryptHintDictionary(
            {{QLatin1String(kUserPasswordHintQuestionNumber), qlonglong{kHintWithoutQuestion}},
             {QLatin1String(kUserPasswordHintAnswer), builtInHintAnswer()},
             {QLatin1String(kUserPasswordHint), plainHint}});
    };
}

KevrolinDataBaseWrapper::~KevrolinDataBaseWrapper() = default;

void KevrolinDataBaseWrapper::setNoticePoster(std::function<void(const QString&)> poster) {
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
    if (mNoticePoster)
        mNoticePoster(notice);
}

QDateTime KevrolinDataBaseWrapper::now() const {
    return mClock ? mClock() : QDateTime::currentDateTimeUtc();
}

} // namespace kv
