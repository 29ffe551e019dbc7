#include "app/system/single_instance.h"

#include "app/system/win32/child_process.h"
#include "platform/os_error.h"
#include "platform/thread.h"
#include "platform/win32/text.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <optional>

// The first start holds a named object of the logon session ("Local\" + key) for its whole
// life, and a pipe of the same key through which later starts hand themselves over. The key
// holds the user's SID and the session, since pipe names are machine-wide. Both the lock and
// the pipe let only this user in; a later start also makes sure the pipe's server runs as this
// user before it hands anything over or lets it take the foreground.

namespace dorv::app {

namespace {

using win32::UniqueHandle;

constexpr std::string_view k_other_user = "another user holds this session's instance name";
// A handover larger than this is not one (a whole command line is at most 32767 characters).
constexpr DWORD k_max_handover = 1 << 20;
// How long either side waits for the other once connected.
constexpr DWORD k_exchange_ms = 5000;
// A running instance may be between its lock and its pipe, or just going away: try again for
// a while before giving up.
constexpr int k_claim_attempts = 100;
constexpr DWORD k_claim_pause_ms = 50;
// The listener only waits and hands each start on.
constexpr std::size_t k_listener_stack = 256 * 1024;

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

std::optional<std::vector<unsigned char>> token_user(HANDLE process)
{
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw))
        return std::nullopt;
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return std::nullopt;
    std::vector<unsigned char> bytes(size);
    if (!GetTokenInformation(token.get(), TokenUser, bytes.data(), size, &size))
        return std::nullopt;
    return bytes;
}

PSID sid_of(std::vector<unsigned char>& token_user_bytes)
{
    return reinterpret_cast<TOKEN_USER*>(token_user_bytes.data())->User.Sid;
}

std::optional<std::wstring> own_sid_text()
{
    auto user = token_user(GetCurrentProcess());
    wchar_t* text = nullptr;
    if (!user || !ConvertSidToStringSidW(sid_of(*user), &text))
        return std::nullopt;
    std::unique_ptr<void, LocalFreeDeleter> owned(text);
    return std::wstring(text);
}

bool runs_as_us(DWORD pid)
{
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid())
        return false;
    auto theirs = token_user(process.get());
    auto ours = token_user(GetCurrentProcess());
    return theirs && ours && EqualSid(sid_of(*theirs), sid_of(*ours));
}

// Full access for this user and nobody else, not even an administrator's ordinary rights.
struct OwnerOnly {
    std::unique_ptr<void, LocalFreeDeleter> descriptor;
    SECURITY_ATTRIBUTES attributes { sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE };
};

DWORD owner_only(OwnerOnly& out)
{
    auto sid = own_sid_text();
    if (!sid)
        return ERROR_NO_SUCH_USER;
    std::wstring const text = L"D:P(A;;GA;;;" + *sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return GetLastError();
    out.descriptor.reset(descriptor);
    out.attributes.lpSecurityDescriptor = descriptor;
    return 0;
}

std::wstring pipe_name(std::string const& key) { return L"\\\\.\\pipe\\" + platform::win32::to_wide(key); }
std::wstring lock_name(std::string const& key) { return L"Local\\" + platform::win32::to_wide(key); }

// Waits for an overlapped operation that ReadFile, WriteFile or ConnectNamedPipe began (their
// answer is `started`), cancelling it after `timeout_ms`. A partial message counts as
// transferred with `error` ERROR_MORE_DATA.
bool finish(HANDLE handle, OVERLAPPED& overlapped, BOOL started, DWORD timeout_ms, DWORD& transferred, DWORD& error)
{
    transferred = 0;
    if (!started) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (WaitForSingleObject(overlapped.hEvent, timeout_ms) != WAIT_OBJECT_0) {
                CancelIoEx(handle, &overlapped);
                GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
                error = WAIT_TIMEOUT;
                return false;
            }
        } else if (error != ERROR_MORE_DATA) {
            return false;
        }
    }
    if (!GetOverlappedResult(handle, &overlapped, &transferred, FALSE)) {
        error = GetLastError();
        return false;
    }
    error = 0;
    return true;
}

class Io {
public:
    explicit Io(HANDLE handle)
        : m_handle(handle)
        , m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }

    bool write(std::string_view bytes, DWORD timeout_ms)
    {
        OVERLAPPED overlapped = fresh();
        DWORD written = 0;
        DWORD error = 0;
        BOOL const started = WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped);
        return finish(m_handle, overlapped, started, timeout_ms, written, error) && written == bytes.size();
    }

    // One whole message; false on a time-out, an error, the end of the pipe or too much.
    bool read_message(std::string& out, DWORD timeout_ms)
    {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            OVERLAPPED overlapped = fresh();
            DWORD got = 0;
            DWORD error = 0;
            BOOL const started = ReadFile(m_handle, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped);
            bool const whole = finish(m_handle, overlapped, started, timeout_ms, got, error);
            out.append(buffer.data(), got);
            if (out.size() > k_max_handover)
                return false;
            if (whole)
                return true;
            if (error != ERROR_MORE_DATA)
                return false;
        }
    }

    // Waits, without a limit, for a client.
    bool connect()
    {
        OVERLAPPED overlapped = fresh();
        BOOL const started = ConnectNamedPipe(m_handle, &overlapped);
        if (!started && GetLastError() == ERROR_PIPE_CONNECTED)
            return true;
        DWORD ignored = 0;
        DWORD error = 0;
        return finish(m_handle, overlapped, started, INFINITE, ignored, error);
    }

    bool ready() const { return m_event.valid(); }

