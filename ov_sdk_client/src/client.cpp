// Discovery: browses for the devices' service type, connects the resolved
// instances on a worker thread and its connect queue while the caller waits
// out the scan time, then sorts the devices by EAN and serial number. Given
// addresses take the same connect queue and sorting without the browse.
#include "ov_sdk_client/client.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connect_queue.hpp"
#include "discovery.hpp"
#include "fiber_loop.hpp"
#include "ov_mdns/browser.hpp"
#include "retry_gate.hpp"
#include "tcp_connect.hpp"

namespace ov_sdk_client {
namespace {

Error discovery_error(const char *text) { return Error{Error::Kind::DeviceDiscoveryError, text}; }

// How the devices are opened: on how many threads at most, and the work
// those threads do on each device right after it opened, if any. One pool
// for both spares a second set of threads and the wait, between the two,
// for the slowest device to open.
struct Opening {
    std::size_t threads = kMaxConcurrentConnects;
    const Client::OnOpened *then = nullptr;
};

// A connect queue whose failures become DeviceOpenFailed events; the gate
// and the browser, if any, are told which instances opened.
detail::ConnectQueue opening_queue(const Client &client, Opening opening, detail::RetryGate *gate = nullptr,
                                   ov_mdns::Browser *browser = nullptr) {
    return detail::ConnectQueue(
        [&client, gate, browser, then = opening.then](const ResolvedInstance &instance) -> std::optional<Device> {
            auto device = client.connect_device(instance);
            if (device && gate) gate->opened(instance.instance_name);
            if (device && browser) browser->confirm(instance.instance_name);
            if (device && then) (*then)(*device);
            if (device) return std::move(*device);
            notify(client.options.observer, DeviceOpenFailed{std::move(device.error()), instance.name});
            return std::nullopt;
        },
        std::max<std::size_t>(opening.threads, 1));
}

// Stable, over the connect queue's order: devices of equal EAN and serial
// number stay in the order they were opened.
void sort_devices(std::vector<Device> &devices) {
    std::stable_sort(devices.begin(), devices.end(), [](const Device &a, const Device &b) {
        if (a.get_ean() != b.get_ean()) return a.get_ean() < b.get_ean();
        return a.get_serial_number() < b.get_serial_number();
    });
}

// The worker: hands every resolved announcement to the connect queue until
// the stream ends, then waits for the connections still in progress.
std::vector<Device> connect_resolved(const Client &client, ov_mdns::Browser &browser,
                                     ov_mdns::EventStream &events, Opening opening) {
    detail::RetryGate gate;
    auto queue = opening_queue(client, opening, &gate, &browser);
    while (auto event = events.next()) {
        const auto *resolved = std::get_if<ov_mdns::ServiceResolved>(&*event);
        if (resolved == nullptr) continue;
        ResolvedInstance instance = detail::from_event(*resolved);
        if (gate.admit(instance.instance_name, instance, detail::RetryGate::Clock::now()))
            queue.add(std::move(instance));
    }
    return queue.finish();
}

// Every address the name has for a TCP connection, in the resolver's order.
// `numeric_only`: only an address written out is taken, without asking any
// resolver (EAI_NONAME for a name).
std::expected<ResolvedInstance, Error> resolve(const HostPort &address, bool numeric_only = false) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (numeric_only ? AI_NUMERICHOST : 0);
    addrinfo *found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int failed = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); failed != 0)
        return std::unexpected(Error{Error::Kind::DeviceDiscoveryError,
                                     fmt::format("Failed to resolve \"{}\": {}", address.host,
                                                 ::gai_strerror(failed))});
    ResolvedInstance out;
    out.port = address.port;
    for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
        IpAddress ip;
        if (a->ai_family == AF_INET6) {
            const auto *sa = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
            ip.v6 = true;
            std::copy_n(sa->sin6_addr.s6_addr, 16, ip.bytes.begin());
            ip.interface_index = sa->sin6_scope_id;
        } else if (a->ai_family == AF_INET) {
            const auto *sa = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
            std::copy_n(reinterpret_cast<const std::uint8_t *>(&sa->sin_addr), 4, ip.bytes.begin());
        } else {
            continue;
        }
        if (std::find(out.addresses.begin(), out.addresses.end(), ip) == out.addresses.end())
            out.addresses.push_back(ip);
    }
    ::freeaddrinfo(found);
    return out;
}

using Lookup = std::expected<ResolvedInstance, Error>;

// Lookups of host names side by side, each on a thread of its own, waited
// for at most `limit` in all: a silent resolver costs that once, not its own
// timeout per name. A lookup still going then is left to end on its own (its
// thread holds the state it writes to) and its name fails.
class Lookups {
public:
    explicit Lookups(std::size_t count) : state_(std::make_shared<State>()) { state_->results.resize(count); }

