#pragma once

// Folders and files of a test's own: a fresh temporary folder that goes with everything in it,
// and whole-file reads and writes. Header only, for Linux and Windows alike, so any test
// program can have it without linking the guard.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace dorv::test {

// A folder made fresh below the system's temporary folder and removed, with all in it, when the
// object goes. Its name, "dorv-<stem>-" and a random number, is made exclusively: a folder that
// is there already (another test run's) is never taken over. `leaf`, when given, is a folder
// inside it that path() then names, for a test that needs a folder of a chosen name (spaces,
// non-ASCII letters); the whole fresh folder is still what goes.
// Throws when no folder can be made, so a test never runs on a shared or missing one.
class TempDir {
public:
    explicit TempDir(std::string_view stem = "test", std::filesystem::path const& leaf = {})
    {
        static std::atomic<unsigned> made { 0 };
        std::random_device random;
        std::filesystem::path const base = std::filesystem::temp_directory_path();
        std::error_code error;
        for (int attempt = 0; attempt < 100 && m_root.empty(); ++attempt) {
            std::string name = "dorv-" + std::string(stem) + "-" + std::to_string(random()) + "-" + std::to_string(++made);
            std::filesystem::path const candidate = base / name;
            if (std::filesystem::create_directory(candidate, error))
                m_root = candidate;
            else if (error)
                break;
        }
        if (m_root.empty())
            throw std::runtime_error("cannot make a temporary folder below " + base.string() + ": " + error.message());
        m_path = m_root;
        if (!leaf.empty()) {
            m_path /= leaf;
            std::filesystem::create_directories(m_path);
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::filesystem::path const& name) const { return m_path / name; }

private:
    std::filesystem::path m_root;
    std::filesystem::path m_path;
};

inline std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text(std::filesystem::path const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::string> read_lines(std::filesystem::path const& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}
