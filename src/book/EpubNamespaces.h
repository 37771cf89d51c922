#pragma once

#include <QStringView>

namespace vornelle {

// Namespaces of the EPUB documents. Elements are found by their plain names; these let
// documents that prefix them ("opf:package", "ncx:navMap") be read the same way.
inline constexpr QStringView kContainerNamespace =
    u"urn:oasis:names:tc:opendocument:xmlns:container";
inline constexpr QStringView kOpfNamespace = u"http://www.idpf.org/2007/opf";
inline constexpr QStringView kNcxNamespace = u"http://www.daisy.org/z3986/2005/ncx/";
inline constexpr QStringView kDcNamespace = u"http://purl.org/dc/elements/1.1/";

} // namespace vornelle
