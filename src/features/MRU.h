#pragma once

#include <functional>
#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace vornelle {

class TadpMRU;

// A menu entry of the recent-files list. Its own class is how the list tells its entries from
// the other items of the menu it fills; Tag is the index of its file name in the list.
class TMRUMenuItem final : public QAction
{
    Q_OBJECT
public:
    TMRUMenuItem(const QString &caption, int tag, QObject *parent);
    int Tag() const { return m_tag; }

private:
    int m_tag = 0;
};

using TMRUClickEvent = std::function<void(TadpMRU *sender, const QString &fileName)>;

// The recent-files list: file names, most recent first, kept in the per-user store under a key
// its owner names and shown as entries of a menu its owner names. It knows nothing of books.
class TadpMRU final : public QObject
{
    Q_OBJECT
public:
    explicit TadpMRU(QObject *owner = nullptr);
    // The list is not saved here; the entries it made are released with it.
    ~TadpMRU() override;

    quint32 MaxItems() const { return m_maxItems; }
    // 0 sets the limit to 1 without shortening the list; values above 2147483647 become
    // 2147483646; any other new value shortens the list from its end.
    void setMaxItems(quint32 value);

    bool ShowFullPath() const { return m_showFullPath; }
    void setShowFullPath(bool value);

    QString RegistryPath() const { return m_registryPath; }
    // Naming the key loads the list from it. A stored value that is not text raises EError
    // ("Invalid data type for 'MRUn'") after the entries read before it have been kept.
    void setRegistryPath(const QString &value);

    QMenu *ParentMenuItem() const { return m_parentMenu; }
    // The entries are appended to this menu; its other items stay. A destroyed menu is
    // forgotten.
    void setParentMenuItem(QMenu *value);

    const TMRUClickEvent &OnClick() const { return m_onClick; }
    void setOnClick(TMRUClickEvent value) { m_onClick = std::move(value); }

    // The file names, most recent first.
    const QStringList &Items() const { return m_items; }

    // Puts the name at the top (an equal name in another letter case is replaced) and drops
    // what falls beyond MaxItems. Empty names are ignored. Nothing is written to the store.
    void AddItem(const QString &fileName);
    // Writes the list to the store. Old values are deleted up to the first missing number.
    void SaveMRU();
    // Deletes the name (ignoring letter case) if present; true when it was there.
    bool RemoveItem(const QString &fileName);

    // Changes between the two calls rebuild the menu once, at the end.
    void BeginUpdate();
    void EndUpdate();

private:
    void changed();
    void LoadMRU();
    void BuildMenu();
    void ClearMenu(QMenu *menu);
    void MenuItemClick(TMRUMenuItem *item);
    qsizetype indexOf(const QString &fileName) const;

    QStringList m_items;
    quint32 m_maxItems = 4;
    bool m_showFullPath = true;
    QString m_registryPath;
    QPointer<QMenu> m_parentMenu;
    TMRUClickEvent m_onClick;
    int m_updateCount = 0;
};

} // namespace vornelle
