// json-glib on both directions. Decoding is strict about the fields a host
// uses and ignores the others, so the extension may add fields freely.
#include "vokhost/Protocol.h"

#include <json-glib/json-glib.h>

#include <cstring>
#include <map>

namespace vokhost {

// Cuts the extension's byte stream into lines, turns a line into a Message, and builds the lines
// that carry calls the other way. LineSplitter yields lines without their newline, the form
// decodeMessage takes. Small typed readers then fill the Message and throw Bad at the first wrong
// field, which decodeMessage turns into false and a reason. The encoders share one template that
// writes type, id and the closing newline. Apart from a constant table of types, only LineSplitter
// keeps state between calls.
bool Menu::operator==(const Menu& o) const { return title == o.title && items == o.items; }

bool MenuItem::operator==(const MenuItem& o) const {
    // Submenus are compared by content, since each decode allocates new ones and the pointers of
    // equal menus would differ. Two absent submenus are equal, but an absent one and an empty one
    // are not.
    const bool sameSub = (!submenu && !o.submenu) || (submenu && o.submenu && *submenu == *o.submenu);
    return title == o.title && action == o.action && image == o.image && enabled == o.enabled && sameSub;
}

namespace {

struct Bad {
    std::string why;
};

JsonNode* member(JsonObject* o, const char* name) {
    return json_object_has_member(o, name) ? json_object_get_member(o, name) : nullptr;
}

bool isNull(JsonNode* n) { return !n || JSON_NODE_HOLDS_NULL(n); }

// A missing or null field gives an empty string, which the result cannot tell from a field sent
// empty. `required` refuses only the missing and null cases: a badge with the identifier "" still
// decodes.
std::string text(JsonObject* o, const char* name, bool required = false) {
    JsonNode* n = member(o, name);
    if (isNull(n)) {
        if (required) throw Bad{std::string("missing ") + name};
        return {};
    }
    if (!JSON_NODE_HOLDS_VALUE(n) || json_node_get_value_type(n) != G_TYPE_STRING)
        throw Bad{std::string(name) + " must be a string"};
    return json_node_get_string(n);
}

bool flag(JsonObject* o, const char* name, bool fallback) {
    JsonNode* n = member(o, name);
    if (isNull(n)) return fallback;
    if (!JSON_NODE_HOLDS_VALUE(n) || json_node_get_value_type(n) != G_TYPE_BOOLEAN)
        throw Bad{std::string(name) + " must be true or false"};
    return json_node_get_boolean(n);
}

JsonObject* object(JsonNode* n, const char* what) {
    if (!n || !JSON_NODE_HOLDS_OBJECT(n)) throw Bad{std::string(what) + " must be an object"};
    return json_node_get_object(n);
}

JsonArray* array(JsonNode* n, const char* what) {
    if (!n || !JSON_NODE_HOLDS_ARRAY(n)) throw Bad{std::string(what) + " must be an array"};
    return json_node_get_array(n);
}

// One element that is not a string, null included, refuses the whole list: ["OK", null] throws
// instead of giving one entry.
std::vector<std::string> strings(JsonNode* n, const char* what) {
    std::vector<std::string> out;
    JsonArray* a = array(n, what);
    for (guint i = 0, len = json_array_get_length(a); i < len; ++i) {
        JsonNode* e = json_array_get_element(a, i);
        if (!JSON_NODE_HOLDS_VALUE(e) || json_node_get_value_type(e) != G_TYPE_STRING)
            throw Bad{std::string(what) + " must hold strings"};
        out.emplace_back(json_node_get_string(e));
    }
    return out;
}

std::optional<Image> image(JsonObject* o, const char* name) {
    JsonNode* n = member(o, name);
    if (isNull(n)) return std::nullopt;
    JsonObject* i = object(n, name);
    return Image{text(i, "name"), text(i, "path")};
}

// `depth` counts from 0 at the outermost menu, so submenus down to depth 8 decode, nine menus in a
// chain, and a tenth refuses the whole message.
Menu menu(JsonNode* n, int depth) {
    // Submenus nest; a hostile line must not recurse without end.
    if (depth > 8) throw Bad{"menu nested too deep"};
    JsonObject* o = object(n, "menu");
    Menu m;
    m.title = text(o, "title");
    JsonNode* items = member(o, "items");
    if (isNull(items)) return m;
    JsonArray* a = array(items, "items");
    for (guint i = 0, len = json_array_get_length(a); i < len; ++i) {
        JsonObject* io = object(json_array_get_element(a, i), "menu item");
        MenuItem item;
        item.title = text(io, "title");
        item.action = text(io, "action");
        item.image = image(io, "image");
        item.enabled = flag(io, "enabled", true);
        JsonNode* sub = member(io, "submenu");
        if (!isNull(sub)) item.submenu = std::make_shared<Menu>(menu(sub, depth + 1));
        m.items.push_back(std::move(item));
    }
    return m;
}

// Goes by the type json-glib gave the value: 7 is an integer, but 7.0 and "7" are refused.
std::optional<long long> id(JsonObject* o) {
    JsonNode* n = member(o, "id");
    if (isNull(n)) return std::nullopt;
    if (!JSON_NODE_HOLDS_VALUE(n) || json_node_get_value_type(n) != G_TYPE_INT64) throw Bad{"id must be an integer"};
    return json_node_get_int(n);
}

// Built on the first call and then shared. Names match exactly, case included. A type added here
// also needs a case in decodeInto, whose switch has no default.
const std::map<std::string, Message::Type>& types() {
    static const std::map<std::string, Message::Type> t{
        {"hello", Message::Type::Hello}, {"done", Message::Type::Done},
        {"menu", Message::Type::Menu},   {"toolbar", Message::Type::Toolbar},
        {"error", Message::Type::Error}, {"badgeImage", Message::Type::BadgeImage},
        {"badge", Message::Type::Badge}, {"directories", Message::Type::Directories},
        {"alert", Message::Type::Alert}};
    return t;
}

void decodeInto(JsonObject* o, Message& m) {
    const std::string type = text(o, "type", true);
    auto t = types().find(type);
    if (t == types().end()) throw Bad{"unknown type: " + type};
    m.type = t->second;
    m.id = id(o);
    using T = Message::Type;
    switch (m.type) {
        case T::Hello: m.bundle = text(o, "bundle"); break;
        case T::Done: break;
        // A missing menu reaches object() as null and throws, so unlike the toolbar's fields it
        // cannot be left out.
        case T::Menu: m.menu = menu(member(o, "menu"), 0); break;
        case T::Toolbar:
            m.toolbar.name = text(o, "name");
            m.toolbar.toolTip = text(o, "toolTip");
            m.toolbar.image = image(o, "image");
            break;
        case T::Error: m.error = text(o, "error"); break;
        case T::BadgeImage:
            m.identifier = text(o, "identifier", true);
            m.label = text(o, "label");
            m.image = image(o, "image");
            break;
        case T::Badge:
            m.path = text(o, "path", true);
            m.identifier = text(o, "identifier", true);
            break;
        case T::Directories: {
            JsonNode* p = member(o, "paths");
            if (!isNull(p)) m.paths = strings(p, "paths");
            break;
        }
        case T::Alert: {
            m.alert.messageText = text(o, "messageText");
            m.alert.informativeText = text(o, "informativeText");
            m.alert.icon = image(o, "icon");
            JsonNode* b = member(o, "buttons");
            if (!isNull(b)) m.alert.buttons = strings(b, "buttons");
            m.alert.style = text(o, "style");
            break;
        }
    }
}

// One call: {"type":..., "id":..., then the fields `add` writes}.
template <typename Fields>
std::string encode(const char* type, long long callId, Fields add) {
    // For the type "toolbar", callId 7 and no further fields the result is
    // {"type":"toolbar","id":7} and a newline. `add` runs inside the open object and has to give
    // each member name exactly one value, or the builder cannot finish the object.
    JsonBuilder* b = json_builder_new_immutable();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "type");
    json_builder_add_string_value(b, type);
    json_builder_set_member_name(b, "id");
    json_builder_add_int_value(b, callId);
    add(b);
    json_builder_end_object(b);
    JsonNode* root = json_builder_get_root(b);
    // Not pretty-printed: line breaks inside strings are escaped, so the newline added below is
    // the only one and marks the end of the message.
    gchar* s = json_to_string(root, FALSE);
    std::string line(s);
    line += '\n';
    g_free(s);
    json_node_unref(root);
    g_object_unref(b);
    return line;
}

void addString(JsonBuilder* b, const char* name, const std::string& value) {
    json_builder_set_member_name(b, name);
    json_builder_add_string_value(b, value.c_str());
}

void addSelection(JsonBuilder* b, const std::vector<std::string>& selection) {
    json_builder_set_member_name(b, "selection");
    json_builder_begin_array(b);
    for (const auto& p : selection) json_builder_add_string_value(b, p.c_str());
    json_builder_end_array(b);
}

}  // namespace

