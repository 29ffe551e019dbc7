#pragma once

// What the Windows guard's benchmarks share: `dorv-guard.exe run` started beside the benchmark
// on a temporary data folder, and Linux's own figures (CPU time, resident memory) for the
// processes of this wine session, read through wine's Z: drive, which wine's Windows calls do
// not give for another process.

#include "guard/request_server.h"
#include "platform/socket.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace dorv::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline fs::path beside_this_program(wchar_t const* name)
{
    wchar_t path[MAX_PATH];
    DWORD const n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, n)).parent_path() / name;
}

// `dorv-guard.exe run` on a fresh data folder; ended with the object.
class BenchGuard {
public:
    bool start()
    {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        m_data = fs::path(temp) / (L"dorv-bench-" + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(m_data);
        SetEnvironmentVariableW(L"ProgramData", m_data.c_str());
        SetEnvironmentVariableW(L"DORV_DATA_DIR", nullptr);
        fs::path const program = beside_this_program(L"dorv-guard.exe");
        std::wstring command = L"\"" + program.wstring() + L"\" run";
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info {};
        if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                &startup, &info))
            return false;
        CloseHandle(info.hThread);
        m_process = info.hProcess;
        m_pid = info.dwProcessId;
        auto const deadline = Clock::now() + std::chrono::seconds(30);
        while (!platform::connect_loopback(k_request_port, std::chrono::seconds(1)).ok()) {
            if (Clock::now() > deadline)
                return false;
            Sleep(20);
        }
        return true;
    }
    ~BenchGuard()
    {
        if (m_process != nullptr) {
            TerminateProcess(m_process, 9);
            WaitForSingleObject(m_process, 10000);
            CloseHandle(m_process);
        }
        std::error_code ignored;
        fs::remove_all(m_data, ignored);
    }

    DWORD pid() const { return m_pid; }

private:
    HANDLE m_process { nullptr };
    DWORD m_pid { 0 };
    fs::path m_data;
};

// A Linux process of this wine session (same WINEPREFIX), seen through /proc.
class LinuxProcess {
public:
    // The first process whose command line holds `name` (the wineserver, a program's exe name).
    static std::optional<LinuxProcess> find(std::string_view name)
    {
        wchar_t prefix[4096];
        DWORD const n = GetEnvironmentVariableW(L"WINEPREFIX", prefix, 4096);
        if (n == 0 || n >= 4096)
            return std::nullopt;
        std::string const wanted_prefix = "WINEPREFIX=" + fs::path(std::wstring(prefix, n)).string();
        std::error_code error;
        for (auto const& entry : fs::directory_iterator(L"Z:\\proc", error)) {
            std::string const pid = entry.path().filename().string();
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string const command = read(entry.path() / L"cmdline");
            if (command.find(name) == std::string::npos)
                continue;
            std::string const environment = read(entry.path() / L"environ");
            if (environment.find(wanted_prefix + '\0') != std::string::npos)
                return LinuxProcess(entry.path());
        }
        return std::nullopt;
    }

    // User and system time so far, in seconds.
    double cpu_seconds() const
    {
        std::string const stat = read(m_proc / L"stat");
        std::size_t const end_of_name = stat.rfind(')');
        if (end_of_name == std::string::npos)
            return 0;
        std::istringstream fields(stat.substr(end_of_name + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        // Fields 3..13 come before utime (14) and stime (15).
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                user = std::stoull(field);
            if (i == 15)
                system = std::stoull(field);
        }
        return static_cast<double>(user + system) / 100.0; // USER_HZ
    }

    // Resident memory in MiB.
    double resident_mib() const
    {
        std::istringstream status(read(m_proc / L"status"));
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:"))
                return std::stod(line.substr(6)) / 1024.0;
        }
        return 0;
    }

private:
    explicit LinuxProcess(fs::path proc)
        : m_proc(std::move(proc))
    {
    }

    // The whole file; "" when it can't be read (a process that ended meanwhile).
    static std::string read(fs::path const& path)
    {
        try {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        } catch (std::exception const&) {
            return {};
        }
    }

    fs::path m_proc;
};

// The share of one core that `process` used while `wait` ran, in percent.
template<typename Wait>
double cpu_percent(LinuxProcess const& process, Wait&& wait)
{
    double const before = process.cpu_seconds();
    auto const start = Clock::now();
    wait();
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return (process.cpu_seconds() - before) / seconds * 100.0;
}

}
