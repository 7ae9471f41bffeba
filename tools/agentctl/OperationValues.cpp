// Requests read from the command line and the help of an operation: both
// driven by the table of Operations.cpp, so that no operation has code of
// its own here. Replies are written by OperationOutput.cpp.
#include "Operations.h"

#include "vok/tools/Text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace agentctl::ops {

// ---- storage ----------------------------------------------------------------

void* Storage::raw(size_t bytes) {
    // The size is rounded up to whole std::max_align_t units, so that the block is aligned for the
    // structures and numbers put in it: with units of 16 bytes, 16 bytes take one unit and 17 take
    // two.
    const size_t n = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    // The closing () zeroes the block. A request for 0 bytes still gets one unit.
    _blocks.emplace_back(new std::max_align_t[n ? n : 1]());
    return _blocks.back().get();
}

// The items lie type.size apart in one block, as in a C array, which is how a list is stepped
// through later.
void* Storage::make(const Type& type, size_t count) {
    auto* p = static_cast<unsigned char*>(raw(type.size * count));
    for (size_t i = 0; i < count; ++i) type.construct(p + i * type.size);
    return p;
}

// The caller stores a pointer into this copy, so the copy must stay where it is while more texts
// are added.
char* Storage::text(const std::string& s) {
    _texts.push_back(s);
    return _texts.back().data();
}

// ---- names and kinds --------------------------------------------------------

std::string kindName(const Field& f) {
    std::string name;
    switch (f.kind) {
        case Kind::Text: name = "text"; break;
        case Kind::Int16: name = "int16"; break;
        case Kind::Int32: name = "int32"; break;
        case Kind::Int64: name = "int64"; break;
        case Kind::Long: name = "long"; break;
        case Kind::OptionalInt16: name = "optional int16"; break;
        case Kind::Structure: name = f.type->name; break;
    }
    return f.repeated ? "list of " + name : name;
}

namespace {

const Field* fieldNamed(const Type& type, const std::string& element) {
    for (const auto& f : type.fields)
        if (f.element == element) return &f;
    return nullptr;
}

std::string fieldNames(const Type& type) {
    std::string s;
    for (const auto& f : type.fields) s += (s.empty() ? "" : ", ") + f.element;
    return s;
}

// Gives "" when `from` is past the last field, as it is in assign for a list that is itself the
// leaf.
std::string joined(const std::vector<const Field*>& chain, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < chain.size(); ++i) s += (i > from ? "." : "") + chain[i]->element;
    return s;
}

// The fields a dotted name goes through, from `top` down to a number or a
// text; a structure holding one field stands for that field. Empty, with
// `problem` set, when the name leads nowhere.
std::vector<const Field*> resolve(const Type& top, const std::string& name, std::string& problem) {
    std::vector<const Field*> chain;
    const Type* type = &top;
    // The added dot brings out an empty last part: "a." becomes "a..", read as "a" and "", and the
    // "" is refused as an unknown field. Without it "a." would pass for "a".
    std::istringstream parts(name + ".");
    for (std::string part; std::getline(parts, part, '.');) {
        if (!type) {
            problem = "'" + joined(chain) + "' is " + kindName(*chain.back()) + ": it has no '" + part + "'";
            return {};
        }
        const Field* f = fieldNamed(*type, part);
        if (!f) {
            problem = "no field '" + part + "' in " + (chain.empty() ? "the request" : "'" + joined(chain) + "'") +
                      " (fields: " + fieldNames(*type) + ")";
            return {};
        }
        chain.push_back(f);
        type = f->kind == Kind::Structure ? f->type : nullptr;
    }
    // The name may have stopped at a structure. The walk then goes down while there is one field
    // to choose: a name ending at an agtsvc:strlist goes on to its tabstr. `chain` has an entry
    // here, since even the shortest name gives one part.
    for (; type; type = chain.back()->kind == Kind::Structure ? chain.back()->type : nullptr) {
        if (type->fields.size() != 1) {
            problem = "'" + joined(chain) + "' is a structure: give one of its fields as " + joined(chain) +
                      ".FIELD (" + fieldNames(*type) + ")";
            return {};
        }
        chain.push_back(&type->fields[0]);
    }
    return chain;
}

// Writes `out` on success only. strtoll would skip leading blanks and take an empty text for 0,
// hence the first test. Base 10 is fixed: "010" is 10, and "0x10" is refused because reading stops
// at the x.
bool parseInteger(const std::string& text, long long min, long long max, long long& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an older ERANGE would refuse a good
    // number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // For an int64 the limits are those of long long itself and an overflowing number comes back
    // as the limit, so ERANGE is what tells it from a real 9223372036854775807.
    if (*end || errno == ERANGE || v < min || v > max) return false;
    out = v;
    return true;
}

