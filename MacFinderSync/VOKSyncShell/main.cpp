// The container application only carries the Finder extension in its bundle;
// installing it is what makes the extension known. It has nothing to do when
// launched, so it ends at once, silently, without starting an event loop.
// Asked for --help or --version, it says what it is, like our other programs.
#include <cstdio>
#include <cstring>

#ifndef VOK_VERSION
#define VOK_VERSION "0"
#endif

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(
            "Usage: VOKSyncShell [OPTION]\n"
            "The Vantrel Oskel application: it carries the VOKFinderSync extension in its\n"
            "bundle (Contents/PlugIns/VOKFinderSync.appex); installing it is what makes the\n"
            "extension known. Launched, it does nothing and ends at once, silently.\n"
            "\n"
            "Options:\n"
            "  -h, --help                show this help and exit\n"
            "      --version             show the version and exit\n",
            stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("VOKSyncShell (Vantrel Oskel) " VOK_VERSION "\n", stdout);
        return 0;
    }
    return 0;
}
