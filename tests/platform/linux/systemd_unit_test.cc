// The texts the systemd backend writes: the unit file with its escaping, and the status text
// a running guard sends and the management side reads back.

#include "platform/linux/systemd.h"
#include "platform/linux/systemd_unit.h"
#include "platform/service_manager.h"

#include <gtest/gtest.h>

namespace dorv::platform {
namespace {

// The baseline unit for every test below. The first expectation fixes its defaults: no Restart
// lines, no StartLimitIntervalSec, and an [Install] section, so auto-start is on unless cleared.
SystemdUnit guard_unit()
{
    SystemdUnit unit;
    unit.display_name = "Dorv Guard";
    unit.description = "Keeps apps sealed.";
    unit.argv = { "/usr/bin/dorv-guard", "service" };
    return unit;
}

TEST(SystemdUnit, RestartsOnlyWhenFailureActionsAskAndInstallsOnlyWhenStartedAtBoot)
{
    SystemdUnit unit = guard_unit();
    EXPECT_EQ(unit.text(),
        "# Dorv Guard\n"
        "[Unit]\n"
        "Description=Keeps apps sealed.\n"
        "\n"
        "[Service]\n"
        "Type=notify\n"
        "NotifyAccess=main\n"
        "ExecStart=/usr/bin/dorv-guard service\n"
        "KillMode=process\n"
        "TimeoutStopSec=10s\n"
        "SendSIGKILL=no\n"
        "LimitNOFILE=16384\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n");

    // A 2000 ms restart delay adds StartLimitIntervalSec=0 after Description, and
    // Restart=on-abnormal with RestartSec=2000ms. Clearing auto_start drops the whole [Install]
    // section.
    unit.restart_delay_ms = 2000;
    unit.auto_start = false;
    // With the description empty, the Description line falls back to the display name, "Dorv
    // Guard".
    unit.description.clear();
    std::string const text = unit.text();
    EXPECT_NE(text.find("Description=Dorv Guard\nStartLimitIntervalSec=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Restart=on-abnormal\nRestartSec=2000ms\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[Install]"), std::string::npos) << text;

    // Asking for restarts on non-crash failures as well switches the policy from on-abnormal to
    // on-failure.
    unit.non_crash_failures = true;
    EXPECT_NE(unit.text().find("Restart=on-failure\n"), std::string::npos);
}

TEST(SystemdUnit, NamesAndDescriptionsStayOnOneLineWithSpecifiersDoubled)
{
    SystemdUnit unit = guard_unit();
    // Line breaks become spaces, one per byte, so "\r\n" turns into two spaces. A '%' is doubled
    // so systemd does not read it as a specifier.
    unit.display_name = "100% Guard\nX";
    unit.description = "a\r\nb %i";
    std::string const text = unit.text();
    // rfind from position 0 matches only at the start, so this checks the text's prefix.
    EXPECT_EQ(text.rfind("# 100%% Guard X\n[Unit]\nDescription=a  b %%i\n", 0), 0u) << text;
}

TEST(SystemdUnit, ExecWordsAreQuotedAndEscapedForSystemd)
{
    struct Case {
        std::string word;
        ExecWord kind;
        std::string written;
    };
    // A program path doubles '%' but leaves '$'; an argument doubles both. Spaces, quotes, control
    // bytes and empty words force double quotes with C-style escapes. Valid UTF-8 stays as
    // written.
    Case const cases[] = {
        { "/opt/dorv/dorv-guard", ExecWord::Program, "/opt/dorv/dorv-guard" },
        { "service", ExecWord::Argument, "service" },
        { "/opt/caf\xc3\xa9/g", ExecWord::Program, "/opt/caf\xc3\xa9/g" },
        { "/my progs/g", ExecWord::Program, "\"/my progs/g\"" },
        { "/a%b$c/g", ExecWord::Program, "\"/a%%b$c/g\"" },
        { "a%b$c", ExecWord::Argument, "\"a%%b$$c\"" },
        { "say \"hi\"\\", ExecWord::Argument, "\"say \\\"hi\\\"\\\\\"" },
        { "tab\there\nline\r\v", ExecWord::Argument, "\"tab\\there\\nline\\r\\v\"" },
        { "bell\x07\x7f", ExecWord::Argument, "\"bell\\x07\\x7f\"" },
        // Bytes that are not UTF-8 are escaped, and so is every other high byte of that word.
        { "/opt/\xff\xc3\xa9", ExecWord::Program, "\"/opt/\\xff\\xc3\\xa9\"" },
        { "", ExecWord::Argument, "\"\"" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(exec_word(c.word, c.kind), c.written) << c.word;

    SystemdUnit unit = guard_unit();
    unit.argv = { "/my progs/dorv-guard", "service", "$HOME" };
    // Words are joined by single spaces, and "$HOME" is written as "$$HOME" so it reaches the
    // program literally.
    EXPECT_NE(unit.text().find("\nExecStart=\"/my progs/dorv-guard\" service \"$$HOME\"\n"), std::string::npos);
}

TEST(SystemdStatusText, NamesTheAcceptedControlsAndReadsThemBack)
{
    // Controls are listed stop first, then shut-down. An empty set reads "nothing".
    EXPECT_EQ(status_text_for(service_accept::stop | service_accept::shutdown), "Running; accepts: stop, shut-down");
    EXPECT_EQ(status_text_for(service_accept::shutdown), "Running; accepts: shut-down");
    EXPECT_EQ(status_text_for(0), "Running; accepts: nothing");
    // Every combination of the low three bits survives a round trip through the text.
    for (std::uint32_t accepted = 0; accepted < 8; ++accepted)
        EXPECT_EQ(accepted_from_status_text(status_text_for(accepted)), accepted) << accepted;
    // A service that sent no text of ours can be stopped, as systemd always can.
    EXPECT_EQ(accepted_from_status_text(""), service_accept::stop | service_accept::shutdown);
    // Any text not written by status_text_for reads back as stop and shut-down, the same as an
    // empty one.
    EXPECT_EQ(accepted_from_status_text("Stopped"), service_accept::stop | service_accept::shutdown);
}

}
}
