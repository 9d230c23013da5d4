// The browser's sockets, query schedule and receive thread. Every query goes
// out twice: multicast from port 5353 and as a one-question unicast-reply
// query from an ephemeral port, since responders differ in which they answer.
// Answers to the latter count only from the link they arrive on.
#include "ov_mdns/browser.hpp"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "event_queue.hpp"
#include "ov_mdns/dns_builder.hpp"
#include "udp_socket.hpp"
#include "wakeup.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The browse query repeats after 1, 2, 4, 8, 16 and 32 seconds, then every 60.
constexpr auto kFirstRepeat = 1s;
constexpr auto kMaxRepeat = 60s;
// Datagrams taken from one socket before the others get their turn.
constexpr int kBurst = 64;
// The receive buffer is one byte longer than this.
constexpr std::size_t kMaxDatagram = 9000;
// Queries with many known answers are split to fit an Ethernet MTU.
constexpr std::size_t kMaxQuery = 1400;
// The TC bit of the flags word; shifted right by 8 it is 0x02 in header byte 2.
constexpr std::uint16_t kFlagTruncated = 0x0200;

// Drawn from 1 to 0xFFFF, so it never equals the id 0 that multicast queries carry.
std::uint16_t random_id() {
    std::random_device rd;
    return static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(1, 0xFFFF)(rd));
}

bool has(const std::vector<std::uint32_t> &list, std::uint32_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The questions, then the known answers in as many packets as they need;
// every packet but the last says that more follow (the truncated bit).
std::vector<std::vector<std::uint8_t>> query_packets(std::uint16_t id, const std::vector<Question> &questions,
                                                     const std::vector<ResourceRecord> &known) {
    // `empty` is true when a fresh packet could not take the record that forced the split, so
    // later oversized records are dropped instead of emitting empty packets. Example: with A1
    // fitting and A2 overflowing, packet one holds the questions and A1 with TC set, and packet
    // two holds A2 and any later answers.
    std::vector<std::vector<std::uint8_t>> out;
    MessageBuilder packet(id, 0, true, kMaxQuery);
    for (const auto &q : questions) packet.add_question(q);
    bool empty = false;
    for (const auto &r : known) {
        if (packet.add_record(r)) {
            empty = false;
            continue;
        }
        if (empty) continue;  // too large even alone
        out.push_back(packet.bytes());
        out.back()[2] |= kFlagTruncated >> 8;
        // Continuation packets carry only known answers, no questions.
        packet = MessageBuilder(id, 0, true, kMaxQuery);
        empty = !packet.add_record(r);
    }
    out.push_back(packet.bytes());
    return out;
}

}  // namespace

std::optional<BrowseEvent> EventStream::next() { return queue_->next(); }

struct Browser::Impl {
    // IPv6 group sockets are opened one per interface; group4 serves every IPv4 interface.
    struct Group6 {
        std::uint32_t interface;
        UdpSocket socket;
    };
    // A socket the receive thread polls, and what its datagrams may be.
    struct Source {
        const UdpSocket *socket;
        bool legacy;               // answers to our unicast-reply queries
        std::uint32_t interface;   // fixed for per-interface sockets, else 0
    };

    BrowserOptions options;
    std::vector<NetInterface> interfaces;
    // Interface indices browsed per family; handle() drops datagrams from any interface not listed
    // for its family.
    std::vector<std::uint32_t> v4_interfaces, v6_interfaces;
    std::optional<UdpSocket> group4, legacy4, legacy6;
    std::vector<Group6> group6;
    Wakeup wakeup;
    // Chosen once per browser; unicast-reply answers must echo it.
    std::uint16_t query_id = random_id();

    std::shared_ptr<EventQueue> queue;
    std::mutex stop_mutex;  // one stop() at a time
    std::thread thread;
    std::atomic<bool> stopping{false};
    // Set only after the receive thread starts and never cleared here, so browse() succeeds once
    // per browser.
    bool browsing = false;

    std::optional<ServiceTracker> tracker;
    DnsName service_type;
    std::mutex confirm_mutex;
    std::vector<std::string> confirmed;  // by confirm(), for the receive thread
    // kMaxDatagram plus one byte; handle() parses the datagram from here.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kMaxDatagram + 1);

    // Null when no interface has this index; every index in v4_interfaces or v6_interfaces also
    // has an entry here, since create() fills them together.
    const NetInterface *find_interface(std::uint32_t index) const {
        auto it = std::find_if(interfaces.begin(), interfaces.end(), [&](const auto &i) { return i.index == index; });
        return it == interfaces.end() ? nullptr : &*it;
    }
    // `only_interface` 0: on every interface. With known answers for the
    // browse question; follow-up questions have none.
    void send_questions(const std::vector<Question> &questions, std::uint32_t only_interface, bool known,
                        Clock::time_point now);
    void handle(const Source &source, const Datagram &d, Clock::time_point now, std::vector<BrowseEvent> &events);
    void publish(std::vector<BrowseEvent> &events);
    void run();
};

