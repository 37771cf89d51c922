# The Debian package, made by `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does all of it). It holds what `cmake --install`
# installs.

set(CPACK_PACKAGE_NAME vornelle)
set(CPACK_PACKAGE_VENDOR "The Vornelle developers")
set(CPACK_PACKAGE_CONTACT "The Vornelle developers <vornelle@vornelle.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://vornelle.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "EPUB e-book reader")
set(CPACK_PACKAGE_DESCRIPTION
    "Vornelle reads EPUB e-books. It opens a book in place, without unpacking
it, and cuts it into pages that fit the window, in the book's reading order.
It has a table of contents, search through the whole book, zoom, full
screen, printing and saving as PDF, and it keeps your place in every book.

Books are shown with their own scripts switched off and never reach the
network or your files.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # vornelle_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the libraries the program links to (Qt, libzip, pugixml, OpenSSL...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What it cannot see, because Qt loads it at run time: the browser engine's page process and the
# SVG icon engine and picture plugin (the toolbar and window icons). Debian 12's symbols files
# happen to name both already; they are stated here so that the package does not rest on that.
# The X11 and offscreen platforms come with Qt's GUI library; fontconfig brings a font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, libqt6svg6")
# Native windows on Wayland (without it Qt runs through XWayland). Fonts for the scripts books
# are written in, which fontconfig falls back on when a book brings none: Latin, Greek, Cyrillic,
# Hebrew and Arabic (fonts-dejavu-core, present on nearly every system already), Chinese,
# Japanese and Korean (fonts-noto-cjk), Arabic, Devanagari and the other scripts of India and
# South-East Asia (fonts-noto-ui-core). Not fonts-noto-core: fontconfig prefers its Noto Serif
# and Noto Sans to DejaVu for Latin text, so it would change the type of every book. apt installs
# recommendations with the reader; someone who reads only Latin text and leaves them out saves
# about 96 MB.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-wayland, fonts-dejavu-core, fonts-noto-cjk, fonts-noto-ui-core")

include(CPack)
