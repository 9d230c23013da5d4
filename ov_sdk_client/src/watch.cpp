// The watcher: a browse thread that turns announcements into poll sources,
// one poll thread on which every source is a fiber that opens and reads its
// device (a device that hangs parks only its own fiber), and an observer
// thread that hands the state model's change events on.
#include "ov_sdk_client/watch.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <variant>

#include "discovery.hpp"
#include "fiber_loop.hpp"
#include "ov_mdns/browser.hpp"
#include "ov_sdk_client/client.hpp"
#include "ov_sdk_client/device.hpp"
#include "watch_state.hpp"

namespace ov_sdk_client {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A device that another poll source already watches (announced under a
// second name) is tried again this much later at the soonest.
constexpr auto kDuplicatePause = std::chrono::seconds(5);

// Errors that say a device lacks the nickname request, not that it failed.
bool nickname_absent(Error::Kind kind) {
    return kind == Error::Kind::ApiNotAvailableInProtocolVersion ||
           kind == Error::Kind::RemoteOperationNotSupportedByDevice;
}

// One reading of everything the watcher shows of a device.
std::expected<WatchedDevice, Error> read(const Device &device, const std::string &source, const std::string &name,
                                         const std::string &address) {
    const auto start = SteadyClock::now();
    WatchedDevice view;
    view.ean = device.get_ean();
    view.serial_number = device.get_serial_number();
    view.address = address;
    view.source = source;
    view.name = name;
    auto firmware = device.get_firmware_version();
    if (!firmware) return std::unexpected(std::move(firmware.error()));
    view.firmware_version = std::move(*firmware);
    auto nickname = device.get_nickname();
    if (nickname)
        view.nickname = std::move(*nickname);
    else if (!nickname_absent(nickname.error().kind))
        return std::unexpected(std::move(nickname.error()));
    auto interfaces = device.get_interfaces();
    if (!interfaces) return std::unexpected(std::move(interfaces.error()));
    for (const Interface &interface : *interfaces) {
        auto status = interface.get_status();
        if (!status) return std::unexpected(std::move(status.error()));
        view.interfaces.push_back(*status);
    }
    view.poll_time = SteadyClock::now() - start;
    return view;
}

}  // namespace

// One watched announcement or address, polled by a fiber of the poll
// thread's loop.
struct PollSource {
    std::uint64_t id = 0;
    std::string label;                        // instance name or address text
    std::optional<ResolvedInstance> instance;  // guarded by Watcher::Impl::mutex
    std::optional<HostPort> address;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    detail::FiberLoop *loop = nullptr;

    // From its fiber: sleeps until `when` or until told to stop; false once
    // stopping.
    bool sleep_until(SteadyClock::time_point when) {
        while (!stop && loop->sleep_until(when) != detail::FiberLoop::Woken::TimedOut) {
        }
        return !stop;
    }
    // From any thread.
    void halt() {
        stop = true;
        loop->notify();
    }
};

struct Watcher::Impl {
    Impl(WatchOptions o, WatchObserver w) : options(std::move(o)), observer(std::move(w)) {
        ClientOptions client_options;
        client_options.tcp_timeout = options.tcp_timeout;
        // The watcher tells its own observer what happened; the client's
        // events (and the cost of building frame events) are not wanted.
        client_options.observer = nullptr;
        client = Client(std::move(client_options));
    }

    std::expected<Device, Error> open(PollSource &source) const {
        if (source.address) {
            auto devices = client.open_addresses(std::span(&*source.address, 1));
            if (!devices || devices->empty()) return std::unexpected(Error{Error::Kind::NetworkError, {}});
            return std::move(devices->front());
        }
        ResolvedInstance target;
        {
            std::lock_guard lock(mutex);
            target = *source.instance;
        }
        return client.connect_device(target);
    }

    // Applies one outcome to the state model, unless the source was removed
    // meanwhile; false when another source already watches the device.
    template <typename Change>
    bool apply(PollSource &source, Change change) {
        std::lock_guard lock(mutex);
        if (source.stop) return true;
        std::vector<WatchEvent> events;
        const bool kept = change(events);
        publish(events);
        return kept;
    }

    void publish(std::vector<WatchEvent> &events) {
        if (events.empty()) return;
        for (WatchEvent &event : events) {
            if (queue.size() >= options.max_queued_events) {
                queue.pop_front();
                ++dropped;
            }
            queue.push_back(std::move(event));
        }
        queued.notify_one();
    }

