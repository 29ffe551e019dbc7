// Start at login through the system's `reg`, read back from the registry after every change.

#include "app/session/first_run.h"
#include "app/system/autostart.h"
#include "app/system/win32/reg_autostart.h"
#include "platform/environment.h"
#include "platform/os_error.h"
#include "platform/win32/text.h"
#include "tests/app_win32/run_key.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

namespace dorv::win32_test {
namespace {

using platform::win32::to_utf8;
using platform::win32::to_wide;
using app_win32_test::k_run_key;
using app_win32_test::put_run_value;
using app_win32_test::run_value;

std::wstring expected_value(std::string const& program) { return L"\"" + to_wide(program) + L"\" --hidden"; }

// Every test here changes the one value `Dorv`, and CTest runs tests side by side: they take
// turns through a lock of the session, and each starts and ends with the value gone.
class RunKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_turn = CreateMutexW(nullptr, FALSE, L"Local\\dorv-app-tests-run-key");
        ASSERT_NE(m_turn, nullptr);
        DWORD const waited = WaitForSingleObject(m_turn, static_cast<DWORD>(std::chrono::milliseconds(k_patience * 3).count()));
        ASSERT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, k_run_key, L"Dorv");
    }
    void TearDown() override
    {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, k_run_key, L"Dorv");
        if (m_turn != nullptr) {
            ReleaseMutex(m_turn);
            CloseHandle(m_turn);
        }
    }

private:
    HANDLE m_turn { nullptr };
};

TEST_F(RunKeyTest, OnWritesTheQuotedProgramPathWithHiddenOverAnyOtherValue)
{
    EXPECT_FALSE(app::autostart_query());
    put_run_value(L"\"C:\\Other Place\\other.exe\" --hidden");
    EXPECT_TRUE(app::autostart_query()) << "any value named Dorv counts";

    auto const program = app::own_program_path();
    ASSERT_TRUE(program) << program.error();
    auto const on = app::set_autostart(true);
    ASSERT_TRUE(on) << on.error();
    auto const value = run_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(to_utf8(value->text), to_utf8(expected_value(*program)));
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    EXPECT_TRUE(app::autostart_query());

    // Again: replaced, not doubled.
    ASSERT_TRUE(app::set_autostart(true));
    EXPECT_EQ(to_utf8(run_value()->text), to_utf8(expected_value(*program)));
}