private:
    OVERLAPPED fresh()
    {
        ResetEvent(m_event.get());
        OVERLAPPED overlapped {};
        overlapped.hEvent = m_event.get();
        return overlapped;
    }

    HANDLE m_handle;
    UniqueHandle m_event;
};

HANDLE make_pipe(std::string const& key, SECURITY_ATTRIBUTES& security)
{
    return CreateNamedPipeW(pipe_name(key).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 64 * 1024, 0, &security);
}

// The start is handed on before it is acknowledged, so a later start that has its answer ends
// knowing that this instance has it. The client closes first: disconnecting earlier would
// throw the unread answer away.
void serve_one(Io& io, SecondStartHandler const& handler)
{
    std::string bytes;
    SecondStart start;
    if (!io.read_message(bytes, k_exchange_ms) || !decode_second_start(bytes, start))
        return;
    handler(std::move(start));
    if (io.write("1", k_exchange_ms)) {
        std::string rest;
        io.read_message(rest, k_exchange_ms);
    }
}

// One instance of the pipe, used again for every client, so the name is never free while the
// process lives.
void listen_forever(UniqueHandle pipe, SecondStartHandler handler)
{
    Io io(pipe.get());
    for (;;) {
        if (io.connect())
            serve_one(io, handler);
        else
            Sleep(100);
        DisconnectNamedPipe(pipe.get());
    }
}

enum class Handover { Done, LeftAlone, NobodyListening, WrongUser, Failed };

Handover hand_over(std::string const& key, SecondStart const& self, WhenRunning when_running)
{
    std::wstring const name = pipe_name(key);
    // The server may learn who we are but never act as us.
    UniqueHandle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe.valid()) {
        DWORD const error = GetLastError();
        if (error == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(name.c_str(), k_exchange_ms);
            return Handover::NobodyListening;
        }
        if (error == ERROR_ACCESS_DENIED)
            return Handover::WrongUser;
        return error == ERROR_FILE_NOT_FOUND ? Handover::NobodyListening : Handover::Failed;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    ULONG server = 0;
    if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr) || !GetNamedPipeServerProcessId(pipe.get(), &server))
        return Handover::Failed;
    if (!runs_as_us(server))
        return Handover::WrongUser;
    // It runs: closed unwritten, the connection is no handover to it.
    if (when_running == WhenRunning::StandDown)
        return Handover::LeftAlone;
    // Before the handover: the running instance brings its window forward as soon as it has it.
    AllowSetForegroundWindow(server);
    Io io(pipe.get());
    std::string reply;
    bool const acknowledged = io.ready() && io.write(encode_second_start(self), k_exchange_ms)
        && io.read_message(reply, k_exchange_ms) && reply == "1";
    // No answer means the instance is going away: try again, and this start may become the
    // one that runs.
    return acknowledged ? Handover::Done : Handover::NobodyListening;
}

}

std::string session_instance_key(std::string_view app_identifier)
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    auto const sid = own_sid_text();
    return std::string(app_identifier) + "." + (sid ? platform::win32::to_utf8(*sid) : std::string("unknown-user"))
        + ".session-" + std::to_string(session);
}

Result<InstanceRole> claim_single_instance(std::string const& key, SecondStart const& self, SecondStartHandler on_second_start,
    WhenRunning when_running)
{
    OwnerOnly security;
    if (DWORD const error = owner_only(security); error != 0)
        return Result<InstanceRole>::failure(platform::os_error_text(static_cast<int>(error)));
    std::wstring const lock = lock_name(key);
    bool held_by_other = false;
    for (int attempt = 0; attempt < k_claim_attempts; ++attempt) {
        if (attempt > 0)
            Sleep(k_claim_pause_ms);
        UniqueHandle held(CreateMutexW(&security.attributes, FALSE, lock.c_str()));
        DWORD const error = GetLastError();
        if (!held.valid()) {
            if (error == ERROR_ACCESS_DENIED)
                return Result<InstanceRole>::failure(std::string(k_other_user));
            return Result<InstanceRole>::failure(platform::os_error_text(static_cast<int>(error)));
        }
        if (error != ERROR_ALREADY_EXISTS) {
            UniqueHandle pipe(make_pipe(key, security.attributes));
            if (!pipe.valid()) {
                DWORD const pipe_error = GetLastError();
                // The pipe of an instance that is just ending, or another user's of that name.
                if (pipe_error == ERROR_ACCESS_DENIED || pipe_error == ERROR_PIPE_BUSY) {
                    held_by_other = true;
                    continue;
                }
                return Result<InstanceRole>::failure(platform::os_error_text(static_cast<int>(pipe_error)));
            }
            Status const started = platform::start_detached_thread(k_listener_stack,
                [pipe = std::make_shared<UniqueHandle>(std::move(pipe)), handler = std::move(on_second_start)]() mutable {
                    listen_forever(std::move(*pipe), std::move(handler));
                });
            if (!started)
                return Result<InstanceRole>::failure(started.error());
            // The lock is held until the process ends.
            (void)held.release();
            return InstanceRole::First;
        }
        held.reset();
        switch (hand_over(key, self, when_running)) {
        case Handover::Done:
            return InstanceRole::HandedOver;
        case Handover::LeftAlone:
            return InstanceRole::StoodDown;
        case Handover::WrongUser:
            return Result<InstanceRole>::failure(std::string(k_other_user));
        case Handover::NobodyListening:
        case Handover::Failed:
            held_by_other = false;
            break;
        }
    }
    if (held_by_other)
        return Result<InstanceRole>::failure(std::string(k_other_user));
    return Result<InstanceRole>::failure("no running instance answered and none could be started");
}

}