    void poll(PollSource &source) {
        const auto interval = options.interval.to_chrono();
        std::optional<Device> device;
        std::string name;
        // The device's address as text, made once: a reopened connection
        // goes back to the same address.
        std::string address;
        auto next = SteadyClock::now();
        const auto now = [] { return std::chrono::system_clock::now(); };
        const auto failed = [&](Error error) {
            apply(source, [&](auto &events) {
                state.failed(source.id, std::move(error), now(), events);
                return true;
            });
        };
        while (!source.stop) {
            next += interval;
            if (!device) {
                auto opened = open(source);
                auto got_name = opened ? opened->get_name() : std::unexpected(opened.error());
                if (opened) address = opened->address().to_string();
                auto view =
                    got_name ? read(*opened, source.label, *got_name, address) : std::unexpected(got_name.error());
                if (!view) {
                    failed(std::move(view.error()));
                } else {
                    const bool kept = apply(source, [&](auto &events) {
                        return state.opened(source.id, std::move(*view), now(), events);
                    });
                    if (kept) {
                        device = std::move(*opened);
                        name = std::move(*got_name);
                    } else {
                        next += kDuplicatePause;
                    }
                }
            } else if (auto view = read(*device, source.label, name, address); !view) {
                device.reset();
                failed(std::move(view.error()));
            } else {
                apply(source, [&](auto &events) {
                    state.polled(source.id, std::move(*view), now(), events);
                    return true;
                });
            }
            // A poll slower than the interval does not make the next ones hurry.
            next = std::max(next, SteadyClock::now());
            source.sleep_until(next);
        }
    }

    // Under `mutex`. False when the source could not be started.
    bool add_source(std::string label, std::optional<ResolvedInstance> instance, std::optional<HostPort> address) {
        reap();
        if (sources.size() >= options.max_sources) return false;
        auto source = std::make_unique<PollSource>();
        source->id = next_id++;
        source->label = std::move(label);
        source->instance = std::move(instance);
        source->address = std::move(address);
        source->loop = loop.get();
        starting.push_back(source.get());
        loop->notify();
        if (source->instance) by_instance[source->label] = source.get();
        sources.push_back(std::move(source));
        return true;
    }

    // Under `mutex`: forgets the sources whose fibers have ended.
    void reap() {
        std::erase_if(sources, [](const std::unique_ptr<PollSource> &s) { return s->done.load(); });
    }

    // The poll thread's first fiber: starts a fiber for every source added
    // (from other threads, which cannot start fibers on this loop) until
    // the watcher stops.
    void keep() {
        for (;;) {
            std::vector<PollSource *> ready;
            {
                std::lock_guard lock(mutex);
                ready.swap(starting);
                if (ready.empty() && keeper_stop) return;
            }
            for (PollSource *source : ready) {
                const bool started = loop->spawn([this, source] {
                    poll(*source);
                    source->done = true;
                });
                // No stack for it: the source stays without a poller, as a
                // source beyond max_sources would.
                if (!started) source->done = true;
            }
            if (ready.empty()) (void)loop->sleep_until(std::nullopt);
        }
    }

    void browse(ov_mdns::EventStream events) {
        while (auto event = events.next()) {
            std::lock_guard lock(mutex);
            if (const auto *resolved = std::get_if<ov_mdns::ServiceResolved>(&*event)) {
                ResolvedInstance instance = detail::from_event(*resolved);
                if (auto known = by_instance.find(instance.instance_name); known != by_instance.end())
                    known->second->instance = std::move(instance);
                else {
                    std::string label = instance.instance_name;
                    add_source(std::move(label), std::move(instance), std::nullopt);
                }
            } else if (const auto *removed = std::get_if<ov_mdns::ServiceRemoved>(&*event)) {
                auto known = by_instance.find(removed->instance_name);
                if (known == by_instance.end()) continue;
                std::vector<WatchEvent> left;
                state.removed(known->second->id, std::chrono::system_clock::now(), left);
                publish(left);
                known->second->halt();
                by_instance.erase(known);
            }
        }
    }

