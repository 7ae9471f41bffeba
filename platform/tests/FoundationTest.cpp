// URLs and NFD, file existence and types, the bundle's resources and
// localised strings, the login name.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <unordered_set>

#include "platform/NSBundle.h"
#include "platform/NSFileManager.h"
#include "platform/NSImage.h"
#include "platform/NSURL.h"
#include "platform/System.h"
#include "vok/testing/TempDir.h"

namespace {

// An empty string yields a URL without a path, not one for the current directory. Other input is
// normalised: runs of slashes collapse and a trailing one is dropped from path(), but it is
// remembered as the directory mark, so "/a/b/" is still a directory URL.
TEST(NSURLTest, PathsParentsAndIdentity) {
    EXPECT_FALSE(NSURL().hasPath());
    EXPECT_FALSE(NSURL::fileURLWithPath("").hasPath());
    EXPECT_EQ(NSURL::fileURLWithPath("//a///b/").path(), "/a/b");
    EXPECT_TRUE(NSURL::fileURLWithPath("/a/b/").hasDirectoryPath());
    EXPECT_EQ(NSURL::fileURLWithPath("/").path(), "/");

    // A trailing slash does not count as an empty last component, so the parent of "/a/b/" is "/a"
    // and not "/a/b". The root has no parent, which is why the result is optional.
    const struct {
        const char* path;
        const char* parent;  // null: none
    } parents[] = {{"/a/b/c", "/a/b"}, {"/a", "/"}, {"/", nullptr}, {"/a/b/", "/a"}};
    for (const auto& p : parents) {
        auto parent = NSURL::fileURLWithPath(p.path).URLByDeletingLastPathComponent();
        EXPECT_EQ(parent.has_value(), p.parent != nullptr) << p.path;
        // A mismatch was already reported above without ending the test, so both sides are checked
        // before either is dereferenced.
        if (parent && p.parent) {
            EXPECT_EQ(parent->path(), p.parent);
        }
    }
    EXPECT_FALSE(NSURL().URLByDeletingLastPathComponent());

    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // A relative path is resolved against the working directory. When that is "/" the prefix
    // becomes empty, since "/" + "/x/y" would give a double slash.
    EXPECT_EQ(NSURL::fileURLWithPath("x/y").path(), std::string(cwd == std::string("/") ? "" : cwd) + "/x/y");

    // One URL is a directory by its trailing slash, the other by the second argument; hash and
    // equality must both treat them as the same key.
    std::unordered_set<NSURL> set{NSURL::fileURLWithPath("/d/"), NSURL::fileURLWithPath("/d", true)};
    EXPECT_EQ(set.size(), 1u);
    // The space and the two UTF-8 bytes of é are percent-encoded byte by byte, and the directory
    // mark comes back as a final slash.
    EXPECT_EQ(NSURL::fileURLWithPath("/a b/é", true).absoluteString(), "file:///a%20b/%C3%A9/");
    EXPECT_EQ(NSURL::fileURLWithPath("/").URLByAppendingPathComponent("x").path(), "/x");
    EXPECT_EQ(NSURL::fileURLWithPath("/a/b").lastPathComponent(), "b");
}

TEST(NFDTest, PrecomposedCharactersAreDecomposed) {
    // Decomposition repeats until nothing composed is left: U+1E09 first gives ç and the acute,
    // then ç gives c and the cedilla. In the invalid case \xC3 announces a two-byte character, but
    // a space follows it.
    const struct {
        std::string in, out;
    } cases[] = {
        {"/Users/Zoë/Résumé", "/Users/Zoe\xCC\x88/Re\xCC\x81sume\xCC\x81"},
        {"Å", "A\xCC\x8A"},                            // U+00C5
        {"\xE1\xB8\x89", "c\xCC\xA7\xCC\x81"},         // U+1E09: c, cedilla, acute, in canonical order
        {"\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"},  // Hangul syllable GA into its jamo
        {"e\xCC\x81", "e\xCC\x81"},                    // already decomposed
        {"plain/ascii", "plain/ascii"},
        {"bad \xC3 byte", "bad \xC3 byte"},  // not UTF-8: unchanged
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decomposedStringWithCanonicalMapping(c.in), c.out) << c.in;
}

// googletest builds a new fixture object for each test, so every test using it starts with its own
// directory. The aliases of this class give the suites their names.
class TempDir : public ::testing::Test {
protected:
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next step reads it. Subdirectories must exist already, as ofstream makes
    // none.
    void write(const std::string& rel, const std::string& text) {
        std::ofstream(dir + "/" + rel, std::ios::binary) << text;
    }
    // Declared before dir, which is initialised from it; members are built in order of
    // declaration.
    vok::testing::TempDir tmp{"vok-platform"};
    const std::string dir = tmp.str();
};

using FileManagerTest = TempDir;

// fileExistsAtPath answers for the target of a link, attributesOfItemAtPath for the link itself.
// The dangling link shows the difference: it does not exist, yet its type is symbolic link.
TEST_F(FileManagerTest, ExistenceFollowsLinksAttributesDoNot) {
    auto& fm = NSFileManager::defaultManager();
    write("file", "abc");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    // The target is relative to the directory that holds the link, not to the working directory.
    ASSERT_EQ(symlink("sub", (dir + "/linkdir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = dir + "/sock";
    // Strictly less, because the copy below leaves out the terminator and relies on a zero byte
    // left over from addr{}.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
    // Binding is what creates the socket file; nothing has to listen on it.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    using T = NSFileAttributeType;
    const struct {
        const char* name;
        bool exists;
        // Empty when the attributes cannot be read, in which case the error must carry ENOENT.
        std::optional<T> type;
    } cases[] = {
        {"file", true, T::NSFileTypeRegular},
        {"sub", true, T::NSFileTypeDirectory},
        {"linkdir", true, T::NSFileTypeSymbolicLink},
        {"dangling", false, T::NSFileTypeSymbolicLink},
        {"fifo", true, T::NSFileTypeUnknown},
        {"sock", true, T::NSFileTypeSocket},
        {"missing", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        EXPECT_EQ(fm.fileExistsAtPath(path), c.exists);
        NSError error;
        auto attrs = fm.attributesOfItemAtPath(path, &error);
        EXPECT_EQ(attrs.has_value(), c.type.has_value());
        if (attrs) {
            EXPECT_EQ(attrs->fileType, c.type);
        }
        if (!attrs) {
            EXPECT_EQ(error.code, ENOENT);
        }
    }
    EXPECT_EQ(fm.attributesOfItemAtPath(dir + "/file")->fileSize, 3u);
    EXPECT_TRUE(fm.attributesOfItemAtPath("/dev/null")->fileType == T::NSFileTypeCharacterSpecial);
    EXPECT_FALSE(fm.fileExistsAtPath(""));
    close(s);
}

using BundleTest = TempDir;

TEST_F(BundleTest, ResourcesImagesAndLocalisedStrings) {
    ASSERT_EQ(mkdir((dir + "/Resources").c_str(), 0755), 0);
    for (const char* lang : {"fr", "de_CH", "en"})
        ASSERT_EQ(mkdir((dir + "/Resources/" + lang + ".lproj").c_str(), 0755), 0);
    write("Resources/menuicon.png", "png");
    write("Resources/parprot.icns", "icns");
    write("Resources/fr.lproj/Localizable.strings", "\"Restore Folder...\" = \"Restaurer le dossier...\";\n");
    // No ';' closes this entry, so the table yields nothing and the lookup gives back the key. The
    // message logged for it is checked at the end.
    write("Resources/de_CH.lproj/Localizable.strings", "\"Restore Folder...\" = \"Ordner wiederherstellen...\"");
    write("Resources/en.lproj/Localizable.strings", "/* nothing translated */");
    // Must precede the lookups below, which search under the main bundle.
    NSBundle::setMainBundlePath(dir);
    EXPECT_EQ(NSBundle::mainBundle().bundlePath(), dir);
    EXPECT_EQ(NSBundle::mainBundle().resourcePath(), dir + "/Resources");

    auto icon = NSImage::imageNamed("menuicon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->path(), dir + "/Resources/menuicon.png");
    EXPECT_EQ(NSImage::imageNamed("parprot")->path(), dir + "/Resources/parprot.icns");
    EXPECT_FALSE(NSImage::imageNamed("protout"));
    // The file exists, but a name that contains a path is not accepted as an image name.
    EXPECT_FALSE(NSImage::imageNamed("../Resources/menuicon.png"));

    std::vector<std::string> captured;
    // The callback holds a reference to captured, so it has to be removed before the test returns.
    platform::setLogCapture([&](const std::string& l) { captured.push_back(l); });
    // Codeset and modifier are cut off before the search: fr_FR.UTF-8 becomes fr_FR, then fr,
    // while de_CH.UTF-8@euro finds de_CH directly.
    const struct {
        const char* lcAll;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"fr_FR.UTF-8", "de_DE", "Restaurer le dossier..."},  // LC_ALL wins, falls back to the language
        {"", "fr", "Restaurer le dossier..."},
        {"", "de_CH.UTF-8@euro", "Restore Folder..."},  // broken table: the key
        {"", "es_ES", "Restore Folder..."},             // no such language: English table, untranslated
        {"", "C", "Restore Folder..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        setenv("LC_ALL", c.lcAll, 1);
        // This variable ranks above LANG, so an inherited value would hide the one under test.
        unsetenv("LC_MESSAGES");
        setenv("LANG", c.lang, 1);
        NSBundle::resetLocalizationCache();
        EXPECT_EQ(NSLocalizedString("Restore Folder...", "Restore Folder..."), c.expected);
        EXPECT_EQ(NSLocalizedString("Unknown key", ""), "Unknown key");
    }
    // The first language of the list that the bundle has.
    unsetenv("LC_ALL");
    setenv("LANG", "de_DE.UTF-8", 1);
    // es has no table and fr has one, so the search ends before de_CH. LANG names a real locale
    // here because LANGUAGE is ignored in the C locale.
    setenv("LANGUAGE", "es:fr:de_CH", 1);
    NSBundle::resetLocalizationCache();
    EXPECT_EQ(NSLocalizedString("Restore Folder...", ""), "Restaurer le dossier...");
    unsetenv("LANGUAGE");
    platform::setLogCapture(nullptr);
    // One message for two lookups in the de_CH case: the table is read once and its failure is
    // remembered until the cache is reset.
    EXPECT_EQ(captured, (std::vector<std::string>{"Cannot read " + dir +
                                                  "/Resources/de_CH.lproj/Localizable.strings: line 1: expected ';' "
                                                  "after value"}));
    unsetenv("LC_ALL");
    unsetenv("LANG");
    NSBundle::resetLocalizationCache();
}

// LANGUAGE as gettext reads it: its list first and alone, but not in the C
// locale.
TEST(BundleLanguageTest, LanguageListComesFirstUnlessTheLocaleIsC) {
    // An entry with a region expands to its underscore form, its hyphen form and the bare
    // language, so pt_BR gives pt_BR, pt-BR, pt. en and Base close every list. Empty entries, as
    // in "::fr:", are skipped.
    const struct {
        const char* language;
        const char* lang;
        std::vector<std::string> expected;
    } cases[] = {
        {"de:fr", "fr_FR.UTF-8", {"de", "fr", "en", "Base"}},
        {"pt_BR:fr", "de_DE", {"pt_BR", "pt-BR", "pt", "fr", "en", "Base"}},
        {"es", "de_DE", {"es", "en", "Base"}},  // the list stands alone: no German
        {"", "de_DE", {"de_DE", "de-DE", "de", "en", "Base"}},
        {"de:fr", "C", {"en", "Base"}},
        {"de:fr", "POSIX", {"en", "Base"}},
        {"de:fr", "", {"en", "Base"}},  // no locale at all is C
        {"de:fr", "C.UTF-8", {"de", "fr", "en", "Base"}},
        {"::fr:", "en_US", {"fr", "en", "Base"}},
    };
    // Both variables outrank LANG, so they must be gone for the lang column to decide the locale.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " / " + c.lang);
        setenv("LANGUAGE", c.language, 1);
        setenv("LANG", c.lang, 1);
        // No cache reset is needed, since the environment is read again on each call.
        EXPECT_EQ(NSBundle::preferredLocalizations(), c.expected);
    }
    unsetenv("LANGUAGE");
    unsetenv("LANG");
}

// An empty LC_ALL counts as unset, so LC_MESSAGES decides and LANG has no say.
TEST(BundleLanguageTest, PreferredLocalizationsFromTheEnvironment) {
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "pt_BR.UTF-8", 1);
    setenv("LANG", "de_DE", 1);
    EXPECT_EQ(NSBundle::preferredLocalizations(), (std::vector<std::string>{"pt_BR", "pt-BR", "pt", "en", "Base"}));
    // POSIX is a choice, not a gap: the search stops here instead of going on to de_DE in LANG.
    setenv("LC_MESSAGES", "POSIX", 1);
    EXPECT_EQ(NSBundle::preferredLocalizations(), (std::vector<std::string>{"en", "Base"}));
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    EXPECT_EQ(NSBundle::preferredLocalizations(), (std::vector<std::string>{"en", "Base"}));
}

TEST(UserNameTest, IsThePasswdNameOfTheEffectiveUser) {
    // The effective uid decides, not the real one or a variable such as USER; the two ids can
    // differ in a set-uid process.
    passwd* pw = getpwuid(geteuid());
    ASSERT_TRUE(pw);
    EXPECT_EQ(NSUserName(), pw->pw_name);
}

}  // namespace
