#pragma once

// The files of the web page, embedded in the server. Each is served at its
// path; "/" is the page itself.

#include <span>
#include <string_view>

namespace ov_client::serve {

struct WebAsset {
  std::string_view path;
  std::string_view content_type;
  std::string_view body;
};

std::span<const WebAsset> web_assets();

}  // namespace ov_client::serve
