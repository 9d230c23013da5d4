// The per-scan record of instances tried and whether they opened.
#include "retry_gate.hpp"

namespace ov_sdk_client::detail {

// Remembers an instance the first time it is seen and admits it. After that it admits the instance
// if the instance has opened. It also admits it if the records changed and at least kRetryAfter
// has passed; in that case the stored records and time are replaced.
bool RetryGate::admit(const std::string &instance_name, const ResolvedInstance &records, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto found = tried_.find(instance_name);
    if (found == tried_.end()) {
        // Past kMaxRemembered entries the instance is let through without a record, so each later
        // resolution of it is admitted as well.
        if (tried_.size() < kMaxRemembered) tried_.emplace(instance_name, Tried{records, now, false});
        return true;
    }
    Tried &tried = found->second;
    if (!tried.opened) {
        // Not yet opened: identical records are refused however old the attempt is. Different
        // records pass only a second or more after it: tried at t, a new port at t+0.4 s is
        // refused, at t+1.2 s admitted.
        if (tried.records.port == records.port && tried.records.addresses == records.addresses) return false;
        if (now - tried.when < kRetryAfter) return false;
    }
    tried.records = records;
    tried.when = now;
    return true;
}

void RetryGate::opened(const std::string &instance_name) {
    std::lock_guard lock(mutex_);
    if (const auto found = tried_.find(instance_name); found != tried_.end()) found->second.opened = true;
}

}  // namespace ov_sdk_client::detail
