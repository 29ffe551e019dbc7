// One instance per user and logon session: later starts (real child programs) hand their
// arguments and working folder over to the first and end; the name is free again once its
// holder ends; strangers on the pipe change nothing; only this user is let in.

#include "app/system/single_instance.h"
#include "platform/win32/text.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <condition_variable>
#include <mutex>

namespace dorv::win32_test {
namespace {

using app::InstanceRole;
using app::SecondStart;

// The process id keeps parallel test processes apart, and the counter keeps tests within one
// process apart, so each call gives a name not used before in this run.
std::string fresh_key(std::string_view what)
{
    static unsigned counter = 0;
    return "dorv-test-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

std::string working_folder()
{
    wchar_t folder[MAX_PATH * 4];
    // GetCurrentDirectoryW returns the copied length without the NUL, and that length bounds the
    // view.
    DWORD const length = GetCurrentDirectoryW(MAX_PATH * 4, folder);
    return platform::win32::to_utf8(std::wstring_view(folder, length));
}

// Drops the line endings a child prints after its answer, so "handed over\r\n" compares equal to
// "handed over".
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The starts handed to this process, as the listener thread delivers them.
class Received {
public:
    // The handler runs on the listener thread, and the mutex guards the list against starts()
    // called from the test thread.
    app::SecondStartHandler handler()
    {
        return [this](SecondStart start) {
            std::lock_guard lock(m_mutex);
            m_starts.push_back(std::move(start));
            m_changed.notify_all();
        };
    }
    // Returns a copy taken under the lock, so the caller reads it without holding the mutex.
    std::vector<SecondStart> starts()
    {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SecondStart> m_starts;
};

TEST(SingleInstance, SessionKeyNamesTheAppTheUserAndTheSession)
{
    // The key must begin with the app name and the user's SID (prefix S-1-), end with the session
    // number, and come out the same on a second call.
    std::string const key = app::session_instance_key("app.dorv.tray");
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(key.rfind("app.dorv.tray.S-1-", 0), 0u) << key;
    std::string const ending = ".session-" + std::to_string(session);
    EXPECT_EQ(key.substr(key.size() - ending.size()), ending) << key;
    EXPECT_EQ(key.find('\\'), std::string::npos) << "a backslash can't be part of the object's name";
    EXPECT_EQ(app::session_instance_key("app.dorv.tray"), key);
}

TEST(SingleInstance, LaterStartsHandTheirArgumentsAndFolderToTheFirst)
{
    std::string const key = fresh_key("handover");
    Received received;
    // As First, this process becomes the listener that receives every later start through the
    // handler.
    auto const first = app::claim_single_instance(key, SecondStart { { "--hidden" }, working_folder() }, received.handler());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(*first, InstanceRole::First);

    // The cases are no arguments, one flag, and arguments holding spaces, an empty string, bytes
    // above ASCII, a quote, trailing backslashes and a percent-wrapped name, each of which must
    // arrive unchanged.
    std::vector<std::vector<std::string>> const starts {
        {},
        { "--hidden" },
        { "two words", "", "\xc3\xbcn\xc3\xaf \xe6\x9d\xb1", "quote\"inside", "back\\slash\\", "%PATH%" },
    };
    for (auto const& arguments : starts) {
        // The child takes the key first and hands the remaining arguments over as its start.
        std::vector<std::string> command { key };
        command.insert(command.end(), arguments.begin(), arguments.end());
        Child later(built_program("dorv_instance_child.exe"), command);
        // Exit code 0 and "handed over" show that the child found the running first instance and
        // did not claim the name.
        ASSERT_EQ(later.wait(), 0u) << later.out() << later.err();
        EXPECT_EQ(trimmed(later.out()), "handed over");
    }
    auto const got = received.starts();
    // Each child is waited for before the next one starts, so the starts arrive in case order, and
    // each carries the folder the children ran in.
    ASSERT_EQ(got.size(), starts.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].arguments, starts[i]);
        EXPECT_EQ(got[i].working_folder, working_folder());
    }
}

TEST(SingleInstance, AStartTheUserDidNotMakeLeavesTheRunningInstanceAlone)
{
    std::string const key = fresh_key("stand-down");
    Received received;
    auto const first = app::claim_single_instance(key, SecondStart { {}, "C:\\first" }, received.handler());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(*first, InstanceRole::First);

    // With StandDown, a claim that finds the name taken ends without sending its start, so the
    // handler never hears of C:\again.
    auto const again = app::claim_single_instance(key, SecondStart { { "--hidden" }, "C:\\again" }, received.handler(),
        app::WhenRunning::StandDown);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, InstanceRole::StoodDown);
    // The user's next start is the first the running instance hears of.
    auto const user = app::claim_single_instance(key, SecondStart { {}, "C:\\user" }, received.handler());
    ASSERT_TRUE(user) << user.error();
    // A plain claim from this same process still counts as a later start, and it is the only start
    // recorded.
    EXPECT_EQ(*user, InstanceRole::HandedOver);
    auto const got = received.starts();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].working_folder, "C:\\user");
}

