// The one codec of the host protocol, on nlohmann-json for both ends (why:
// docs/architecture.md). Decoding is strict about the fields a receiver uses
// and ignores the others, so either end may add fields freely.
#include "hostproto/Codec.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

namespace hostproto {

// Turns message values into JSON lines and lines back into values, keeping no state between calls.
// Going out, an encoder builds a json object with small helpers such as text and menuJson, and
// dumpLine ends it. Coming in, openMessage checks size and shape before it parses, then reads the
// id and type; decodeMessage passes a Reader to the lambda for that direction, which reads the
// fields that type needs. The && chains stop at the first failure, so its reason is the one
// reported. Type names and keys are spelled separately for each direction and must be changed
// together.
bool MenuDescription::operator==(const MenuDescription& o) const { return title == o.title && items == o.items; }

bool MenuItemDescription::operator==(const MenuItemDescription& o) const {
    // Submenus are compared by content, not by pointer: both absent, or both present with equal
    // trees. The comparison recurses through MenuDescription, so two separately decoded copies of
    // one menu are equal.
    const bool subSame = (!submenu && !o.submenu) || (submenu && o.submenu && *submenu == *o.submenu);
    return title == o.title && action == o.action && keyEquivalent == o.keyEquivalent && image == o.image &&
           enabled == o.enabled && subSame;
}

namespace {

using nlohmann::json;

// Indent -1 gives compact output, and JSON escapes a newline inside a string, so the appended "\n"
// is the only raw one and the line framing holds. The replace handler substitutes invalid UTF-8
// where the default would throw.
std::string dumpLine(const json& j) {
    // Every string went through toWireText, so it is valid UTF-8 already.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

json text(const std::string& s) { return json(toWireText(s)); }

json texts(const std::vector<std::string>& v) {
    json a = json::array();
    for (const auto& s : v) a.push_back(text(s));
    return a;
}

json imageJson(const std::optional<ImageDescription>& image) {
    if (!image) return nullptr;
    // A brace list of pairs that each start with a string makes a JSON object, not an array. Both
    // keys are written even when empty, because Reader::image requires both.
    return json{{"name", text(image->name)}, {"path", text(image->path)}};
}

// The top menu has depth 0 and the deepest one written has depth 8, the same limit Reader::menu
// accepts. Brackets then reach 4 for the top menu's items, 3 more for each of 8 submenus and 1 for
// an image: 29, within kMaxNesting.
json menuJson(const MenuDescription& menu, int depth = 0) {
    json items = json::array();
    for (const auto& i : menu.items) {
        json item{{"title", text(i.title)},
                  {"action", text(i.action)},
                  {"keyEquivalent", text(i.keyEquivalent)},
                  {"image", imageJson(i.image)},
                  {"enabled", i.enabled}};
        // At depth 8 a further submenu is left out and its item is sent without one, so the line
        // stays decodable and the recursion ends.
        if (i.submenu && depth < kMaxMenuDepth) item["submenu"] = menuJson(*i.submenu, depth + 1);
        items.push_back(std::move(item));
    }
    return json{{"title", text(menu.title)}, {"items", std::move(items)}};
}

json pathsJson(const std::optional<std::vector<std::string>>& paths) {
    // No list is sent as null and an empty list as [], and Reader::paths keeps the two apart.
    if (!paths) return nullptr;
    return texts(*paths);
}

const char* styleName(int style) {
    switch (style) {
        case kAlertInformational: return "informational";
        case kAlertCritical: return "critical";
        // A style outside the three constants is sent as a warning: 7 goes out as "warning" and
        // comes back as 0.
        default: return "warning";
    }
}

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
    // Reached only by a value that matches no enumerator. The switch has no default, so compilers
    // that check enum switches can point out a newly added type that has no name here.
    return "sync";
}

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

// An answer without an id carries an explicit null, which openMessage reads the same as a missing
// key.
json idJson(const std::optional<long long>& id) { return id ? json(*id) : json(nullptr); }

// How deep the line's brackets go and how many values it holds, outside
// strings, read before parsing: a line nested half a million deep, or a
// third of a million empty objects, within the size bound must cost no more
// than a scan.
enum class Shape { Ok, TooDeep, TooMany };
// Expects a line already held to kMaxMessageBytes. Broken JSON is left to the parser: unmatched
// closing brackets only take depth below zero.
Shape scan(std::string_view line, size_t maxValues) {
    int depth = 0;
    // Counts separators instead of values: {"a":[1,2]} gives 1 + one colon + one comma = 3. A flat
    // object of n members counts 2n, so a limit of 8192 admits 4096 of them.
    size_t values = 1;
    bool inString = false, escaped = false;
    for (const char c : line) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The check comes after the increment: 32 open brackets pass and the 33rd is refused.
            if (++depth > kMaxNesting) return Shape::TooDeep;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' || c == ':') {
            if (++values > maxValues) return Shape::TooMany;
        }
    }
    return Shape::Ok;
}

