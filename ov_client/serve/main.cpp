// ov_client_serve: started by `ov_client serve`, which hands over its
// options; also what the systemd unit runs.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "ov_sdk_client/host_port.hpp"
#include "serve_app.hpp"
#include "serve_options.hpp"

// Both --listen and every --address pass the HOST:PORT validator while parse runs, so by the time
// run is called each text is known to parse.
int main(int argc, char **argv) {
    ov_client::serve::ServeOptions options;
    std::string listen;
    std::vector<std::string> addresses;
    CLI::App app("Serves the devices' live view, their actions and metrics over HTTP, until interrupted",
                 "ov_client serve");
    const auto host_port = CLI::Validator(
        [](std::string &text) -> std::string {
            // The validator accepts when it returns an empty string; a non-empty one is the parse
            // error's text, which CLI11 reports as the option's error.
            const auto parsed = ov_sdk_client::parse_host_port(text);
            return parsed ? std::string{} : parsed.error();
        },
        "HOST:PORT", "");
    app.add_option("--listen", listen, "Address to listen on (default 127.0.0.1:8080); beyond loopback a token guards the API")
        ->type_name("HOST:PORT")
        ->check(host_port);
    app.add_option("--interval", options.interval_ms, "Milliseconds between two polls of each device (default 1000)")
        ->type_name("MS");
    app.add_option("--tcp-timeout", options.tcp_timeout_ms, "Milliseconds a device has to answer (default 1000)")
        ->type_name("MS");
    app.add_option("--token-file", options.token_file,
                   "File whose first line is the token every API request must carry")
        ->type_name("PATH");
    app.add_option("--address", addresses, "A device to watch instead of browsing (repeatable)")
        ->type_name("HOST:PORT")
        ->check(host_port);
    app.add_option("--interface", options.interfaces, "A network interface to browse (repeatable)")
        ->type_name("NAME");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // app.exit prints the help text or the parse error and returns the matching exit code, so
        // --help also ends here without serving.
        return app.exit(error);
    }
    // Dereferencing is sound because the validator has already accepted this text; an empty
    // --listen leaves whatever ServeOptions holds.
    if (!listen.empty()) options.listen = *ov_sdk_client::parse_host_port(listen);
    // Addresses keep their order on the command line, and duplicates are kept too.
    for (const std::string &text : addresses) options.addresses.push_back(*ov_sdk_client::parse_host_port(text));
    return ov_client::serve::run(options);
}
