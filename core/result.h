#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace dorv {

// A value or the sentence that says why there is none. Errors travel as plain text:
// the guard's readers and rule handlers produce texts that reach the user unchanged.
template<typename T>
class Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    static Result failure(std::string error) { return Result(Error { std::move(error) }); }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value()
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    T const& value() const
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    T& operator*() { return value(); }
    T const& operator*() const { return value(); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }

    std::string const& error() const
    {
        assert(!ok());
        return std::get<1>(m_state).text;
    }

private:
    struct Error {
        std::string text;
    };
    explicit Result(Error e)
        : m_state(std::in_place_index<1>, std::move(e))
    {
    }
    std::variant<T, Error> m_state;
};

// Success or a refusal sentence, for operations that return nothing.
class Status {
public:
    Status() = default;
    static Status failure(std::string error)
    {
        Status s;
        s.m_failed = true;
        s.m_error = std::move(error);
        return s;
    }
    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    std::string const& error() const { return m_error; }

private:
    bool m_failed { false };
    std::string m_error;
};

}
