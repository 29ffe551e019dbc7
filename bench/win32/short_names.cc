// What naming processes by their long file names costs the Windows process table: a refresh
// that meets N new processes started by their long path, against one that meets N started by
// their 8.3 short path with a trailing dot (listed by the short form, so each costs a look-up
// of its long name), and the refreshes after those, which must cost the same for both (the
// look-up is made once per new process). Then one look-up alone, in a folder of a few files
// and in one of many (wine searches a folder's names for a short form).
//
// Copies itself into a temporary folder under a long name and starts the copies, which only
// sleep (`bench_win32_short_names.exe --sleep`). Run it in a wine session of its own, as
// bench/win32/short_names.sh does.
//
//   bench_win32_short_names.exe [PROCESSES=50] [FILES=10000]

#include "platform/process_table.h"
#include "platform/win32/short_names.h"
#include "tests/support/win32/windows_support.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace dorv;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Refreshes {
    double first_ms { 0 };  // the refresh that meets the new processes
    double steady_ms { 0 }; // median of the refreshes after it
};

// A fresh table refreshed once with the processes that already ran (what it meets is theirs),
// then `count` new processes started as `program`, then refreshed again and again.
Refreshes time_refreshes(std::wstring const& program, int count)
{
    auto table = platform::make_process_table();
    table->refresh_all();
    std::vector<std::unique_ptr<win32_test::Child>> sleepers;
    for (int i = 0; i < count; ++i)
        sleepers.push_back(std::make_unique<win32_test::Child>(program, std::vector<std::string> { "--sleep" }));
    Sleep(500); // started and open to questions
    Refreshes figures;
    auto const start = Clock::now();
    table->refresh_all();
    figures.first_ms = ms_since(start);
    std::vector<double> steady;
    for (int i = 0; i < 20; ++i) {
        auto const again = Clock::now();
        table->refresh_all();
        steady.push_back(ms_since(again));
    }
    figures.steady_ms = median(steady);
    return figures;
}

// The median time of one look-up of `path`'s long name.
double lookup_ms(std::wstring const& path)
{
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        auto const start = Clock::now();
        auto const found = platform::win32::long_file_name(path);
        times.push_back(ms_since(start));
        if (!found)
            return -1;
    }
    return median(times);
}

}

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "--sleep") {
        for (;;)
            Sleep(INFINITE);
    }
    int const processes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    int const files = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10000;

    wchar_t self[MAX_PATH];
    DWORD const self_size = GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    fs::path const folder = fs::path(temp) / (L"dorv-bench-short-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(folder);
    fs::path const plain = folder / L"plain-long-named-program.exe";
    fs::path const game = folder / L"gamester-long-named-program.exe";
    fs::copy_file(fs::path(std::wstring(self, self_size)), plain);
    fs::copy_file(plain, game);
    std::wstring const game_short = win32_test::short_path(game).native();
    if (game_short.empty()) {
        std::fprintf(stderr, "no short names here\n");
        return 1;
    }

    // Rounds of both, the medians taken: a loaded machine moves single refreshes by more than
    // the look-ups cost.
    std::vector<double> long_first, short_first, long_steady, short_steady;
    for (int round = 0; round < 5; ++round) {
        Refreshes const by_long = time_refreshes(plain.native(), processes);
        Refreshes const by_short = time_refreshes(game_short + L".", processes);
        long_first.push_back(by_long.first_ms);
        short_first.push_back(by_short.first_ms);
        long_steady.push_back(by_long.steady_ms);
        short_steady.push_back(by_short.steady_ms);
    }
    std::printf("refresh meeting %d new processes (median of 5): started by long path %.2f ms, by short path %.2f ms "
                "(%.3f ms more a process)\n",
        processes, median(long_first), median(short_first), (median(short_first) - median(long_first)) / processes);
    std::printf("refreshes after that (median of 5 medians of 20): %.2f ms and %.2f ms\n", median(long_steady),
        median(short_steady));

    std::printf("one look-up in a folder of 2 files: %.3f ms\n", lookup_ms(game_short));
    fs::path const crowded = folder / L"crowded";
    fs::create_directories(crowded);
    for (int i = 0; i < files; ++i) {
        HANDLE const file = CreateFileW((crowded / (L"file-with-a-long-name-" + std::to_wstring(i) + L".txt")).c_str(),
            GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    fs::copy_file(plain, crowded / game.filename());
    std::wstring const crowded_short = win32_test::short_path(crowded / game.filename()).native();
    std::printf("one look-up in a folder of %d files: %.3f ms\n", files + 1, lookup_ms(crowded_short));

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
