#include "PlaceStore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <QLoggingCategory>
#include <QSettings>

#include "StoreProblems.h"
#include <utility>
#include <vector>

namespace vornelle {

Q_LOGGING_CATEGORY(lcPlaces, "vornelle.session.places", QtWarningMsg)

namespace {

const QString kGroup = QStringLiteral("Places");
const QString kLastSerial = QStringLiteral("Places/LastSerial");
const QString kHref = QStringLiteral("/Href");
const QString kTextOffset = QStringLiteral("/TextOffset");
const QString kFraction = QStringLiteral("/Fraction");
const QString kSerial = QStringLiteral("/Serial");

// The settings group of one book's place. A key may hold any byte; percent-encoding keeps
// "/" and "\" (group separators to the settings) out of the name and stays one-to-one.
QString BookGroup(const QByteArray &bookKey)
{
    return kGroup + u'/' + QString::fromLatin1(bookKey.toPercentEncoding());
}

std::optional<qint64> ReadInteger(const QVariant &value)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

std::optional<double> ReadFinite(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) ? std::optional(number) : std::nullopt;
}

double ClampFraction(double fraction)
{
    return std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
}

} // namespace

PlaceStore::PlaceStore(QString settingsFile)
    // Named explicitly rather than taken from the application object, so that the store is
    // the program's whoever creates it first.
    : m_settings(settingsFile.isEmpty()
                     ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                   QStringLiteral("Vornelle"),
                                                   QStringLiteral("Vornelle"))
                     : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat))
{}

PlaceStore::~PlaceStore() = default;

std::optional<ReadingPlace> PlaceStore::place(const QByteArray &bookKey) const
{
    if (bookKey.isEmpty())
        return std::nullopt;
    const QString group = BookGroup(bookKey);
    // Hand-edited or foreign values read as no place rather than as a wrong one.
    const QVariant href = m_settings->value(group + kHref);
    const std::optional<qint64> textOffset = ReadInteger(m_settings->value(group + kTextOffset));
    const std::optional<double> fraction = ReadFinite(m_settings->value(group + kFraction));
    if (href.metaType() != QMetaType::fromType<QString>() || href.toString().isEmpty() ||
        !textOffset || !fraction)
        return std::nullopt;
    return ReadingPlace{href.toString(), std::max<qint64>(*textOffset, -1),
                        ClampFraction(*fraction)};
}

void PlaceStore::setPlace(const QByteArray &bookKey, const ReadingPlace &place)
{
    if (bookKey.isEmpty() || place.href.isEmpty())
        return;
    // A counter rather than the clock orders the books: clocks step back, counters do not.
    std::optional<qint64> last = ReadInteger(m_settings->value(kLastSerial));
    if (!last || *last < 0) {
        last = 0;
        m_settings->beginGroup(kGroup);
        for (const QString &book : m_settings->childGroups())
            last = std::max(*last, ReadInteger(m_settings->value(book + kSerial)).value_or(0));
        m_settings->endGroup();
    }
    // Only a hand-edited file brings the counter to its end; the newest book then shares the
    // last value rather than wrapping round to the oldest.
    const qint64 serial = *last < std::numeric_limits<qint64>::max() ? *last + 1 : *last;
    const QString group = BookGroup(bookKey);
    m_settings->setValue(group + kHref, place.href);
    m_settings->setValue(group + kTextOffset, std::max<qint64>(place.textOffset, -1));
    m_settings->setValue(group + kFraction, ClampFraction(place.fraction));
    m_settings->setValue(group + kSerial, serial);
    m_settings->setValue(kLastSerial, serial);
    dropOldest();
    // Written now: a place is worth most after a crash.
    m_settings->sync();
    if (m_settings->status() == QSettings::AccessError)
        StoreProblems::instance().reportUnwritable(
            m_settings->fileName(), QObject::tr("your reading places"),
            QObject::tr("Books will not open where you left them."));
}

void PlaceStore::forget(const QByteArray &bookKey)
{
    if (bookKey.isEmpty())
        return;
    m_settings->remove(BookGroup(bookKey));
    m_settings->sync();
}

void PlaceStore::dropOldest()
{
    m_settings->beginGroup(kGroup);
    const QStringList books = m_settings->childGroups();
    if (books.size() > kMaxBooks) {
        // A book whose order cannot be read goes first.
        std::vector<std::pair<qint64, QString>> bySerial;
        bySerial.reserve(books.size());
        for (const QString &book : books)
            bySerial.emplace_back(ReadInteger(m_settings->value(book + kSerial)).value_or(-1),
                                  book);
        std::sort(bySerial.begin(), bySerial.end());
        for (qsizetype i = 0; i < books.size() - kMaxBooks; ++i)
            m_settings->remove(bySerial[i].second);
    }
    m_settings->endGroup();
}

} // namespace vornelle
