#pragma once

// What the tray app tells the seal page: the page address's query and the `SealPayload` handed
// to an open page's `window.showSeal`. Pure text work; the window itself is desktop code.

#include "app/desktop/monitor_area.h"

#include <optional>
#include <string>
#include <string_view>

namespace dorv::app {

struct SealPayload {
    enum class Form { Program, Away };
    Form form { Form::Program };
    std::string app;    // the program's rule name, exactly as the event gave it
    bool ended { false };

    static SealPayload program(std::string_view name, bool ended);
    static SealPayload away();
};

// The words the seal page puts at its top for the payload: "<name> is sealed", "Time's up on
// <name>", "Did you work?" for the away question; "Sealed" without a name. The name is marked
// as a run of its own (isolated_name), as the page sets it.
std::string seal_headline(SealPayload const& payload);

// Compact JSON: {"app":"Steam","ended":false} or {"away":true}.
std::string seal_payload_json(SealPayload const& payload);

// The payload that seal_payload_json wrote; none for any other text.
std::optional<SealPayload> seal_payload_from_json(std::string_view text);

// Every byte that is not an ASCII letter, digit, '-', '_', '.' or '~' becomes %XX (upper case).
std::string percent_encode(std::string_view text);

// "app=<name>&ended=0|1" for a program, "away=1" for the away question.
std::string seal_query(SealPayload const& payload);

// The page address of a new seal window: "seal.html?" + query + "&card=" + "1" or "0".
std::string seal_page(std::string_view query, bool card);

// The script that hands a payload to an open page:
// "window.showSeal && window.showSeal(<payload>)", harmless on a page without the function.
std::string seal_script(SealPayload const& payload);

// The card's top-left corner: 16 × s from the monitor's right edge beyond its 380-pixel width,
// 64 × s from the bottom edge beyond its 330-pixel height.
PhysicalPoint seal_card_position(MonitorArea const& monitor);

}
