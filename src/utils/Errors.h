#pragma once

#include <exception>
#include <QString>

namespace vornelle {

// A failure whose text is shown to the user as it stands. Commands let these escape to the
// place where they started, which shows the text in the error box.
class EError : public std::exception
{
public:
    explicit EError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The text of the error box: a "." is appended unless the message already ends in a character
// whose code is at most that of "." (so "File not found" gains one, "Line: 3\n" does not).
QString ErrorBoxText(const QString &message);

} // namespace vornelle
