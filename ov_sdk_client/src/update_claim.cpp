// The process-wide set of devices being updated, behind one mutex; a claim
// is a few instructions against a firmware update's thousands of frames.
#include "update_claim.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace ov_sdk_client::detail {
namespace {

std::mutex claims_mutex;
std::set<std::pair<std::uint64_t, std::uint64_t>> &claimed() {
    static std::set<std::pair<std::uint64_t, std::uint64_t>> devices;
    return devices;
}

}  // namespace

std::optional<UpdateClaim> UpdateClaim::take(std::uint64_t ean, std::uint64_t serial_number) {
    std::lock_guard lock(claims_mutex);
    if (!claimed().emplace(ean, serial_number).second) return std::nullopt;
    return UpdateClaim(ean, serial_number);
}

UpdateClaim::UpdateClaim(UpdateClaim &&other) noexcept
    : ean_(other.ean_), serial_number_(other.serial_number_), held_(std::exchange(other.held_, false)) {}

UpdateClaim::~UpdateClaim() {
    if (!held_) return;
    std::lock_guard lock(claims_mutex);
    claimed().erase({ean_, serial_number_});
}

}  // namespace ov_sdk_client::detail
