#pragma once

#include "core/model/records.h"
#include "core/result.h"

#include <string>
#include <string_view>

namespace dorv {

// The state file's text: two-space indented JSON, every key in its fixed order. Written into
// `buffer`'s memory (its content is dropped): a caller that saves over and over hands back the
// last text (see json::write_text).
std::string write_saved(Saved const& saved, std::string buffer = {});

// Reads a state file's bytes. All or nothing: the first fault fails the whole read.
Result<Saved> read_saved(std::string_view bytes);

}