// `out` is meaningful only when this returns true: a line that does not parse leaves it as it was,
// and a wrong field leaves it partly filled. `why` is written only on failure.
bool decodeMessage(std::string_view line, Message& out, std::string& why) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // json-glib takes NUL as the end of the text; the protocol has no NUL.
    if (std::memchr(line.data(), '\0', line.size()) || !g_utf8_validate(line.data(), line.size(), nullptr)) {
        why = "malformed JSON";
        return false;
    }
    JsonParser* parser = json_parser_new_immutable();
    bool ok = false;
    if (!json_parser_load_from_data(parser, line.data(), static_cast<gssize>(line.size()), nullptr)) {
        why = "malformed JSON";
    } else {
        JsonNode* root = json_parser_get_root(parser);
        try {
            // Cleared first, so no field of an earlier message remains when the caller reuses
            // `out`.
            out = Message{};
            decodeInto(object(root, "message"), out);
            ok = true;
        } catch (const Bad& b) {
            why = b.why;
        }
    }
    // The nodes belong to the parser, so it is released only after decoding; the Message holds
    // copies of the strings.
    g_object_unref(parser);
    return ok;
}

std::string encodeObserving(bool begin, long long id, const std::string& path) {
    return encode(begin ? "beginObserving" : "endObserving", id, [&](JsonBuilder* b) { addString(b, "path", path); });
}

