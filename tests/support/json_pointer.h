#pragma once

// The value at an RFC 6901 pointer in a parsed answer, for tests that look deep into what a
// program said ("/snapshot/front/app"); "" is the whole value.

#include "core/json/json.h"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace dorv::test {

// The value at `pointer`, or null when there is none.
inline json::Value const* json_pointer(json::Value const& root, std::string_view pointer)
{
    json::Value const* current = &root;
    if (pointer.empty())
        return current;
    if (pointer.front() != '/')
        return nullptr;
    pointer.remove_prefix(1);
    for (;;) {
        std::size_t const slash = pointer.find('/');
        std::string_view const raw = pointer.substr(0, slash);
        std::string token;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                token += raw[i + 1] == '0' ? '~' : '/';
                ++i;
            } else if (raw[i] == '~') {
                return nullptr;
            } else {
                token += raw[i];
            }
        }
        if (current->is_object()) {
            current = current->find(token);
            if (current == nullptr)
                return nullptr;
        } else if (current->is_array()) {
            // An index is "0" or digits without a leading zero.
            if (token.empty() || (token.size() > 1 && token.front() == '0'))
                return nullptr;
            std::size_t index = 0;
            for (char const c : token) {
                if (c < '0' || c > '9' || index > (std::numeric_limits<std::size_t>::max() - 9) / 10)
                    return nullptr;
                index = index * 10 + static_cast<std::size_t>(c - '0');
            }
            if (index >= current->as_array().size())
                return nullptr;
            current = &current->as_array()[index];
        } else {
            return nullptr;
        }
        if (slash == std::string_view::npos)
            return current;
        pointer.remove_prefix(slash + 1);
    }
}

}