// Writes `value` into the scalar of kind `k` at `p`; the problem, or "".
std::string putScalar(Kind k, void* p, const std::string& value, Storage& storage) {
    long long v = 0;
    switch (k) {
        // An empty value gives a pointer to "", not null, so "path=" differs from a path that is
        // not given.
        case Kind::Text: *static_cast<char**>(p) = storage.text(value); return {};
        case Kind::Int16:
        case Kind::OptionalInt16:
            // For OptionalInt16, `p` is the storage of the number, set up by assign, not the
            // pointer member. 40000 is refused here rather than cut down to a short.
            if (!parseInteger(value, SHRT_MIN, SHRT_MAX, v)) return "not an int16";
            *static_cast<short*>(p) = static_cast<short>(v);
            return {};
        case Kind::Int32:
            if (!parseInteger(value, INT_MIN, INT_MAX, v)) return "not an int32";
            *static_cast<int*>(p) = static_cast<int>(v);
            return {};
        case Kind::Int64:
            if (!parseInteger(value, INT64_MIN, INT64_MAX, v)) return "not an int64";
            *static_cast<std::int64_t*>(p) = v;
            return {};
        case Kind::Long:
            if (!parseInteger(value, LONG_MIN, LONG_MAX, v)) return "not a long";
            *static_cast<long*>(p) = static_cast<long>(v);
            return {};
        case Kind::Structure: break;
    }
    return "not a value";
}

// A secret's value from FILE or standard input, without its line end.
bool readSecret(const std::string& from, std::string& out) {
    out.clear();
    if (from == "-") {
        // Takes one line and leaves the rest: a second secret given as =@- reads the next line. A
        // file is read whole.
        std::getline(std::cin, out);
        if (std::cin.bad()) return false;
    } else {
        // Read with the system's calls: a stream would take a folder for an
        // empty file and send an empty password.
        const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        // Request::add puts errno in its message, and close may change it.
        const int err = errno;
        ::close(fd);
        if (n < 0) {
            errno = err;
            return false;
        }
    }
    // Takes off one line end: "pw\r\n" gives "pw", while "pw\n\n" keeps its first "\n".
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

}  // namespace

// ---- requests ---------------------------------------------------------------

Request::Request(const Operation& op) : _op(op), _root(_storage.make(*op.request)) {}

std::string Request::add(const std::string& assignment) {
    // The first '=' divides the two, so the value may hold others: "path=a=b" gives path the value
    // "a=b".
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) return "expected FIELD=VALUE, got '" + vok::text::escaped(assignment) + "'";
    std::string problem;
    const auto chain = resolve(*_op.request, assignment.substr(0, eq), problem);
    if (chain.empty()) return problem;
    std::string value = assignment.substr(eq + 1);
    const Field& leaf = *chain.back();
    if (leaf.secret) {
        // In a field that is not secret, "@x" is the value itself. A secret that begins with '@'
        // has to come from a file or standard input.
        if (!value.empty() && value[0] == '@') {
            const std::string from = value.substr(1);
            if (!readSecret(from, value))
                return joined(chain) + ": cannot read '" + from + "': " + std::strerror(errno);
        } else {
            _warnings.push_back(joined(chain) + " given on the command line can be read by other users of this " +
                                "machine; give " + joined(chain) + "=@FILE or " + joined(chain) +
                                "=@- (standard input) instead");
        }
    }
    return assign(chain, value);
}