std::string encodeRequestBadge(long long id, const std::string& path) {
    return encode("requestBadge", id, [&](JsonBuilder* b) { addString(b, "path", path); });
}

std::string encodeMenu(long long id, long kind, const std::vector<std::string>& selection) {
    return encode("menu", id, [&](JsonBuilder* b) {
        json_builder_set_member_name(b, "kind");
        json_builder_add_int_value(b, kind);
        addSelection(b, selection);
    });
}

std::string encodeToolbar(long long id) {
    return encode("toolbar", id, [](JsonBuilder*) {});
}

std::string encodeAction(long long id, const std::string& selector, const std::vector<std::string>& selection,
                         const std::string& title) {
    return encode("action", id, [&](JsonBuilder* b) {
        addString(b, "selector", selector);
        addSelection(b, selection);
        // Left out when empty, so the extension sees no title rather than an empty one.
        if (!title.empty()) addString(b, "title", title);
    });
}

// Drops a fully consumed buffer before adding to it; otherwise the bytes from _start on are still
// unread and must stay.
void LineSplitter::append(const char* data, size_t size) {
    if (_start > 0 && _start == _buf.size()) {
        _buf.clear();
        _start = 0;
    }
    _buf.append(data, size);
}

// Call it until it gives None: one append can complete several lines, and `line` is set only with
// Line. With _max 5, "abc\nde" gives "abc" and then None with "de" kept; appending "f\n" then
// gives "def".
LineSplitter::Result LineSplitter::next(std::string& line) {
    for (;;) {
        const size_t nl = _buf.find('\n', _start);
        // The rest of a line already reported as too long: dropped up to its newline without a
        // second report, so the buffer does not grow meanwhile.
        if (_skipping) {
            if (nl == std::string::npos) {
                _buf.clear();
                _start = 0;
                return Result::None;
            }
            _skipping = false;
            _start = nl + 1;
            continue;
        }
        if (nl == std::string::npos) {
            // The tail may be exactly _max bytes, since its newline may come next and is not
            // counted.
            if (_buf.size() - _start > _max) {
                // Reported now, before the rest of it arrives.
                _skipping = true;
                _buf.clear();
                _start = 0;
                return Result::TooLong;
            }
            if (_start > 0) {
                // Moves the unfinished tail to the front, so consumed lines do not pile up in the
                // buffer.
                _buf.erase(0, _start);
                _start = 0;
            }
            return Result::None;
        }
        const size_t len = nl - _start;
        if (len > _max) {
            _start = nl + 1;
            return Result::TooLong;
        }
        line.assign(_buf, _start, len);
        _start = nl + 1;
        return Result::Line;
    }
}

}  // namespace vokhost
