#pragma once

#include <functional>
#include <QString>

class QWidget;

namespace vornelle {

// The caption of every message box and error box.
QString AppTitle();

enum class TBoxKind
{
    Info,
    Error,
    Question,
    Warning
};

// A plain message box: the application title as caption, an OK button.
void InfoBox(QWidget *parent, const QString &text);
// The error box for failures that ended a command: error icon, OK, the application title, and
// the message with the "." rule applied.
void ErrorBox(QWidget *parent, const QString &message);

// A Yes/No question (No is the default); whether the answer was Yes.
bool QuestionBox(QWidget *parent, const QString &text);
// A warning that does not wait: the window goes on while it shows.
void WarningBox(QWidget *parent, const QString &text);

// Tests take the boxes instead of a person: while an interceptor is set, boxes are handed to
// it (kind, caption, text as it would show) and not shown.
using TBoxInterceptor = std::function<void(TBoxKind, const QString &caption, const QString &text)>;
void SetBoxInterceptor(TBoxInterceptor interceptor);
// The answer an intercepted question gets (No until set).
void SetQuestionAnswer(bool yes);

} // namespace vornelle
