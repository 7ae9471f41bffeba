// JSON-lines codec of the host connection.
#include "platform/HostProtocol.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

namespace platform {
namespace {

using nlohmann::json;

// Translates host calls and extension messages to and from JSON objects of one line each. Encoders
// build an object by type and end in dumpLine; JSON escapes line breaks inside strings, so the
// newline added here is the only one. Decoders share decodeMessage, which opens the line, lets a
// lambda read the fields of its type through Reader, and turns the first failure into the error
// text. LineBuffer stands before the decoders and cuts a byte stream into lines of bounded length.
std::string dumpLine(const json& j) {
    // Paths on Linux need not be UTF-8; replacing bad bytes keeps the line
    // valid JSON rather than failing the whole message.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// No image is written as null, which Reader::image reads back as no image.
json imageJson(const std::optional<ImageDescription>& image) {
    if (!image) return nullptr;
    return json{{"name", image->name}, {"path", image->path}};
}

json menuJson(const MenuDescription& menu, int depth = 0) {
    // Made an array explicitly: a default json is null, so a menu without items would otherwise
    // not be written as [].
    json items = json::array();
    for (const auto& i : menu.items) {
        json item{{"title", i.title},
                  {"action", i.action},
                  {"keyEquivalent", i.keyEquivalent},
                  {"image", imageJson(i.image)},
                  {"enabled", i.enabled}};
        // The top menu is depth 0, so submenus down to depth 16 are written; below that the item
        // stays and its submenu is left out. Reader::menu accepts the same depth, so a menu
        // written here is not refused there for its nesting.
        if (i.submenu && depth < 16) item["submenu"] = menuJson(*i.submenu, depth + 1);
        items.push_back(std::move(item));
    }
    return json{{"title", menu.title}, {"items", std::move(items)}};
}

json pathsJson(const std::optional<std::vector<std::string>>& paths) {
    if (!paths) return nullptr;
    // Round brackets matter: with braces the library may take the list as the single element of
    // another array.
    return json(*paths);
}

// The decoder maps the names back to 1 and 2, and anything else to 0, which is written as
// "warning". Other numbers therefore do not survive the round trip.
const char* styleName(int style) {
    switch (style) {
        case 1: return "informational";
        case 2: return "critical";
        default: return "warning";
    }
}

// These names must match the strings decodeHostCall compares. The switch has no default, so a
// compiler can warn about a type that was added but not named here; the last return serves only
// values outside the enum.
const char* hostCallName(HostCall::Type t) {
    switch (t) {
        case HostCall::Type::BeginObserving: return "beginObserving";
        case HostCall::Type::EndObserving: return "endObserving";
        case HostCall::Type::RequestBadge: return "requestBadge";
        case HostCall::Type::Menu: return "menu";
        case HostCall::Type::Toolbar: return "toolbar";
        case HostCall::Type::Action: return "action";
        case HostCall::Type::Sync: return "sync";
    }
    return "sync";
}

// The counterpart for the other direction: the names must match those in decodeExtensionMessage.
const char* messageName(ExtensionMessage::Type t) {
    switch (t) {
        case ExtensionMessage::Type::Hello: return "hello";
        case ExtensionMessage::Type::Done: return "done";
        case ExtensionMessage::Type::Menu: return "menu";
        case ExtensionMessage::Type::Toolbar: return "toolbar";
        case ExtensionMessage::Type::Error: return "error";
        case ExtensionMessage::Type::BadgeImage: return "badgeImage";
        case ExtensionMessage::Type::Badge: return "badge";
        case ExtensionMessage::Type::Directories: return "directories";
        case ExtensionMessage::Type::Alert: return "alert";
    }
    return "error";
}

// Both branches are spelled as json because the conditional needs one common type.
json idJson(const std::optional<long long>& id) { return id ? json(*id) : json(nullptr); }

// --- decoding helpers: each returns false with `why` set ---

struct Reader {
    // A reference, so the parsed tree must outlive the Reader. The nested readers below point into
    // the same tree.
    const json& obj;
    // Meaningful only after a method has returned false.
    std::string why;

    // Returns false so that a check can record its reason and leave in one statement.
    bool fail(std::string w) {
        why = std::move(w);
        return false;
    }
    // A missing key and null are treated alike. When not required, both succeed and leave out as
    // it was, so the caller's default stands; a value of another type fails even then.
    bool string(const char* key, std::string& out, bool required = true) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return required ? fail(std::string("missing ") + key) : true;
        if (!it->is_string()) return fail(std::string(key) + " must be a string");
        out = it->get<std::string>();
        return true;
    }
    bool path(const char* key, std::string& out) {
        if (!string(key, out)) return false;
        return checkPath(out, key);
    }
    // Looks at the text only, not at the file system: "/a/../b" passes, "a/b" and the empty string
    // do not. NUL can arrive as an escape in JSON and would cut the path short in C calls.
    bool checkPath(const std::string& p, const char* what) {
        if (p.empty() || p[0] != '/') return fail(std::string(what) + " must be an absolute path");
        if (p.find('\0') != std::string::npos) return fail(std::string(what) + " must not contain NUL");
        return true;
    }
    bool integer(const char* key, long long& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return fail(std::string("missing ") + key);
        // Accepts signed and unsigned integers. A number written as 1.0 is a floating-point value
        // to the library and is refused.
        if (!it->is_number_integer()) return fail(std::string(key) + " must be an integer");
        // The parser keeps non-negative integers as unsigned. 9223372036854775808, one more than
        // the largest long long, is an integer to it but would change value in the conversion
        // below.
        if (it->is_number_unsigned() &&
            it->get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return fail(std::string(key) + " out of range");
        out = it->get<long long>();
        return true;
    }
    // An optional field: missing or null keeps the value out already has.
    bool boolean(const char* key, bool& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return true;
        if (!it->is_boolean()) return fail(std::string(key) + " must be true or false");
        out = it->get<bool>();
        return true;
    }
    // Missing or null clears out, while [] gives an empty list. The list is built aside, so one
    // bad element fails it as a whole and leaves out unchanged.
    bool paths(const char* key, std::optional<std::vector<std::string>>& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) {
            out.reset();
            return true;
        }
        if (!it->is_array()) return fail(std::string(key) + " must be an array of paths or null");
        std::vector<std::string> v;
        for (const auto& e : *it) {
            if (!e.is_string()) return fail(std::string(key) + " must be an array of paths or null");
            v.push_back(e.get<std::string>());
            // checkPath has already recorded the reason, so it is passed on and not replaced.
            if (!checkPath(v.back(), key)) return false;
        }
        out = std::move(v);
        return true;
    }
    bool image(const char* key, std::optional<ImageDescription>& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) {
            out.reset();
            return true;
        }
        if (!it->is_object()) return fail(std::string(key) + " must be an object or null");
        // The inner object gets its own Reader, and its reason is prefixed with the key. An image
        // without a name gives "image: missing name".
        Reader r{*it, {}};
        ImageDescription d;
        if (!r.string("name", d.name) || !r.string("path", d.path)) return fail(std::string(key) + ": " + r.why);
        out = d;
        return true;
    }
    // Appends as it reads, so out may be partly filled on failure; decodeMessage then discards the
    // message that holds it.
    bool strings(const char* key, std::vector<std::string>& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return true;
        if (!it->is_array()) return fail(std::string(key) + " must be an array of strings");
        for (const auto& e : *it) {
            if (!e.is_string()) return fail(std::string(key) + " must be an array of strings");
            out.push_back(e.get<std::string>());
        }
        return true;
    }
    // Reads m and not obj, since each submenu is another object. The recursion stays on this
    // Reader, so a reason found deep down is still in why at the top.
    bool menu(const json& m, MenuDescription& out, int depth) {
        if (!m.is_object()) return fail("menu must be an object");
        // Tested on entry, with the top menu at 0: sixteen levels of submenus pass, and a
        // seventeenth fails the whole message.
        if (depth > 16) return fail("menu nested too deeply");
        Reader r{m, {}};
        if (!r.string("title", out.title, false)) return fail(r.why);
        auto items = m.find("items");
        // A menu without items is valid and stays empty.
        if (items == m.end() || items->is_null()) return true;
        if (!items->is_array()) return fail("items must be an array");
        for (const auto& i : *items) {
            if (!i.is_object()) return fail("menu item must be an object");
            Reader ir{i, {}};
            MenuItemDescription d;
            // The fields are optional and keep the description's defaults. The chain stops at the
            // first failure, so why holds the reason for that one.
            if (!ir.string("title", d.title, false) || !ir.string("action", d.action, false) ||
                !ir.string("keyEquivalent", d.keyEquivalent, false) || !ir.image("image", d.image) ||
                !ir.boolean("enabled", d.enabled))
                return fail(ir.why);
            auto sub = i.find("submenu");
            if (sub != i.end() && !sub->is_null()) {
                d.submenu = std::make_shared<MenuDescription>();
                // The nested call has set why already.
                if (!menu(*sub, *d.submenu, depth + 1)) return false;
            }
            out.items.push_back(std::move(d));
        }
        return true;
    }
};

// Parses the line into an object and reads its id and type; shared by both
// directions.
bool openMessage(std::string_view line, json& j, std::string& type, DecodeError& error) {
    // Starts clean so that an id or text left from an earlier line cannot show up in this result.
    error = DecodeError();
    // Done before the size test, so the '\r' does not count towards the limit here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxMessageBytes) {
        error.message = "message too long";
        return false;
    }
    // The last argument turns exceptions off: bad input comes back as a discarded value, tested
    // next.
    j = json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded()) {
        error.message = "malformed JSON";
        return false;
    }
    if (!j.is_object()) {
        error.message = "message must be a JSON object";
        return false;
    }
    Reader r{j, {}};
    auto id = j.find("id");
    // The id is optional, and null is the same as none. It is read before the type, so later
    // errors, such as an unknown type or a bad field, can still name the call they belong to.
    if (id != j.end() && !id->is_null()) {
        long long v;
        if (!r.integer("id", v)) {
            error.message = r.why;
            return false;
        }
        error.id = v;
    }
    if (!r.string("type", type)) {
        error.message = r.why;
        return false;
    }
    return true;
}

