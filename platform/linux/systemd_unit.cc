#include "platform/linux/systemd_unit.h"

#include <string_view>

namespace dorv::platform {

namespace {

// How long systemd waits for the guard to end after SIGTERM. A guard that refuses the stop
// keeps running: the unit never escalates to SIGKILL.
constexpr char const* k_timeout_stop = "10s";

// Bytes that systemd would refuse as UTF-8 are written as escapes.
bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        auto const c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += len;
    }
    return true;
}

}

std::string exec_word(std::string const& word, ExecWord kind)
{
    bool plain = !word.empty();
    for (char c : word) {
        auto const u = static_cast<unsigned char>(c);
        bool const ok = (u >= 0x80) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("/._+,:=@~-").find(c) != std::string_view::npos;
        if (!ok)
            plain = false;
    }
    bool const escape_high = !valid_utf8(word);
    if (plain && !escape_high)
        return word;

    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : word) {
        auto const u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '\r': out += "\\r"; break;
        case '%': out += "%%"; break;
        case '$': out += kind == ExecWord::Argument ? "$$" : "$"; break;
        default:
            if (u < 0x20 || u == 0x7F || (u >= 0x80 && escape_high)) {
                out += "\\x";
                out += k_hex[u >> 4];
                out += k_hex[u & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string setting_text(std::string const& text)
{
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += "%%";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string SystemdUnit::text() const
{
    std::string exec;
    for (std::size_t i = 0; i < argv.size(); ++i)
        exec += (i == 0 ? "" : " ") + exec_word(argv[i], i == 0 ? ExecWord::Program : ExecWord::Argument);
    std::string t;
    t += "# " + setting_text(display_name) + "\n";
    t += "[Unit]\n";
    t += "Description=" + setting_text(description.empty() ? display_name : description) + "\n";
    // The failure actions restart the service however often it fails.
    if (restart_delay_ms)
        t += "StartLimitIntervalSec=0\n";
    t += "\n[Service]\n";
    t += "Type=notify\n";
    t += "NotifyAccess=main\n";
    t += "ExecStart=" + exec + "\n";
    if (restart_delay_ms) {
        // A service that stops itself with a non-zero exit code counts as failed only
        // when non-crash failures count.
        t += std::string("Restart=") + (non_crash_failures ? "on-failure" : "on-abnormal") + "\n";
        t += "RestartSec=" + std::to_string(*restart_delay_ms) + "ms\n";
    }
    // A stop is SIGTERM to the guard alone; a guard that refuses it (a lock is in force)
    // is never killed for it.
    t += "KillMode=process\n";
    t += std::string("TimeoutStopSec=") + k_timeout_stop + "\n";
    t += "SendSIGKILL=no\n";
    // The guard holds a few hundred connections at most, each with two descriptors, and
    // must still find descriptors for its saves; the usual soft limit of 1024 is tight.
    t += "LimitNOFILE=16384\n";
    if (auto_start)
        t += "\n[Install]\nWantedBy=multi-user.target\n";
    return t;
}

}
