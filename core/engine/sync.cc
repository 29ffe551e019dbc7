#include "core/engine/sync.h"

#include "core/engine/bank.h"
#include "core/engine/clock_reading.h"
#include "core/engine/saturating.h"
#include "core/engine/sites.h"

#include <algorithm>

namespace dorv {

namespace {

using i64 = std::int64_t;

// `base` + `delta`, clamped into [0, limit]; never overflows.
u64 apply_delta(u64 base, i64 delta, u64 limit)
{
    u64 result;
    if (delta >= 0) {
        result = sat_add(base, static_cast<u64>(delta));
    } else {
        // The magnitude of a negative i64 always fits u64, INT64_MIN included.
        u64 magnitude = static_cast<u64>(-(delta + 1)) + 1;
        result = sat_sub(base, magnitude);
    }
    return std::min(result, limit);
}

struct Date {
    int year { 0 };
    int month { 0 };
    int day { 0 };
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m)
{
    static constexpr int k_days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return m == 2 && is_leap(y) ? 29 : k_days[m - 1];
}

// A real calendar date in the exact form YYYY-MM-DD.
std::optional<Date> parse_date(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int n = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            char c = text[i];
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    auto y = digits(0, 4);
    auto m = digits(5, 2);
    auto d = digits(8, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m))
        return std::nullopt;
    return Date { *y, *m, *d };
}

Date next_day(Date d)
{
    if (++d.day > days_in_month(d.year, d.month)) {
        d.day = 1;
        if (++d.month > 12) {
            d.month = 1;
            ++d.year;
        }
    }
    return d;
}

// Orders dates of any year, 10000 included (where the text form would stop sorting).
auto date_key(Date d) { return (static_cast<long>(d.year) * 100 + d.month) * 100 + d.day; }

bool contains(std::vector<std::string> const& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

}

json::Value to_value(SyncReply const& reply)
{
    auto list = [](std::vector<std::string> const& names) {
        json::Array items;
        items.reserve(names.size());
        for (auto const& n : names)
            items.emplace_back(n);
        return json::Value::array(std::move(items));
    };
    json::Value v = json::Value::object();
    v.set("bankMs", json::Value(reply.bank_ms));
    v.set("day", json::Value(reply.day));
    v.set("locked", json::Value(reply.locked));
    v.set("pocketUsedMs", json::Value(reply.pocket_used_ms));
    v.set("sealedSites", list(reply.sealed_sites));
    v.set("sitesAt", json::Value(reply.sites_at));
    v.set("workSites", list(reply.work_sites));
    return v;
}

bool sync_day_acceptable(std::string_view day, std::string_view local_today)
{
    auto asked = parse_date(day);
    auto today = parse_date(local_today);
    if (!asked || !today)
        return false;
    return date_key(*asked) <= date_key(next_day(*today));
}

void apply_sync(Engine& engine, request::Sync const& req, u64 now, std::string_view local_today)
{
    auto& bank = engine.saved.bank;
    auto const& prefs = engine.saved.prefs;

    // A day that is not a date (or lies beyond tomorrow) would hold the day back for good and
    // would let the emergency minutes be reset at will: ignore it, keep the rest.
    bool day_ok = sync_day_acceptable(req.day, local_today);
    if (day_ok)
        roll_day(bank, req.day);

    bank.bank_ms = apply_delta(bank.bank_ms, req.bank_delta_ms, cap_ms(prefs));

    if (day_ok && bank.day == req.day)
        bank.pocket_used_ms = apply_delta(bank.pocket_used_ms, req.pocket_delta_ms, minutes_to_ms(prefs.emergency_min));

    if (req.sites)
        merge_site_sync(engine, *req.sites, now);
}

void merge_site_sync(Engine& engine, SiteSync const& sites, u64 now)
{
    auto sealed = normalize_site_list(sites.sealed);
    auto work = normalize_site_list(sites.work);
    auto& saved = engine.saved;

    if (sites.first) {
        // Refusals (a work site the guard has sealed, a full list) are simply skipped.
        for (auto const& site : sealed)
            (void)add_site(engine, List::Sealed, site, now);
        for (auto const& site : work)
            (void)add_site(engine, List::Work, site, now);
        return;
    }

    if (sites.at <= saved.sites_at)
        return;

    // The extension's lists are newer. While locked it may seal more but unseal nothing the
    // guard holds; otherwise only the queued unseals wait for their time.
    std::vector<std::string> kept;
    if (locked_now(engine, now)) {
        kept = saved.sealed_sites;
    } else {
        for (auto const& r : saved.site_removals)
            kept.push_back(r.app);
    }
    for (auto& site : kept) {
        if (!contains(sealed, site) && sealed.size() < k_max_sites)
            sealed.push_back(std::move(site));
    }
    std::erase_if(work, [&](std::string const& s) { return contains(sealed, s); });
    saved.work_sites = std::move(work);
    std::erase_if(saved.site_removals, [&](Removal const& r) { return !contains(sealed, r.app); });
    saved.sealed_sites = std::move(sealed);
    saved.sites_at = std::min(sites.at, now);
}

SyncReply sync_reply(Engine const& engine, u64 now)
{
    auto const& saved = engine.saved;
    return SyncReply {
        saved.bank.bank_ms,
        saved.bank.pocket_used_ms,
        saved.bank.day,
        saved.sealed_sites,
        saved.work_sites,
        saved.sites_at,
        locked_now(engine, now),
    };
}

}
