#pragma once

// The guard's one input type: every question or change that reaches the guard from outside
// (tray app, pages, browser extension) is one Request, read from one JSON value.

#include "core/json/json.h"
#include "core/model/records.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dorv {

// The way out that a `lock` request asks for. The rules decide what the kind means: an empty
// kind is a lock that ends only by time, an unknown kind is refused there, not here.
struct LockAsk {
    std::string kind;
    std::optional<u64> length; // characters of the random text; none means 200
    std::optional<std::string> password;
    bool operator==(LockAsk const&) const = default;
};

// The browser extension's site lists inside a `sync` request.
struct SiteSync {
    std::vector<std::string> sealed;
    std::vector<std::string> work;
    u64 at { 0 };
    bool first { false };
    bool operator==(SiteSync const&) const = default;
};

// One struct per request type, named after its tag; fields in the order of the array form.
// They live in their own namespace because several names (Status, Lock, Window…) are taken
// elsewhere in dorv.
namespace request {

struct Status {
    u64 since { 0 };
    bool operator==(Status const&) const = default;
};
struct Report {
    std::optional<u32> front_pid;
    u64 idle_ms { 0 };
    std::vector<u32> visible_pids;
    bool operator==(Report const&) const = default;
};
struct Open {
    std::string app;
    std::optional<u64> minutes;
    bool pocket { false };
    bool operator==(Open const&) const = default;
};
struct End {
    std::string app;
    bool operator==(End const&) const = default;
};
struct StartAway {
    u64 minutes { 0 };
    bool operator==(StartAway const&) const = default;
};
struct EndAway {
    bool worked { false };
    bool operator==(EndAway const&) const = default;
};
struct Add {
    List list { List::Sealed };
    AppRule app;
    bool operator==(Add const&) const = default;
};
struct Remove {
    List list { List::Sealed };
    std::string app;
    std::optional<std::string> sentence;
    bool operator==(Remove const&) const = default;
};
struct SetLevel {
    Level level { Level::Firm };
    std::optional<std::string> sentence;
    bool operator==(SetLevel const&) const = default;
};
struct SetPrefs {
    Prefs prefs;
    std::optional<std::string> sentence;
    bool operator==(SetPrefs const&) const = default;
};
struct Setup {
    Level level { Level::Firm };
    Prefs prefs;
    std::vector<AppRule> sealed;
    std::vector<AppRule> work;
    std::vector<std::string> sealed_sites;
    std::vector<std::string> work_sites;
    bool operator==(Setup const&) const = default;
};
struct AddSite {
    List list { List::Sealed };
    std::string site; // as typed; the site rules normalise it
    bool operator==(AddSite const&) const = default;
};
struct RemoveSite {
    List list { List::Sealed };
    std::string site;
    std::optional<std::string> sentence;
    bool operator==(RemoveSite const&) const = default;
};
struct CancelSiteRemove {
    std::string site;
    bool operator==(CancelSiteRemove const&) const = default;
};
struct Lock {
    u64 until { 0 };
    LockAsk key;
    bool operator==(Lock const&) const = default;
};
struct Unlock {
    std::optional<std::string> text;
    std::optional<std::string> password;
    bool operator==(Unlock const&) const = default;
};
struct AddWindow {
    Window window;
    bool operator==(AddWindow const&) const = default;
};
struct RemoveWindow {
    u64 index { 0 };
    std::optional<std::string> sentence;
    bool operator==(RemoveWindow const&) const = default;
};
struct CancelRemove {
    std::string app;
    bool operator==(CancelRemove const&) const = default;
};
struct Apps {
    bool operator==(Apps const&) const = default;
};
struct Sync {
    std::int64_t bank_delta_ms { 0 };
    std::int64_t pocket_delta_ms { 0 };
    std::string day;
    std::optional<SiteSync> sites;
    bool operator==(Sync const&) const = default;
};

}

// The alternatives stand in the order of the tag list in the bad-tag error.
using Request = std::variant<
    request::Status,
    request::Report,
    request::Open,
    request::End,
    request::StartAway,
    request::EndAway,
    request::Add,
    request::Remove,
    request::SetLevel,
    request::SetPrefs,
    request::Setup,
    request::AddSite,
    request::RemoveSite,
    request::CancelSiteRemove,
    request::Lock,
    request::Unlock,
    request::AddWindow,
    request::RemoveWindow,
    request::CancelRemove,
    request::Apps,
    request::Sync>;

// The JSON tag of a request ("status", "startAway", …).
std::string_view request_tag(Request const& request);

// The request as a client sends it: an object tagged by "type", every field under the key it
// is read by, a field that holds none as null. Written by the same forms `read_request` reads
// by, so the tray app and the guard cannot disagree on a key.
json::Value request_value(Request const& request);

// Reads one request from text that holds exactly one JSON value (an object tagged by "type",
// or the positional array form), with JSON white space allowed around it. The error text is
// the one the client sees after "bad request: ". Keeps no state; safe from any thread.
Result<Request> read_request(std::string_view text);

// The same reader under the name the extension endpoint uses.
inline Result<Request> parse_request(std::string_view text) { return read_request(text); }

}
