#include "MRU.h"

#include "Errors.h"
#include "Settings.h"
#include "StoreProblems.h"

#include <algorithm>
#include <limits>
#include <map>
#include <QMenu>
#include <QSettings>

namespace vornelle {

namespace {

QString valueName(qint64 number)
{
    return QStringLiteral("MRU") + QString::number(number);
}

// The number n of a value named "MRUn" (n from 1, plain decimal digits), or 0.
qint64 valueNumber(const QString &name)
{
    if (!name.startsWith(QLatin1String("MRU")) || name.size() == 3)
        return 0;
    const QStringView digits = QStringView(name).mid(3);
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }) ||
        digits.front() == u'0')
        return 0;
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    return ok ? n : 0;
}

// The caption of an entry without its folder.
QString fileNamePart(const QString &path)
{
#ifdef Q_OS_WIN
    const qsizetype at =
        std::max({path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'), path.lastIndexOf(u':')});
#else
    const qsizetype at = path.lastIndexOf(u'/');
#endif
    return path.mid(at + 1);
}

} // namespace

TMRUMenuItem::TMRUMenuItem(const QString &caption, int tag, QObject *parent)
    : QAction(caption, parent), m_tag(tag)
{}

TadpMRU::TadpMRU(QObject *owner) : QObject(owner) {}

TadpMRU::~TadpMRU()
{
    // The entries are children of this object and go with it; only take them off the menu,
    // which may outlive the list.
    if (m_parentMenu)
        ClearMenu(m_parentMenu);
}

void TadpMRU::BeginUpdate()
{
    ++m_updateCount;
}

void TadpMRU::EndUpdate()
{
    if (m_updateCount > 0 && --m_updateCount == 0)
        BuildMenu();
}

void TadpMRU::changed()
{
    if (m_updateCount == 0)
        BuildMenu();
}

qsizetype TadpMRU::indexOf(const QString &fileName) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).compare(fileName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void TadpMRU::setMaxItems(quint32 value)
{
    if (value == m_maxItems)
        return;
    if (value == 0) {
        m_maxItems = 1;
        return;
    }
    constexpr quint32 intMax = std::numeric_limits<qint32>::max();
    m_maxItems = value > intMax ? intMax - 1 : value;
    BeginUpdate();
    while (quint32(m_items.size()) > m_maxItems)
        m_items.removeLast();
    EndUpdate();
}

void TadpMRU::setShowFullPath(bool value)
{
    if (value == m_showFullPath)
        return;
    m_showFullPath = value;
    BuildMenu();
}

void TadpMRU::setRegistryPath(const QString &value)
{
    if (value == m_registryPath)
        return;
    m_registryPath = value;
    LoadMRU();
}

void TadpMRU::setParentMenuItem(QMenu *value)
{
    if (value == m_parentMenu)
        return;
    if (m_parentMenu)
        ClearMenu(m_parentMenu);
    m_parentMenu = value;
    BuildMenu();
}

void TadpMRU::LoadMRU()
{
    const auto store = OpenUserSettings();
    store->beginGroup(m_registryPath);
    // A key exists in the store while something is stored below it. A missing key leaves the
    // list as it is.
    if (!m_registryPath.isEmpty() && store->allKeys().isEmpty())
        return;
    // Only the values that exist are visited, in number order, so that a large MaxItems does
    // not mean a walk through two billion numbers that were never stored.
    std::map<qint64, QString> numbered;
    for (const QString &name : store->childKeys()) {
        const qint64 n = valueNumber(name);
        if (n > 0 && quint64(n) <= m_maxItems)
            numbered.emplace(n, name);
    }
    BeginUpdate();
    struct EndAtExit
    {
        TadpMRU *mru;
        ~EndAtExit() { mru->EndUpdate(); }
    } endAtExit{this};
    m_items.clear();
    for (const auto &[n, name] : numbered) {
        const QVariant value = store->value(name);
        if (value.typeId() != QMetaType::QString)
            throw EError(QStringLiteral("Invalid data type for '%1'").arg(name));
        QString text = value.toString();
        // Stored text ends at its first null character.
        const qsizetype nul = text.indexOf(QChar(0));
        if (nul >= 0)
            text.truncate(nul);
        m_items.append(text);
    }
}

void TadpMRU::SaveMRU()
{
    const auto store = OpenUserSettings();
    // A store that cannot be written loses the list, not the reading: said once, then the
    // reader goes on.
    const auto unwritable = [&store] {
        StoreProblems::instance().reportUnwritable(
            store->fileName(), QObject::tr("the recent files"),
            QObject::tr("The recent files will not be remembered."));
    };
    if (!store->isWritable()) {
        unwritable();
        return;
    }
    store->beginGroup(m_registryPath);
    // Deleting stops at the first missing number: values after a gap stay.
    for (qint64 i = 1; store->contains(valueName(i)); ++i)
        store->remove(valueName(i));
    for (qsizetype k = 0; k < m_items.size(); ++k)
        store->setValue(valueName(k + 1), m_items.at(k));
    store->endGroup();
    store->sync();
    if (store->status() == QSettings::AccessError)
        unwritable();
}

void TadpMRU::AddItem(const QString &fileName)
{
    if (fileName.isEmpty())
        return;
    BeginUpdate();
    const qsizetype at = indexOf(fileName);
    if (at >= 0)
        m_items.removeAt(at);
    m_items.prepend(fileName);
    while (quint64(m_items.size()) > m_maxItems)
        m_items.removeAt(qsizetype(m_maxItems));
    EndUpdate();
}

bool TadpMRU::RemoveItem(const QString &fileName)
{
    const qsizetype at = indexOf(fileName);
    if (at < 0)
        return false;
    m_items.removeAt(at);
    changed();
    return true;
}

void TadpMRU::BuildMenu()
{
    if (!m_parentMenu)
        return;
    ClearMenu(m_parentMenu);
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const QString &item = m_items.at(i);
        QString caption = m_showFullPath ? item : fileNamePart(item);
        // A single "&" would mark an access key and vanish from the caption.
        caption.replace(u'&', QStringLiteral("&&"));
        auto *entry = new TMRUMenuItem(caption, int(i), this);
        connect(entry, &QAction::triggered, this, [this, entry] { MenuItemClick(entry); });
        m_parentMenu->addAction(entry);
    }
}

void TadpMRU::ClearMenu(QMenu *menu)
{
    const QList<QAction *> actions = menu->actions();
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        if (auto *entry = qobject_cast<TMRUMenuItem *>(*it)) {
            menu->removeAction(entry);
            // Later, not now: the menu may be rebuilt from within the entry's own click.
            entry->deleteLater();
        }
    }
}

void TadpMRU::MenuItemClick(TMRUMenuItem *item)
{
    if (m_onClick && item->Tag() >= 0 && item->Tag() < m_items.size())
        m_onClick(this, m_items.at(item->Tag()));
}

} // namespace vornelle