TEST_F(RunKeyTest, OffRemovesTheValueAndSucceedsWhenItWasNeverThere)
{
    ASSERT_TRUE(app::set_autostart(true));
    ASSERT_TRUE(run_value());
    auto const off = app::set_autostart(false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(run_value());
    EXPECT_FALSE(app::autostart_query());

    auto const again = app::set_autostart(false);
    EXPECT_TRUE(again) << again.error();
    EXPECT_FALSE(app::autostart_query());
}

TEST_F(RunKeyTest, ProgramPathWithSpacesAndLettersStaysWholeInTheValue)
{
    TempFolder folder(L"Dorv T\u00ebst & Co (x86) 100%");
    fs::path const program = folder.path() / L"dorv tray \u6771.exe";
    fs::copy_file(built_program("dorv_autostart_child.exe"), program);
    Child child(program, { platform::path_to_utf8(folder.path() / L"path read") });
    ASSERT_EQ(child.wait(), 0u) << child.err();
    EXPECT_EQ(read_whole_file(folder.path() / L"path read"), platform::path_to_utf8(program));
    auto const value = run_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(to_utf8(value->text), to_utf8(expected_value(platform::path_to_utf8(program))));
    EXPECT_TRUE(app::autostart_query());
}

TEST_F(RunKeyTest, ProgramPathLongerThanTheOldLimitIsReadWhole)
{
    TempFolder folder;
    // The long form of the path, which is how a program this deep is started at all.
    fs::path deep = L"\\\\?\\" + folder.path().native();
    while (deep.native().size() < MAX_PATH + 40)
        deep /= L"a folder with a rather long name";
    std::error_code error;
    fs::create_directories(deep, error);
    fs::path const program = deep / L"dorv.exe";
    if (error || !fs::copy_file(built_program("dorv_autostart_child.exe"), program, error))
        GTEST_SKIP() << "this system makes no program files past " << MAX_PATH << " characters: " << error.message();
    std::optional<Child> child;
    try {
        child.emplace(program, std::vector<std::string> { platform::path_to_utf8(folder.path() / L"path read") });
    } catch (std::runtime_error const& e) {
        GTEST_SKIP() << "this system starts no program past " << MAX_PATH << " characters: " << e.what();
    }
    ASSERT_EQ(child->wait(), 0u) << child->err();
    EXPECT_EQ(read_whole_file(folder.path() / L"path read"), platform::path_to_utf8(program));
    ASSERT_TRUE(run_value());
    EXPECT_EQ(to_utf8(run_value()->text), to_utf8(expected_value(platform::path_to_utf8(program))));
}

TEST_F(RunKeyTest, WithARegThatCantBeStartedNothingCountsAsDone)
{
    ASSERT_TRUE(app::set_autostart(true));
    TempFolder folder;
    fs::path const missing = folder.path() / L"reg.exe";
    ASSERT_FALSE(fs::exists(missing));

    // Off can't be done nor looked for, so the value may still be there: never reported off.
    auto const off = app::win32::set_autostart(missing, false);
    EXPECT_FALSE(off);
    EXPECT_EQ(off.error(), app::k_autostart_failure);
    EXPECT_TRUE(run_value());
    auto const on = app::win32::set_autostart(missing, true);
    EXPECT_FALSE(on);
    EXPECT_EQ(on.error(), app::k_autostart_failure);
    EXPECT_FALSE(app::win32::autostart_query(missing));

    // The system's own `reg` still does it.
    EXPECT_TRUE(app::win32::set_autostart(app::win32::system_reg_program(), false));
    EXPECT_FALSE(run_value());
}

// The Run key's access list for this test: this user may read it but not change its values.
class RunKeyLocked {
public:
    RunKeyLocked()
    {
        if (RegOpenKeyExW(HKEY_CURRENT_USER, k_run_key, 0, READ_CONTROL | WRITE_DAC, &m_key) != ERROR_SUCCESS)
            return;
        if (GetSecurityInfo(m_key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &m_old_dacl, nullptr,
                &m_old) != ERROR_SUCCESS)
            return;
        PSECURITY_DESCRIPTOR locked = nullptr;
        // Deny changing values to everyone, allow everything else.
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(D;;0x2;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1, &locked, nullptr))
            return;
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        GetSecurityDescriptorDacl(locked, &present, &dacl, &defaulted);
        m_locked = SetSecurityInfo(m_key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
        LocalFree(locked);
    }
    ~RunKeyLocked()
    {
        if (m_locked)
            SetSecurityInfo(m_key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, m_old_dacl, nullptr);
        if (m_old != nullptr)
            LocalFree(m_old);
        if (m_key != nullptr)
            RegCloseKey(m_key);
    }
    RunKeyLocked(RunKeyLocked const&) = delete;
    RunKeyLocked& operator=(RunKeyLocked const&) = delete;

    // Whether values really can't be changed now.
    bool enforced() const
    {
        HKEY probe = nullptr;
        if (!m_locked)
            return false;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, k_run_key, 0, KEY_SET_VALUE, &probe) != ERROR_SUCCESS)
            return true;
        RegCloseKey(probe);
        return false;
    }

private:
    HKEY m_key { nullptr };
    PACL m_old_dacl { nullptr };
    PSECURITY_DESCRIPTOR m_old { nullptr };
    bool m_locked { false };
};

TEST_F(RunKeyTest, OffFailsWhenTheValueCannotBeRemoved)
{
    ASSERT_TRUE(app::set_autostart(true));
    {
        RunKeyLocked const locked;
        if (!locked.enforced())
            GTEST_SKIP() << "this system does not enforce a registry key's access list, so no value can be made undeletable";
        auto const off = app::set_autostart(false);
        EXPECT_FALSE(off);
        EXPECT_EQ(off.error(), app::k_autostart_failure);
        EXPECT_TRUE(run_value()) << "the value went after all";
    }
    EXPECT_TRUE(app::set_autostart(false));
}

// Where the app's folder takes no file, the first run says so once, with the system's own
// words after its sentence ("Access is denied. (os error 5)"), never inside parentheses of
// their own.
TEST(FirstRunNotice, GivesTheSystemsWordsOnceAfterItsOwnSentence)
{
    TempFolder folder;
    // A folder where the step writes its first file: the system refuses the write.
    fs::create_directories(folder.path() / L"autostart-set.probe.new");
    int calls = 0;
    auto const step = app::turn_on_autostart_once(folder.path(), [&calls](bool) {
        ++calls;
        return Status {};
    });
    EXPECT_EQ(step.outcome, app::FirstRun::Unrecordable);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(step.notice, "Dorv can't save its settings in " + platform::path_to_utf8(folder.path())
            + ", so start at login is left as it is. " + platform::os_error_text(ERROR_ACCESS_DENIED));
}

}
}