// Opens the line and lets `fill` read the fields of its type into a fresh
// message; `out` is only written once every field was read.
template <class Message, class Fill>
bool decodeMessage(std::string_view line, Message& out, DecodeError& error, Fill fill) {
    // Declared here because the Reader below only refers to it.
    json j;
    std::string type;
    if (!openMessage(line, j, type, error)) return false;
    Message m;
    m.id = error.id;
    Reader r{j, {}};
    bool known = true;
    const bool ok = fill(type, r, m, known);
    // Looked at before ok: for an unknown type the fill functions read nothing and still return
    // true.
    if (!known) {
        error.message = "unknown type: " + type;
        return false;
    }
    if (!ok) {
        error.message = r.why;
        return false;
    }
    out = std::move(m);
    return true;
}

}  // namespace

// Writes only the fields that belong to the call's type, under the keys decodeHostCall reads.
std::string encodeHostCall(const HostCall& call) {
    json j{{"type", hostCallName(call.type)}};
    // Without an id the key is left out, which openMessage treats the same as null.
    if (call.id) j["id"] = *call.id;
    switch (call.type) {
        case HostCall::Type::BeginObserving:
        case HostCall::Type::EndObserving:
        case HostCall::Type::RequestBadge: j["path"] = call.path; break;
        case HostCall::Type::Menu:
            j["kind"] = call.kind;
            // Null stands for no selection and [] for an empty one; Reader::paths keeps the two
            // apart.
            j["selection"] = pathsJson(call.selection);
            break;
        case HostCall::Type::Action:
            j["selector"] = call.selector;
            j["selection"] = pathsJson(call.selection);
            // The decoder treats the title as optional, so leaving out an empty one loses nothing.
            if (!call.senderTitle.empty()) j["title"] = call.senderTitle;
            break;
        case HostCall::Type::Toolbar:
        case HostCall::Type::Sync: break;
    }
    return dumpLine(j);
}

