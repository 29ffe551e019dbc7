#pragma once

// The answers for program icons, kept for the life of the process: a path is looked at once,
// and its first answer (an image address or none) is the answer for every later call.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace dorv::app {

class IconCache {
public:
    // Makes the answer for a path; runs with the cache lock held.
    using Extract = std::function<std::optional<std::string>(std::string const& path)>;

    // The stored answer for `path` (compared byte for byte), or, the first time, the answer of
    // `extract`, stored before it is returned. The one lock is held for the whole call, so
    // extractions run one at a time and a second caller for the same path waits and then
    // takes the stored answer. An extraction that throws leaves the cache unusable: that call
    // and every later one answer none without looking anything up.
    std::optional<std::string> answer(std::string const& path, Extract const& extract);

    // How many paths have an answer; for tests.
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::optional<std::string>, std::less<>> m_answers;
    bool m_broken { false };
};

// Icons drawn without an alpha channel arrive with every alpha byte 0. When no pixel of
// `rgba` (4 bytes a pixel, alpha last) has a non-zero alpha, every pixel becomes opaque;
// otherwise the alpha bytes stay as they are.
void make_opaque_without_alpha(std::span<std::uint8_t> rgba);

}
