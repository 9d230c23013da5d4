// Raising the soft open-file limit, for processes that serve large fleets
// and their clients: every device has a listener and every connection two
// ends.
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "ov_device_sim/simulator.hpp"

namespace ov_device_sim {

std::expected<void, std::string> raise_open_file_limit(std::size_t needed) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::unexpected(fmt::format("cannot read the open-file limit: {}", std::strerror(errno)));
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        } else if (needed == 0 || needed > limit.rlim_cur) {
            return std::unexpected(fmt::format("cannot raise the open-file limit: {}", std::strerror(errno)));
        }
    }
    if (limit.rlim_cur != RLIM_INFINITY && needed > limit.rlim_cur) {
        return std::unexpected(fmt::format("{} open files are needed, more than the limit of {}; raise it with ulimit -n",
                                           needed, limit.rlim_cur));
    }
    return {};
}

}  // namespace ov_device_sim
