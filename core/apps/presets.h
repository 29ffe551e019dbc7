#pragma once

// The programs the Apps page suggests for each list. Fixed catalogues, independent of the
// user's own lists.

#include "core/model/records.h"

#include <vector>

namespace dorv {

// Games, chat and music programs people commonly seal, in the order the page shows them.
std::vector<AppRule> sealed_presets();

// Editors, office and design programs people commonly count as work, in page order.
std::vector<AppRule> work_presets();

}
