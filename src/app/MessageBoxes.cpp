#include "MessageBoxes.h"

#include "Errors.h"

#include <QMessageBox>

namespace vornelle {

namespace {
TBoxInterceptor &interceptor()
{
    static TBoxInterceptor hook;
    return hook;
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

void SetBoxInterceptor(TBoxInterceptor hook)
{
    interceptor() = std::move(hook);
}

} // namespace vornelle
