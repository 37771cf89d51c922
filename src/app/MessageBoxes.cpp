/*
 * Shows modal and non-modal message boxes, or hands the kind, caption and text to an installed
 * callback instead. Information and errors share showBox, while questions and warnings build their
 * own box; each path asks for the callback first. The callback and the prepared answer live in
 * function-local statics that all callers share.
 */
#include "MessageBoxes.h"

#include "Errors.h"

#include <QMessageBox>

namespace vornelle {

namespace {
// Starts as an empty function, which tests as false and means that real boxes are shown.
TBoxInterceptor &interceptor()
{
    static TBoxInterceptor hook;
    return hook;
}

bool &questionAnswer()
{
    static bool yes = false;
    return yes;
}

void showBox(QWidget *parent, TBoxKind kind, const QString &text)
{
    if (interceptor()) {
        interceptor()(kind, AppTitle(), text);
        return;
    }
    QMessageBox box(kind == TBoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    AppTitle(), text, QMessageBox::Ok, parent);
    // Messages carry names from books and files: shown as written, never read as markup (which
    // would let an entry name load a local picture into the box).
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
} // namespace

QString AppTitle()
{
    return QStringLiteral("Vornelle");
}

void InfoBox(QWidget *parent, const QString &text)
{
    showBox(parent, TBoxKind::Info, text);
}

void ErrorBox(QWidget *parent, const QString &message)
{
    showBox(parent, TBoxKind::Error, ErrorBoxText(message));
}

bool QuestionBox(QWidget *parent, const QString &text)
{
    if (interceptor()) {
        interceptor()(TBoxKind::Question, AppTitle(), text);
        return questionAnswer();
    }
    QMessageBox box(QMessageBox::Question, AppTitle(), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    // Only the Yes button gives true; closing the box or pressing Esc counts as No.
    return box.exec() == QMessageBox::Yes;
}

void WarningBox(QWidget *parent, const QString &text)
{
    if (interceptor()) {
        interceptor()(TBoxKind::Warning, AppTitle(), text);
        return;
    }
    // On the heap because show() returns at once, and a local box would be destroyed before it
    // could be read; WA_DeleteOnClose frees it later.
    auto *box = new QMessageBox(QMessageBox::Warning, AppTitle(), text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void SetBoxInterceptor(TBoxInterceptor hook)
{
    // An empty function brings the real boxes back.
    interceptor() = std::move(hook);
}

void SetQuestionAnswer(bool yes)
{
    questionAnswer() = yes;
}

} // namespace vornelle
