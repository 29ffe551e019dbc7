/*
 * Tests the Linux start-at-login entry: quoting of the program path in the Exec key, the entry's
 * full text, where the config home is found, and set_autostart with autostart_query on
 * <config>/autostart/<k_app_identifier>.desktop. ScopedEnv changes an environment variable for a
 * scope, and the fixture points XDG_CONFIG_HOME into its own temporary folder. The failure cases
 * block the entry's path with files or folders and expect the fixed k_autostart_failure text.
 */
#include "app/pages/app_config.h"
#include "app/system/linux/autostart_entry.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace dorv::app {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
public:
    // nullopt unsets the variable; the old value is copied before the change so the destructor can
    // restore it.
    ScopedEnv(char const* name, std::optional<std::string> const& value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // Copying is deleted so only one destructor restores the variable.
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; every use here passes a
    // string literal.
    char const* m_name;
    std::optional<std::string> m_old;
};

// A configuration folder of the test's own, removed afterwards.
class AutostartTest : public ::testing::Test {
protected:
    // m_config is not created here; only the environment points at it.
    void SetUp() override
    {
        m_config = m_root / "config";
        m_env.emplace("XDG_CONFIG_HOME", m_config.string());
    }
    // Restores XDG_CONFIG_HOME before the temporary folder goes away with the fixture.
    void TearDown() override { m_env.reset(); }

    fs::path entry() const { return m_config / "autostart" / (std::string(k_app_identifier) + ".desktop"); }

    static std::string read(fs::path const& path) { return test::read_text(path); }

    test::TempDir m_root { "autostart" };
    fs::path m_config;
    std::optional<ScopedEnv> m_env;
};

TEST(AutostartText, ExecArgumentsAreQuotedForBothEscapingLevels)
{
    // The Exec value is first unescaped as a string (\\ -> \), then split like a shell line
    // where \" \` \$ \\ stand for the character; % is a field code unless doubled.
    struct Case {
        std::string argument;
        std::string expected;
    };
    // Each escaping level doubles a backslash, so one backslash becomes four. A double quote,
    // dollar sign or backtick gets one shell backslash, which the string level doubles to two. A
    // percent sign becomes "%%", newline and tab pass through unchanged, and an empty path becomes
    // a pair of quotes.
    Case const cases[] = {
        { "/opt/dorv/dorv", R"("/opt/dorv/dorv")" },
        { "/home/a b/My Apps/dorv", R"("/home/a b/My Apps/dorv")" },
        { R"(/x/say "hi"/dorv)", R"("/x/say \\"hi\\"/dorv")" },
        { "/x/$HOME/`id`/dorv", R"("/x/\\$HOME/\\`id\\`/dorv")" },
        { R"(/x/back\slash/dorv)", R"("/x/back\\\\slash/dorv")" },
        { "/x/100%/dorv", R"("/x/100%%/dorv")" },
        { "/x/new\nline\ttab/dorv", R"("/x/new\nline\ttab/dorv")" },
        { "", R"("")" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(quote_exec_argument(c.argument), c.expected) << c.argument;
}

TEST(AutostartText, EntryRunsTheProgramHidden)
{
    // Exec quotes the path and appends the exact "--hidden" switch that wants_hidden accepts.
    EXPECT_EQ(autostart_entry_text("/opt/Dorv Apps/dorv"),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Dorv\n"
        "Exec=\"/opt/Dorv Apps/dorv\" --hidden\n");
}

TEST_F(AutostartTest, ConfigHomeFollowsXdgAndIgnoresARelativeValue)
{
    EXPECT_EQ(config_home(), m_config);
    ScopedEnv home("HOME", (m_root / "home").string());
    {
        ScopedEnv relative("XDG_CONFIG_HOME", std::string("relative/config"));
        // A relative XDG_CONFIG_HOME is treated like an unset one: $HOME/.config is used.
        EXPECT_EQ(config_home(), m_root / "home" / ".config");
    }
    {
        ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(config_home(), m_root / "home" / ".config");
    }
}

TEST_F(AutostartTest, OnWritesTheEntryForThisProgramAndQueryFindsIt)
{
    EXPECT_FALSE(autostart_query());
    Status const on = set_autostart(true);
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(autostart_query());

    // The program path must equal the target of /proc/self/exe, and the entry must be built from
    // it.
    auto own = own_program_path();
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(read(entry()), autostart_entry_text(*own));
    // Nothing is left beside the entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AutostartTest, OnReplacesAnEntryThatNamesAnotherProgram)
{
    fs::create_directories(entry().parent_path());
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Dorv\nExec=/old/place/dorv --hidden\n";
    EXPECT_TRUE(autostart_query()); // any entry of that name counts

    // Turning on rewrites an existing entry so that it names this program.
    ASSERT_TRUE(set_autostart(true));
    EXPECT_EQ(read(entry()), autostart_entry_text(*own_program_path()));
}

TEST_F(AutostartTest, OffRemovesTheEntryAndSucceedsWhenThereWasNone)
{
    ASSERT_TRUE(set_autostart(true));
    ASSERT_TRUE(set_autostart(false));
    EXPECT_FALSE(autostart_query());
    EXPECT_FALSE(fs::exists(entry()));

    // Turning off when no entry exists still succeeds.
    Status const again = set_autostart(false);
    EXPECT_TRUE(again) << again.error();
    EXPECT_FALSE(autostart_query());
}

TEST_F(AutostartTest, OffFailsWhenTheEntryIsStillThereAfterwards)
{
    // A folder of the entry's name with something in it cannot be removed as a file; it still
    // starts nothing, but turning off must not be reported done while the name is taken.
    fs::create_directories(entry() / "inside");
    Status const off = set_autostart(false);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), k_autostart_failure);
    EXPECT_TRUE(autostart_query());
}

TEST_F(AutostartTest, OnFailsWithTheFixedTextWhenTheEntryCannotBeWritten)
{
    struct Case {
        char const* name;
        void (*arrange)(fs::path const& config, fs::path const& entry);
    };
    Case const cases[] = {
        { "config folder is a file",
            [](fs::path const& config, fs::path const&) { std::ofstream(config) << "x"; } },
        { "autostart folder is a file",
            [](fs::path const& config, fs::path const&) {
                fs::create_directories(config);
                std::ofstream(config / "autostart") << "x";
            } },
        { "entry is a folder",
            [](fs::path const&, fs::path const& entry) { fs::create_directories(entry / "inside"); } },
    };
    for (auto const& c : cases) {
        std::error_code ignored;
        // Each case starts with no config folder, so earlier cases leave nothing behind; the
        // ignored error covers a folder that is already gone.
        fs::remove_all(m_config, ignored);
        c.arrange(m_config, entry());
        Status const on = set_autostart(true);
        ASSERT_FALSE(on) << c.name;
        EXPECT_EQ(on.error(), k_autostart_failure) << c.name;
    }
}

}
}