    // False when no thread could be started; the caller looks up itself.
    bool start(std::size_t slot, HostPort address) {
        try {
            std::thread([state = state_, slot, address = std::move(address)] {
                Lookup found = resolve(address);
                std::lock_guard lock(state->mutex);
                state->results[slot] = std::move(found);
                state->done.notify_all();
            }).detach();
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

    void put(std::size_t slot, Lookup found) {
        std::lock_guard lock(state_->mutex);
        state_->results[slot] = std::move(found);
    }

    // Every slot's lookup, or nothing for those not ended within `limit`.
    std::vector<std::optional<Lookup>> wait(std::optional<Duration> limit) {
        std::unique_lock lock(state_->mutex);
        const auto ended = [&] {
            return std::count_if(state_->results.begin(), state_->results.end(),
                                 [](const auto &r) { return r.has_value(); }) ==
                   static_cast<std::ptrdiff_t>(state_->results.size());
        };
        if (detail::FiberLoop *loop = detail::FiberLoop::current()) {
            // A fiber must not block its thread: it looks every few
            // milliseconds, and sleeps in between.
            constexpr auto kLook = std::chrono::milliseconds(5);
            std::optional<std::chrono::steady_clock::time_point> until;
            if (limit && !limit->is_zero()) until = limit->deadline_after(std::chrono::steady_clock::now());
            while (!ended()) {
                const auto now = std::chrono::steady_clock::now();
                if (until && now >= *until) break;
                lock.unlock();
                (void)loop->sleep_until(until ? std::min(*until, now + kLook) : now + kLook);
                lock.lock();
            }
            return state_->results;
        }
        if (limit && !limit->is_zero())
            state_->done.wait_for(lock, limit->to_chrono(), ended);
        else
            state_->done.wait(lock, ended);
        return state_->results;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::optional<Lookup>> results;  // guarded by mutex
    };
    std::shared_ptr<State> state_;
};

std::expected<std::vector<Device>, Error> scan_for_devices_internal(const Client &client,
                                                                    ov_mdns::Browser &browser,
                                                                    ov_mdns::EventStream &events,
                                                                    Duration timeout, Opening opening) {
    std::vector<Device> devices;
    std::thread worker;
    try {
        worker = std::thread([&] { devices = connect_resolved(client, browser, events, opening); });
    } catch (const std::system_error &) {
        browser.stop();
        return std::unexpected(discovery_error("Failed to start the device connection thread"));
    }
    std::this_thread::sleep_for(timeout.to_chrono());
    browser.stop();
    worker.join();
    sort_devices(devices);
    return devices;
}

std::expected<std::vector<Device>, Error> scan(const Client &client, Duration timeout, Opening opening) {
    const ClientOptions &options = client.options;
    auto browsing = detail::browser_options(options.scan.interfaces);
    if (!browsing) return std::unexpected(std::move(browsing.error()));
    auto browser = ov_mdns::Browser::create(std::move(*browsing));
    if (!browser) return std::unexpected(discovery_error("Failed to create MDNS Service Daemon"));
    if (browser->interfaces().empty()) notify(options.observer, NoInterfaceToBrowse{});
    auto events = browser->browse(detail::kServiceType);
    if (!events) return std::unexpected(discovery_error("Failed to browse for service"));
    return scan_for_devices_internal(client, *browser, *events, timeout, opening);
}

std::expected<std::vector<Device>, Error> open_all(const Client &client, std::span<const HostPort> addresses,
                                                   Opening opening) {
    const ClientOptions &options = client.options;
    // Every name is looked up before the first is opened, so the queue gets
    // the whole list at once and starts as many threads as it may. Addresses
    // written out need no lookup; names are looked up side by side within
    // one TCP timeout.
    Lookups lookups(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        auto numeric = resolve(addresses[i], true);
        if (numeric || !lookups.start(i, addresses[i]))
            lookups.put(i, numeric ? std::move(numeric) : resolve(addresses[i]));
    }
    std::vector<ResolvedInstance> instances;
    instances.reserve(addresses.size());
    auto found = lookups.wait(options.tcp_timeout);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (!found[i])
            notify(options.observer,
                   DeviceOpenFailed{Error{Error::Kind::DeviceDiscoveryError,
                                          fmt::format("Failed to resolve \"{}\": no answer within the TCP timeout",
                                                      addresses[i].host)},
                                    to_string(addresses[i])});
        else if (*found[i]) {
            (*found[i])->name = to_string(addresses[i]);
            instances.push_back(std::move(**found[i]));
        } else
            notify(options.observer, DeviceOpenFailed{std::move(found[i]->error()), to_string(addresses[i])});
    }
    auto queue = opening_queue(client, opening);
    queue.reserve(instances.size());
    for (ResolvedInstance &instance : instances) queue.defer(std::move(instance));
    auto devices = queue.finish();
    sort_devices(devices);
    return devices;
}

}  // namespace

std::expected<std::vector<Device>, Error> Client::find_devices() const {
    if (!options.addresses.empty()) return open_addresses(options.addresses);
    return scan_for_devices();
}

std::expected<std::vector<Device>, Error> Client::find_devices_and_run(std::size_t parallel,
                                                                       const OnOpened &opened) const {
    const Opening opening{parallel, &opened};
    if (!options.addresses.empty()) return open_all(*this, options.addresses, opening);
    return scan(*this, options.scan.browse_time, opening);
}

std::expected<std::vector<Device>, Error> Client::scan_for_devices() const {
    return scan_for_devices_with_timeout(options.scan.browse_time);
}

std::expected<std::vector<Device>, Error> Client::scan_for_devices_with_timeout(Duration timeout) const {
    return scan(*this, timeout, {});
}

std::expected<std::vector<Device>, Error> Client::open_addresses(std::span<const HostPort> addresses) const {
    return open_all(*this, addresses, {});
}

// The addresses are tried side by side within one TCP timeout, so an
// announcement listing many addresses that drop connection attempts costs one
// timeout, not one per address.
std::expected<Device, Error> Client::connect_device(const ResolvedInstance &resolved) const {
    std::vector<SocketAddress> addresses;
    addresses.reserve(resolved.addresses.size());
    for (const auto &ip : resolved.addresses) addresses.emplace_back(ip, resolved.port);
    const auto connected = detail::connect_first(addresses, options.tcp_timeout);
    if (!connected) return std::unexpected(Error{Error::Kind::NetworkError, {}});
    return Device::create(addresses[connected->address], detail::stream_of(*connected),
                          options.tcp_timeout,
                          options.observer, options.cancel);
}

}  // namespace ov_sdk_client
