#include "app/system/notification_text.h"
#include "app/guard_link/poller_logic.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv::app {
namespace {

// The app's sentences are UTF-8; program names here are ASCII but for the pairs below, so a
// byte is a unit.
std::u16string units(std::string const& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string name_of(std::size_t length)
{
    std::string name = "Game ";
    while (name.size() + 3 < length)
        name += static_cast<char>('a' + name.size() % 26);
    return name + "END";
}

// What the notification area shows in its 255 units: the program's name shortened, the
// sentence after it whole.
TEST(NotificationText, ALongNameIsShortenedAndTheSentenceAfterItStaysWhole)
{
    constexpr std::size_t k_limit = 255;
    std::string const long_name = name_of(300);
    struct Case {
        char const* what;
        std::u16string text;
        std::u16string expected;
    };
    std::u16string const warning = units(warning_text(long_name, 5 * 60000));
    std::u16string const unsealed = units(unsealed_text(long_name));
    std::u16string const fits = units(warning_text(name_of(255 - 21), 5 * 60000));
    std::u16string const largest = units(warning_text(long_name, UINT64_MAX));
    Case const cases[] = {
        { "fits exactly", fits, fits },
        { "a warning", warning, warning.substr(0, 214) + u"\u2026" + warning.substr(warning.size() - 40) },
        { "unsealed", unsealed, unsealed.substr(0, 214) + u"\u2026" + unsealed.substr(unsealed.size() - 40) },
        { "the longest ending", largest, largest.substr(0, 214) + u"\u2026" + largest.substr(largest.size() - 40) },
    };
    for (Case const& c : cases) {
        std::u16string const shown = shorten_notification(c.text, k_limit);
        EXPECT_TRUE(shown == c.expected) << c.what;
        EXPECT_LE(shown.size(), k_limit) << c.what;
    }
    // The sentences as the guard's events have them, after the name's last letters.
    EXPECT_TRUE(shorten_notification(warning, k_limit).ends_with(u"END closes in 5 minutes.")) << "cut mid-sentence";
    EXPECT_TRUE(shorten_notification(unsealed, k_limit).ends_with(u"END is unsealed."));
    EXPECT_TRUE(shorten_notification(largest, k_limit).ends_with(u"END closes in 307445734561826 minutes."));
    EXPECT_TRUE(shorten_notification(warning, k_limit).starts_with(u"Game "));
}

TEST(NotificationText, NeverCutsACharacterOfTwoUnitsAndFitsTinyLimits)
{
    // U+1F3AE, a game controller, is two units: one pair where a shortened beginning would
    // end, one where the kept ending would begin.
    std::u16string const pair = u"\U0001F3AE";
    std::u16string const text = std::u16string(9, u'a') + pair + std::u16string(8, u'b') + pair + std::u16string(39, u'c');
    ASSERT_EQ(text.size(), 60U);
    struct Case {
        std::size_t limit;
        std::u16string expected;
    };
    Case const cases[] = {
        { 60, text },
        { 59, std::u16string(9, u'a') + pair + std::u16string(7, u'b') + u"\u2026" + std::u16string(39, u'c') },
        { 51, std::u16string(9, u'a') + u"\u2026" + std::u16string(39, u'c') },
        { 5, u"\u2026cccc" },
        { 1, u"\u2026" },
        { 0, u"" },
    };
    for (Case const& c : cases) {
        std::u16string const shown = shorten_notification(text, c.limit);
        EXPECT_TRUE(shown == c.expected) << "limit " << c.limit << ", got " << shown.size() << " units";
        EXPECT_LE(shown.size(), c.limit);
    }
}

}
}
