#pragma once

// The one way the program's functions say that they could not give what was asked, from a
// system call to the updater's exit: an Expected holds either the value or the error (by default,
// why not, in words for the user; a system call's errno as a SystemError). Nothing is decided on
// the words themselves; an error that callers must tell apart is a type of its own.

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vrex {

/// A system call's failure: its errno, taken when it failed, and the C library's words for it.
struct SystemError {
    int number = 0;
    std::string words() const { return std::strerror(number); }
};

/// The failure of the system call that just failed.
inline SystemError lastSystemError()
{
    return SystemError{errno};
}

/// The error of a failed Expected, so that a value and an error of the same type stay apart.
template <typename E> struct Failed {
    E error;
};
template <typename E> Failed(E) -> Failed<E>;

template <typename T, typename E = std::string> class Expected {
public:
    Expected(T value) : m_result(std::in_place_index<0>, std::move(value)) {}
    template <typename F>
    Expected(Failed<F> failed) : m_result(std::in_place_index<1>, std::move(failed.error))
    {
    }

    explicit operator bool() const { return m_result.index() == 0; }

    T& operator*() { return std::get<0>(m_result); }
    const T& operator*() const { return std::get<0>(m_result); }
    T* operator->() { return &std::get<0>(m_result); }
    const T* operator->() const { return &std::get<0>(m_result); }

    const E& error() const& { return std::get<1>(m_result); }
    E error() && { return std::get<1>(std::move(m_result)); }

private:
    std::variant<T, E> m_result;
};

/// Done, or the error why not.
template <typename E> class Expected<void, E> {
public:
    Expected() = default;
    template <typename F> Expected(Failed<F> failed) : m_error(std::move(failed.error)) {}

    explicit operator bool() const { return !m_error; }
    const E& error() const { return *m_error; }

private:
    std::optional<E> m_error;
};

} // namespace vrex
