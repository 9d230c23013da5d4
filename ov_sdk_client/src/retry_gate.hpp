// Which resolutions of an instance a scan opens. An instance that has not
// opened (its attempt failed or is still going) is not tried again for the
// same records, and for new records at most once a second: a peer that keeps
// re-announcing an unreachable instance would otherwise cost a connection
// attempt per announcement. An instance that opened is opened again on every
// resolution, as always.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ov_sdk_client/client.hpp"

namespace ov_sdk_client::detail {

class RetryGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kRetryAfter = std::chrono::seconds(1);
    // Instances remembered at most; past that, new ones are let through
    // unremembered (the opening queue still bounds the work).
    static constexpr std::size_t kMaxRemembered = 8192;

    // Whether to open this resolution now; remembers the attempt if so.
    bool admit(const std::string &instance_name, const ResolvedInstance &records, Clock::time_point now);
    // The instance opened: its later resolutions are all let through.
    void opened(const std::string &instance_name);

private:
    struct Tried {
        ResolvedInstance records;
        Clock::time_point when;
        bool opened = false;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Tried> tried_;  // guarded by mutex_
};

}  // namespace ov_sdk_client::detail