    void dispatch() {
        std::unique_lock lock(mutex);
        for (;;) {
            queued.wait(lock, [&] { return !queue.empty() || producers_done; });
            if (queue.empty()) return;
            std::deque<WatchEvent> batch;
            batch.swap(queue);
            lock.unlock();
            for (const WatchEvent &event : batch) {
                try {
                    if (observer) observer(event);
                } catch (...) {
                    // The observer's failure is its own; watching goes on.
                }
            }
            lock.lock();
        }
    }

    void shutdown() {
        std::lock_guard once(stop_mutex);
        if (stopped) return;
        stopped = true;
        if (browser) browser->stop();
        if (browse_thread.joinable()) browse_thread.join();
        // Nothing adds sources now; their fibers need `mutex` to end.
        {
            std::lock_guard lock(mutex);
            for (auto &source : sources) source->stop = true;
            keeper_stop = true;
        }
        if (loop) loop->notify();
        if (poll_thread.joinable()) poll_thread.join();
        {
            std::lock_guard lock(mutex);
            sources.clear();
            by_instance.clear();
            producers_done = true;
        }
        queued.notify_all();
        if (dispatch_thread.joinable()) dispatch_thread.join();
    }

    const WatchOptions options;
    const WatchObserver observer;
    Client client;

    mutable std::mutex mutex;  // everything below up to the threads
    detail::WatchState state;
    std::deque<WatchEvent> queue;
    std::condition_variable queued;
    bool producers_done = false;
    std::uint64_t dropped = 0;
    std::list<std::unique_ptr<PollSource>> sources;
    std::unordered_map<std::string, PollSource *> by_instance;
    std::uint64_t next_id = 1;

    std::vector<PollSource *> starting;  // added, their fibers not started yet
    bool keeper_stop = false;
    std::unique_ptr<detail::FiberLoop> loop = detail::FiberLoop::create();

    std::optional<ov_mdns::Browser> browser;
    std::thread poll_thread;
    std::thread browse_thread;
    std::thread dispatch_thread;
    std::mutex stop_mutex;
    bool stopped = false;
};

std::expected<Watcher, Error> Watcher::start(WatchOptions options, WatchObserver observer) {
    auto impl = std::make_shared<Impl>(std::move(options), std::move(observer));
    std::optional<ov_mdns::EventStream> events;
    if (impl->options.browse) {
        auto browsing = detail::browser_options(impl->options.interfaces);
        if (!browsing) return std::unexpected(std::move(browsing.error()));
        auto browser = ov_mdns::Browser::create(std::move(*browsing));
        if (!browser)
            return std::unexpected(Error{Error::Kind::DeviceDiscoveryError, "Failed to create MDNS Service Daemon"});
        impl->browser.emplace(std::move(*browser));
        auto stream = impl->browser->browse(detail::kServiceType);
        if (!stream)
            return std::unexpected(Error{Error::Kind::DeviceDiscoveryError, "Failed to browse for service"});
        events.emplace(std::move(*stream));
    }
    if (!impl->loop || !impl->loop->spawn([i = impl.get()] { i->keep(); }))
        return std::unexpected(Error{Error::Kind::DeviceDiscoveryError, "Failed to start the watcher's threads"});
    try {
        impl->dispatch_thread = std::thread([i = impl.get()] { i->dispatch(); });
        impl->poll_thread = std::thread([i = impl.get()] { i->loop->run(); });
        if (events)
            impl->browse_thread = std::thread([i = impl.get(), e = std::move(*events)]() mutable {
                i->browse(std::move(e));
            });
    } catch (const std::system_error &) {
        impl->shutdown();
        return std::unexpected(Error{Error::Kind::DeviceDiscoveryError, "Failed to start the watcher's threads"});
    }
    {
        std::lock_guard lock(impl->mutex);
        for (const HostPort &address : impl->options.addresses) impl->add_source(to_string(address), {}, address);
    }
    return Watcher(std::move(impl));
}

Watcher::Watcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watcher::Watcher(Watcher &&) noexcept = default;
Watcher &Watcher::operator=(Watcher &&other) noexcept {
    if (this != &other) {
        stop();
        impl_ = std::move(other.impl_);
    }
    return *this;
}
Watcher::~Watcher() { stop(); }

std::vector<WatchedDevice> Watcher::devices() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.devices();
}

std::uint64_t Watcher::dropped_events() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->dropped;
}

void Watcher::stop() {
    if (impl_) impl_->shutdown();
}

}  // namespace ov_sdk_client