// On failure out is untouched, and error holds the reason along with the id if one was read.
bool decodeHostCall(std::string_view line, HostCall& out, DecodeError& error) {
    return decodeMessage(line, out, error, [](const std::string& type, Reader& r, HostCall& c, bool& known) {
        bool ok = true;
        if (type == "beginObserving" || type == "endObserving" || type == "requestBadge") {
            c.type = type == "beginObserving" ? HostCall::Type::BeginObserving
                     : type == "endObserving" ? HostCall::Type::EndObserving
                                              : HostCall::Type::RequestBadge;
            ok = r.path("path", c.path);
        } else if (type == "menu") {
            c.type = HostCall::Type::Menu;
            long long kind = 0;
            // The && stops at the first failure, so a missing kind is not hidden by a complaint
            // about the selection.
            ok = r.integer("kind", kind) && r.paths("selection", c.selection);
            // Matters where long is narrower than long long, as with 32 bits; where both have 64
            // the test cannot hold.
            if (ok && (kind < std::numeric_limits<long>::min() || kind > std::numeric_limits<long>::max()))
                ok = r.fail("kind out of range");
            c.kind = static_cast<long>(kind);
        } else if (type == "toolbar") {
            c.type = HostCall::Type::Toolbar;
        } else if (type == "action") {
            c.type = HostCall::Type::Action;
            ok = r.string("selector", c.selector) && r.paths("selection", c.selection) &&
                 r.string("title", c.senderTitle, false);
            // string() accepts an empty value, so a selector that is present but empty has to be
            // refused separately.
            if (ok && c.selector.empty()) ok = r.fail("selector must not be empty");
        } else if (type == "sync") {
            c.type = HostCall::Type::Sync;
        } else {
            // Reported through the flag so that decodeMessage can name the type in its error.
            known = false;
        }
        return ok;
    });
}

