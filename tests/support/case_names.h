#pragma once

// Names for the cases of a parameterised suite, taken from a text each case checks (the error
// it expects, the address it asks for). Without them a run lists a case by its number, and a
// failure prints the case itself as raw bytes:
//
//   INSTANTIATE_TEST_SUITE_P(Reader, SyntaxError, ::testing::Values(...),
//       test::NamedBy<&SyntaxCase::error>());
//
// gives Reader/SyntaxError.GivesTextAndPosition/4_expected_ident_at_line_1_column_2.
// Header only: any test program can have it without linking the shared support.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace dorv::test {

// The case's place in its list, then the text's letters and digits with each run of anything
// else as one '_', cut after about 60 characters. The place keeps two cases of one text apart
// and gives an empty text a name.
inline std::string case_name(std::size_t index, std::string_view text)
{
    constexpr std::size_t k_longest = 60;
    std::string name = std::to_string(index);
    bool gap = true;
    for (char c : text) {
        if (name.size() >= k_longest)
            break;
        bool const letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (letter) {
            if (gap)
                name += '_';
            name += c;
        }
        gap = !letter;
    }
    return name;
}

// A name generator over one text field of the case (a std::string, std::string_view or C
// string), or, left out, over the case itself where the case is its text.
template<auto Field = nullptr>
struct NamedBy {
    template<typename Case>
    std::string operator()(::testing::TestParamInfo<Case> const& info) const
    {
        if constexpr (std::is_null_pointer_v<decltype(Field)>)
            return case_name(info.index, std::string_view(info.param));
        else
            return case_name(info.index, std::string_view(info.param.*Field));
    }
};

} // namespace dorv::test
