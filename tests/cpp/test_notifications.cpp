#include "sim_fixture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace uvc::test {
namespace {

using platform::Notification;

class Notifications : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim::set_pump_enabled(false);
        sim::add_camera(camera("other", {}));
        device = open_device_impl(0);
        device->set_on_connected([this] { ++connected; });
        device->set_on_disconnected([this] { ++disconnected; });
    }

    // Posted from a thread of its own, as the platform does.
    static void post(const std::string& id, Notification name) {
        std::thread([&] { sim::post_notification(id, name); }).join();
    }

    std::atomic<int> connected{0}, disconnected{0};
    std::shared_ptr<Device> device;
};

TEST_F(Notifications, CalledOnlyWhileRunningAndOnlyForTheOwnCamera) {
    post(kDefaultCamera, Notification::WasDisconnected);
    EXPECT_EQ(disconnected, 0);

    device->start(640, 480, 30, Format::NV12, std::nullopt);
    device->start(640, 480, 30, Format::NV12, std::nullopt);  // registers nothing twice
    post(kDefaultCamera, Notification::WasDisconnected);
    post(kDefaultCamera, Notification::WasConnected);
    post("other", Notification::WasDisconnected);
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(device->is_running());

    device->stop();
    post(kDefaultCamera, Notification::WasConnected);
    EXPECT_EQ(connected, 1);
}

TEST_F(Notifications, AnEmptyCallbackIsConsumedWithoutEffect) {
    device->set_on_connected(nullptr);
    device->start(640, 480, 30, Format::NV12, std::nullopt);
    post(kDefaultCamera, Notification::WasConnected);
    post(kDefaultCamera, Notification::WasDisconnected);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(disconnected, 1);
}

TEST_F(Notifications, AHandlerInFlightSurvivesItsDevice) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    struct Witness {  // lives inside the callback; its destruction is observable
        std::atomic<bool>* destroyed;
        ~Witness() { *destroyed = true; }
    };
    std::atomic<bool> callback_destroyed{false};
    std::shared_ptr<Witness> witness(new Witness{&callback_destroyed});
    device->set_on_disconnected([&, witness] {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        EXPECT_FALSE(callback_destroyed);  // its own state is still there
    });
    witness.reset();
    device->start(640, 480, 30, Format::NV12, std::nullopt);

    std::thread poster([] { sim::post_notification(kDefaultCamera, Notification::WasDisconnected); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    device.reset();  // stop and destroy while the handler runs: nothing waits for it
    EXPECT_FALSE(callback_destroyed);
    EXPECT_EQ(state().observers, 0u);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    poster.join();
    EXPECT_TRUE(callback_destroyed);  // dropped by the handler's own share
}

}  // namespace
}  // namespace uvc::test
