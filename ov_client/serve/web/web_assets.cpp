/*
 * Keeps the embedded web files in one constant table of path, content type and body, which
 * web_assets() hands out as a span; its one entry is the HTML page at "/".
 */
#include "web_assets.hpp"

#include <array>

namespace ov_client::serve {

namespace {

constexpr std::string_view index_page = R"(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>ov_client serve</title></head>
<body><h1>ov_client serve</h1><p>The device list is at <a href="/api/v1/devices">/api/v1/devices</a>.</p></body>
</html>
)";

constexpr std::array assets{
    WebAsset{"/", "text/html; charset=utf-8", index_page},
};

}  // namespace

std::span<const WebAsset> web_assets() { return assets; }

}  // namespace ov_client::serve
