#include "guard/text_buffers.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace dorv {

namespace {

// A save and two statuses at once find memory that is warm.
constexpr std::size_t k_most_kept = 3;

struct Kept {
    std::mutex lock;
    std::vector<std::string> buffers; // by capacity, largest last
};

Kept& kept()
{
    // Never destroyed: connection threads may still give buffers back while the process ends.
    static Kept* const instance = new Kept;
    return *instance;
}

}

std::string take_text_buffer()
{
    Kept& k = kept();
    std::lock_guard lock(k.lock);
    if (k.buffers.empty())
        return {};
    std::string buffer = std::move(k.buffers.back());
    k.buffers.pop_back();
    return buffer;
}

void give_back_text_buffer(std::string buffer)
{
    buffer.clear();
    Kept& k = kept();
    std::lock_guard lock(k.lock);
    auto const by_capacity = [](std::string const& a, std::string const& b) { return a.capacity() < b.capacity(); };
    k.buffers.insert(std::upper_bound(k.buffers.begin(), k.buffers.end(), buffer, by_capacity), std::move(buffer));
    if (k.buffers.size() > k_most_kept)
        k.buffers.erase(k.buffers.begin()); // the smallest goes
}

}
