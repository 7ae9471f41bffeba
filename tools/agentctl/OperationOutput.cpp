// Replies written out, as JSON and for people. A reply is written while the
// runtime still holds it, one list item at a time: built whole as a JSON
// tree, a list of a million items cost 0.9 KiB each on top of the runtime's
// own data. toJson and readable stay the reference the writers match byte
// for byte.
#include "Operations.h"

#include "vok/tools/Text.h"

#include <cstdint>
#include <ostream>

namespace agentctl::ops {

namespace {

nlohmann::ordered_json scalarJson(Kind k, const void* p) {
    switch (k) {
        case Kind::Text: return vok::text::jsonSafe(*static_cast<char* const*>(p));
        case Kind::Int16:
        case Kind::OptionalInt16: return *static_cast<const short*>(p);
        case Kind::Int32: return *static_cast<const int*>(p);
        case Kind::Int64: return *static_cast<const std::int64_t*>(p);
        case Kind::Long: return *static_cast<const long*>(p);
        case Kind::Structure: break;
    }
    return nullptr;
}

// The field's value as toJson takes it, or null when toJson leaves the field
// out (an absent text or optional number). Repeated and structure fields are
// always there.
const void* present(const Field& f, void* obj) {
    if (f.repeated || f.kind == Kind::Structure) return obj;
    if (f.kind == Kind::OptionalInt16) return f.get(obj);
    if (f.kind == Kind::Text && !*static_cast<char**>(f.at(obj))) return nullptr;
    return f.at(obj);
}

bool hasKeys(const Type& type, void* obj) {
    for (const auto& f : type.fields)
        if (present(f, obj)) return true;
    return false;
}

// The items of a repeated field: how many, the first, the size of one.
struct Items {
    int count;
    const unsigned char* first;
    size_t size;
    const void* at(int i) const { return first + size * static_cast<size_t>(i); }
};
Items itemsOf(const Field& f, void* obj) {
    const auto* first = static_cast<const unsigned char*>(f.get(obj));
    return {first ? *f.count(obj) : 0, first, f.itemSize};
}

std::string scalarText(const nlohmann::ordered_json& v) {
    if (!v.is_string()) return v.dump();
    const std::string s = v.get<std::string>();
    return s.empty() ? "\"\"" : vok::text::escaped(s);
}

void lines(const nlohmann::ordered_json& object, const std::string& indent, std::string& out) {
    for (const auto& [name, v] : object.items()) {
        if (v.is_object()) {
            out += indent + name + ":" + (v.empty() ? " {}" : "") + "\n";
            lines(v, indent + "  ", out);
        } else if (v.is_array()) {
            out += indent + name + ":" + (v.empty() ? " []" : "") + "\n";
            for (const auto& item : v) {
                if (!item.is_object() || item.empty()) {
                    out += indent + "  - " + (item.is_object() ? "{}" : scalarText(item)) + "\n";
                    continue;
                }
                // The item's first line carries the dash, the others line up under it.
                std::string sub;
                lines(item, indent + "    ", sub);
                out += indent + "  - " + sub.substr(indent.size() + 4);
            }
        } else {
            out += indent + name + ": " + scalarText(v) + "\n";
        }
    }
}

void writeJsonOf(std::ostream& out, const Type& type, void* obj) {
    out << '{';
    bool first = true;
    for (const auto& f : type.fields) {
        const void* p = present(f, obj);
        if (!p) continue;
        out << (first ? "" : ",") << nlohmann::ordered_json(f.element).dump() << ':';
        first = false;
        if (f.repeated) {
            const Items items = itemsOf(f, obj);
            out << '[';
            for (int i = 0; i < items.count; ++i) {
                if (i) out << ',';
                if (f.type)
                    writeJsonOf(out, *f.type, const_cast<void*>(items.at(i)));
                else
                    out << scalarJson(f.kind, items.at(i)).dump();
            }
            out << ']';
        } else if (f.kind == Kind::Structure) {
            writeJsonOf(out, *f.type, f.at(obj));
        } else {
            out << scalarJson(f.kind, p).dump();
        }
    }
    out << '}';
}

// Writes the lines of a structure's fields at `indent`; the first line, when
// `dash` is set, begins with it instead (a list item's first line).
void writeLinesOf(std::ostream& out, const Type& type, void* obj, const std::string& indent, const std::string* dash) {
    auto begin = [&]() -> const std::string& {
        const std::string& lead = dash ? *dash : indent;
        dash = nullptr;
        return lead;
    };
    for (const auto& f : type.fields) {
        const void* p = present(f, obj);
        if (!p) continue;
        if (f.repeated) {
            const Items items = itemsOf(f, obj);
            out << begin() << f.element << ':' << (items.count > 0 ? "" : " []") << '\n';
            const std::string itemDash = indent + "  - ", itemIndent = indent + "    ";
            for (int i = 0; i < items.count; ++i) {
                void* item = const_cast<void*>(items.at(i));
                if (!f.type)
                    out << itemDash << scalarText(scalarJson(f.kind, item)) << '\n';
                else if (!hasKeys(*f.type, item))
                    out << itemDash << "{}\n";
                else
                    writeLinesOf(out, *f.type, item, itemIndent, &itemDash);
            }
        } else if (f.kind == Kind::Structure) {
            void* inner = f.at(obj);
            const bool empty = !hasKeys(*f.type, inner);
            out << begin() << f.element << ':' << (empty ? " {}" : "") << '\n';
            writeLinesOf(out, *f.type, inner, indent + "  ", nullptr);
        } else {
            out << begin() << f.element << ": " << scalarText(scalarJson(f.kind, p)) << '\n';
        }
    }
}

}  // namespace

nlohmann::ordered_json toJson(const Type& type, const void* value) {
    // The walk only reads; the accessors are shared with the request's writer.
    void* obj = const_cast<void*>(value);
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& f : type.fields) {
        if (f.repeated) {
            nlohmann::ordered_json items = nlohmann::ordered_json::array();
            const Items list = itemsOf(f, obj);
            for (int i = 0; i < list.count; ++i)
                items.push_back(f.type ? toJson(*f.type, list.at(i)) : scalarJson(f.kind, list.at(i)));
            j[f.element] = std::move(items);
        } else if (f.kind == Kind::Structure) {
            j[f.element] = toJson(*f.type, f.at(obj));
        } else if (const void* p = present(f, obj)) {
            j[f.element] = scalarJson(f.kind, p);
        }
    }
    return j;
}

std::string readable(const nlohmann::ordered_json& value) {
    std::string out;
    lines(value, "", out);
    return out.empty() ? "{}\n" : out;  // all its texts absent: still an answer
}

void writeJson(std::ostream& out, const Type& type, const void* value) {
    writeJsonOf(out, type, const_cast<void*>(value));
}

void writeReadable(std::ostream& out, const Type& type, const void* value) {
    void* obj = const_cast<void*>(value);
    if (!hasKeys(type, obj)) {
        out << "{}\n";  // all its texts absent: still an answer
        return;
    }
    writeLinesOf(out, type, obj, "", nullptr);
}

void writeReply(std::ostream& out, const Operation& op, const void* reply, bool forPeople) {
    if (forPeople) {
        writeReadable(out, *op.reply, reply);
        return;
    }
    out << "{\"operation\":" << nlohmann::ordered_json(op.name).dump() << ",\"answered\":true,\"reply\":";
    writeJson(out, *op.reply, reply);
    out << "}\n";
}

}  // namespace agentctl::ops
