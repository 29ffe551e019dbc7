#pragma once

// What the request-server benchmarks share: a client connection that sends one `status` line
// and waits for its reply, as the tray app does, and the two measurements made with it.

#include "platform/buffered_reader.h"
#include "platform/socket.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dorv::bench {

inline constexpr std::string_view k_status_request = "{\"type\":\"status\",\"since\":0}\n";

struct Connection {
    platform::Socket socket;
    std::unique_ptr<platform::BufferedReader> reader;
    std::string line;

    bool open(benchmark::State& state, std::uint16_t port)
    {
        auto connected = platform::connect_loopback(port, std::chrono::seconds(1));
        if (!connected) {
            state.SkipWithError(connected.error().c_str());
            return false;
        }
        socket = std::move(*connected);
        reader = std::make_unique<platform::BufferedReader>(socket.fd());
        return true;
    }

    bool round_trip(benchmark::State& state)
    {
        line.clear();
        if (!socket.write_all(k_status_request) || !reader->read_line(line).ok() || !line.starts_with("{\"ok\":true")) {
            state.SkipWithError(("exchange failed: " + line).c_str());
            return false;
        }
        return true;
    }
};

// A server on a port of the system's choosing that answers every line with `reply_line` (a
// whole line, its line feed included), read and written as the request server reads and
// writes: what the transfer alone costs, for setting a real answer of the same bytes beside.
// Serves for the rest of the run; 0 when it could not listen.
inline std::uint16_t start_canned_server(std::string reply_line)
{
    auto listener = platform::listen_loopback(0);
    if (!listener)
        return 0;
    std::uint16_t const port = listener->port();
    std::thread([listener = std::move(*listener), reply_line = std::move(reply_line)]() mutable {
        for (;;) {
            auto accepted = listener.accept();
            if (!accepted)
                continue;
            std::thread([connection = std::move(*accepted), &reply_line]() mutable {
                auto writer = connection.try_clone();
                if (!writer)
                    return;
                platform::BufferedReader reader(connection.fd());
                std::string line;
                while (reader.read_line(line, 65536).ok()) {
                    line.clear();
                    if (!writer->write_all(reply_line).ok())
                        return;
                }
            }).detach();
        }
    }).detach();
    return port;
}

// Round trips on one connection; reports p50, p99 and the slowest in microseconds.
inline void measure_round_trips(benchmark::State& state, std::uint16_t port)
{
    Connection connection;
    if (!connection.open(state, port))
        return;
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        if (!connection.round_trip(state))
            break;
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
    state.counters["reply_bytes"] = static_cast<double>(connection.line.size());
    state.SetItemsProcessed(state.iterations());
}

// Requests per second: each benchmark thread is one client with its own connection.
inline void measure_requests_per_second(benchmark::State& state, std::uint16_t port)
{
    Connection connection;
    if (!connection.open(state, port))
        return;
    for (auto _ : state) {
        if (!connection.round_trip(state))
            break;
    }
    state.SetItemsProcessed(state.iterations());
}

}
