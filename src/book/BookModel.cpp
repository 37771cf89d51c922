#include "BookModel.h"

#include "EpubArchive.h"
#include "StringUtils.h"

namespace vornelle {

TBook::TBook() = default;
TBook::~TBook()
{
    FToc.clear();
    FReadingOrder.clear();
    ClearItems();
}

bool TBook::IsBookOpen() const
{
    return FEpub && !FEpub->FileName().isEmpty();
}

void TBook::ClearItems()
{
    FItems.clear();
}

void TBook::Reset()
{
    FToc.clear();
    FReadingOrder.clear();
    FMediaTypes.clear();
    ClearItems();
    FDocRoot.clear();
    FFindString.clear();
    FCurrBook.clear();
    FCurrPage = 0;
    FPages.clear();
    FPageCount = 0;
    FEpub.reset();
}

void TBook::SetBookCaption(const QString &text)
{
    if (!TrimControls(text).isEmpty())
        FCaption = text + QStringLiteral(" - Vornelle");
}

} // namespace vornelle
