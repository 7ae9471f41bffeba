// The file-manager hosts' end of the host protocol (docs/host-protocol.md):
// host calls encoded as JSON lines, the extension's lines decoded into plain
// values, and a bounded splitter for the byte stream. JSON through json-glib.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokhost {

// The protocol's limit on one line, without its newline.
constexpr size_t kMaxLineBytes = 1u << 20;

struct Image {
    std::string name;
    std::string path;
    bool operator==(const Image& o) const { return name == o.name && path == o.path; }
};

struct MenuItem;
struct Menu {
    std::string title;
    std::vector<MenuItem> items;
    bool operator==(const Menu& o) const;
    bool operator!=(const Menu& o) const { return !(*this == o); }
};

struct MenuItem {
    std::string title;
    std::string action;  // the selector sent back in an action call; "" for none
    std::optional<Image> image;
    bool enabled = true;
    std::shared_ptr<Menu> submenu;  // null: none
    bool operator==(const MenuItem& o) const;
};

struct Alert {
    std::string messageText;
    std::string informativeText;
    std::optional<Image> icon;
    std::vector<std::string> buttons;
    std::string style;  // "warning", "informational", "critical"
};

struct Toolbar {
    std::string name;
    std::string toolTip;
    std::optional<Image> image;
};

// What the extension sends.
struct Message {
    enum class Type { Hello, Done, Menu, Toolbar, Error, BadgeImage, Badge, Directories, Alert };
    Type type = Type::Hello;
    std::optional<long long> id;                    // answers
    std::string bundle;                             // Hello
    vokhost::Menu menu;                             // Menu
    vokhost::Toolbar toolbar;                       // Toolbar
    std::string error;                              // Error
    std::string identifier;                         // BadgeImage, Badge
    std::string label;                              // BadgeImage
    std::optional<Image> image;                     // BadgeImage
    std::string path;                               // Badge
    std::optional<std::vector<std::string>> paths;  // Directories; nullopt for null
    vokhost::Alert alert;                           // Alert
};

// False, with `why` set, for a line that is not one of the extension's
// messages (not JSON, not UTF-8, an unknown type, a field of the wrong kind).
bool decodeMessage(std::string_view line, Message& out, std::string& why);

// Host calls, each ending with "\n".
std::string encodeObserving(bool begin, long long id, const std::string& path);
std::string encodeRequestBadge(long long id, const std::string& path);
std::string encodeMenu(long long id, long kind, const std::vector<std::string>& selection);
std::string encodeToolbar(long long id);
std::string encodeAction(long long id, const std::string& selector, const std::vector<std::string>& selection,
                         const std::string& title);

// Splits the extension's byte stream into lines of at most `max` bytes; a
// longer line is reported once and dropped up to its newline, unstored.
class LineSplitter {
public:
    enum class Result { None, Line, TooLong };
    explicit LineSplitter(size_t max = kMaxLineBytes) : _max(max) {}
    void append(const char* data, size_t size);
    Result next(std::string& line);

private:
    size_t _max;
    std::string _buf;
    size_t _start = 0;
    bool _skipping = false;
};

}  // namespace vokhost
