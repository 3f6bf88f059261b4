#pragma once

#include "core/UniqueFd.h"

#include <functional>
#include <memory>

namespace vrex {

/// One running program per data directory: the first claims the directory (a lock file in it)
/// and listens on a local socket of its own; a later one asks it to raise its window, or, where
/// it does not answer (it waits for an updater run), tells the user that it is already running.
class SingleInstance {
public:
    /// The claim of the current directory, or nullptr when another program holds it; then the
    /// other one has been asked to raise its window, or the user has been told. Where no lock
    /// file can be opened the claim is an empty one: the program starts without the guard.
    static std::unique_ptr<SingleInstance> claim(std::function<void()> raise);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    SingleInstance(UniqueFd lockFd, std::function<void()> raise);

    UniqueFd m_lockFd;
    std::function<void()> m_raise;
    struct Listener;
    std::unique_ptr<Listener> m_listener;
};

} // namespace vrex
