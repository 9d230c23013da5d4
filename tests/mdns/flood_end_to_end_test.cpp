// A host on the link floods the group with thousands of made-up instances
// before a real device announces itself, while the consumer of the events is
// busy (as a scan is while it connects): the browser still resolves the
// device. The flood is bounded in count and time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "browse_collector.hpp"
#include "ov_mdns/browser.hpp"
#include "ov_mdns/dns_builder.hpp"
#include "ov_mdns/responder.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;

constexpr int kFakes = 5000;
constexpr int kFakesPerPacket = 25;

// A socket on `address`:5353, so that its packets are multicast answers
// from a host of their own.
int flooder(const char *address = "127.0.0.66") {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5353);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? fd : -1;
}

void send_to_group(int fd, const std::vector<std::uint8_t> &bytes) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&group), sizeof group);
}

// `count` made-up instances that resolve as a device does (each its own
// host with an address), one to a datagram, named after `tag`.
void flood_resolving(int fd, const std::string &tag, int count) {
    const DnsName type = *parse_name_text(kDeviceServiceType);
    for (int i = 0; i < count; ++i) {
        const std::string number = tag + "-" + std::to_string(i);
        const DnsName name = child_name("Fake " + number, type);
        const DnsName host = *parse_name_text("fake-" + number + ".local.");
        MessageBuilder b(0, kFlagResponse | kFlagAuthoritative);
        ResourceRecord ptr, srv, a;
        ptr.name = type;
        ptr.type = rr::kPtr;
        ptr.ttl = 4500;
        ptr.data = PtrData{name};
        srv.name = name;
        srv.type = rr::kSrv;
        srv.ttl = 120;
        srv.data = SrvData{0, 0, 9, host};
        a.name = host;
        a.type = rr::kA;
        a.ttl = 120;
        a.data = AData{{127, 0, 9, static_cast<std::uint8_t>(i % 250 + 1)}};
        b.add_record(ptr);
        b.add_record(srv);
        b.add_record(a);
        send_to_group(fd, b.bytes());
        if (i % 32 == 31) std::this_thread::sleep_for(2ms);  // within the receive buffer
    }
}

void flood(int fd) {
    const DnsName type = *parse_name_text(kDeviceServiceType);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    for (int first = 0; first < kFakes; first += kFakesPerPacket) {
        MessageBuilder b(0, kFlagResponse | kFlagAuthoritative);
        for (int i = first; i < first + kFakesPerPacket; ++i) {
            ResourceRecord r;
            r.name = type;
            r.type = rr::kPtr;
            r.ttl = 4500;
            const std::string number = std::to_string(i);
            r.data = PtrData{child_name("Fake " + number, type)};
            b.add_record(r);
        }
        ::sendto(fd, b.bytes().data(), b.bytes().size(), 0, reinterpret_cast<sockaddr *>(&group), sizeof group);
        // Paced so that the browser's receive buffer takes the whole flood.
        if ((first / kFakesPerPacket) % 16 == 15) std::this_thread::sleep_for(2ms);
    }
}

bool is_real_device(const ServiceResolved &r) { return r.port == 4950; }

// A responder announcing the real device (port 4950); absent when it cannot.
std::optional<Responder> announce_real_device() {
    auto responder = Responder::create();
    if (!responder) return std::nullopt;
    ServiceInstance device;
    device.instance_name = "Real device";
    device.host_name = "real.local.";
    device.port = 4950;
    if (!responder->add(device)) return std::nullopt;
    return std::move(*responder);
}

ov_mdns_test::Events until_real_device_resolved(Browser &browser, EventStream &stream,
                                                std::chrono::milliseconds limit) {
    return ov_mdns_test::collect(
        browser, stream,
        [](const ov_mdns_test::Events &e) {
            const auto resolved = ov_mdns_test::of_kind<ServiceResolved>(e);
            return std::any_of(resolved.begin(), resolved.end(), is_real_device);
        },
        limit);
}

TEST(FloodEndToEnd, ARealDeviceIsResolvedAfterThousandsOfMadeUpInstances) {
    const int fd = flooder();
    ASSERT_GE(fd, 0);
    BrowserOptions options;
    options.max_queued_events = 1024;  // well below what the flood brings
    auto browser = Browser::create(options);
    ASSERT_TRUE(browser) << browser.error();
    auto stream = browser->browse(kDeviceServiceType);
    ASSERT_TRUE(stream);
    flood(fd);

    const auto responder = announce_real_device();
    ASSERT_TRUE(responder);
    flood(fd);  // and again while it announces
    // The consumer is busy meanwhile, as a scan is while it connects to a
    // device; the device announces itself again a second after the first.
    std::this_thread::sleep_for(1500ms);

    const auto events = until_real_device_resolved(*browser, *stream, 5000ms);
    const auto resolved = ov_mdns_test::of_kind<ServiceResolved>(events);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].instance_name, "Real device._zu-command-api._tcp.local.");
    EXPECT_GE(ov_mdns_test::of_kind<ServiceFound>(events).size(), 512u);  // the flood did arrive
    ::close(fd);
}

// Two hosts fill the whole table with instances that resolve as well as a
// device's, before the device announces itself: it still gets its share.
TEST(FloodEndToEnd, ARealDeviceIsResolvedWhenTwoHostsFillTheTableWithResolvingInstances) {
    const int first = flooder("127.0.0.66"), second = flooder("127.0.0.67");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    auto browser = Browser::create();
    ASSERT_TRUE(browser) << browser.error();
    auto stream = browser->browse(kDeviceServiceType);
    ASSERT_TRUE(stream);
    flood_resolving(first, "a", 512);
    flood_resolving(second, "b", 512);
    std::this_thread::sleep_for(200ms);  // every fake reported: the table is full of resolved instances

    const auto responder = announce_real_device();
    ASSERT_TRUE(responder);
    const auto events = until_real_device_resolved(*browser, *stream, 3000ms);
    const auto resolved = ov_mdns_test::of_kind<ServiceResolved>(events);
    EXPECT_GE(resolved.size(), 1000u);  // the flood did arrive, and resolve
    EXPECT_TRUE(std::any_of(resolved.begin(), resolved.end(), is_real_device));
    ::close(first);
    ::close(second);
}

}  // namespace
}  // namespace ov_mdns
