/*
 * Provides the helpers the Windows tests share: finding built programs, copying the sleeper under
 * another name, probing short and mixed-case paths, starting child processes with captured output,
 * a line client for the guard's port, and polling helpers. Child lays the caller's overrides over
 * a copy of the current environment. It wires standard input and output either to pipes or to NUL
 * and a file in its own temporary folder, and always sends standard error to a file there.
 * Connection builds its reader only once the loopback connection succeeds, so a failed connection
 * makes every read_line return nothing.
 */
#include "tests/support/win32/windows_support.h"

#include "guard/install.h"
#include "platform/environment.h"
#include "platform/win32/text.h"

#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <cwctype>
#include <stdexcept>

namespace dorv::win32_test {

using platform::win32::to_utf8;
using platform::win32::to_wide;

fs::path built_program(std::string_view name)
{
    // The bin folder is a Unix path, and wine maps the Unix root to drive Z:. For example
    // "/build/bin" becomes "Z:/build/bin", and make_preferred then turns its slashes into
    // backslashes.
    fs::path path = platform::path_from_utf8(std::string("Z:") + DORV_BIN_DIR) / platform::path_from_utf8(name);
    return path.make_preferred();
}

bool under_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // The wine_get_version export exists only in wine's ntdll, so finding it tells wine from
    // Windows.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

fs::path sleeper_as(fs::path const& folder, std::wstring_view exe_name)
{
    fs::path target = folder / exe_name;
    // Overwriting lets a test copy the sleeper to a name already present in the folder.
    fs::copy_file(built_program("dorv_sleeper.exe"), target, fs::copy_options::overwrite_existing);
    return target;
}

fs::path short_path(fs::path const& path)
{
    std::wstring found(MAX_PATH, L'\0');
    DWORD const n = GetShortPathNameW(path.c_str(), found.data(), MAX_PATH);
    // A result of 0 is failure, and MAX_PATH or more is the size the name would need. Both give an
    // empty path rather than a truncated one.
    if (n == 0 || n >= MAX_PATH)
        return {};
    found.resize(n);
    // A short name equal to the input means there is no other name, which is reported as empty.
    if (found == path.native())
        return {};
    return fs::path(found);
}

std::wstring in_mixed_case(std::wstring name)
{
    // Only indices 0, 2, 4 and so on are flipped, and characters that are not letters stay as they
    // are. For example "game.exe" becomes "GaMe.eXe".
    for (std::size_t i = 0; i < name.size(); i += 2)
        name[i] = static_cast<wchar_t>(iswupper(name[i]) ? towlower(name[i]) : towupper(name[i]));
    return name;
}

namespace {

HANDLE inheritable_file(fs::path const& path, DWORD access, DWORD disposition)
{
    // The TRUE field makes the handle inheritable, so CreateProcessW with inheritance on passes it
    // to the child.
    SECURITY_ATTRIBUTES security { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security,
        disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + to_utf8(path.native()));
    return file;
}

// Our end is not inherited; the child's end is.
void make_pipe(HANDLE& read_end, HANDLE& write_end, bool child_reads)
{
    SECURITY_ATTRIBUTES security { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    if (!CreatePipe(&read_end, &write_end, &security, 0))
        throw std::runtime_error("CreatePipe failed");
    // Both pipe ends start inheritable. If the child also held the test's write end, closing ours
    // would never bring end of input, so only the child's end keeps the flag.
    SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
}

std::wstring environment_block(std::map<std::wstring, std::wstring> const& overrides)
{
    std::map<std::wstring, std::wstring> all;
    wchar_t* strings = GetEnvironmentStringsW();
    // The block is a run of NUL-terminated entries closed by an empty one, so stepping by wcslen+1
    // visits each entry.
    for (wchar_t const* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring_view text(entry);
        // The search starts at index 1 because Windows keeps hidden entries whose names begin with
        // '='. Searching from 0 would split those entries at their first character.
        auto const eq = text.find(L'=', 1);
        if (eq != std::wstring_view::npos)
            all[std::wstring(text.substr(0, eq))] = std::wstring(text.substr(eq + 1));
    }
    FreeEnvironmentStringsW(strings);
    for (auto const& [name, value] : overrides) {
        // An empty value deletes the variable instead of setting it to "". For example,
        // start_guard_run passes DORV_DATA_DIR as "".
        if (value.empty())
            all.erase(name);
        else
            all[name] = value;
    }
    std::wstring block;
    // Each entry is written as name=value with a closing NUL, and the extra NUL after the loop
    // ends the whole block.
    for (auto const& [name, value] : all)
        block += name + L"=" + value + L'\0';
    block += L'\0';
    return block;
}

}

Child::Child(fs::path const& program, std::vector<std::string> const& arguments,
    std::map<std::wstring, std::wstring> const& environment, Pipes pipes)
{
    // The program path comes first so the child sees it as its first argument. The whole line is
    // then widened, because CreateProcessW needs a writable wide buffer.
    std::string command_line = quote_argument(platform::path_to_utf8(program));
    for (auto const& argument : arguments)
        command_line += " " + quote_argument(argument);
    std::wstring wide_command = to_wide(command_line);
    std::wstring block = environment_block(environment);

    HANDLE child_in = nullptr;
    HANDLE child_out = nullptr;
    HANDLE our_in = nullptr;
    HANDLE our_out = nullptr;
    // The first pipe gives the child its read end and the test its write end; the second reverses
    // this for standard output.
    if (pipes == Pipes::StdinStdout) {
        make_pipe(child_in, our_in, true);
        make_pipe(our_out, child_out, false);
    } else {
        child_in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
        child_out = inheritable_file(m_files.path() / L"out", GENERIC_WRITE, CREATE_ALWAYS);
    }
    // m_files is constructed before this body runs, so its folder already exists when the files
    // are created.
    HANDLE child_err = inheritable_file(m_files.path() / L"err", GENERIC_WRITE, CREATE_ALWAYS);

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = child_err;
    PROCESS_INFORMATION info {};
    // No console at all: a hidden one would be served by a console host process that inherits
    // our output and may outlive the child, keeping the test's output open after it ends.
    BOOL const made = CreateProcessW(program.c_str(), wide_command.data(), nullptr, nullptr, TRUE,
        CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, block.data(), nullptr, &startup, &info);
    // The child now holds its own copies. Dropping ours, even when creation failed, lets the
    // test's pipe ends see the end once the child exits.
    CloseHandle(child_in);
    CloseHandle(child_out);
    CloseHandle(child_err);
    if (!made)
        throw std::runtime_error("CreateProcessW failed for " + command_line);
    // Only the process handle is kept; wait, kill and the destructor all use it.
    CloseHandle(info.hThread);
    m_process = info.hProcess;
    m_pid = info.dwProcessId;
    if (pipes == Pipes::StdinStdout) {
        // After this call the descriptor owns the Win32 handle, so closing the descriptor also
        // closes the pipe end.
        m_to_child = _open_osfhandle(reinterpret_cast<intptr_t>(our_in), _O_BINARY);
        m_from_child = _open_osfhandle(reinterpret_cast<intptr_t>(our_out), _O_BINARY | _O_RDONLY);
    }
}

Child::~Child()
{
    // Kill comes first because it still needs m_process. The process handle is closed last.
    kill();
    close_input();
    if (m_from_child >= 0)
        _close(m_from_child);
    CloseHandle(m_process);
}

std::optional<std::uint32_t> Child::wait(std::chrono::milliseconds limit)
{
    // A timeout and a failed wait both give nullopt. For example, the default k_patience waits
    // 45000 ms.
    if (WaitForSingleObject(m_process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    return code;
}

bool Child::running() const { return WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

void Child::kill()
{
    if (running()) {
        // After terminating, the wait lets the process end before out(), err() or the destructor
        // go on.
        TerminateProcess(m_process, 9);
        WaitForSingleObject(m_process, static_cast<DWORD>(std::chrono::milliseconds(k_patience).count()));
    }
}

std::string Child::out() const { return read_whole_file(m_files.path() / L"out"); }
std::string Child::err() const { return read_whole_file(m_files.path() / L"err"); }

void Child::close_input()
{
    if (m_to_child >= 0)
        _close(std::exchange(m_to_child, -1));
}

Connection::Connection(std::uint16_t port)
{
    // The connection attempt is bounded to 5 s. On failure m_socket stays unopened and m_reader
    // stays empty, so connected() is false.
    auto socket = platform::connect_loopback(port, 5s);
    if (!socket)
        return;
    m_socket = std::move(*socket);
    (void)m_socket.set_read_timeout(k_patience);
    m_reader.emplace(m_socket.fd());
}

void Connection::send(std::string_view bytes) { (void)m_socket.write_all(bytes); }

std::optional<std::string> Connection::read_line()
{
    if (!m_reader)
        return std::nullopt;
    std::string line;
    if (!m_reader->read_line(line).ok())
        return std::nullopt;
    // Only the line feed is removed; a carriage return before it stays in the line.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

std::string Connection::exchange(std::string_view line)
{
    send(std::string(line) + "\n");
    // A missing reply and an empty reply line both come back as "".
    return read_line().value_or("");
}

std::unique_ptr<Child> start_guard_run(fs::path const& program_data)
{
    // ProgramData points the guard's state into the test folder. The empty DORV_DATA_DIR removes
    // that variable from the child's environment.
    return std::make_unique<Child>(built_program("dorv-guard.exe"), std::vector<std::string> { "run" },
        std::map<std::wstring, std::wstring> { { L"ProgramData", program_data.native() }, { L"DORV_DATA_DIR", L"" } });
}

std::size_t thread_count(std::uint32_t pid)
{
    // The thread snapshot covers the whole system, so the loop keeps only entries owned by pid. A
    // failed snapshot reads as 0 threads.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    std::size_t count = 0;
    THREADENTRY32 entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == pid;
    CloseHandle(snapshot);
    return count;
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit)
{
    // Each try is a full connection attempt bounded to 1 s, and wait_until repeats it every 50 ms
    // until the limit.
    return wait_until([port] { return platform::connect_loopback(port, 1s).ok(); }, limit);
}

}
