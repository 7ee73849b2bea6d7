// DNS-SD publication through libavahi-client on its own threaded poll.
#include "platform/ServicePublisher.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <cstdio>
#include <mutex>

namespace kv {

namespace {

class AvahiServicePublisher : public ServicePublisher {
public:
    explicit AvahiServicePublisher(PublisherFailureHandler onFailure) : mOnFailure(std::move(onFailure)) {}
    ~AvahiServicePublisher() override { shutdown(); }

    bool publish(const QString& type, std::uint16_t port, const QByteArray& txt) override {
        std::lock_guard lock(mMutex);
        mType = type.toUtf8();
        mPort = port;
        mTxt = txt;
        mWanted = true;
        if (!mPoll && !start())
            return false;
        avahi_threaded_poll_lock(mPoll);
        const bool ok = registerService();
        avahi_threaded_poll_unlock(mPoll);
        return ok;
    }

    void withdraw() override {
        std::lock_guard lock(mMutex);
        mWanted = false;
        if (!mPoll)
            return;
        avahi_threaded_poll_lock(mPoll);
        if (mGroup)
            avahi_entry_group_reset(mGroup);
        mPublished = false;
        avahi_threaded_poll_unlock(mPoll);
    }

    bool isPublished() const override {
        std::lock_guard lock(mMutex);
        return mPublished;
    }

private:
    void fail(const QString& message) {
        if (mOnFailure)
            mOnFailure(message);
        else
            std::fprintf(stderr, "kevrolin: %s\n", qPrintable(message));
    }

    bool start() {
        mPoll = avahi_threaded_poll_new();
        if (!mPoll) {
            fail(QStringLiteral("Could not publish service: no event loop for Avahi"));
            return false;
        }
        int error = 0;
        mClient = avahi_client_new(avahi_threaded_poll_get(mPoll), AVAHI_CLIENT_NO_FAIL, &clientCallback, this,
                                   &error);
        if (!mClient) {
            fail(QStringLiteral("Could not publish service: %1").arg(QString::fromUtf8(avahi_strerror(error))));
            avahi_threaded_poll_free(mPoll);
            mPoll = nullptr;
            return false;
        }
        if (avahi_threaded_poll_start(mPoll) < 0) {
            fail(QStringLiteral("Could not publish service: the Avahi thread did not start"));
            avahi_client_free(mClient);
            avahi_threaded_poll_free(mPoll);
            mClient = nullptr;
            mPoll = nullptr;
            return false;
        }
        return true;
    }

    void shutdown() {
        std::lock_guard lock(mMutex);
        if (!mPoll)
            return;
        avahi_threaded_poll_stop(mPoll);
        if (mClient)
            avahi_client_free(mClient); // frees the group too
        avahi_threaded_poll_free(mPoll);
        mClient = nullptr;
        mGroup = nullptr;
        mPoll = nullptr;
        avahi_free(mName);
        mName = nullptr;
    }

    // With the poll locked (or on its thread).
    bool registerService() {
        if (!mWanted || !mClient || avahi_client_get_state(mClient) != AVAHI_CLIENT_S_RUNNING)
            return true; // done when the daemon is there
        if (!mGroup) {
            mGroup = avahi_entry_group_new(mClient, &groupCallback, this);
            if (!mGroup) {
                fail(QStringLiteral("Could not publish service: %1")
                         .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(mClient)))));
                return false;
            }
        }
        avahi_entry_group_reset(mGroup);
        if (!mName) {
            const char* host = avahi_client_get_host_name(mClient);
            mName = avahi_strdup(host ? host : "Kevrolin");
        }
        AvahiStringList* txt =
            avahi_string_list_add_arbitrary(nullptr, reinterpret_cast<const uint8_t*>(mTxt.constData()) + 1,
                                            mTxt.isEmpty() ? 0 : static_cast<size_t>(mTxt.size() - 1));
        int r = avahi_entry_group_add_service_strlst(mGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     AvahiPublishFlags(0), mName, mType.constData(), nullptr,
                                                     nullptr, mPort, txt);
        avahi_string_list_free(txt);
        if (r == AVAHI_ERR_COLLISION) {
            char* other = avahi_alternative_service_name(mName);
            avahi_free(mName);
            mName = other;
            return registerService();
        }
        if (r >= 0)
            r = avahi_entry_group_commit(mGroup);
        if (r < 0) {
            fail(QStringLiteral("Could not publish service: %1").arg(QString::fromUtf8(avahi_strerror(r))));
            return false;
        }
        mPublished = true;
        return true;
    }

    static void clientCallback(AvahiClient* client, AvahiClientState state, void* data) {
        auto* self = static_cast<AvahiServicePublisher*>(data);
        self->mClient = client; // the first callback comes from inside avahi_client_new
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->registerService();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (self->mGroup)
                avahi_entry_group_reset(self->mGroup);
            self->mPublished = false;
            break;
        case AVAHI_CLIENT_FAILURE:
            self->mPublished = false;
            self->fail(QStringLiteral("Could not publish service: %1")
                           .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client)))));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    static void groupCallback(AvahiEntryGroup*, AvahiEntryGroupState state, void* data) {
        auto* self = static_cast<AvahiServicePublisher*>(data);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            char* other = avahi_alternative_service_name(self->mName);
            avahi_free(self->mName);
            self->mName = other;
            self->registerService();
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            self->mPublished = false;
            self->fail(QStringLiteral("Could not publish service"));
        }
    }

    PublisherFailureHandler mOnFailure;
    mutable std::mutex mMutex;
    AvahiThreadedPoll* mPoll = nullptr;
    AvahiClient* mClient = nullptr;
    AvahiEntryGroup* mGroup = nullptr;
    char* mName = nullptr;
    QByteArray mType;
    std::uint16_t mPort = 0;
    QByteArray mTxt;
    bool mWanted = false;
    bool mPublished = false;
};

} // namespace

std::unique_ptr<ServicePublisher> makeAvahiServicePublisher(PublisherFailureHandler onFailure) {
    return std::make_unique<AvahiServicePublisher>(std::move(onFailure));
}

} // namespace kv
