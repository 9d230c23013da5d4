/*
 * Runs `serve` by replacing this process with a separate server program. serve_arguments turns the
 * parsed options back into a command line, and run_serve looks for the program first beside this
 * executable, then at a path fixed when it was built. It executes the first candidate that is
 * executable, so a call that returns has always failed.
 */
#include "serve_launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace ov_client {
namespace {

constexpr const char *kServerName = "ov_client_serve";

// /proc/self/exe gives the running program's path; when it cannot be read, the empty result is
// skipped as a place to look.
std::string beside_this_program() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return (self.parent_path() / kServerName).string();
}

}  // namespace

std::vector<std::string> serve_arguments(const Args &args, const Serve &serve) {
    std::vector<std::string> out;
    // An empty value drops its option too, so a text option left unset is not passed at all.
    const auto add = [&](const char *option, const std::string &value) {
        if (value.empty()) return;
        out.emplace_back(option);
        out.push_back(value);
    };
    add("--listen", serve.listen);
    add("--interval", serve.interval);
    add("--token-file", serve.token_file);
    if (args.tcp_timeout) add("--tcp-timeout", std::to_string(*args.tcp_timeout));
    for (const auto &address : args.addresses) add("--address", ov_sdk_client::to_string(address));
    for (const auto &interface : args.interfaces) add("--interface", interface);
    return out;
}

Status run_serve(const Args &args, const Serve &serve) {
    const std::vector<std::string> arguments = serve_arguments(args, serve);
    const std::string places[] = {beside_this_program(), OV_SERVE_INSTALLED_PATH};
    for (const std::string &place : places) {
        if (place.empty() || ::access(place.c_str(), X_OK) != 0) continue;
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(place.c_str()));
        for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        // Output still buffered would be lost with this process image, so it is written out first.
        std::fflush(stdout);
        ::execv(place.c_str(), argv.data());
        // Reached only when execv failed, with errno from that call; the next place is not tried.
        return std::unexpected(Error::io_stream(fmt::format("Cannot run {}: {}", place, std::strerror(errno))));
    }
    return std::unexpected(Error::io_stream(
        fmt::format("The server program {} is neither at {} nor at {}; is the package installed whole?", kServerName,
                    places[0].empty() ? std::string("this program's folder") : places[0], places[1])));
}

}  // namespace ov_client