// --- decoding helpers: each returns false with `why` set ---

struct Reader {
    // Held by reference, so the json value must outlive the Reader. The nested Readers for images
    // and menu items point into the same parsed tree.
    const json& obj;
    std::string why;
    // Set by identifier alone, which runs on the message's own Reader; nested Readers therefore
    // hand up only their reason.
    bool bound = false;

    // Returns false so that a check can record its reason and leave in one statement.
    bool fail(std::string w) {
        why = std::move(w);
        return false;
    }
    // The type test must come first, since get_ref throws on a value of another type. When the
    // escape is bad, fromWireText leaves out as it was.
    bool bytes(const json& value, const char* key, std::string& out) {
        if (!value.is_string()) return fail(std::string(key) + " must be a string");
        if (!fromWireText(value.get_ref<const std::string&>(), out))
            return fail(std::string(key) + " has a bad byte escape");
        return true;
    }
    // Null counts as missing. An optional field that is missing leaves out untouched, so the
    // default in the message stands; a required one may still be the empty string, and callers
    // that mind must test for it.
    bool string(const char* key, std::string& out, bool required = true) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return required ? fail(std::string("missing ") + key) : true;
        return bytes(*it, key, out);
    }
    // The limit applies to the decoded bytes, not the wire form: a byte 0xFF counts as one
    // although its escape takes eight characters in the line. 256 bytes pass and 257 are refused
    // as a broken bound.
    bool identifier(std::string& out) {
        if (!string("identifier", out)) return false;
        // Kept for every item shown: a host must not hold a megabyte per file.
        if (out.size() > kMaxIdentifierBytes) {
            bound = true;
            return fail("identifier too long (limit " + std::to_string(kMaxIdentifierBytes) + " bytes)");
        }
        return true;
    }
    bool path(const char* key, std::string& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return fail(std::string("missing ") + key);
        if (!it->is_string()) return fail(std::string(key) + " must be a string");
        // A NUL that escapes no byte is a NUL in the path.
        if (!fromWireText(it->get_ref<const std::string&>(), out))
            return fail(std::string(key) + " must not contain NUL");
        // A NUL can still arrive here as a well-formed escape: U+0000 followed by "00" decodes to
        // a zero byte, which checkPath refuses.
        return checkPath(out, key);
    }
    bool checkPath(const std::string& p, const char* what) {
        if (p.empty() || p[0] != '/') return fail(std::string(what) + " must be an absolute path");
        if (p.find('\0') != std::string::npos) return fail(std::string(what) + " must not contain NUL");
        return true;
    }
    // Floating-point numbers are refused, even 1.0. The parser stores non-negative integers as
    // unsigned, so 9223372036854775808 would turn negative in the conversion below if the range
    // test did not stop it first.
    bool integer(const char* key, long long& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return fail(std::string("missing ") + key);
        if (!it->is_number_integer()) return fail(std::string(key) + " must be an integer");
        if (it->is_number_unsigned() &&
            it->get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return fail(std::string(key) + " out of range");
        out = it->get<long long>();
        return true;
    }
    bool boolean(const char* key, bool& out) {
        auto it = obj.find(key);
        // Absent or null keeps the caller's value, which for a menu item's enabled is true.
        if (it == obj.end() || it->is_null()) return true;
        if (!it->is_boolean()) return fail(std::string(key) + " must be true or false");
        out = it->get<bool>();
        return true;
    }
    bool paths(const char* key, std::optional<std::vector<std::string>>& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) {
            // A missing key and null both mean no list, while [] goes on to give an empty one.
            out.reset();
            return true;
        }
        const std::string bad = std::string(key) + " must be an array of paths or null";
        if (!it->is_array()) return fail(bad);
        std::vector<std::string> v;
        v.reserve(it->size());
        for (const auto& e : *it) {
            if (!e.is_string()) return fail(bad);
            v.emplace_back();
            if (!fromWireText(e.get_ref<const std::string&>(), v.back()))
                return fail(std::string(key) + " must not contain NUL");
            if (!checkPath(v.back(), key)) return false;
        }
        // The list is collected apart and moved at the end, so one bad element refuses all of it
        // and leaves out unchanged.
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
        Reader r{*it, {}};
        ImageDescription d;
        // The outer key is put before the inner reason, as in "image: missing path". The image's
        // path is read as plain text: it need not be absolute and may be empty.
        if (!r.string("name", d.name) || !r.string("path", d.path)) return fail(std::string(key) + ": " + r.why);
        out = std::move(d);
        return true;
    }
    bool strings(const char* key, std::vector<std::string>& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return true;
        if (!it->is_array()) return fail(std::string(key) + " must be an array of strings");
        for (const auto& e : *it) {
            if (!e.is_string()) return fail(std::string(key) + " must be an array of strings");
            out.emplace_back();
            // The string is decoded straight into the new last element. A failure can leave a
            // partial list in out, which is harmless because decodeMessage then drops the whole
            // message.
            if (!bytes(e, key, out.back())) return false;
        }
        return true;
    }
    // Fills out as it reads, one level per call, and relies on decodeMessage to discard a
    // half-read tree. A menu without items is accepted as empty, and missing item texts stay
    // empty.
    bool menu(const json& m, MenuDescription& out, int depth) {
        if (!m.is_object()) return fail("menu must be an object");
        if (depth > kMaxMenuDepth) return fail("menu nested too deeply");
        Reader r{m, {}};
        if (!r.string("title", out.title, false)) return fail(r.why);
        auto items = m.find("items");
        if (items == m.end() || items->is_null()) return true;
        if (!items->is_array()) return fail("items must be an array");
        for (const auto& i : *items) {
            if (!i.is_object()) return fail("menu item must be an object");
            Reader ir{i, {}};
            MenuItemDescription d;
            if (!ir.string("title", d.title, false) || !ir.string("action", d.action, false) ||
                !ir.string("keyEquivalent", d.keyEquivalent, false) || !ir.image("image", d.image) ||
                !ir.boolean("enabled", d.enabled))
                return fail(ir.why);
            auto sub = i.find("submenu");
            if (sub != i.end() && !sub->is_null()) {
                d.submenu = std::make_shared<MenuDescription>();
                // The recursion runs on this same Reader, so the reason is already in why and
                // needs no copying, unlike the reasons of r and ir.
                if (!menu(*sub, *d.submenu, depth + 1)) return false;
            }
            out.items.push_back(std::move(d));
        }
        return true;
    }
};

