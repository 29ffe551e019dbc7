#pragma once

// A state at the limits a user can reach: both program lists full (500 rules each), every
// name, file name (10 per rule) and path at 260 characters. Its status answer runs to about
// 4 MB. `tag` makes the file names the test's own (a live guard closes sealed programs
// machine-wide).

#include "core/apps/rules.h"
#include "core/model/saved.h"

#include <string>

namespace dorv::test {

inline std::string padded(std::string text, std::size_t size)
{
    text.resize(size, 'x');
    return text;
}

inline Saved full_lists(std::string const& tag)
{
    Saved saved;
    saved.setup_done = true;
    saved.browsers_sealed = true;
    for (auto* list : { &saved.sealed, &saved.work }) {
        std::string const kind = list == &saved.sealed ? "-s" : "-w";
        for (std::size_t i = 0; i < k_max_list_rules; ++i) {
            std::string const id = tag + kind + std::to_string(i);
            AppRule rule { padded(id + "-", k_max_rule_text_chars), {}, padded("/" + id + "/", k_max_rule_text_chars) };
            for (std::size_t j = 0; j < k_max_rule_exes; ++j)
                rule.exes.push_back(padded(id + "-" + std::to_string(j) + "-", k_max_rule_text_chars - 4) + ".exe");
            list->push_back(std::move(rule));
        }
    }
    return saved;
}

}
