#include "Thumbnailer.h"

// Thumbnails of EPUB books for file managers (see data/vornelle.thumbnailer).
int main(int argc, char **argv)
{
    return vornelle::RunThumbnailer(argc, argv);
}
