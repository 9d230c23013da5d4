// What a browse reports: the search starting and stopping, and instances of
// the service type being found, resolved to a port and addresses, or removed.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ov_mdns/address.hpp"

namespace ov_mdns {

struct SearchStarted {
    std::string service_type;
};
struct ServiceFound {
    std::string instance_name;  // full name, e.g. "Dev 1._zu-command-api._tcp.local."
};
// Sent once an instance has a port and at least one address, and again when
// its port changes or an address is added.
struct ServiceResolved {
    std::string instance_name;
    std::string host_name;
    std::uint16_t port = 0;
    // In the order learnt; an address seen on several interfaces appears once
    // per interface.
    std::vector<Address> addresses;
    std::vector<std::string> txt;
};
struct ServiceRemoved {
    std::string instance_name;
};
struct SearchStopped {
    std::string service_type;
};

using BrowseEvent = std::variant<SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped>;

}  // namespace ov_mdns
