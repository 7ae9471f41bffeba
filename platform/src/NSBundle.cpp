// The main bundle, its resources and its localised strings.
#include "platform/NSBundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/NSImage.h"
#include "platform/StringsFile.h"
#include "platform/System.h"

namespace {

// Guards the cache and the change of the bundle path. It is not recursive, so functions called
// while it is held, such as resourcePath and preferredLocalizations, must not lock it.
std::mutex bundleMutex;

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Works on the text alone: "/usr/bin" gives "/usr", "/usr" gives "/", and a name without a slash
// gives ".".
std::string dirName(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A non-empty VOK_BUNDLE wins over the executable's own location; if that link cannot be read, the
// current directory stands in.
std::string discoverBundlePath() {
    if (const char* env = std::getenv("VOK_BUNDLE"); env && *env) return env;
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0) return ".";
    // readlink writes no terminator, so the length comes from the count it returns.
    exe.resize(static_cast<size_t>(n));
    std::string dir = dirName(exe);
    // Two steps up lead from the executable's directory to the bundle: "/opt/X.app/Contents/MacOS"
    // becomes "/opt/X.app". In any other layout the executable's directory itself is the bundle.
    if (endsWith(dir, "/Contents/MacOS")) return dirName(dirName(dir));
    return dir;
}

// The table of the first available localisation; read once.
struct LocalizationCache {
    bool loaded = false;
    platform::StringsTable table;
};
LocalizationCache cache;

}  // namespace

NSBundle& NSBundle::mainBundle() {
    static NSBundle bundle(discoverBundlePath());
    return bundle;
}

void NSBundle::setMainBundlePath(const std::string& path) {
    NSBundle& b = mainBundle();
    std::lock_guard<std::mutex> lock(bundleMutex);
    b._path = path;
    // Strings already read belong to the old path, so the table is dropped and the next lookup
    // reads again.
    cache = LocalizationCache();
}

std::string NSBundle::resourcePath() const {
    const std::string contents = _path + "/Contents/Resources";
    return isDirectory(contents) ? contents : _path + "/Resources";
}

std::optional<std::string> NSBundle::pathForResource(const std::string& name, const std::string& type) const {
    // A slash is refused, so the name cannot point into a subdirectory or out of the resources.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const std::string path = resourcePath() + "/" + name + (type.empty() ? "" : "." + type);
    if (!isFile(path)) return std::nullopt;
    return path;
}

// Builds the search order from most to least specific. With LANG=pt_BR.UTF-8 and no LANGUAGE the
// result is pt_BR, pt-BR, pt, en, Base.
std::vector<std::string> NSBundle::preferredLocalizations() {
    std::string locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    // As gettext: LANGUAGE's list comes first and stands alone, but not in
    // the C locale, whose programs speak as POSIX has them.
    std::vector<std::string> wanted;
    const char* list = std::getenv("LANGUAGE");
    if (list && *list && !locale.empty() && locale != "C" && locale != "POSIX") {
        std::istringstream in(list);
        for (std::string l; std::getline(in, l, ':');) wanted.push_back(l);
    } else {
        wanted.push_back(locale);
    }
    std::vector<std::string> out;
    auto add = [&](const std::string& l) {
        // Keeps the first position of a repeated name: LANGUAGE "de_AT:de" yields "de" once, after
        // "de-AT".
        if (!l.empty() && std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
    };
    for (std::string l : wanted) {
        // Cuts the encoding and modifier, as in "de_DE.UTF-8" or "de_DE@euro", since the .lproj
        // directories are looked up without them.
        l = l.substr(0, l.find_first_of(".@"));
        if (l.empty() || l == "C" || l == "POSIX") continue;
        add(l);
        const size_t us = l.find('_');
        if (us != std::string::npos) {
            std::string dashed = l;
            dashed[us] = '-';
            add(dashed);
            add(l.substr(0, us));
        }
    }
    add("en");
    add("Base");
    return out;
}

void NSBundle::resetLocalizationCache() {
    std::lock_guard<std::mutex> lock(bundleMutex);
    cache = LocalizationCache();
}

std::string NSBundle::localizedStringForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(bundleMutex);
    if (!cache.loaded) {
        // Set before the search, so a bundle without any strings file is searched once and not at
        // every lookup; resetting the cache allows another try.
        cache.loaded = true;
        const std::string resources = resourcePath();
        for (const auto& lang : preferredLocalizations()) {
            const std::string file = resources + "/" + lang + ".lproj/Localizable.strings";
            std::ifstream in(file, std::ios::binary);
            if (!in) continue;
            std::ostringstream text;
            text << in.rdbuf();
            std::string error;
            if (!platform::parseStringsFile(text.str(), cache.table, &error))
                platform::logLine("Cannot read " + file + ": " + error);
            // The first file that opens ends the search, even if parsing it failed. Tables of
            // several languages are not merged, so a key missing here is not sought in "en".
            break;
        }
    }
    auto it = cache.table.find(key);
    // An unknown key is returned as its own text, so callers get something to show.
    return it == cache.table.end() ? key : it->second;
}

std::shared_ptr<NSImage> NSImage::imageNamed(const std::string& name) {
    const NSBundle& bundle = NSBundle::mainBundle();
    // The empty type comes first, so a name that already carries its extension, such as
    // "icon.png", is found as it stands. After that the order decides between files that differ
    // only in type.
    for (const char* type : {"", "png", "pdf", "icns", "tiff", "jpg", "svg"})
        if (auto path = bundle.pathForResource(name, type)) return std::make_shared<NSImage>(name, *path);
    return nullptr;
}
