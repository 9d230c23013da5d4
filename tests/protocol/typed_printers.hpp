// Readable GoogleTest output for the typed layer's values.
#pragma once

#include <ostream>

#include "ov_sdk_protocol/error.hpp"
#include "ov_sdk_protocol/service_status.hpp"

namespace ov_sdk_protocol {

// GoogleTest finds these printers by argument-dependent lookup, so a failed comparison shows the
// kind number and text.
inline void PrintTo(const ServiceStatus &s, std::ostream *os) {
    *os << "ServiceStatus{" << static_cast<int>(s.kind) << ", \"" << s.text << "\"}";
}

inline void PrintTo(const Error &e, std::ostream *os) {
    *os << "Error{kind " << static_cast<int>(e.kind) << ", \"" << e.text << "\", number "
        << e.number << ", ";
    // The nested service status is printed with the printer above.
    PrintTo(e.service, os);
    *os << "}";
}

}  // namespace ov_sdk_protocol
