/*
 * Builds what the tray app hands the seal page for a payload: its headline, its JSON for
 * window.showSeal, its query and page address, and where its card goes on a monitor.
 * seal_payload_from_json accepts only the two shapes seal_payload_json writes, and the query's
 * name goes through percent_encode.
 */
#include "app/pages/seal_payload.h"

#include "app/pages/headline_text.h"

#include "core/json/json.h"

namespace dorv::app {

SealPayload SealPayload::program(std::string_view name, bool ended)
{
    SealPayload payload;
    payload.form = Form::Program;
    payload.app = std::string(name);
    payload.ended = ended;
    return payload;
}

SealPayload SealPayload::away()
{
    SealPayload payload;
    payload.form = Form::Away;
    return payload;
}

std::string seal_headline(SealPayload const& payload)
{
    if (payload.form == SealPayload::Form::Away)
        return "Did you work?";
    // An empty name gives "Sealed" whether or not the time ended.
    if (payload.app.empty())
        return "Sealed";
    std::string const name = isolated_name(payload.app);
    return payload.ended ? "Time's up on " + name : name + " is sealed";
}

std::string seal_payload_json(SealPayload const& payload)
{
    json::Value object = json::Value::object();
    if (payload.form == SealPayload::Form::Away) {
        object.set("away", true);
    } else {
        object.set("app", payload.app);
        object.set("ended", payload.ended);
    }
    return json::write_compact(object);
}

std::optional<SealPayload> seal_payload_from_json(std::string_view text)
{
    Result<json::Value> const object = json::parse(text);
    if (!object || !object->is_object())
        return std::nullopt;
    json::Value const* away = object->find("away");
    json::Value const* name = object->find("app");
    json::Value const* ended = object->find("ended");
    // A true "away" wins over any "app" in the same object, and other keys are ignored; a false or
    // absent "away" without both a string "app" and a bool "ended" yields none.
    if (away != nullptr && away->is_bool() && away->as_bool())
        return SealPayload::away();
    if (name != nullptr && name->is_string() && ended != nullptr && ended->is_bool())
        return SealPayload::program(name->as_string(), ended->as_bool());
    return std::nullopt;
}

std::string percent_encode(std::string_view text)
{
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        bool const plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '_' || byte == '.' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            // Each byte becomes two upper-case hex digits: a space, 0x20, gives 2 and 0, so "%20";
            // each byte of a UTF-8 character is encoded on its own.
            out += k_hex[byte >> 4];
            out += k_hex[byte & 0xF];
        }
    }
    return out;
}

std::string seal_query(SealPayload const& payload)
{
    if (payload.form == SealPayload::Form::Away)
        return "away=1";
    return "app=" + percent_encode(payload.app) + "&ended=" + (payload.ended ? "1" : "0");
}

std::string seal_page(std::string_view query, bool card)
{
    std::string page = "seal.html?";
    // The query is pasted as it stands, so its values must already be encoded, as seal_query does.
    page += query;
    page += "&card=";
    page += card ? "1" : "0";
    return page;
}

std::string seal_script(SealPayload const& payload)
{
    return "window.showSeal && window.showSeal(" + seal_payload_json(payload) + ")";
}

PhysicalPoint seal_card_position(MonitorArea const& monitor)
{
    std::int32_t const right = add_clamped(monitor.left, monitor.width);
    std::int32_t const bottom = add_clamped(monitor.top, monitor.height);
    // 396 is the card's 380-pixel width plus its 16-pixel margin, and 394 its 330-pixel height
    // plus 64, each scaled by the monitor's scale before being taken off the right and bottom
    // edges.
    return { add_clamped(right, -static_cast<std::int64_t>(scaled_offset(396, monitor.scale))),
        add_clamped(bottom, -static_cast<std::int64_t>(scaled_offset(394, monitor.scale))) };
}

}
