#include "BookModel.h"

#include <utility>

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

void TBook::swap(TBook &other)
{
    using std::swap;
    swap(FCurrBook, other.FCurrBook);
    swap(FCurrPage, other.FCurrPage);
    swap(FPages, other.FPages);
    swap(FPageCount, other.FPageCount);
    swap(FItems, other.FItems);
    swap(FEpub, other.FEpub);
    swap(FDocRoot, other.FDocRoot);
    swap(FFindString, other.FFindString);
    swap(FMetaTitle, other.FMetaTitle);
    swap(FMetaCreator, other.FMetaCreator);
    swap(FMetaLang, other.FMetaLang);
    swap(FMetaDesc, other.FMetaDesc);
    swap(FMetaPublisher, other.FMetaPublisher);
    swap(FMetaRights, other.FMetaRights);
    swap(FMetaIdent, other.FMetaIdent);
    swap(FToc, other.FToc);
    swap(FReadingOrder, other.FReadingOrder);
    swap(FMediaTypes, other.FMediaTypes);
    swap(FCoverImageHref, other.FCoverImageHref);
    swap(FMetaCover, other.FMetaCover);
    swap(FCaption, other.FCaption);
    swap(FEncryption, other.FEncryption);
}

void TBook::Reset()
{
    FToc.clear();
    FReadingOrder.clear();
    FMediaTypes.clear();
    FCoverImageHref.clear();
    FMetaCover.clear();
    FEncryption.clear();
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
