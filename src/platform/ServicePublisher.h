#pragma once
// Announcing a service on the local network (DNS-SD over multicast DNS), so
// that phones find the desktop. The system's publisher talks to the Avahi
// daemon; when Avahi is missing or fails, the failure is logged and the
// application goes on without the announcement.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace kv {

class ServicePublisher {
public:
    virtual ~ServicePublisher() = default;
    // Publishes `type` (e.g. "_kvsync._tcp") under the computer's name on
    // `port` with one TXT record of the raw bytes `txt` (length byte
    // included). Replaces an earlier publication. False when it could not be
    // started; the reason went to the failure handler.
    virtual bool publish(const QString& type, std::uint16_t port, const QByteArray& txt) = 0;
    // Withdraws the publication; nothing when none.
    virtual void withdraw() = 0;
    virtual bool isPublished() const = 0;
};

// Failures after publish() returned (name conflicts, the daemon going away)
// come here, on the publisher's own thread. Default: a line on stderr.
using PublisherFailureHandler = std::function<void(const QString& message)>;

// The Avahi client publisher.
std::unique_ptr<ServicePublisher> makeAvahiServicePublisher(PublisherFailureHandler onFailure = {});

} // namespace kv
