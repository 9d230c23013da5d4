// The stop signals are blocked before the watcher's threads start, so every
// thread inherits the mask and the signals wait for sigwait here; a failed
// write to standard output ends the wait the same way.
#include "watch_command.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "ov_sdk_client/watch.hpp"
#include "watch_render.hpp"

namespace ov_client {

Status run_watch(const Args &args, const Watch &watch) {
    using ov_sdk_client::Duration;
    ov_sdk_client::WatchOptions options;
    options.interval = Duration::from_millis(std::max(watch.interval_ms, kMinWatchIntervalMs));
    options.tcp_timeout = Duration::from_millis(args.tcp_timeout.value_or(1000));
    // As elsewhere, devices named by address are opened instead of browsing.
    options.browse = args.addresses.empty();
    options.addresses = args.addresses;
    options.interfaces = args.interfaces;

    sigset_t stop_signals, previous;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);

    std::atomic<bool> write_failed{false};
    const bool json = args.json;
    auto watcher = ov_sdk_client::Watcher::start(options, [&](const ov_sdk_client::WatchEvent &event) {
        const std::string line = (json ? watch_json_line(event) : watch_text_line(event)) + "\n";
        const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
        if (!written && !write_failed.exchange(true)) ::kill(::getpid(), SIGTERM);
    });
    Status status;
    if (!watcher) {
        status = std::unexpected(Error::api(std::move(watcher.error())));
    } else {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        watcher->stop();
        if (write_failed) status = std::unexpected(Error::io_stream("Failed to write to standard output"));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return status;
}

}  // namespace ov_client
