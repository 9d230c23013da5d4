// Client error kind to C status code. Each kind has exactly one code; the
// error's text goes to the thread's last error.
#include "status.hpp"

#include <array>
#include <utility>

namespace ov_api {
namespace {

using Kind = ov_sdk_client::Error::Kind;

constexpr std::array<std::pair<Kind, ov_api_status_t>, 18> kStatusOfKind{{
    {Kind::ApiError, OV_API_STATUS_UNSPECIFIED_ERROR},
    {Kind::ApiNotAvailableInProtocolVersion, OV_API_STATUS_API_NOT_AVAILABLE_IN_PROTOCOL_VERSION},
    {Kind::ClientSoftwareTooOldForDevice, OV_API_STATUS_CLIENT_SOFTWARE_TOO_OLD},
    {Kind::ConnectionError, OV_API_STATUS_CONNECTION_ERROR},
    {Kind::DeviceDiscoveryError, OV_API_STATUS_CONNECTION_ERROR},
    {Kind::FailedToAquireLock, OV_API_STATUS_FAILED_TO_ACQUIRE_LOCK},
    {Kind::FileOpenError, OV_API_STATUS_FILE_OPEN_ERROR},
    {Kind::FileReadError, OV_API_STATUS_FILE_READ_ERROR},
    {Kind::NetworkError, OV_API_STATUS_NETWORK_ERROR},
    {Kind::NotImplemented, OV_API_STATUS_NOT_IMPLEMENTED},
    {Kind::RemoteOperationFailed, OV_API_STATUS_REMOTE_OPERATION_FAILED},
    {Kind::RemoteOperationNotPermitted, OV_API_STATUS_REMOTE_OPERATION_NOT_PERMITTED},
    {Kind::RemoteOperationNotSupportedByDevice, OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_DEVICE},
    {Kind::RemoteOperationNotSupportedByInterface,
     OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_INTERFACE},
    {Kind::TcpStreamWriteError, OV_API_STATUS_TCP_STREAM_WRITE_ERROR},
    {Kind::TcpStreamReadError, OV_API_STATUS_TCP_STREAM_READ_ERROR},
    {Kind::Utf8Error, OV_API_STATUS_INVALID_STRING},
    // Only the cancellable updates are given a token, so only they end so.
    {Kind::Cancelled, OV_API_STATUS_CANCELLED},
}};

// Looked up by the kind's number: the rows must stay in declaration order and
// cover every kind.
constexpr bool in_declaration_order() {
    for (std::size_t i = 0; i < kStatusOfKind.size(); ++i)
        if (static_cast<std::size_t>(kStatusOfKind[i].first) != i) return false;
    return static_cast<std::size_t>(Kind::Cancelled) + 1 == kStatusOfKind.size();
}
static_assert(in_declaration_order());

}  // namespace

ov_api_status_t status_of(Kind kind) {
    return kStatusOfKind[static_cast<std::size_t>(kind)].second;
}

}  // namespace ov_api