// For each interface, builds multicast packets with id 0 and all questions, and unicast-reply
// packets with query_id and one question each, both with that interface's known answers, then
// sends them to the group address on each family the interface is browsed on. A missing socket of
// either kind just skips its packets.
void Browser::Impl::send_questions(const std::vector<Question> &questions, std::uint32_t only_interface,
                                   bool known, Clock::time_point now) {
    for (const auto &netif : interfaces) {
        if (only_interface != 0 && netif.index != only_interface) continue;
        // tracker is set by browse() before run() starts, and this is only called from run().
        const auto answers = known ? tracker->known_answers(netif.index, now) : std::vector<ResourceRecord>{};
        const auto multicast = query_packets(0, questions, answers);
        std::vector<std::vector<std::uint8_t>> legacy;
        for (const auto &q : questions)
            for (auto &packet : query_packets(query_id, {q}, answers)) legacy.push_back(std::move(packet));
        auto send_on = [&](const UdpSocket *mc, const std::optional<UdpSocket> &uc, bool v6) {
            const sockaddr_storage group = group_address(v6, netif.index);
            if (mc)
                for (const auto &packet : multicast) send_datagram(*mc, packet, group, &netif);
            if (uc)
                for (const auto &packet : legacy) send_datagram(*uc, packet, group, &netif);
        };
        if (has(v4_interfaces, netif.index)) send_on(group4 ? &*group4 : nullptr, legacy4, false);
        if (has(v6_interfaces, netif.index)) {
            auto g = std::find_if(group6.begin(), group6.end(), [&](const Group6 &x) { return x.interface == netif.index; });
            send_on(g != group6.end() ? &g->socket : nullptr, legacy6, true);
        }
    }
}

void Browser::Impl::handle(const Source &source, const Datagram &d, Clock::time_point now,
                           std::vector<BrowseEvent> &events) {
    const bool v6 = d.from.ss_family == AF_INET6;
    // Per-interface IPv6 sockets fix the interface; the shared sockets take it from the datagram.
    const std::uint32_t interface = source.interface != 0 ? source.interface : d.interface;
    if (!has(v6 ? v6_interfaces : v4_interfaces, interface)) return;
    const Address sender = address_of(d.from);
    // Unicast answers can come from anywhere; only a neighbour's are answers.
    if (source.legacy && !on_link(*find_interface(interface), sender)) return;
    const auto message = parse_message(std::span<const std::uint8_t>(buffer.data(), d.size));
    // Queries and any message with a non-zero opcode or rcode are ignored.
    if (!message || !message->is_response() || (message->flags & kOpcodeAndRcodeMask) != 0) return;
    // Multicast answers come from port 5353; unicast ones must answer our query.
    if (source.legacy ? message->id != query_id : port_of(d.from) != kMdnsPort) return;
    tracker->on_response(*message, interface, sender, now, events);
}

void Browser::Impl::publish(std::vector<BrowseEvent> &events) {
    if (!events.empty()) queue->push_all(events);
}

// fds[0] is the wake-up descriptor, and fds[i + 1] belongs to sources[i]; with group4 and legacy4
// open, they are fds[1] and fds[2].
void Browser::Impl::run() {
    std::vector<Source> sources;
    if (group4) sources.push_back({&*group4, false, 0});
    if (legacy4) sources.push_back({&*legacy4, true, 0});
    if (legacy6) sources.push_back({&*legacy6, true, 0});
    for (auto &g : group6) sources.push_back({&g.socket, false, g.interface});
    std::vector<pollfd> fds;
    fds.push_back({wakeup.fd(), POLLIN, 0});
    for (const auto &s : sources) fds.push_back({s.socket->fd(), POLLIN, 0});

    const std::vector<Question> browse_question{{service_type, rr::kPtr, kClassIn, false}};
    Clock::time_point next_query = Clock::now();
    Clock::duration repeat = kFirstRepeat;
    std::vector<BrowseEvent> events;

    // The swap holds confirm_mutex only briefly, and tracker->confirm then runs on this thread, so
    // the tracker is touched only here.
    std::vector<std::string> confirming;
    while (!stopping.load()) {
        {
            std::lock_guard lock(confirm_mutex);
            confirming.swap(confirmed);
        }
        for (const auto &name : confirming) tracker->confirm(name);
        confirming.clear();
        Clock::time_point now = Clock::now();
        // The first pass sends at once, since next_query starts at now.
        if (now >= next_query) {
            send_questions(browse_question, 0, true, now);
            next_query = now + repeat;
            repeat = std::min<Clock::duration>(repeat * 2, kMaxRepeat);
        }
        // Expiries, then follow-up queries, then publishing, so events from timers and the
        // previous receive round go out together.
        tracker->on_timer(now, events);
        for (const auto &f : tracker->follow_ups(now))
            send_questions({{f.name, f.type, kClassIn, false}}, f.interface, false, now);
        publish(events);

        Clock::time_point deadline = next_query;
        if (auto t = tracker->next_deadline()) deadline = std::min(deadline, *t);
        // Rounding up keeps poll from waking just before the deadline and spinning; a passed
        // deadline gives 0, so poll returns at once, and the wait is capped at 60 s.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000));
        // On a poll error (an interrupt, say) the loop restarts and rechecks stopping.
        if (poll(fds.data(), fds.size(), timeout) < 0) continue;
        // Draining keeps the wake-up descriptor from staying readable and waking every poll.
        if (fds[0].revents != 0) wakeup.drain();
        // Once stopped, only what was already received counts.
        if (stopping.load()) break;
        now = Clock::now();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (fds[i + 1].revents == 0) continue;
            // At most kBurst datagrams per socket per round, so one busy socket cannot starve the
            // others; the rest remain readable for the next poll.
            for (int n = 0; n < kBurst; ++n) {
                auto d = receive_datagram(*sources[i].socket, buffer);
                if (!d) break;
                handle(sources[i], *d, now, events);
            }
        }
    }
    // After the loop, pending state is flushed, then SearchStopped is pushed and the queue closed,
    // so the stream's reader sees the end.
    tracker->flush(Clock::now(), events);
    publish(events);
    queue->push(SearchStopped{to_text(service_type)}, true);
    queue->close();
}

