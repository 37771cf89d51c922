// The resident memory of a process and of the tree of processes under it, read from /proc
// (Linux): what the memory benchmarks report.
#pragma once

#include <map>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <sys/types.h>
#include <vector>

namespace vornelle::bench {

// Resident memory of a process tree: the plain sum of RSS counts shared pages once per
// process; PSS shares them out and adds up to what the tree really holds.
struct TreeMemory
{
    int processes = 0;
    qint64 rssKiB = 0;
    qint64 pssKiB = 0;
};

inline qint64 FieldKiB(const QByteArray &text, const QByteArray &name)
{
    const qsizetype at = text.indexOf(QByteArray("\n" + name + ":"));
    if (at < 0)
        return 0;
    return text.mid(at + name.size() + 2).trimmed().split(' ').value(0).toLongLong();
}

// One process (processes is 0 when it cannot be read).
inline TreeMemory ProcessMemory(pid_t pid)
{
    TreeMemory memory;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        const QByteArray text = "\n" + rollup.readAll();
        memory.rssKiB = FieldKiB(text, "Rss");
        memory.pssKiB = FieldKiB(text, "Pss");
        memory.processes = 1;
    }
    return memory;
}

// root and every process under it.
inline TreeMemory ProcessTreeMemory(pid_t root)
{
    // Parent of every process, then the descendants of root.
    std::multimap<pid_t, pid_t> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        children.emplace(pid_t(fields.value(1).toInt()), pid);
    }
    TreeMemory memory;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        const TreeMemory one = ProcessMemory(pid);
        memory.rssKiB += one.rssKiB;
        memory.pssKiB += one.pssKiB;
        memory.processes += one.processes;
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it)
            pending.push_back(it->second);
    }
    return memory;
}

} // namespace vornelle::bench
