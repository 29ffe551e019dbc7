#include "app/imaging/icon_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;

// Counts extractions per call and answers from a table; unknown paths have no icon.
struct FakeExtract {
    std::atomic<int> calls { 0 };
    std::map<std::string, std::string> icons;
    IconCache::Extract function()
    {
        return [this](std::string const& path) -> std::optional<std::string> {
            ++calls;
            auto it = icons.find(path);
            return it == icons.end() ? std::nullopt : std::optional(it->second);
        };
    }
};

TEST(IconCache, AsksOncePerPathAndKeepsTheFirstAnswer)
{
    IconCache cache;
    FakeExtract extract;
    extract.icons["/opt/game/Game.exe"] = "data:image/png;base64,A";

    EXPECT_EQ(cache.answer("/opt/game/Game.exe", extract.function()), "data:image/png;base64,A");
    EXPECT_EQ(cache.answer("/opt/game/Game.exe", extract.function()), "data:image/png;base64,A");
    EXPECT_EQ(extract.calls, 1);

    // A path with no icon is answered from the cache too, even after the icon appears.
    EXPECT_EQ(cache.answer("/opt/new/new.exe", extract.function()), std::nullopt);
    extract.icons["/opt/new/new.exe"] = "data:image/png;base64,B";
    EXPECT_EQ(cache.answer("/opt/new/new.exe", extract.function()), std::nullopt);
    EXPECT_EQ(extract.calls, 2);

    // The key is the text byte for byte: another letter case is another path, and the empty
    // path is a path like any other.
    extract.icons["/opt/game/game.exe"] = "data:image/png;base64,C";
    EXPECT_EQ(cache.answer("/opt/game/game.exe", extract.function()), "data:image/png;base64,C");
    EXPECT_EQ(cache.answer("", extract.function()), std::nullopt);
    EXPECT_EQ(cache.answer("", extract.function()), std::nullopt);
    EXPECT_EQ(extract.calls, 4);
    EXPECT_EQ(cache.size(), 4u);
}

TEST(IconCache, ConcurrentCallsForOnePathExtractOnce)
{
    IconCache cache;
    std::atomic<int> calls { 0 };
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    // The first extraction waits until every caller has arrived, so the others reach the cache
    // while it runs; whichever order they get the lock in, only one may extract.
    auto extract = [&](std::string const&) -> std::optional<std::string> {
        ++calls;
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return arrived == 8; });
        return "data:image/png;base64,X";
    };
    std::vector<std::thread> threads;
    std::vector<std::optional<std::string>> answers(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            {
                std::lock_guard lock(mutex);
                ++arrived;
            }
            changed.notify_all();
            answers[static_cast<std::size_t>(i)] = cache.answer("/usr/bin/tool", extract);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(calls, 1);
    for (auto const& answer : answers)
        EXPECT_EQ(answer, "data:image/png;base64,X");
}

TEST(IconCache, AnExtractionThatThrowsLeavesTheCacheUnusable)
{
    IconCache cache;
    FakeExtract extract;
    extract.icons["/a"] = "data:image/png;base64,A";
    EXPECT_EQ(cache.answer("/a", extract.function()), "data:image/png;base64,A");

    EXPECT_EQ(cache.answer("/b", [](std::string const&) -> std::optional<std::string> { throw std::runtime_error("broken"); }),
        std::nullopt);
    // Stored answers are not read any more, and nothing is extracted.
    EXPECT_EQ(cache.answer("/a", extract.function()), std::nullopt);
    EXPECT_EQ(cache.answer("/c", extract.function()), std::nullopt);
    EXPECT_EQ(extract.calls, 1);
}

TEST(IconPixels, OpaqueOnlyWhenNoPixelHasAlpha)
{
    struct Case {
        std::vector<std::uint8_t> in, out;
    };
    for (auto const& [in, out] : std::initializer_list<Case> {
             // No alpha anywhere: every pixel becomes opaque, colours untouched.
             { { 1, 2, 3, 0, 4, 5, 6, 0 }, { 1, 2, 3, 255, 4, 5, 6, 255 } },
             // One pixel with alpha: every alpha stays, zeros included.
             { { 1, 2, 3, 0, 4, 5, 6, 1 }, { 1, 2, 3, 0, 4, 5, 6, 1 } },
             { { 1, 2, 3, 128, 4, 5, 6, 0, 7, 8, 9, 0 }, { 1, 2, 3, 128, 4, 5, 6, 0, 7, 8, 9, 0 } },
             { {}, {} },
         }) {
        auto pixels = in;
        make_opaque_without_alpha(pixels);
        EXPECT_EQ(pixels, out);
    }
}

}
}
