#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace vornelle {

// Collects entries in memory and writes them as one zip archive, in the order they were added.
// An EPUB needs its "mimetype" entry first and stored; everything else is deflated by default.
class ZipWriter final
{
public:
    enum class Method
    {
        Stored,
        Deflated
    };

    void add(const QString &name, const QByteArray &data, Method method = Method::Deflated);
    // Adds every entry of other after the ones already here.
    void append(const ZipWriter &other);
    // Writes the archive; returns false and fills error when libzip refuses.
    bool save(const QString &path, QString *error = nullptr) const;

    // Convenience for fixtures: the mimetype entry plus a container naming the package document.
    void addEpubHeader(const QString &packagePath);

private:
    struct Entry
    {
        QString name;
        QByteArray data;
        Method method = Method::Deflated;
    };
    std::vector<Entry> m_entries;
};

} // namespace vornelle
