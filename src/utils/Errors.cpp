#include "Errors.h"

namespace vornelle {

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() <= u'.')
        return message;
    return message + u'.';
}

} // namespace vornelle