Browser::Browser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Browser::Browser(Browser &&) noexcept = default;
// This browser's thread is stopped first, because it holds a raw pointer to the Impl about to be
// released.
Browser &Browser::operator=(Browser &&other) noexcept {
    if (this != &other) {
        stop();
        impl_ = std::move(other.impl_);
    }
    return *this;
}
Browser::~Browser() { stop(); }

// The wake-up descriptor is required; single sockets may fail to open, but at least one must
// succeed unless there is no interface at all.
std::expected<Browser, std::string> Browser::create(BrowserOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    if (!impl->wakeup.valid()) return std::unexpected("cannot create a wake-up descriptor");
    for (auto &i : select_interfaces(list_interfaces(), options.interfaces)) {
        const bool v4 = options.ipv4 && i.has_ipv4(), v6 = options.ipv6 && i.has_ipv6();
        if (v4) impl->v4_interfaces.push_back(i.index);
        if (v6) impl->v6_interfaces.push_back(i.index);
        if (v4 || v6) impl->interfaces.push_back(std::move(i));
    }
    // No interface to browse (a cable out) is no fault: the browse then
    // simply finds nothing.
    if (impl->interfaces.empty()) return Browser(std::move(impl));
    if (!impl->v4_interfaces.empty()) {
        if (auto s = open_ephemeral(false)) impl->legacy4 = std::move(*s);
        // Without multicast_port, only the ephemeral unicast-reply sockets are opened.
        if (options.multicast_port)
            if (auto s = open_group_v4(impl->v4_interfaces)) impl->group4 = std::move(*s);
    }
    if (!impl->v6_interfaces.empty()) {
        if (auto s = open_ephemeral(true)) impl->legacy6 = std::move(*s);
        if (options.multicast_port)
            for (std::uint32_t i : impl->v6_interfaces)
                if (auto s = open_group_v6(i)) impl->group6.push_back({i, std::move(*s)});
    }
    if (!impl->group4 && !impl->legacy4 && !impl->legacy6 && impl->group6.empty())
        return std::unexpected("no mDNS socket could be opened");
    return Browser(std::move(impl));
}

std::expected<EventStream, std::string> Browser::browse(std::string_view service_type) {
    if (impl_->browsing) return std::unexpected("this browser is already browsing");
    auto name = parse_name_text(service_type);
    // "." parses to a name with no labels, which is no service type.
    if (!name || name->labels.empty()) return std::unexpected("invalid service type");
    impl_->service_type = *name;
    impl_->tracker.emplace(*name, impl_->options.limits, impl_->options.settle);
    impl_->queue = std::make_shared<EventQueue>(impl_->options.max_queued_events);
    impl_->queue->push(SearchStarted{to_text(*name)}, true);
    try {
        // The thread gets a raw Impl pointer, so stop() must join it before impl_ is destroyed or
        // replaced, as the destructor and move assignment do.
        impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    } catch (const std::system_error &e) {
        return std::unexpected(std::string("cannot start the receive thread: ") + e.what());
    }
    impl_->browsing = true;
    return EventStream(impl_->queue);
}

// stop_mutex makes a second concurrent call wait and then find the thread no longer joinable; the
// signal wakes poll so the loop sees stopping.
void Browser::stop() {
    if (!impl_) return;
    std::lock_guard stop_lock(impl_->stop_mutex);
    if (!impl_->thread.joinable()) return;
    impl_->stopping.store(true);
    impl_->wakeup.signal();
    impl_->thread.join();
}

// The receive thread picks the name up at the top of its next loop; the signal wakes it from poll.
void Browser::confirm(std::string instance_name) {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->confirm_mutex);
        impl_->confirmed.push_back(std::move(instance_name));
    }
    impl_->wakeup.signal();
}

const std::vector<NetInterface> &Browser::interfaces() const { return impl_->interfaces; }

// True when any group socket was opened.
bool Browser::has_multicast_port() const { return impl_->group4 || !impl_->group6.empty(); }

}  // namespace ov_mdns
