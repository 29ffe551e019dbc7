// The Windows backend against the real thing: child programs, files, the clock, the error
// texts, the random source and the digest.

#include "core/model/saved.h"
#include "guard/install.h"
#include "guard/store.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process_closer.h"
#include "platform/process_table.h"
#include "platform/random.h"
#include "platform/service_manager.h"
#include "platform/sha256.h"
#include "platform/win32/text.h"
#include "tests/support/fake_clock.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <cstdio>

namespace dorv::win32_test {
namespace {

// Each byte becomes two lowercase hex digits, so 32 bytes give 64 characters. The buffer holds
// three characters: two digits and the NUL.
std::string hex(std::array<std::uint8_t, 32> const& digest)
{
    std::string out;
    char two[3];
    for (auto byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        out += two;
    }
    return out;
}

// The clock since boot is the tick count, which a service and a user's program read alike, and
// the process's start is its creation on that clock, the same at every call.
TEST(Win32Clock, SinceBootIsTheTickCountAndTheProcessStartsOnIt)
{
    auto const& clock = platform::system_clock();
    // Reading the tick count on both sides brackets since_boot_ms between two readings of the same
    // clock.
    std::uint64_t const before = GetTickCount64();
    std::uint64_t const up = clock.since_boot_ms();
    EXPECT_LE(before, up);
    EXPECT_LE(up, GetTickCount64());

    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    std::uint64_t const ticks_now = GetTickCount64();
    // FILETIME counts 100 ns units in two 32-bit halves, and joining them gives one 64-bit count.
    auto const hundred_ns = [](FILETIME const& time) { return std::uint64_t { time.dwHighDateTime } << 32 | time.dwLowDateTime; };
    // Dividing by 10000 turns 100 ns units into milliseconds. For example, an age of 10,000,000
    // units is 1000 ms.
    std::uint64_t const age_ms = (hundred_ns(now) - hundred_ns(created)) / 10000;
    // The process's start on the tick clock is the current tick count minus the process's age.
    std::uint64_t const expected = ticks_now - age_ms;
    std::uint64_t const start = platform::process_start_since_boot_ms();
    // Two readings of two clocks, each a tick or so coarse.
    EXPECT_LE(start > expected ? start - expected : expected - start, 250u) << start << " " << expected;
    EXPECT_LE(start, clock.since_boot_ms());
    // A second call must return the same value, since creation time is fixed.
    EXPECT_EQ(platform::process_start_since_boot_ms(), start);
}

TEST(Win32Clock, BootTimeFollowsTheTickCountAndTheLocalCalendarMatchesTheSystem)
{
    auto const& clock = platform::system_clock();
    std::uint64_t const now = clock.now_ms();
    // Boot time is wall time minus uptime, in seconds. For example, now_ms 1,000,000,000 with
    // 400,000 ticks gives 999,600 s.
    std::uint64_t const expected_boot = (now - GetTickCount64()) / 1000;
    std::uint64_t const boot = clock.boot_time_secs();
    EXPECT_LE(boot > expected_boot ? boot - expected_boot : expected_boot - boot, 2u);
    EXPECT_LT(boot * 1000, now);

    SYSTEMTIME local;
    GetLocalTime(&local);
    char today[16];
    // The expected date is formatted as YYYY-MM-DD from the system's local time.
    std::snprintf(today, sizeof today, "%04u-%02u-%02u", unsigned(local.wYear), unsigned(local.wMonth), unsigned(local.wDay));
    std::uint16_t const minute = clock.minute_of_week();
    std::string const date = clock.local_date(clock.now_ms());
    // Read again in case midnight passed in between.
    GetLocalTime(&local);
    // Reading 00:00 on the second look means the day may have changed between the readings.
    if (local.wHour == 0 && local.wMinute == 0)
        GTEST_SKIP() << "midnight passed while reading the clock";
    EXPECT_EQ(date, today);
    // wDayOfWeek counts Sunday as 0, and adding 6 modulo 7 makes Monday 0. For example, Tuesday
    // 10:30 gives 1*1440 + 630 = 2070.
    EXPECT_EQ(minute, ((local.wDayOfWeek + 6) % 7) * 1440 + local.wHour * 60 + local.wMinute);
    // Even the epoch gives a full 10-character date.
    EXPECT_EQ(clock.local_date(0).size(), 10u);
}

TEST(Win32Errors, EveryTextIsOneLineEndingInTheCode)
{
    struct Case {
        int code;
        std::string_view contains;
    };
    // 10048 and 10060 have no system text under every emulation; the fallback takes over there.
    for (Case const c : { Case { 2, "" }, Case { 5, "" }, Case { 10048, "" }, Case { 10060, "" }, Case { 10061, "" },
             Case { 0x7FFF1234, "Unknown error" } }) {
        std::string const text = platform::os_error_text(c.code);
        std::string const suffix = " (os error " + std::to_string(c.code) + ")";
        // The text must be longer than the suffix, so some message comes before the code.
        ASSERT_GT(text.size(), suffix.size()) << c.code;
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << c.code;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << c.code;
        EXPECT_NE(text.find(c.contains), std::string::npos) << text;
        EXPECT_NE(text[0], ' ') << text;
    }
}

TEST(Win32Crypto, DigestVectorsAndRandomBytes)
{
    // These are the known digests of the empty input, "abc" and a million 'a' characters; the last
    // spans many 64-byte blocks.
    EXPECT_EQ(hex(platform::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(platform::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string const million(1000000, 'a');
    EXPECT_EQ(hex(platform::sha256(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    std::array<std::uint8_t, 64> a {};
    std::array<std::uint8_t, 64> b {};
    ASSERT_TRUE(platform::random_bytes(a.data(), a.size()));
    ASSERT_TRUE(platform::random_bytes(b.data(), b.size()));
    // Two working random draws of 64 bytes are equal only with negligible chance.
    EXPECT_NE(a, b);
}

TEST(Win32Environment, ValuesComeThroughAsUtf8AndAnEmptyValueCountsAsSet)
{
    SetEnvironmentVariableW(L"DORV_TEST_VALUE", L"C:\\ProgramData\\D\u00f6rv-\u65e5\u672c");
    EXPECT_EQ(platform::environment_variable("DORV_TEST_VALUE"), "C:\\ProgramData\\D\xc3\xb6rv-\xe6\x97\xa5\xe6\x9c\xac");
    // A variable set to "" reads as "", not as unset.
    SetEnvironmentVariableW(L"DORV_TEST_VALUE", L"");
    EXPECT_EQ(platform::environment_variable("DORV_TEST_VALUE"), "");
    // A null value deletes the variable, which then reads as nullopt.
    SetEnvironmentVariableW(L"DORV_TEST_VALUE", nullptr);
    EXPECT_EQ(platform::environment_variable("DORV_TEST_VALUE"), std::nullopt);
}

TEST(Win32Environment, TheDataFolderComesFromTheWideEnvironment)
{
    // With DORV_DATA_DIR gone, data_dir falls back to ProgramData followed by Dorv.
    SetEnvironmentVariableW(L"DORV_DATA_DIR", nullptr);
    SetEnvironmentVariableW(L"ProgramData", L"C:\\D\u00f6rv-\u65e5\u672c");
    EXPECT_EQ(data_dir(), fs::path(L"C:\\D\u00f6rv-\u65e5\u672c\\Dorv"));
    SetEnvironmentVariableW(L"ProgramData", nullptr);
    EXPECT_EQ(data_dir(), fs::path(L"C:\\ProgramData\\Dorv"));
    // A DORV_DATA_DIR set to "" yields an empty path, unlike an absent one.
    SetEnvironmentVariableW(L"DORV_DATA_DIR", L"");
    EXPECT_EQ(data_dir(), fs::path());
    // The variable is removed again so later tests in the same process start without it.
    SetEnvironmentVariableW(L"DORV_DATA_DIR", nullptr);
}

TEST(Win32CommandLine, QuotedArgumentsSplitBackToThemselves)
{
    // The cases cover a space, an empty argument, an embedded quote, and a trailing backslash that
    // must not escape the closing quote. They also cover a tab, backslashes before a quote, and
    // non-ASCII text with a space.
    std::vector<std::string> const arguments { "C:\\Program Files\\Dorv\\dorv-guard.exe", "plain", "", "a\"b",
        "trailing\\", "tab\there", "back\\\\\"slash", "\xc3\xb6 \xe6\x97\xa5" };
    std::string line;
    for (auto const& argument : arguments)
        line += (line.empty() ? "" : " ") + quote_argument(argument);
    EXPECT_EQ(platform::split_command_line(line), arguments);
    EXPECT_EQ(service_command_line("C:\\Program Files\\Dorv\\dorv-guard.exe"),
        "\"C:\\Program Files\\Dorv\\dorv-guard.exe\" service");
}

// ---------------------------------------------------------------------------------------------
// Files

class Win32Files : public ::testing::Test {
protected:
    // The root's own name has non-ASCII letters, so every path in these tests carries them.
    TempFolder m_root { L"D\u00f6rv-\u65e5\u672c" };
};

TEST_F(Win32Files, NonAsciiFoldersAreCreatedWrittenAndReadBack)
{
    fs::path const folder = m_root.path() / L"\u00e9t\u00e9" / L"Dorv";
    ASSERT_TRUE(platform::create_folders(folder).ok());
    ASSERT_TRUE(platform::create_folders(folder).ok()) << "an existing folder is no failure";
    fs::path const file = folder / L"guard.json";
    ASSERT_TRUE(platform::write_file_atomically(file, "first").ok());
    // The second write replaces the first. Its CRLF must come back byte for byte, with no
    // text-mode conversion.
    ASSERT_TRUE(platform::write_file_atomically(file, "second\r\nline").ok());
    auto read = platform::read_file(file);
    EXPECT_EQ(read.outcome, platform::FileRead::Outcome::Read);
    EXPECT_EQ(read.bytes, "second\r\nline");
    // A successful save leaves no temporary ".new" file behind.
    EXPECT_FALSE(fs::exists(folder / L"guard.json.new"));

    EXPECT_EQ(platform::read_file(folder / L"missing.json").outcome, platform::FileRead::Outcome::Missing);
    // A missing parent folder still reads as Missing, not as Failed.
    EXPECT_EQ(platform::read_file(m_root.path() / L"nowhere" / L"x").outcome, platform::FileRead::Outcome::Missing);
    EXPECT_EQ(platform::read_file(folder).outcome, platform::FileRead::Outcome::Failed);
    // A device has no end: no file, whatever waiting.
    auto device = platform::read_file(L"NUL");
    EXPECT_EQ(device.outcome, platform::FileRead::Outcome::Failed);
    EXPECT_EQ(device.error.kind(), platform::OsErrorKind::NotAFile) << device.error.text();

    // A file where a folder should be.
    auto blocked = platform::create_folders(file / L"sub");
    // The path passes through a regular file, so creation fails and the text carries the system
    // code.
    EXPECT_FALSE(blocked.ok());
    EXPECT_NE(blocked.text().find("(os error "), std::string::npos);
}

TEST_F(Win32Files, ASaveThatCannotReplaceTheFileLeavesTheOldOneAndKeepsTheNewText)
{
    fs::path const file = m_root.path() / L"guard.json";
    ASSERT_TRUE(platform::write_file_atomically(file, "old").ok());
    // A reader that does not allow deletion blocks the rename.
    HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    auto status = platform::write_file_atomically(file, "new");
    // The handle is closed before the assertions so a failed check does not keep the file open.
    CloseHandle(reader);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(status.kind(), platform::OsErrorKind::AccessDenied);
    EXPECT_EQ(read_whole_file(file), "old");
    // The failed save leaves its new text in the ".new" file beside the untouched original.
    EXPECT_EQ(read_whole_file(fs::path(file) += L".new"), "new");
}

TEST_F(Win32Files, SettingAsideNeverReplacesAnotherFile)
{
    fs::path const bad = m_root.path() / L"guard.json";
    fs::path const aside = m_root.path() / L"guard.json.bad-1";
    ASSERT_TRUE(platform::write_file_atomically(bad, "broken").ok());
    ASSERT_TRUE(platform::write_file_atomically(aside, "earlier").ok());
    auto refused = platform::rename_aside(bad, aside);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.kind(), platform::OsErrorKind::Exists) << refused.text();
    // The refused rename left the existing file's text untouched.
    EXPECT_EQ(read_whole_file(aside), "earlier");
    fs::path const free_name = m_root.path() / L"guard.json.bad-2";
    ASSERT_TRUE(platform::rename_aside(bad, free_name).ok());
    EXPECT_EQ(read_whole_file(free_name), "broken");
    EXPECT_FALSE(fs::exists(bad));
}

TEST_F(Win32Files, AnUnreadableStateFileIsSetAsideBesideEarlierOnesAndTheGuardStartsOnDefaults)
{
    fs::path const dir = m_root.path() / L"Dorv";
    ASSERT_TRUE(platform::create_folders(dir).ok());
    ASSERT_TRUE(platform::write_file_atomically(dir / L"guard.json", "{ not json").ok());
    // With the clock at 5000, the name ending in 5000 is already taken, so the broken file must
    // land at 5001.
    ASSERT_TRUE(platform::write_file_atomically(dir / L"guard.json.bad-5000", "earlier").ok());
    test::FakeClock clock(5000);

    Saved const loaded = load_store(dir, clock);
    // The loaded state is compared with defaults through its saved form.
    EXPECT_EQ(write_saved(loaded), write_saved(Saved {}));
    EXPECT_FALSE(fs::exists(dir / L"guard.json"));
    EXPECT_EQ(read_whole_file(dir / L"guard.json.bad-5000"), "earlier");
    EXPECT_EQ(read_whole_file(dir / L"guard.json.bad-5001"), "{ not json");
}

TEST_F(Win32Files, CreatedFoldersGiveWriteAccessOnlyToTheSystemAndTheAdministrators)
{
    fs::path const folder = m_root.path() / L"Dorv";
    ASSERT_TRUE(platform::create_folders(folder).ok());
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The folder's own access list is read back as the system stores it.
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                  nullptr, &descriptor),
        ERROR_SUCCESS);
    wchar_t* sddl = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
        DACL_SECURITY_INFORMATION, &sddl, nullptr));
    std::wstring const text = sddl;
    LocalFree(sddl);
    LocalFree(descriptor);
    // Under wine the list is only checked when it came back protected.
    if (under_wine() && text.rfind(L"D:P", 0) != 0)
        GTEST_SKIP() << "wine keeps no access list given when a folder is made; it reports one derived from the "
                        "Unix mode instead: "
                     << platform::win32::to_utf8(text);
    // Protected: nothing inherited from the program-data folder, where every user may write.
    EXPECT_EQ(text.rfind(L"D:P", 0), 0u) << platform::win32::to_utf8(text);
    // SY and BA are the SDDL aliases for the local system and the built-in administrators. The
    // pattern ";;;X)" matches an entry whose trustee is X.
    EXPECT_NE(text.find(L";;;SY)"), std::wstring::npos);
    EXPECT_NE(text.find(L";;;BA)"), std::wstring::npos);
    // WD, BU, AU and IU are everyone, users, authenticated users and interactive users; none may
    // appear.
    for (std::wstring_view other : { L";;;WD)", L";;;BU)", L";;;AU)", L";;;IU)" })
        EXPECT_EQ(text.find(other), std::wstring::npos) << platform::win32::to_utf8(text);
}

// ---------------------------------------------------------------------------------------------
// Processes

class Win32Processes : public ::testing::Test {
protected:
    TempFolder m_folder;
    // The test's process id in the name keeps the name unique, so finding the child by name cannot
    // match another run's sleeper.
    std::wstring m_name = L"game-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
};

TEST_F(Win32Processes, TheTableListsAChildWithItsNamePathAndStartTimeAndDropsItWhenItEnds)
{
    // The sleeper gets no arguments and keeps running until it is killed.
    Child game(sleeper_as(m_folder.path(), m_name), {});
    auto table = platform::make_process_table();
    EXPECT_TRUE(table->list().empty()) << "empty until the first refresh";
    table->refresh_all();
    auto info = table->find(game.pid());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, platform::win32::to_utf8(m_name));
    EXPECT_TRUE(info->path.ends_with("\\" + platform::win32::to_utf8(m_name))) << info->path;
    EXPECT_NE(info->start_time, 0u);

    // Seen again: the same record, details not asked afresh.
    table->refresh_all();
    auto again = table->find(game.pid());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->start_time, info->start_time);
    EXPECT_EQ(again->path, info->path);

