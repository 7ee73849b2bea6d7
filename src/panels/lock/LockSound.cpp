/*
 * Keeps one QSoundEffect for the object's life, with source and volume set at construction, so
 * repeated clicks reuse it instead of setting up the sound again.
 */
#include "panels/lock/LockSound.h"

#include <QSoundEffect>
#include <QUrl>

namespace kv {

namespace {

class QtLockSound : public LockSound {
public:
    QtLockSound() {
        mEffect.setSource(QUrl(QStringLiteral("qrc:/kevrolin/lock-click.wav")));
        mEffect.setVolume(0.6f);
    }
    void stopAndPlay() override {
        mEffect.stop();
        mEffect.play();
    }

private:
    QSoundEffect mEffect;
};

} // namespace

std::unique_ptr<LockSound> LockSound::createDefault() {
    return std::make_unique<QtLockSound>();
}

} // namespace kv
