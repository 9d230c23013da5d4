// Cost of the wire-protocol library's pack and unpack of representative
// frames, against two baselines from the same run: a memcpy of the frame's
// bytes and a bare TCP round trip of the frame over loopback (echo thread,
// TCP_NODELAY). Ends with one goal line: codec cost per exchange relative to
// the round trip it rides on.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ov_sdk_protocol/pack.hpp"
#include "ov_sdk_protocol/unpack.hpp"

namespace {

using namespace ov_sdk_protocol;
using Bytes = std::vector<std::uint8_t>;

// Protocol version passed to every pack and unpack call below.
constexpr std::uint32_t version = 2;
// Chosen so chunk_request fills connection_buffer exactly: 4 header bytes, 4 payload-prefix bytes
// and 4088 data bytes make 4096.
constexpr std::size_t chunk_size = 4088;
// The codec may cost at most 1% of a loopback round trip for the goal to pass.
constexpr double goal_limit = 0.01;
const char *const exchange_name = "BM_GetInterfaceStatusExchange";
// Both names must match what the reporter records, and UseRealTime adds /real_time to this one; a
// mismatch yields NaN, and the goal line then reads FAIL.
const char *const rtt_name = "BM_LoopbackRtt/get_interface_status/real_time";

// Layout: the code and the payload length, each 16-bit little-endian, then the payload; the length
// keeps only its low 16 bits. frame(19, {0x01, 0x00}) gives 13 00 02 00 01 00.
Bytes frame(std::uint16_t code, const Bytes &payload) {
    Bytes out(4 + payload.size());
    out[0] = static_cast<std::uint8_t>(code);
    out[1] = static_cast<std::uint8_t>(code >> 8);
    out[2] = static_cast<std::uint8_t>(payload.size());
    out[3] = static_cast<std::uint8_t>(payload.size() >> 8);
    std::memcpy(out.data() + 4, payload.data(), payload.size());
    return out;
}

// A 16-bit little-endian length, then the text with no terminator: a 23-character name gives 17 00
// followed by its 23 bytes.
Bytes text_payload(const std::string &text) {
    Bytes out{static_cast<std::uint8_t>(text.size()), static_cast<std::uint8_t>(text.size() >> 8)};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The frames as they travel: requests as packed, responses as a device sends them.
const Bytes get_name_request = frame(3, {});
const Bytes get_name_response = frame(4, text_payload("Nembra T1 Switch 4-port"));
const Bytes interface_status_request = frame(19, {0x01, 0x00});
const Bytes interface_status_response = frame(20, {0x00, 0x00, 0x82, 0x06, 0x01});
const Bytes chunk_data(chunk_size, 0xA5);
// Relies on chunk_data being defined above it, so it is initialized first within this file.
const Bytes chunk_request = [] {
    Bytes payload{0x07, 0x00, static_cast<std::uint8_t>(chunk_size),
                  static_cast<std::uint8_t>(chunk_size >> 8)};
    payload.insert(payload.end(), chunk_data.begin(), chunk_data.end());
    return frame(51, payload);
}();
const Bytes chunk_response = frame(52, {0x00, 0x00});

// Shared output of every pack call and of memcpy_frames; the benchmarks here run one at a time, so
// they do not write it concurrently.
std::array<std::uint8_t, 4096> connection_buffer{};

void BM_PackGetName(benchmark::State &state) {
    for (auto _ : state) {
        // DoNotOptimize keeps the packed result alive, so the call is not dropped as dead code.
        auto packed = pack_get_device_name(version, connection_buffer);
        benchmark::DoNotOptimize(packed);
    }
}
BENCHMARK(BM_PackGetName);

void BM_UnpackGetName(benchmark::State &state) {
    for (auto _ : state) {
        auto name = unpack_get_device_name(version, get_name_response);
        benchmark::DoNotOptimize(name);
    }
}
BENCHMARK(BM_UnpackGetName);

void BM_PackGetInterfaceStatus(benchmark::State &state) {
    for (auto _ : state) {
        auto packed = pack_get_interface_status(version, connection_buffer, 1);
        benchmark::DoNotOptimize(packed);
    }
}
BENCHMARK(BM_PackGetInterfaceStatus);

void BM_UnpackGetInterfaceStatus(benchmark::State &state) {
    for (auto _ : state) {
        auto status = unpack_get_interface_status(version, interface_status_response);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_UnpackGetInterfaceStatus);

// What one get-interface-status exchange costs in codec work.
void BM_GetInterfaceStatusExchange(benchmark::State &state) {
    // Its time per iteration is the numerator of the goal ratio in main.
    for (auto _ : state) {
        auto packed = pack_get_interface_status(version, connection_buffer, 1);
        benchmark::DoNotOptimize(packed);
        auto status = unpack_get_interface_status(version, interface_status_response);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_GetInterfaceStatusExchange);

void BM_PackFirmwareChunk(benchmark::State &state) {
    for (auto _ : state) {
        auto packed = pack_firmware_update_send_chunk(version, connection_buffer, 7, chunk_data);
        benchmark::DoNotOptimize(packed);
    }
    // Counts the whole 4096-byte request frame, header included, not just the 4088 data bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk_request.size()));
}
BENCHMARK(BM_PackFirmwareChunk);

void BM_UnpackFirmwareChunkResult(benchmark::State &state) {
    for (auto _ : state) {
        auto result = unpack_firmware_update_send_chunk(version, chunk_response);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_UnpackFirmwareChunkResult);

// Baseline for moving the same bytes without encoding; ClobberMemory forces each copy to be
// written out. For get_interface_status, bytes is 6 + 9 = 15 per iteration.
void memcpy_frames(benchmark::State &state, const std::vector<const Bytes *> &frames) {
    std::size_t bytes = 0;
    for (const Bytes *f : frames) {
        bytes += f->size();
    }
    for (auto _ : state) {
        for (const Bytes *f : frames) {
            std::memcpy(connection_buffer.data(), f->data(), f->size());
            benchmark::DoNotOptimize(connection_buffer.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(memcpy_frames, get_name, {&get_name_request, &get_name_response})
    ->Name("BM_Memcpy/get_name");
BENCHMARK_CAPTURE(memcpy_frames, get_interface_status,
                  {&interface_status_request, &interface_status_response})
    ->Name("BM_Memcpy/get_interface_status");
BENCHMARK_CAPTURE(memcpy_frames, firmware_chunk, {&chunk_request})
    ->Name("BM_Memcpy/firmware_chunk");

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A
// return of 0 or -1, including a send timeout set by tune, gives false.
bool send_all(int fd, const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until exactly size bytes have arrived; 0 (peer closed) or -1 (error or receive timeout)
// gives false.
bool recv_all(int fd, std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// TCP_NODELAY sends each small frame at once instead of holding it back under Nagle's algorithm;
// the setsockopt results are not checked.
void tune(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Bounds every blocking call, so a broken peer cannot hang the run.
    const timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// A connected pair on 127.0.0.1 whose far end echoes every byte until the
// near end closes.
class LoopbackEcho {
public:
    // Binds to port 0 so the kernel picks a free one, which getsockname writes back into address
    // for connect. Any failed step leaves the echo thread unstarted, so ready() is false.
    LoopbackEcho() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            if (listener >= 0) {
                ::close(listener);
            }
            return;
        }
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (client_ >= 0 &&
            ::connect(client_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            const int peer = ::accept(listener, nullptr, nullptr);
            if (peer >= 0) {
                tune(client_);
                tune(peer);
                // The thread owns peer: it echoes each received block until recv reports close or
                // error or a send fails, then closes it.
                echo_ = std::thread([peer] {
                    std::array<std::uint8_t, 8192> bytes;
                    for (;;) {
                        const ssize_t n = ::recv(peer, bytes.data(), bytes.size(), 0);
                        if (n <= 0 || !send_all(peer, bytes.data(), static_cast<std::size_t>(n))) {
                            break;
                        }
                    }
                    ::close(peer);
                });
            }
        }
        ::close(listener);
    }

    // Shutting down client_ makes the echo thread's recv return 0, so the join below finishes;
    // joining first would wait out the receive timeout.
    ~LoopbackEcho() {
        if (client_ >= 0) {
            ::shutdown(client_, SHUT_RDWR);
            ::close(client_);
        }
        if (echo_.joinable()) {
            echo_.join();
        }
    }

    // True only when every setup step succeeded, since the thread is started last.
    bool ready() const { return echo_.joinable(); }

    // in must already be as large as out; recv_all reassembles an echo that arrives in pieces.
    bool round_trip(const Bytes &out, Bytes &in) {
        return send_all(client_, out.data(), out.size()) && recv_all(client_, in.data(), in.size());
    }

private:
    int client_ = -1;
    std::thread echo_;
};

// Each registered instance builds its own connection outside the timed loop.
void BM_LoopbackRtt(benchmark::State &state, const Bytes *frame_bytes) {
    LoopbackEcho echo;
    if (!echo.ready()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    Bytes back(frame_bytes->size());
    for (auto _ : state) {
        if (!echo.round_trip(*frame_bytes, back)) {
            state.SkipWithError("loopback round trip failed");
            break;
        }
    }
}
// Real time, since a round trip mostly blocks in the kernel and CPU time would leave that out.
BENCHMARK_CAPTURE(BM_LoopbackRtt, get_interface_status, &interface_status_request)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoopbackRtt, firmware_chunk, &chunk_request)->UseRealTime();

// Keeps each benchmark's wall time per iteration, in nanoseconds, for the
// goal line printed after the table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter()
        : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    // Keeps only successful per-run results, not aggregates. Adjusted real time is per iteration
    // in run.time_unit; dividing by the unit's multiplier gives seconds, and multiplying by 1e9
    // gives nanoseconds: 2.5 in microseconds is 2.5 / 1e6 * 1e9 = 2500 ns.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                nanoseconds_[run.benchmark_name()] =
                    run.GetAdjustedRealTime() * 1e9 /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // NaN for a benchmark that did not run, for example one excluded by a filter flag.
    double nanoseconds(const std::string &name) const {
        const auto found = nanoseconds_.find(name);
        return found == nanoseconds_.end() ? NAN : found->second;
    }

private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Arguments the library did not consume end the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Flushes stdout so the table comes out before the summary lines.
    std::fflush(stdout);

    const double codec = reporter.nanoseconds(exchange_name);
    const double rtt = reporter.nanoseconds(rtt_name);
    // Example: 40 ns of codec over a 20000 ns round trip is 0.002, within 0.01, so ok.
    const double ratio = codec / rtt;
    fmt::print("codec per get-interface-status exchange {:.1f} ns, loopback round trip {:.1f} ns\n",
               codec, rtt);
    fmt::print("goal codec_vs_loopback_rtt {:.5f} <= {} {}\n", ratio, goal_limit,
               ratio <= goal_limit ? "ok" : "FAIL");
    // Exits 0 even on FAIL; the verdict is only in the printed goal line.
    return 0;
}
