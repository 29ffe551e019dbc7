#include "platform/command_line.h"

namespace dorv::platform {

namespace {

bool needs_quotes(std::string_view text)
{
    return text.empty() || text.find_first_of("\" \t\n\v") != std::string_view::npos;
}

}

std::string quote_argument(std::string_view text)
{
    if (!needs_quotes(text))
        return std::string(text);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // n backslashes before a quote become 2n, then the quote is escaped.
            out.append(2 * backslashes + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    // Backslashes at the end sit before the closing quote: doubled.
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

}