// Carries the call's id over and copies only the payload of the reply's type. Done has no payload.
ExtensionMessage replyMessage(const HostReply& reply) {
    ExtensionMessage m;
    m.id = reply.id;
    switch (reply.type) {
        case HostReply::Type::Done: m.type = ExtensionMessage::Type::Done; break;
        case HostReply::Type::Menu:
            m.type = ExtensionMessage::Type::Menu;
            m.menu = reply.menu;
            break;
        case HostReply::Type::Toolbar:
            m.type = ExtensionMessage::Type::Toolbar;
            m.toolbar = reply.toolbar;
            break;
        case HostReply::Type::Error:
            m.type = ExtensionMessage::Type::Error;
            m.error = reply.error;
            break;
    }
    return m;
}

// Replies carry the id of the call they answer. Hello and the notices about badges, images,
// directories and alerts answer no call and are written without one.
std::string encodeExtensionMessage(const ExtensionMessage& m) {
    json j{{"type", messageName(m.type)}};
    switch (m.type) {
        case ExtensionMessage::Type::Hello:
            j["version"] = m.version;
            j["bundle"] = m.bundlePath;
            break;
        // A reply to a call without an id has the key with null, whereas encodeHostCall leaves the
        // key out.
        case ExtensionMessage::Type::Done: j["id"] = idJson(m.id); break;
        case ExtensionMessage::Type::Menu:
            j["id"] = idJson(m.id);
            j["menu"] = menuJson(m.menu);
            break;
        case ExtensionMessage::Type::Toolbar:
            j["id"] = idJson(m.id);
            j["name"] = m.toolbar.name;
            j["toolTip"] = m.toolbar.toolTip;
            j["image"] = imageJson(m.toolbar.image);
            break;
        case ExtensionMessage::Type::Error:
            j["id"] = idJson(m.id);
            j["error"] = m.error;
            break;
        case ExtensionMessage::Type::BadgeImage:
            j["identifier"] = m.badgeIdentifier;
            j["label"] = m.label;
            j["image"] = imageJson(m.image);
            break;
        case ExtensionMessage::Type::Badge:
            j["path"] = m.path;
            j["identifier"] = m.badgeIdentifier;
            break;
        case ExtensionMessage::Type::Directories: j["paths"] = pathsJson(m.paths); break;
        case ExtensionMessage::Type::Alert:
            j["messageText"] = m.alert.messageText;
            j["informativeText"] = m.alert.informativeText;
            j["icon"] = imageJson(m.alert.icon);
            j["buttons"] = m.alert.buttons;
            // Written as a name, so the reader does not depend on the numbers.
            j["style"] = styleName(m.alert.style);
            break;
    }
    return dumpLine(j);
}

