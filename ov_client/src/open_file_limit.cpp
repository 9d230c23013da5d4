// The limit is raised by the program, never by the libraries: a process's
// limits belong to whoever runs it.
#include "open_file_limit.hpp"

#include <sys/resource.h>

#include <fmt/format.h>

namespace ov_client {
namespace {

// Descriptors the program holds beside its device connections: standard
// streams, discovery sockets, wake-up descriptors, a firmware image.
constexpr std::size_t kReserve = 32;

std::size_t soft_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

Error too_many(std::size_t devices, std::size_t limit) {
    return Error::open_file_limit(
        fmt::format("{} devices need {} open files, more than this process may have ({}); raise the limit "
                    "with ulimit -n",
                    devices, devices + kReserve, limit));
}

}  // namespace

Status make_room_for_devices(std::size_t devices) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // A limit that stays low is reported below, when it matters.
        [[maybe_unused]] const int raised = setrlimit(RLIMIT_NOFILE, &limit);
    }
    const std::size_t allowed = soft_limit();
    if (devices > 0 && devices + kReserve > allowed) return std::unexpected(too_many(devices, allowed));
    return {};
}

Status check_room_after_scan(std::size_t devices_found) {
    const std::size_t allowed = soft_limit();
    if (devices_found > 0 && devices_found + kReserve > allowed)
        return std::unexpected(Error::open_file_limit(
            fmt::format("the scan found {} devices, as many as the open-file limit ({}) leaves room for, and may "
                        "have left others unopened; raise the limit with ulimit -n",
                        devices_found, allowed)));
    return {};
}

}  // namespace ov_client
