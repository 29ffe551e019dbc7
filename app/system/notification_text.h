#pragma once

// A notification's text where the system holds only so much of it (the Windows notification
// area: 255 UTF-16 units). The app's notifications name a program first and end with a short
// sentence of their own ("… closes in 2 minutes.", "… is unsealed."), so a text too long keeps
// that ending whole and shortens what comes before it, the program's name, with an ellipsis.

#include <cstddef>
#include <string>
#include <string_view>

namespace dorv::app {

// What is kept of a text's end: the longest ending that the app puts after a program's name,
// " closes in 307445734561826 minutes." (35 units), and the last letters of the name.
inline constexpr std::size_t k_notification_ending_units = 40;

// `text` in at most `limit` UTF-16 units: unchanged when it fits; otherwise its beginning, an
// ellipsis ("…") and its last k_notification_ending_units units (fewer when the limit is too
// small for them), never cut between the two halves of a surrogate pair.
std::u16string shorten_notification(std::u16string_view text, std::size_t limit);

}