// Walks from the request's root to the leaf, opening list items on the way. With a list L of
// structures, "L.a=1 L.b=2 L.a=3" puts a=1 and b=2 into L[0]; the third finds "L[0]/a" in _taken
// and opens L[1] for a=3.
std::string Request::assign(const std::vector<const Field*>& chain, const std::string& value) {
    void* obj = _root;
    std::string key;  // the leaf's path, with the item number of each list on the way
    for (size_t i = 0; i < chain.size(); ++i) {
        const Field& f = *chain[i];
        key += (i ? "." : "") + f.element;
        const bool leaf = i + 1 == chain.size();
        if (!f.repeated) {
            if (!leaf) {
                obj = f.at(obj);
                continue;
            }
            // The key comes from the resolved chain, so a structure's short name and its full path
            // count as the same field.
            if (!_given.insert(key).second) return "'" + joined(chain) + "' given twice";
            // An optional number has no `at`, its member being a pointer: storage for the short is
            // made and hung in first.
            void* p = f.at ? f.at(obj) : (f.set(obj, _storage.raw(sizeof(short))), f.get(obj));
            if (auto problem = putScalar(f.kind, p, value, _storage); !problem.empty())
                return joined(chain) + ": " + problem + ": '" + vok::text::escaped(value) + "'";
            return {};
        }
        // A list: the item being filled, or a new one when what is given now
        // was given in it already.
        int& n = *f.count(obj);
        const size_t count = static_cast<size_t>(n);
        const std::string below = joined(chain, i + 1);
        if (leaf || !n || _taken.count(key + "[" + std::to_string(n - 1) + "]/" + below)) {
            void* items = f.type ? _storage.make(*f.type, count + 1) : _storage.raw(f.itemSize * (count + 1));
            // The generated structures are plain data: moving them is copying their bytes.
            if (n) std::memcpy(items, f.get(obj), f.itemSize * count);
            // Set after the copy, which still needs the old pointer. `n` refers to the structure's
            // own count, so raising it makes the new item part of the list.
            f.set(obj, items);
            ++n;
        }
        key += "[" + std::to_string(n - 1) + "]";
        _taken.insert(key + "/" + below);
        void* item = static_cast<unsigned char*>(f.get(obj)) + f.itemSize * static_cast<size_t>(n - 1);
        if (leaf) {
            _given.insert(key);
            if (auto problem = putScalar(f.kind, item, value, _storage); !problem.empty())
                return joined(chain) + ": " + problem + ": '" + vok::text::escaped(value) + "'";
            return {};
        }
        obj = item;
    }
    return {};
}

std::string Request::missing() const {
    for (const auto& name : _op.required) {
        // A required name must be followed in the key by the end, a '.' or a '[': "path" is met by
        // "path", "path.x" and "path[0]" but not by "pathencoding".
        bool given = false;
        for (const auto& k : _given)
            given = given || (k.compare(0, name.size(), name) == 0 &&
                              (k.size() == name.size() || k[name.size()] == '.' || k[name.size()] == '['));
        if (!given) return name;
    }
    return {};
}

namespace {

void fieldRows(const Type& type, const std::vector<std::string>& required, const std::string& indent,
               std::string& out) {
    for (const auto& f : type.fields) {
        std::string left = indent + f.element;
        std::string kind = kindName(f);
        for (const auto& r : required)
            if (r == f.element) kind += ", required";
        if (f.secret) kind += ", secret: =@FILE or =@- reads it";
        constexpr size_t kColumn = 30;
        // A name of up to 28 characters, indent included, is padded to column 30; from 29 on, the
        // kind goes on the next line.
        left += left.size() + 1 < kColumn ? std::string(kColumn - left.size(), ' ') : "\n" + std::string(kColumn, ' ');
        out += left + kind + "\n";
        // `required` is not handed down: it names the request's own fields, and an inner field of
        // the same name is not meant.
        if (f.kind == Kind::Structure) fieldRows(*f.type, {}, indent + "  ", out);
    }
}

}  // namespace

std::string helpText(const Operation& op, const std::string& program) {
    std::string s = "Usage: " + program + " op " + op.name + " [FIELD=VALUE]...\n";
    s += "Calls " + op.name + " of the agent service and prints its reply, " + op.reply->name + ".\n";
    s += "\nRequest fields (" + op.request->name + (op.underQ ? ", sent under \"q\"" : "") + "):\n";
    if (op.request->fields.empty()) s += "  (none)\n";
    fieldRows(*op.request, op.required, "  ", s);
    s += "\nReply fields (" + op.reply->name + "):\n";
    fieldRows(*op.reply, {}, "  ", s);
    s += "\nA field is given by its element name, FIELD=VALUE";
    // How a structure's fields are given, shown on the first one the request has.
    for (const auto& f : op.request->fields) {
        if (f.kind != Kind::Structure) continue;
        std::string path = f.element, shorthand = f.element;
        bool single = true;
        // Follows the first field of each structure down to a number, a text or a list of int64,
        // so a structure on the way needs at least one field. `single` stays true when each of
        // them holds exactly one, which is when resolve accepts the short name.
        for (const Field* g = &f; g->kind == Kind::Structure;) {
            single = single && g->type->fields.size() == 1;
            g = &g->type->fields[0];
            path += "." + g->element;
        }
        s += "; a field of a structure by its\npath, " + path + "=VALUE" +
             (single ? ", or as " + shorthand + "=VALUE since it holds one\nfield" : "") +
             "; a list by repeating it, one item each";
        break;
    }
    s += ".\nTexts not given are not sent; numbers not given are sent as 0.\n";
    return s;
}

}  // namespace agentctl::ops