// The lambda does not read the id, since decodeMessage has already put it into m.
bool decodeExtensionMessage(std::string_view line, ExtensionMessage& out, DecodeError& error) {
    return decodeMessage(line, out, error, [](const std::string& type, Reader& r, ExtensionMessage& m, bool& known) {
        bool ok = true;
        if (type == "hello") {
            m.type = ExtensionMessage::Type::Hello;
            long long v = 0;
            // The version is required, while a hello without a bundle is accepted.
            ok = r.integer("version", v) && r.string("bundle", m.bundlePath, false);
            m.version = static_cast<int>(v);
        } else if (type == "done") {
            m.type = ExtensionMessage::Type::Done;
        } else if (type == "menu") {
            m.type = ExtensionMessage::Type::Menu;
            auto it = r.obj.find("menu");
            // The key itself must be there. A null menu passes this test but is then refused by
            // Reader::menu as not being an object.
            ok = it != r.obj.end() ? r.menu(*it, m.menu, 0) : r.fail("missing menu");
        } else if (type == "toolbar") {
            m.type = ExtensionMessage::Type::Toolbar;
            ok = r.string("name", m.toolbar.name, false) && r.string("toolTip", m.toolbar.toolTip, false) &&
                 r.image("image", m.toolbar.image);
        } else if (type == "error") {
            m.type = ExtensionMessage::Type::Error;
            ok = r.string("error", m.error);
        } else if (type == "badgeImage") {
            m.type = ExtensionMessage::Type::BadgeImage;
            ok = r.string("identifier", m.badgeIdentifier) && r.string("label", m.label, false) &&
                 r.image("image", m.image);
        } else if (type == "badge") {
            m.type = ExtensionMessage::Type::Badge;
            // The identifier key is required but may be empty, which is how the removal of a badge
            // travels.
            ok = r.path("path", m.path) && r.string("identifier", m.badgeIdentifier);
        } else if (type == "directories") {
            m.type = ExtensionMessage::Type::Directories;
            // Missing and null paths both read as no value; an empty array stays an empty list.
            ok = r.paths("paths", m.paths);
        } else if (type == "alert") {
            m.type = ExtensionMessage::Type::Alert;
            std::string style;
            ok = r.string("messageText", m.alert.messageText, false) &&
                 r.string("informativeText", m.alert.informativeText, false) && r.image("icon", m.alert.icon) &&
                 r.strings("buttons", m.alert.buttons) && r.string("style", style, false);
            // The reverse of styleName. A missing or unknown style becomes 0, which is written as
            // "warning" again.
            m.alert.style = style == "informational" ? 1 : style == "critical" ? 2 : 0;
        } else {
            known = false;
        }
        return ok;
    });
}

// One chunk may hold several lines or only part of one, so next() is to be called until it returns
// None.
void LineBuffer::append(const char* data, size_t size) { _buf.append(data, size); }

// The pending line begins at _start, and the _scanned bytes behind it are known to hold no
// newline. While _skipping is set, the rest of an oversized line is being thrown away. The
// argument line is written only when a line fits the limit.
LineBuffer::Result LineBuffer::next(std::string& line) {
    for (;;) {
        // Goes on behind the bytes already searched, so a long line that arrives in small pieces
        // is not searched from its beginning each time.
        const size_t pos = _buf.find('\n', _start + _scanned);
        if (pos == std::string::npos) {
            _scanned = _buf.size() - _start;
            // With a limit of 100, a hundred bytes without a newline still wait for more; the
            // 101st makes the line too long before its end has been seen.
            if (_skipping || _scanned > _max) {
                // Nothing of an oversized line is kept: the buffer stays bounded.
                const bool first = !_skipping;
                _skipping = true;
                _buf.clear();
                _start = _scanned = 0;
                // An oversized line is reported once. Further pieces of it give None until its
                // newline arrives.
                return first ? Result::TooLong : Result::None;
            }
            return Result::None;
        }
        const size_t len = pos - _start;
        const bool wasSkipping = _skipping;
        // The newline just found ends the oversized line, so the one after it is read normally.
        _skipping = false;
        // Copied out before the buffer is cleared or shifted below.
        if (!wasSkipping && len <= _max) line.assign(_buf, _start, len);
        _start = pos + 1;
        _scanned = 0;
        if (_start == _buf.size()) {
            _buf.clear();
            _start = 0;
        } else if (_start > (64u << 10)) {
            // Erasing moves the remaining bytes to the front, so it waits until more than 65536
            // consumed bytes have piled up instead of happening for each line.
            _buf.erase(0, _start);
            _start = 0;
        }
        if (wasSkipping) continue;  // the tail of a line already reported
        // This line arrived complete with its newline, so the test above did not see it. _start is
        // already past it, and the next call continues with the following line.
        if (len > _max) return Result::TooLong;
        // Accepts CRLF endings. The '\r' has counted towards the limit but is not handed on.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Result::Line;
    }
}

}  // namespace platform
