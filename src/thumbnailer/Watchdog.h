#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <thread>

namespace vornelle {

// Bounds the time the thumbnailer may take, even while it is stuck in a decoder that never
// returns: a thread of its own waits for the limit and, unless disarmed before, removes the
// partial output file and runs the expiry action (by default: print the message, end the
// process at once with the exit code).
class Watchdog final
{
public:
    Watchdog(std::chrono::milliseconds limit, QByteArray message, int exitCode);
    // For tests: expiry runs action instead of ending the process.
    Watchdog(std::chrono::milliseconds limit, std::function<void()> action);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // Creates file (which must not exist yet) as the one to remove if time runs out. False when
    // it cannot be created, or time has run out already.
    bool createPartialFile(QFile &file);
    // Stops the watch. True when expiry will never run; false when it has begun already (the
    // process is ending): the caller must then not commit anything.
    bool disarm();

private:
    enum class State
    {
        Armed,
        Disarmed,
        Expired
    };
    void watch(std::chrono::steady_clock::time_point deadline);

    std::function<void()> m_action;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Armed;
    QByteArray m_partialFile; // encoded for the file system
    std::thread m_thread;
};

} // namespace vornelle