    // kill() waits for the exit, so the next refresh no longer sees the process.
    game.kill();
    table->refresh_all();
    EXPECT_FALSE(table->find(game.pid()).has_value());
    // Refreshing an ended id does not bring it back.
    table->refresh_one(game.pid());
    EXPECT_FALSE(table->find(game.pid()).has_value());
}

TEST_F(Win32Processes, RefreshingOneProcessAddsIt)
{
    Child game(sleeper_as(m_folder.path(), m_name), {});
    auto table = platform::make_process_table();
    table->refresh_one(game.pid());
    auto info = table->find(game.pid());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, platform::win32::to_utf8(m_name));
    // Only the process asked for is added, so the table holds exactly one entry.
    EXPECT_EQ(table->list().size(), 1u);
}

TEST_F(Win32Processes, OnlyTheProcessThatWasSeenIsClosed)
{
    Child game(sleeper_as(m_folder.path(), m_name), {});
    auto table = platform::make_process_table();
    table->refresh_all();
    auto info = table->find(game.pid());
    ASSERT_TRUE(info.has_value());

    // Another start time: the id may have passed to another program. Left alone.
    EXPECT_EQ(platform::close_process(game.pid(), info->start_time + 1), platform::CloseResult::Refused);
    // The refused close left the child running.
    EXPECT_TRUE(game.running());

    EXPECT_EQ(platform::close_process(game.pid(), info->start_time), platform::CloseResult::Closed);
    // The close really ended the process within the wait.
    ASSERT_TRUE(game.wait().has_value());

    // Our handle keeps the ended process openable: it must still read as gone.
    EXPECT_EQ(platform::close_process(game.pid(), info->start_time), platform::CloseResult::Gone);
    EXPECT_EQ(platform::close_process(0, 0), platform::CloseResult::Refused);
}

}
}
