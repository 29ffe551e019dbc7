#pragma once

// The unit file a service is installed as: what the management side knows of a service it
// created, and the file's text. Pure: writing the file is the caller's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorv::platform {

struct SystemdUnit {
    std::string display_name;
    std::string description;
    std::vector<std::string> argv; // the program's absolute path and its arguments
    bool auto_start { true };
    std::optional<std::uint32_t> restart_delay_ms; // failure actions that restart
    bool non_crash_failures { false };

    std::string text() const;
};

// One word of an ExecStart line: as it is when it holds only plain path characters, else
// quoted and escaped C-style. Percent signs are specifiers to systemd and are doubled; in the
// arguments (not in the program's path) dollar signs are variables and are doubled too.
enum class ExecWord { Program, Argument };
std::string exec_word(std::string const& word, ExecWord kind);

// A one-line setting value: specifiers doubled, line breaks flattened to spaces.
std::string setting_text(std::string const& text);

}