// Parses the line into an object and reads its id and type; shared by both
// directions.
bool openMessage(std::string_view line, size_t maxValues, json& j, std::string& type, DecodeError& error) {
    // Clears what an earlier decode left in a reused error, so a stale id or bound cannot be taken
    // for this line's.
    error = DecodeError();
    // Removed before the size test, so a line of exactly kMaxMessageBytes followed by "\r" still
    // passes.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxMessageBytes) {
        error.message = "message too long (limit " + std::to_string(kMaxMessageBytes) + " bytes)";
        error.bound = true;
        return false;
    }
    const Shape shape = scan(line, maxValues);
    if (shape != Shape::Ok) {
        error.message = shape == Shape::TooDeep
                            ? "message nested too deeply (limit " + std::to_string(kMaxNesting) + ")"
                            : "message holds too many values (limit " + std::to_string(maxValues) + ")";
        error.bound = true;
        return false;
    }
    // The last argument turns exceptions off: bad input, invalid UTF-8 included, gives a discarded
    // value.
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
    // The id is read before the type, so a refusal for a missing or unknown type, or for a bad
    // field, still carries the id the receiver needs to answer.
    auto id = j.find("id");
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
bool decodeMessage(std::string_view line, size_t maxValues, Message& out, DecodeError& error, Fill fill) {
    json j;
    std::string type;
    if (!openMessage(line, maxValues, j, type, error)) return false;
    Message m;
    // On success too, error.id holds the message's id: openMessage passes it on through error.
    m.id = error.id;
    Reader r{j, {}};
    bool known = true;
    const bool ok = fill(type, r, m, known);
    // Tested before ok, because fill leaves ok true for a type it does not know.
    if (!known) {
        error.message = "unknown type: " + type;
        return false;
    }
    if (!ok) {
        error.message = r.why;
        error.bound = r.bound;
        return false;
    }
    out = std::move(m);
    return true;
}

}  // namespace

