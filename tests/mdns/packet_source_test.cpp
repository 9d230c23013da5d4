// What leaves on an interface carries that interface's address as source:
// the browser's queries and the responder's announcements, as a plain socket
// on the namespace's loopback sees them. Responders drop packets from 0.0.0.0.
#include <gtest/gtest.h>

#include "group_listener.hpp"
#include "ov_mdns/browser.hpp"
#include "ov_mdns/responder.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using ov_mdns_test::GroupListener;
using ov_mdns_test::Heard;

std::vector<std::string> sources(const std::vector<Heard> &heard, bool responses) {
    std::vector<std::string> out;
    for (const auto &h : heard)
        if (h.message && h.message->is_response() == responses) out.push_back(h.source);
    return out;
}

TEST(PacketSource, BrowserQueriesCarryTheInterfaceAddress) {
    GroupListener listener;
    ASSERT_TRUE(listener.ok());
    auto browser = Browser::create();
    ASSERT_TRUE(browser) << browser.error();
    auto stream = browser->browse(kDeviceServiceType);
    ASSERT_TRUE(stream);
    // The multicast query from port 5353 and the unicast-reply one from another.
    const auto heard = listener.listen(
        [](const std::vector<Heard> &h) {
            bool multicast = false, unicast_reply = false;
            for (const auto &x : h) {
                if (!x.message || x.message->is_response()) continue;
                (x.port == 5353 ? multicast : unicast_reply) = true;
            }
            return multicast && unicast_reply;
        },
        2000ms);
    browser->stop();
    const auto queries = sources(heard, false);
    ASSERT_GE(queries.size(), 2u);
    for (const auto &s : queries) EXPECT_EQ(s, "127.0.0.1");
}

TEST(PacketSource, ResponderAnnouncementsCarryTheInterfaceAddress) {
    GroupListener listener;
    ASSERT_TRUE(listener.ok());
    auto responder = Responder::create();
    ASSERT_TRUE(responder) << responder.error();
    ServiceInstance device;
    device.instance_name = "Announced";
    device.host_name = "announced.local.";
    device.port = 4900;
    ASSERT_TRUE(responder->add(device));
    const auto heard = listener.listen([](const std::vector<Heard> &h) { return !sources(h, true).empty(); }, 2000ms);
    const auto announcements = sources(heard, true);
    ASSERT_FALSE(announcements.empty());
    for (const auto &s : announcements) EXPECT_EQ(s, "127.0.0.1");
}

}  // namespace
}  // namespace ov_mdns
