/*
 * Builds six controls for the text settings and converts between them and a TextSettings value.
 * setSettings writes a value into the controls and settings() reads it back, so the two must agree
 * on the special numbers for "the book's own" and "no limit". A change by the reader goes through
 * one shared handler that emits settingsChanged, while m_showing mutes that handler when the code
 * itself fills the controls.
 */
#include "TextSettingsDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vornelle {

namespace {

constexpr int kChoiceRole = Qt::UserRole;     // the FontChoice of a typeface entry
constexpr int kFamilyRole = Qt::UserRole + 1; // the family's name of an installed face
constexpr int kMarginsStep = 4;
constexpr int kLineLengthStep = 5;
// The spin boxes' lowest value stands for "the book's own" / "no limit", one step below
// the lowest number they offer.
constexpr int kBookMargins = -kMarginsStep;
// With a step of 4, kBookMargins is -4, so one step up gives 0. Both special values must stay the
// lowest of their box's range, since Qt shows the special text only at the minimum.
constexpr int kNoLineLimit = kLineLengthMin - kLineLengthStep;

QSpinBox *spinBox(const char *name, int low, int high, int step, const QString &suffix)
{
    auto *box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(low, high);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    box->setAccelerated(true);
    return box;
}

QComboBox *comboBox(const char *name)
{
    auto *box = new QComboBox;
    box->setObjectName(QLatin1String(name));
    return box;
}

} // namespace

TextSettingsDialog::TextSettingsDialog(const TextSettings &settings, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgTextSettings"));
    setWindowTitle(tr("Text settings"));
    // The main window's own small type is for its bars, not for a dialog.
    setFont(QApplication::font());

    m_font = comboBox("cmbFontFamily");
    m_font->addItem(tr("Book's own"), int(FontChoice::Book));
    m_font->addItem(tr("Serif"), int(FontChoice::Serif));
    m_font->addItem(tr("Sans-serif"), int(FontChoice::Sans));
    addFamilies();

    m_size = spinBox("spnFontSize", kFontSizeMin, kFontSizeMax, kFontSizeStep, tr(" %"));

    m_spacing = comboBox("cmbLineSpacing");
    m_spacing->addItem(tr("Book's own"), 0);
    // The entry's data is the number of tenths, so findData compares whole numbers and no rounding
    // gets in the way: 15 would be shown as 1.5, with the locale's decimal mark.
    for (int tenths = kLineSpacingMin; tenths <= kLineSpacingMax; ++tenths)
        m_spacing->addItem(QLocale().toString(tenths / 10.0, 'f', 1), tenths);

    m_margins = spinBox("spnMargins", kBookMargins, kMarginsMax, kMarginsStep, tr(" px"));
    m_margins->setSpecialValueText(tr("Book's own"));

    m_length =
        spinBox("spnLineLength", kNoLineLimit, kLineLengthMax, kLineLengthStep, tr(" characters"));
    m_length->setSpecialValueText(tr("No limit"));

    m_justify = comboBox("cmbJustify");
    m_justify->addItem(tr("Book's own"), int(Justification::Book));
    m_justify->addItem(tr("Left"), int(Justification::Left));
    m_justify->addItem(tr("Justified"), int(Justification::Justify));

    auto *form = new QFormLayout;
    form->addRow(tr("&Font:"), m_font);
    form->addRow(tr("&Size:"), m_size);
    form->addRow(tr("&Line spacing:"), m_spacing);
    form->addRow(tr("&Margins:"), m_margins);
    form->addRow(tr("Line l&ength:"), m_length);
    form->addRow(tr("&Justification:"), m_justify);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Reset | QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Reset)->setObjectName(QStringLiteral("btnReset"));
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("btnClose"));
    // Reset has a role that emits neither accepted nor rejected, so its click is connected
    // directly. Close only hides the dialog: changes were told as they were made, and nothing is
    // undone.
    connect(buttons->button(QDialogButtonBox::Reset), &QPushButton::clicked, this,
            &TextSettingsDialog::reset);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    setSettings(settings);

    const auto changed = [this] {
        if (!m_showing)
            Q_EMIT settingsChanged();
    };
    connect(m_font, &QComboBox::currentIndexChanged, this, changed);
    connect(m_size, &QSpinBox::valueChanged, this, changed);
    connect(m_spacing, &QComboBox::currentIndexChanged, this, changed);
    connect(m_margins, &QSpinBox::valueChanged, this, changed);
    connect(m_length, &QSpinBox::valueChanged, this, changed);
    connect(m_justify, &QComboBox::currentIndexChanged, this, changed);
}

// Lists the installed families below a separator, each with the shared choice Family and its own
// name in kFamilyRole. Adds nothing, not even the separator, when the system reports none.
void TextSettingsDialog::addFamilies()
{
    const QStringList families = QFontDatabase::families();
    if (families.isEmpty())
        return;
    m_font->insertSeparator(m_font->count());
    for (const QString &family : families) {
        if (QFontDatabase::isPrivateFamily(family))
            continue;
        m_font->addItem(family, int(FontChoice::Family));
        m_font->setItemData(m_font->count() - 1, family, kFamilyRole);
    }
}

// Looks a family up by name, because the family entries share one choice value and a search by
// that would stop at the first of them. It may add an entry, which later calls then find.
int TextSettingsDialog::fontIndex(const TextSettings &settings)
{
    if (settings.font != FontChoice::Family)
        return m_font->findData(int(settings.font), kChoiceRole);
    const int found = m_font->findData(settings.family, kFamilyRole);
    if (found >= 0)
        return found;
    // A family kept from before that is no longer installed still shows as the choice.
    m_font->addItem(settings.family, int(FontChoice::Family));
    m_font->setItemData(m_font->count() - 1, settings.family, kFamilyRole);
    return m_font->count() - 1;
}

TextSettings TextSettingsDialog::settings() const
{
    TextSettings settings;
    settings.font = FontChoice(m_font->currentData(kChoiceRole).toInt());
    if (settings.font == FontChoice::Family)
        settings.family = m_font->currentData(kFamilyRole).toString();
    settings.fontSize = m_size->value();
    settings.lineSpacing = m_spacing->currentData().toInt();
    // Numbers typed between the special value and the lowest real one count as special too: -4 and
    // -2 both give -1, and a length below kLineLengthMin gives 0.
    settings.margins = m_margins->value() < 0 ? -1 : m_margins->value();
    settings.lineLength = m_length->value() < kLineLengthMin ? 0 : m_length->value();
    settings.justification = Justification(m_justify->currentData().toInt());
    return settings;
}

// Each setter may emit its control's signal at once, so m_showing must stay true until the last
// one is done. A value that no combo box entry carries falls back to entry 0, the book's own.
void TextSettingsDialog::setSettings(const TextSettings &settings)
{
    m_showing = true;
    m_font->setCurrentIndex(qMax(0, fontIndex(settings)));
    m_size->setValue(settings.fontSize);
    m_spacing->setCurrentIndex(qMax(0, m_spacing->findData(settings.lineSpacing)));
    m_margins->setValue(settings.margins < 0 ? kBookMargins : settings.margins);
    m_length->setValue(settings.lineLength <= 0 ? kNoLineLimit : settings.lineLength);
    m_justify->setCurrentIndex(qMax(0, m_justify->findData(int(settings.justification))));
    m_showing = false;
}

// setSettings is mute, so a single settingsChanged follows for the whole reset instead of one per
// control. Nothing is told when the defaults already show.
void TextSettingsDialog::reset()
{
    if (settings() == TextSettings())
        return;
    setSettings(TextSettings());
    Q_EMIT settingsChanged();
}

} // namespace vornelle