std::string encodeHostCall(const HostCall& call) {
    json j{{"type", hostCallName(call.type)}};
    // A call without an id omits the key, where the extension's answers write null; both decode to
    // no id.
    if (call.id) j["id"] = *call.id;
    // Only the fields of the call's own type are written. A path set on a Menu call is dropped, so
    // a round trip gives an equal call only when the unused fields hold their defaults.
    switch (call.type) {
        case HostCall::Type::BeginObserving:
        case HostCall::Type::EndObserving:
        case HostCall::Type::RequestBadge: j["path"] = text(call.path); break;
        case HostCall::Type::Menu:
            j["kind"] = call.kind;
            j["selection"] = pathsJson(call.selection);
            break;
        case HostCall::Type::Action:
            j["selector"] = text(call.selector);
            j["selection"] = pathsJson(call.selection);
            // An empty title is omitted, and the decoder's optional read gives the empty string
            // back.
            if (!call.senderTitle.empty()) j["title"] = text(call.senderTitle);
            break;
        case HostCall::Type::Toolbar:
        case HostCall::Type::Sync: break;
    }
    return dumpLine(j);
}

bool decodeHostCall(std::string_view line, HostCall& out, DecodeError& error) {
    // A selection may hold every file of a large folder.
    const size_t unbounded = static_cast<size_t>(-1);
    // The lambda sets the type, reads its fields and returns whether they were good; for a name it
    // does not know it clears known instead. The value limit passed is the largest size_t, so only
    // the byte limit restrains a selection.
    return decodeMessage(line, unbounded, out, error, [](const std::string& type, Reader& r, HostCall& c, bool& known) {
        bool ok = true;
        if (type == "beginObserving" || type == "endObserving" || type == "requestBadge") {
            c.type = type == "beginObserving" ? HostCall::Type::BeginObserving
                     : type == "endObserving" ? HostCall::Type::EndObserving
                                              : HostCall::Type::RequestBadge;
            ok = r.path("path", c.path);
        } else if (type == "menu") {
            c.type = HostCall::Type::Menu;
            long long kind = 0;
            ok = r.integer("kind", kind) && r.paths("selection", c.selection);
            // Matters where long is 32 bits: a kind of 2147483648 is refused there instead of
            // being cut down. Where long is as wide as long long, neither comparison can be true.
            if (ok && (kind < std::numeric_limits<long>::min() || kind > std::numeric_limits<long>::max()))
                ok = r.fail("kind out of range");
            c.kind = static_cast<long>(kind);
        } else if (type == "toolbar") {
            c.type = HostCall::Type::Toolbar;
        } else if (type == "action") {
            c.type = HostCall::Type::Action;
            ok = r.string("selector", c.selector) && r.paths("selection", c.selection) &&
                 r.string("title", c.senderTitle, false);
            // The required read only proves that the key is present and holds a string, so "" has
            // to be caught here.
            if (ok && c.selector.empty()) ok = r.fail("selector must not be empty");
        } else if (type == "sync") {
            c.type = HostCall::Type::Sync;
        } else {
            known = false;
        }
        return ok;
    });
}

