// The names a request's fields are given by on the command line, for
// `op NAME --list` and completion: the same table and the same rules as
// reading them (a structure holding one field stands for it).
#include "Operations.h"

namespace agentctl::ops {

namespace {

void paths(const Type& type, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& f : type.fields) {
        const std::string name = prefix + f.element;
        const Field* g = &f;
        while (g->kind == Kind::Structure && g->type->fields.size() == 1) g = &g->type->fields[0];
        if (g->kind != Kind::Structure)
            out.push_back(name);
        else
            paths(*f.type, name + ".", out);
    }
}

}  // namespace

std::vector<std::string> fieldPaths(const Operation& op) {
    std::vector<std::string> out;
    paths(*op.request, "", out);
    return out;
}

}  // namespace agentctl::ops