TEST(SingleInstance, TheNameIsFreeAgainWhenItsHolderEnds)
{
    std::string const key = fresh_key("holder");
    Child holder(built_program("dorv_instance_child.exe"), { key }, {}, Pipes::None);
    // Waiting for the holder's "first" keeps the claim below from racing it for the name.
    ASSERT_TRUE(wait_until([&] { return holder.out().find("first") != std::string::npos; })) << holder.out() << holder.err();

    Received received;
    auto const second = app::claim_single_instance(key, SecondStart { { "from the test" }, "C:\\somewhere" }, received.handler());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, InstanceRole::HandedOver);
    // The holder prints each start it receives, which shows that the handover reached a different
    // process.
    EXPECT_TRUE(wait_until([&] { return holder.out().find("start from C:\\somewhere: [from the test]") != std::string::npos; }))
        << holder.out();

    // The holder is killed rather than asked to end, so the name must come free even when its
    // owner dies without cleanup.
    holder.kill();
    auto const now = app::claim_single_instance(key, SecondStart {}, received.handler());
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(*now, InstanceRole::First);
    EXPECT_TRUE(received.starts().empty());
}

HANDLE open_pipe(std::string const& key, DWORD access)
{
    std::wstring const name = L"\\\\.\\pipe\\" + platform::win32::to_wide(key);
    // A busy pipe is retried up to 100 times, waiting up to a second each time. Success or any
    // other error returns at once, and a failure gives INVALID_HANDLE_VALUE.
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE const pipe = CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY)
            return pipe;
        WaitNamedPipeW(name.c_str(), 1000);
    }
    return INVALID_HANDLE_VALUE;
}

TEST(SingleInstance, StrangersOnThePipeAreIgnoredAndLaterStartsStillGetThrough)
{
    std::string const key = fresh_key("strangers");
    Received received;
    auto const first = app::claim_single_instance(key, SecondStart {}, received.handler());
    ASSERT_TRUE(first) << first.error();

    // A writer of something that is no handover gets no answer and changes nothing.
    HANDLE const stray = open_pipe(key, GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(stray, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(stray, "hello", 5, &written, nullptr));
    char answer[8];
    DWORD got = 0;
    // The listener must not answer junk: either the read fails or it returns no bytes.
    EXPECT_FALSE(ReadFile(stray, answer, sizeof answer, &got, nullptr) && got > 0);
    CloseHandle(stray);

    // One that connects and says nothing holds the pipe only for a while.
    HANDLE const silent = open_pipe(key, GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    // The child must get through while the silent client is still connected; its exit 0 and the
    // single start below show that it did.
    Child later(built_program("dorv_instance_child.exe"), { key, "after the strangers" });
    EXPECT_EQ(later.wait(), 0u) << later.out() << later.err();
    CloseHandle(silent);

    // Only the child's start is recorded, so neither the junk writer nor the silent client counts
    // as a start.
    auto const starts = received.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].arguments, std::vector<std::string> { "after the strangers" });
}

// The access list of a named object, checked to let in this user alone.
void expect_only_this_user(HANDLE object, char const* what)
{
    SCOPED_TRACE(what);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // descriptor owns the memory that dacl points into, and it is freed with LocalFree at the end.
    ASSERT_EQ(GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor),
        static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "no access list: everybody may enter";
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // The aligned buffer receives a TOKEN_USER followed by the SID it points to.
    alignas(TOKEN_USER) unsigned char user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    CloseHandle(token);
    PSID const us = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    // There must be exactly one entry, and every entry is checked to be an allow entry for this
    // user's SID.
    EXPECT_EQ(dacl->AceCount, 1u);
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
        ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), us)) << "someone else is let in";
    }
    LocalFree(descriptor);
}

TEST(SingleInstance, OnlyThisUserIsLetIntoTheLockAndThePipe)
{
    std::string const key = fresh_key("owner");
    Received received;
    auto const first = app::claim_single_instance(key, SecondStart {}, received.handler());
    ASSERT_TRUE(first) << first.error();

    // The lock is a mutex in the Local namespace under the key's name, and READ_CONTROL lets its
    // security be read.
    HANDLE const lock = OpenMutexW(READ_CONTROL | SYNCHRONIZE, FALSE, (L"Local\\" + platform::win32::to_wide(key)).c_str());
    ASSERT_NE(lock, nullptr);
    expect_only_this_user(lock, "the lock");
    CloseHandle(lock);

    // READ_CONTROL is added to read access so the pipe's DACL can be queried.
    HANDLE const pipe = open_pipe(key, GENERIC_READ | READ_CONTROL);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    expect_only_this_user(pipe, "the pipe");
    CloseHandle(pipe);
}

}
}
