#pragma once

#include "ControllerFixture.h"
#include "../support/BusCall.h"
#include "../support/PrivateBus.h"

#include "control/ControlNames.h"
#include "control/ControlService.h"

#include <QDBusMessage>

#include <memory>

namespace halvora::testing {

/// The controller fixture with the control service on a private session bus and a client
/// connection to call it. Calls wait in the event loop, so the service (on the same thread)
/// answers them.
class ControlTest : public ControllerTest {
protected:
    static constexpr const char* kMusic = "com.example.music";

    void SetUp() override { ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start"; }
    ~ControlTest() override { service.reset(); }

    /// Starts the controller (after the test has set up its world) and the service.
    controller::AudioController& startService() {
        auto& c = start();
        service = std::make_unique<control::ControlService>(c);
        EXPECT_TRUE(service->registerOn(bus.connect(QStringLiteral("service"))));
        client = bus.connect(QStringLiteral("client"));
        return c;
    }

    static QDBusMessage methodCall(const QString& method, const QVariantList& args) {
        auto message = QDBusMessage::createMethodCall(QString::fromLatin1(control::kServiceName),
                                                      QString::fromLatin1(control::kObjectPath),
                                                      QString::fromLatin1(control::kInterfaceName), method);
        message.setArguments(args);
        return message;
    }

    QDBusMessage call(const QDBusMessage& message) { return callAndWait(client, message); }
    QDBusMessage call(const QString& method, const QVariantList& args = {}) {
        return call(methodCall(method, args));
    }

    PrivateBus bus;
    QDBusConnection client{QString()};
    std::unique_ptr<control::ControlService> service;
};

} // namespace halvora::testing
