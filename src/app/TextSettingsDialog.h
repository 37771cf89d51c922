#pragma once

#include "TextSettings.h"

#include <QDialog>

class QComboBox;
class QSpinBox;

namespace vornelle {

// View > Text settings: the typeface, size, line spacing, page margins, line length and
// justification of the text. It stays open beside the book; every change is told at once
// (settingsChanged), and the window lays it over the book.
class TextSettingsDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit TextSettingsDialog(const TextSettings &settings, QWidget *parent = nullptr);

    // The settings the controls show.
    TextSettings settings() const;
    // Shows settings in the controls, without telling.
    void setSettings(const TextSettings &settings);
    // Puts every control back to its default, and tells.
    void reset();

Q_SIGNALS:
    // The reader changed a setting.
    void settingsChanged();

private:
    void addFamilies();
    int fontIndex(const TextSettings &settings);

    QComboBox *m_font = nullptr;
    QSpinBox *m_size = nullptr;
    QComboBox *m_spacing = nullptr;
    QSpinBox *m_margins = nullptr;
    QSpinBox *m_length = nullptr;
    QComboBox *m_justify = nullptr;
    bool m_showing = false; // controls are being set: their changes are not the reader's
};

} // namespace vornelle
