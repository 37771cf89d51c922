#include "Watchdog.h"

#include <unistd.h>

namespace vornelle {

Watchdog::Watchdog(std::chrono::milliseconds limit, QByteArray message, int exitCode)
    : Watchdog(limit, [message, exitCode] {
          // The main thread may hold any lock (the decoder's, the heap's): only plain system
          // calls from here on.
          [[maybe_unused]] const ssize_t written = ::write(2, message.constData(), message.size());
          ::_exit(exitCode);
      })
{}

Watchdog::Watchdog(std::chrono::milliseconds limit, std::function<void()> action)
    : m_action(std::move(action))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    m_thread = std::thread([this, deadline] { watch(deadline); });
}

Watchdog::~Watchdog()
{
    disarm();
}

bool Watchdog::createPartialFile(QFile &file)
{
    // Created under the lock: expiry then either comes first (and nothing is created) or finds
    // the file to remove.
    const std::lock_guard lock(m_mutex);
    if (m_state != State::Armed || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    m_partialFile = QFile::encodeName(file.fileName());
    return true;
}

bool Watchdog::disarm()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_state == State::Armed)
            m_state = State::Disarmed;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    return m_state == State::Disarmed;
}

void Watchdog::watch(std::chrono::steady_clock::time_point deadline)
{
    QByteArray partialFile;
    {
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_until(lock, deadline, [this] { return m_state != State::Armed; }))
            return;
        m_state = State::Expired;
        partialFile = m_partialFile;
    }
    if (!partialFile.isEmpty())
        ::unlink(partialFile.constData());
    m_action();
}

} // namespace vornelle
