// The browser's rules for what it hears and what it says: answers to its
// unicast-reply queries count only from its own link, and repeated queries
// list the instances it already knows so that responders need not repeat them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "browse_collector.hpp"
#include "group_listener.hpp"
#include "ov_mdns/browser.hpp"
#include "ov_mdns/dns_builder.hpp"
#include "ov_mdns/responder.hpp"
#include "peer_namespace.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using ov_mdns_test::GroupListener;
using ov_mdns_test::Heard;
using ov_mdns_test::PeerNamespace;
using ov_mdns_test::sh;

const DnsName kType = *parse_name_text(kDeviceServiceType);

// A socket bound to `address`, from which a hand-made answer is sent.
int bound_to(const char *address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? fd : -1;
}

// An answer to `query` announcing `label` as a complete, resolvable instance.
std::vector<std::uint8_t> answer(const Message &query, const std::string &label, std::uint16_t port) {
    const DnsName instance = child_name(label, kType);
    const DnsName host = *parse_name_text(label + ".local.");
    MessageBuilder b(query.id, kFlagResponse | kFlagAuthoritative);
    for (const auto &q : query.questions) b.add_question(q);
    const auto add = [&](DnsName name, std::uint16_t type, RecordData data) {
        ResourceRecord r;
        r.name = std::move(name);
        r.type = type;
        r.ttl = 10;
        r.data = std::move(data);
        b.add_record(r);
    };
    add(kType, rr::kPtr, PtrData{instance});
    add(instance, rr::kSrv, SrvData{0, 0, port, host});
    add(host, rr::kA, AData{{127, 0, 0, 1}});
    return b.bytes();
}

// The namespace's loopback holds 127.0.0.1/24 only; 127.0.9.1 sits on
// another interface, so packets from it are off the browser's link.
constexpr const char *kNarrowLoopback =
    "ip link set lo up && ip link set lo multicast on && ip addr del 127.0.0.1/8 dev lo && "
    "ip addr add 127.0.0.1/24 dev lo && ip route add 224.0.0.0/4 dev lo src 127.0.0.1 && "
    "ip link add stray type veth peer name stray2 && ip addr add 127.0.9.1/32 dev stray && ip link set stray up";

TEST(LinkRules, UnicastAnswersFromOffTheLinkAreDropped) {
    PeerNamespace host;
    ASSERT_GT(host.tid(), 0) << "cannot create a network namespace";
    ASSERT_EQ(host.run([] { return sh(kNarrowLoopback); }), 0);
    struct Peer {
        GroupListener listener;
        int neighbour = bound_to("127.0.0.1");
        int stranger = bound_to("127.0.9.1");
        ~Peer() {
            ::close(neighbour);
            ::close(stranger);
        }
    };
    auto peer = host.run([] { return std::make_unique<Peer>(); });
    ASSERT_TRUE(peer->listener.ok());
    ASSERT_GE(peer->neighbour, 0);
    ASSERT_GE(peer->stranger, 0);

    BrowserOptions options;
    options.multicast_port = false;  // unicast-reply queries only
    auto browser = host.run([&] { return Browser::create(options); });
    ASSERT_TRUE(browser) << browser.error();
    auto stream = host.run([&] { return browser->browse(kDeviceServiceType); });
    ASSERT_TRUE(stream);

    // Answer the first query from both places, the stranger first.
    const auto heard = peer->listener.listen(
        [](const std::vector<Heard> &h) { return !h.empty() && h.back().message && !h.back().message->is_response(); },
        2000ms);
    ASSERT_FALSE(heard.empty());
    const Heard &query = heard.back();
    ASSERT_TRUE(query.message);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(query.port);
    ::inet_pton(AF_INET, query.source.c_str(), &to.sin_addr);
    for (const auto &[fd, label] : {std::pair{peer->stranger, "Stranger"}, std::pair{peer->neighbour, "Neighbour"}}) {
        const auto bytes = answer(*query.message, label, 4800);
        ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }

    const auto events =
        ov_mdns_test::collect(*browser, *stream, ov_mdns_test::at_least<ServiceResolved>(1), 2000ms);
    const auto found = ov_mdns_test::of_kind<ServiceFound>(events);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].instance_name, "Neighbour._zu-command-api._tcp.local.");
}

TEST(LinkRules, RepeatedQueriesListTheInstancesAlreadyKnown) {
    GroupListener listener;
    ASSERT_TRUE(listener.ok());
    auto responder = Responder::create();
    ASSERT_TRUE(responder) << responder.error();
    ServiceInstance device;
    device.instance_name = "Known";
    device.host_name = "known.local.";
    device.port = 4901;
    ASSERT_TRUE(responder->add(device));
    auto browser = Browser::create();
    ASSERT_TRUE(browser) << browser.error();
    auto stream = browser->browse(kDeviceServiceType);
    ASSERT_TRUE(stream);

    // The first query goes out at once, the next a second later.
    const auto known = [](const Heard &h) -> std::optional<ResourceRecord> {
        if (!h.message || h.message->is_response() || h.port != 5353) return std::nullopt;
        for (const auto &r : h.message->records)
            if (r.type == rr::kPtr) return r;
        return std::nullopt;
    };
    const auto heard = listener.listen(
        [&](const std::vector<Heard> &h) { return std::any_of(h.begin(), h.end(), [&](const Heard &x) { return known(x).has_value(); }); },
        3000ms);
    browser->stop();
    std::optional<ResourceRecord> listed;
    for (const auto &h : heard)
        if (!listed) listed = known(h);
    ASSERT_TRUE(listed) << "no query listed a known answer";
    EXPECT_TRUE(same_name(listed->name, kType));
    EXPECT_TRUE(same_name(std::get<PtrData>(listed->data).target, child_name("Known", kType)));
    EXPECT_GT(listed->ttl, 60u);  // more than half of the responder's 120 s left
    EXPECT_LE(listed->ttl, 120u);
}

}  // namespace
}  // namespace ov_mdns