std::string encodeExtensionMessage(const ExtensionMessage& m) {
    json j{{"type", messageName(m.type)}};
    // Only the four answers, Done, Menu, Toolbar and Error, write an id; one set on another type
    // is not sent.
    switch (m.type) {
        case ExtensionMessage::Type::Hello:
            j["version"] = m.version;
            j["bundle"] = text(m.bundlePath);
            break;
        case ExtensionMessage::Type::Done: j["id"] = idJson(m.id); break;
        case ExtensionMessage::Type::Menu:
            j["id"] = idJson(m.id);
            j["menu"] = menuJson(m.menu);
            break;
        case ExtensionMessage::Type::Toolbar:
            j["id"] = idJson(m.id);
            // The toolbar's fields sit at the top level of the message, while a menu gets an
            // object of its own. The decoder reads them from the same places.
            j["name"] = text(m.toolbar.name);
            j["toolTip"] = text(m.toolbar.toolTip);
            j["image"] = imageJson(m.toolbar.image);
            break;
        case ExtensionMessage::Type::Error:
            j["id"] = idJson(m.id);
            j["error"] = text(m.error);
            break;
        case ExtensionMessage::Type::BadgeImage:
            j["identifier"] = text(m.badgeIdentifier);
            j["label"] = text(m.label);
            j["image"] = imageJson(m.image);
            break;
        case ExtensionMessage::Type::Badge:
            j["path"] = text(m.path);
            j["identifier"] = text(m.badgeIdentifier);
            break;
        case ExtensionMessage::Type::Directories: j["paths"] = pathsJson(m.paths); break;
        case ExtensionMessage::Type::Alert:
            j["messageText"] = text(m.alert.messageText);
            j["informativeText"] = text(m.alert.informativeText);
            j["icon"] = imageJson(m.alert.icon);
            j["buttons"] = texts(m.alert.buttons);
            j["style"] = styleName(m.alert.style);
            break;
    }
    return dumpLine(j);
}

bool decodeExtensionMessage(std::string_view line, ExtensionMessage& out, DecodeError& error) {
    return decodeMessage(
        line, kMaxExtensionValues, out, error,
        [](const std::string& type, Reader& r, ExtensionMessage& m, bool& known) {
            bool ok = true;
            if (type == "hello") {
                m.type = ExtensionMessage::Type::Hello;
                long long v = 0;
                ok = r.integer("version", v) && r.string("bundle", m.bundlePath, false);
                // The range is tested on the long long before the cast to int below, so a version
                // of 4294967297 is refused and not read as 1.
                if (ok && (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()))
                    ok = r.fail("version out of range");
                m.version = static_cast<int>(v);
            } else if (type == "done") {
                m.type = ExtensionMessage::Type::Done;
            } else if (type == "menu") {
                m.type = ExtensionMessage::Type::Menu;
                auto it = r.obj.find("menu");
                // A missing key is told apart from a wrong value: null reaches Reader::menu and is
                // refused as not an object. Depth starts at 0, as in menuJson.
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
                ok = r.identifier(m.badgeIdentifier) && r.string("label", m.label, false) && r.image("image", m.image);
            } else if (type == "badge") {
                m.type = ExtensionMessage::Type::Badge;
                // An empty identifier is accepted here, since only its presence and length are
                // checked.
                ok = r.path("path", m.path) && r.identifier(m.badgeIdentifier);
            } else if (type == "directories") {
                m.type = ExtensionMessage::Type::Directories;
                ok = r.paths("paths", m.paths);
            } else if (type == "alert") {
                m.type = ExtensionMessage::Type::Alert;
                std::string style;
                ok = r.string("messageText", m.alert.messageText, false) &&
                     r.string("informativeText", m.alert.informativeText, false) && r.image("icon", m.alert.icon) &&
                     r.strings("buttons", m.alert.buttons) && r.string("style", style, false);
                // A missing or unknown style word falls back to a warning and does not refuse the
                // alert, but a style that is not a string has already failed above.
                m.alert.style = style == "informational" ? kAlertInformational
                                : style == "critical"    ? kAlertCritical
                                                         : kAlertWarning;
            } else {
                known = false;
            }
            return ok;
        });
}

}  // namespace hostproto
