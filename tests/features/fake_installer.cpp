// Stands in for a downloaded installer: it only leaves a note that it ran, in the file the
// test names through the environment.
#include <cstdio>
#include <cstdlib>

int main(int argc, char **)
{
    const char *marker = std::getenv("VORNELLE_FAKE_INSTALLER_MARKER");
    if (!marker)
        return 1;
    std::FILE *file = std::fopen(marker, "w");
    if (!file)
        return 1;
    std::fprintf(file, "started with %d argument(s)\n", argc - 1);
    std::fclose(file);
    return 0;
}
