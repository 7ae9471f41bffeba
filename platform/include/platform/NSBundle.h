// The extension's bundle (where it was loaded from, where its resources are)
// and the localised-string lookup in its Localizable.strings tables.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

class NSBundle {
public:
    // The process's bundle. Its path is, in this order: what
    // setMainBundlePath set, $VOK_BUNDLE, the directory three levels above
    // the executable when it sits in <bundle>/Contents/MacOS/, else the
    // executable's directory.
    static NSBundle& mainBundle();
    static void setMainBundlePath(const std::string& path);

    const std::string& bundlePath() const { return _path; }
    // <bundle>/Contents/Resources when it exists, else <bundle>/Resources.
    std::string resourcePath() const;
    // The file <resources>/<name>[.<type>], or none when it does not exist.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

    // Table "Localizable": the translation of `key` for the preferred
    // language, else `key` itself. Tables are read once and kept.
    std::string localizedStringForKey(const std::string& key) const;

    // Languages to try, best first, as gettext picks them: LANGUAGE's list
    // ("de:fr") unless the locale is C, else the first set of LC_ALL,
    // LC_MESSAGES, LANG ("fr_CA.UTF-8" gives fr_CA, fr-CA, fr); then "en"
    // and "Base".
    static std::vector<std::string> preferredLocalizations();
    // Forgets the loaded tables (tests change the environment or bundle).
    static void resetLocalizationCache();

private:
    explicit NSBundle(std::string path) : _path(std::move(path)) {}
    std::string _path;
};

// The English text is the key; the comment is for translators only.
inline std::string NSLocalizedString(const std::string& key, const std::string& /*comment*/) {
    return NSBundle::mainBundle().localizedStringForKey(key);
}
