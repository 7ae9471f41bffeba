// The agent service's operations as vok-agentctl's "op" command sees them:
// one table of every operation with its request and reply structures, field
// by field (element name, kind, nested structure), from which the command
// line is read into a request, the reply is printed and --help is written.
// The calls themselves are the binding's soap_call_agtsvc__ functions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct soap;

namespace agentctl::ops {

enum class Kind { Text, Int16, Int32, Int64, Long, OptionalInt16, Structure };

struct Type;

// One element of a structure. Scalars and structures are reached with `at`
// (the member's address); a repeated field (a count and a pointer to its
// first item) and an optional one (a pointer) with `get` and `set`.
struct Field {
    std::string element;  // "client-pkey"
    Kind kind;
    bool repeated = false;
    bool secret = false;         // a password: better not on the command line
    const Type* type = nullptr;  // Kind::Structure
    size_t itemSize = 0;         // repeated: the size of one item
    void* (*at)(void*) = nullptr;
    void* (*get)(void*) = nullptr;
    void (*set)(void*, void*) = nullptr;
    int* (*count)(void*) = nullptr;
};

struct Type {
    std::string name;  // its XML name: "agtsvc:listVersREQ2"
    size_t size;
    void (*construct)(void*);  // a default one in place: numbers 0, pointers null
    std::vector<Field> fields;
};

struct Operation {
    std::string name;
    // The fields given on the command line: the request structure sent under
    // "q", or, when `underQ` is false, the wrapper whose fields are the
    // operation's single values.
    const Type* request;
    bool underQ;
    std::vector<std::string> required;  // elements of `request` that must be given
    const Type* reply;
    // Calls the operation; `request` and `reply` point at structures of the
    // types above.
    int (*call)(struct soap* soap, const char* endpoint, void* request, void* reply);
};

// Items `op` takes in one list of a reply (the binding's cap, set for the
// call). The runtime holds about 100 to 140 bytes per item read, whatever
// the item's text: a million items cost the tool at most about 140 MiB,
// where a 64 MiB reply of empty items would need 1.3 GiB. Ten times the
// runtime's own cap, a hundred times the simulator's longest listing.
constexpr std::size_t kMaxItems = 1000000;

// The 22 operations, in the order of the service definition.
const std::vector<Operation>& operations();
// Null when there is none of that name (letter case counts).
const Operation* find(const std::string& name);

// Storage for structures that outlives the call: items are constructed as
// their type's default, and stay where they are until it goes.
class Storage {
public:
    void* make(const Type& type, size_t count = 1);
    void* raw(size_t bytes);
    char* text(const std::string& s);

private:
    std::vector<std::unique_ptr<std::max_align_t[]>> _blocks;
    std::deque<std::string> _texts;
};

// A request built from FIELD=VALUE arguments, before anything is sent.
class Request {
public:
    explicit Request(const Operation& op);

    // Adds one FIELD=VALUE: the problem in a few words, or "" when it is
    // taken. FIELD is an element name, a dotted path into a structure, or a
    // structure that holds one field; a repeated field takes one item per
    // assignment (an item's fields start the next item when they repeat).
    // A secret field's value "@FILE" is read from FILE ("@-": standard input).
    std::string add(const std::string& assignment);
    // The required field not given, or "".
    std::string missing() const;
    // Lines to warn of (a password given on the command line).
    const std::vector<std::string>& warnings() const { return _warnings; }

    void* data() { return _root; }

private:
    std::string assign(const std::vector<const Field*>& chain, const std::string& value);

    const Operation& _op;
    Storage _storage;
    void* _root;
    std::set<std::string> _given;  // leaves given, by path with item numbers
    std::set<std::string> _taken;  // in each item of a list: the paths below it given
    std::vector<std::string> _warnings;
};

// The reply: element names as keys, in element order; lists as arrays;
// texts left out when absent (not UTF-8: U+FFFD in their place).
nlohmann::ordered_json toJson(const Type& type, const void* value);
// The same for people: one "name: value" line each, structures and list
// items indented beneath their name, texts escaped.
std::string readable(const nlohmann::ordered_json& value);
// The same bytes as toJson(...).dump() and readable(toJson(...)), written
// as the reply is walked: no more of it is held than one value.
void writeJson(std::ostream& out, const Type& type, const void* value);
void writeReadable(std::ostream& out, const Type& type, const void* value);
// What `op` prints for an answered call: readable for people, or one line
// {"operation":...,"answered":true,"reply":...}.
void writeReply(std::ostream& out, const Operation& op, const void* reply, bool forPeople);

// What `op NAME --help` prints: the request's fields (which are required),
// the reply's, each with its kind, and how fields are given.
std::string helpText(const Operation& op, const std::string& program);
// "text", "int32", ..., "list of agtsvc:stdstr".
std::string kindName(const Field& f);

}  // namespace agentctl::ops
