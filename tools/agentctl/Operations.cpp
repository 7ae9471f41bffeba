// The table of the service's structures and operations. A field names its
// member in the generated structure, so a field that the service definition
// does not have, or has with another kind, does not compile.
#include "Operations.h"

#include "agtsvc_client.h"

#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>

namespace agentctl::ops {

namespace {

// Left without a definition, so that a template argument which is not a member pointer does not
// compile.
template <class>
struct MemberOf;
template <class S, class T>
struct MemberOf<T S::*> {
    using Struct = S;
    using Type = T;
};
// M is the member pointer itself, as a value: for &S::pit, StructOf gives S and TypeOf the type of
// pit. The accessors below need nothing but M, so each is a plain function with an untyped
// signature that a Field can hold.
template <auto M>
using StructOf = typename MemberOf<decltype(M)>::Struct;
template <auto M>
using TypeOf = typename MemberOf<decltype(M)>::Type;

// The address of a member held by value. The cast checks nothing: `s` must point to the very
// structure M belongs to, that is, to an object of the Type that lists the field.
template <auto M>
void* at(void* s) {
    return &(static_cast<StructOf<M>*>(s)->*M);
}
// The pointer a member holds: the first item of a list or an optional number, null when absent. It
// does not compile for a member that is not a pointer.
template <auto M>
void* get(void* s) {
    return static_cast<StructOf<M>*>(s)->*M;
}
// Stores the pointer and copies nothing, so what `p` points to must live as long as the structure
// is used; Request takes it from its Storage.
template <auto M>
void set(void* s, void* p) {
    static_cast<StructOf<M>*>(s)->*M = static_cast<TypeOf<M>>(p);
}
// Gives the address of the count, not its value, because Request::assign raises it in place.
template <auto M>
int* count(void* s) {
    return &(static_cast<StructOf<M>*>(s)->*M);
}

// The C type of each kind; xsd:long is LONG64 for int64, the platform's long
// for long. The values are read and written as std::int64_t and long.
static_assert(std::is_same_v<LONG64, std::int64_t>);
// The kind's number picks the type, so the order here must be that of the enumerators. Where
// int64_t and long are one C type, the check in scalar cannot tell I64 from LONG, and a mix-up
// would show in the help's kind names alone.
template <Kind K>
using CType = std::tuple_element_t<static_cast<size_t>(K), std::tuple<char*, short, int, LONG64, long, short*>>;

// A member's element name: '_' is '-' on the wire ("client_pkey").
std::string element(const char* member) {
    // The result is also the name on the command line, in JSON and in the help: server_pkey is
    // shown as "server-pkey".
    std::string s = member;
    for (char& c : s)
        if (c == '_') c = '-';
    return s;
}

// Has no general definition, so a structure without a TYPE entry does not build. A specialisation
// must be declared before its first use, hence the order of the entries.
template <class T>
const Type& typeOf();

template <Kind K, auto M>
Field scalar(const char* member, bool secret = false) {
    // putScalar and scalarJson go by the kind alone when they cast the member's untyped address;
    // this check is what makes those casts right.
    static_assert(std::is_same_v<TypeOf<M>, CType<K>>, "the member has another kind");
    Field f{element(member), K};
    f.secret = secret;
    // The member is a short*, null when absent, so the field works through get and set and leaves
    // `at` empty. Request::assign goes by the empty `at` to know that storage for the number is
    // needed first.
    if constexpr (K == Kind::OptionalInt16) {
        f.get = get<M>;
        f.set = set<M>;
    } else {
        f.at = at<M>;
    }
    return f;
}

template <auto M>
Field structure(const char* member) {
    Field f{element(member), Kind::Structure};
    // The address can be kept, as typeOf returns a static object.
    f.type = &typeOf<TypeOf<M>>();
    f.at = at<M>;
    return f;
}

// `int __sizeX; T *X;`: a list of structures, or of int64.
template <auto Size, auto Items>
Field list(const char* member) {
    static_assert(std::is_same_v<TypeOf<Size>, int>);
    using Item = std::remove_pointer_t<TypeOf<Items>>;
    Field f{element(member), Kind::Structure};
    // A list of structures gets its item's description. One of int64 leaves `type` unset, which is
    // how assign and the reply writers tell the two apart.
    if constexpr (std::is_class_v<Item>) {
        f.type = &typeOf<Item>();
    } else {
        static_assert(std::is_same_v<Item, LONG64>);
        f.kind = Kind::Int64;
    }
    f.repeated = true;
    f.itemSize = sizeof(Item);
    // `at` stays empty for a list. The item pointer and the count have to change together, since
    // readers trust the count for the block's length.
    f.get = get<Items>;
    f.set = set<Items>;
    f.count = count<Size>;
    return f;
}

// `type` is the generated name, "agtsvc__" and the XML name.
template <class S>
Type describe(const char* type, std::vector<Field> fields) {
    // Skips the 8 characters of "agtsvc__": "agtsvc__stdstr" gives "agtsvc:stdstr". The
    // constructor runs in place, in memory that the caller owns and that must be aligned for S.
    return Type{"agtsvc:" + std::string(type + 8), sizeof(S), [](void* p) { new (p) S(); }, std::move(fields)};
}

// The fields of a structure S, each named by its member of S.
#define TEXT(m) scalar<Kind::Text, &S::m>(#m)
// The mark makes Request::add read =@FILE and =@-, and warn when the value itself stands on the
// command line. The text is stored like that of TEXT.
#define SECRET(m) scalar<Kind::Text, &S::m>(#m, true)
#define I16(m) scalar<Kind::Int16, &S::m>(#m)
#define I32(m) scalar<Kind::Int32, &S::m>(#m)
#define I64(m) scalar<Kind::Int64, &S::m>(#m)
#define LONG(m) scalar<Kind::Long, &S::m>(#m)
#define OPT16(m) scalar<Kind::OptionalInt16, &S::m>(#m)
#define STRUCT(m) structure<&S::m>(#m)
// Pastes the name of the count: LIST(tabstr) takes S::__sizetabstr along with S::tabstr. The count
// is not a field of its own, so it cannot be given on the command line; it follows from the items.
#define LIST(m) list<&S::__size##m, &S::m>(#m)

// A structure's description; each is written after the ones it holds. The
// wrappers need "struct": the server's operations have the same names.
#define TYPE(type, ...)                                                            \
    template <>                                                                    \
    const Type& typeOf<struct type>() {                                            \
        using S = struct type;                                                     \
        static const Type t = describe<S>(#type, std::vector<Field>{__VA_ARGS__}); \
        return t;                                                                  \
    }

// This defines typeOf<struct agtsvc__stdstr>() with the single field scalar<Kind::Text,
// &S::str>("str"), S being the alias inside the function. The description is built at its first
// use. The order of the fields here is the order in which help and replies show them.
TYPE(agtsvc__stdstr, TEXT(str))
TYPE(agtsvc__strlist, LIST(tabstr))

TYPE(agtsvc__folderListElREP2, TEXT(name), I64(mirrAt), I64(expiredAt), I32(parent), I32(type), I64(size),
     I32(compstatus), TEXT(storage))

TYPE(agtsvc__versionElREP2, I64(mirrAt), I64(expiredAt), I32(parent), I32(type), I64(size), TEXT(storage))

TYPE(agtsvc__categElPatt2, TEXT(pattern))
TYPE(agtsvc__categEl2, TEXT(name), LIST(list))

TYPE(agtsvc__agtbrowseElREP2, I32(isparent), I32(type), TEXT(path))

TYPE(agtsvc__FileRestoreStatusREP2, TEXT(dstpath), I16(zqtype), I64(size), I64(rststatus))

// ---- restore and browse ----

TYPE(agtsvc__fscreq, TEXT(req))
TYPE(agtsvc__fscrep, TEXT(rep))

TYPE(agtsvc__createctxWAuthREQ2, TEXT(enclogin), SECRET(encpasswd), TEXT(serverspec), TEXT(crossid), TEXT(enccrossacc))
TYPE(agtsvc__createctxWAuthREP2, I64(status), I64(capabilities), TEXT(ctxid), LONG(leasetime), I32(pathencoding))

TYPE(agtsvc__protectionStatusREQ2, TEXT(serverspec), TEXT(ctxid))
TYPE(agtsvc__protectionStatusREP2, I64(status), I64(lastSync), I64(lastSess))

TYPE(agtsvc__validRangeREQ2, TEXT(serverspec), TEXT(ctxid), TEXT(path))
TYPE(agtsvc__validRangeREP2, I64(status), I64(minPIT), I64(maxPIT))

TYPE(agtsvc__browseAtPitREQ2, TEXT(serverspec), TEXT(ctxid), I32(maxrep), TEXT(path), I64(pit), I32(recurse),
     I32(showdeleted), I32(getFolders), I32(getFiles), I64(compPit))
TYPE(agtsvc__browseAtPitREP2, I64(status), I32(hasmore), LIST(list))

TYPE(agtsvc__listVersREQ2, TEXT(serverspec), TEXT(ctxid), TEXT(path), I32(maxrep))
TYPE(agtsvc__listVersREP2, I64(status), I32(hasmore), LIST(list))

TYPE(agtsvc__getCategsREQ2, TEXT(serverspec), TEXT(ctxid))
TYPE(agtsvc__getCategsREP2, I64(status), I32(hasmore), LIST(list))

TYPE(agtsvc__searchREQ2, TEXT(serverspec), TEXT(ctxid), I32(maxrep), I32(timeout), I32(getFolders), I32(getFiles),
     I32(includesubfolders), I64(modifiedSince), I64(deltaModified), I32(ordeletedsince), STRUCT(tabpaths),
     STRUCT(tabpatts))
TYPE(agtsvc__searchREP2, I64(status), I32(hasmore), LIST(list))

TYPE(agtsvc__agtbrowseREQ2, TEXT(ctxid), TEXT(path), I32(mode))
TYPE(agtsvc__agtbrowseREP2, I64(status), I32(hasmore), LIST(list))

TYPE(agtsvc__restoreREQ2, TEXT(serverspec), TEXT(ctxid), TEXT(login), SECRET(passwd), I64(pit), I32(restoreType),
     I32(recurse), I32(includeDeleted), TEXT(destpath), I32(rstopts), STRUCT(inclpaths), STRUCT(exclpaths),
     STRUCT(patterns))
TYPE(agtsvc__restoreREP2, I64(status), I64(jobid))

TYPE(agtsvc__RestoreStatusREP2, LIST(tabFileRestoreStatus), I64(fileprgstot), I64(fileprgscur), STRUCT(currentfile),
     I64(gblprgstot), I64(gblprgscur), I64(gblstsctx), I64(rststatus))

TYPE(agtsvc__BMRRestoreREQ, TEXT(serverspec), TEXT(accessid), I64(pit))
TYPE(agtsvc__BMRRestoreREP, I64(status), LIST(jobid))

TYPE(agtsvc__restoreModule, TEXT(modulePath))

// The wrappers of the operations that take single values, and the two
// answers that are one small number.
TYPE(agtsvc__getRestoreStatus2, I64(restjobid), LONG(stpctx))
TYPE(agtsvc__abortRestore, I64(restjobid))
TYPE(agtsvc__abortRestoreResponse, OPT16(done))
TYPE(agtsvc__getRestoreModule, I32(v))

// ---- status, connection and cross-client ----

TYPE(agtsvc__fscREQ2, TEXT(ctxid), TEXT(req))
TYPE(agtsvc__fscREP2, I64(status), I64(authstatus), TEXT(rep))

TYPE(agtsvc__clientStatsEx, TEXT(agentVersion), TEXT(osInformation), TEXT(serverVersion), TEXT(clientName),
     TEXT(serverName), LONG(clientState), LONG(serverStatus), I64(lastconsistencypoint), I64(lastcommitedpoint),
     LONG(QoS), TEXT(compression), I64(lastclientconfig), I64(lastserverconfig), LONG(cachemode), TEXT(cachelocation),
     LONG(cachecurconf), LONG(cachemaxsize), LONG(cachecurvers), LONG(cachecursize), I64(networklastconnection),
     TEXT(networkinterf), TEXT(networkgateway), TEXT(networkprotocol), LONG(networkencryption), LONG(networkclibwlimit),
     LONG(networksrvbwlimit), LONG(serverthroughputin), LONG(serverthroughputout), TEXT(servercurfile),
     LONG(servercurprogp10000), TEXT(serverlastfile), LONG(processthroughput), TEXT(processcurfile),
     LONG(processcurprogp10000), TEXT(processlastfile))

TYPE(agtsvc__FileTypeDesc, TEXT(extension), TEXT(description))
TYPE(agtsvc__StdFileTypeList, LIST(ft))

TYPE(agtsvc__remoteinfo, I32(retcod), I32(ok), I32(pathencoding))

TYPE(agtsvc__cnxinfo, I32(ptclvers), LONG(disconntime), TEXT(server_pkey), TEXT(agent_pkey))

TYPE(agtsvc__crossid, I32(retcod), TEXT(clienc_crossid), I32(pathencoding))

TYPE(agtsvc__crossclient, I32(flags), TEXT(adminname), TEXT(computername), TEXT(system))
TYPE(agtsvc__crossclientlist, I32(retcod), LIST(cc))

TYPE(agtsvc__getClientStatsEx, I32(fullstats))
TYPE(agtsvc__getFileTypes, TEXT(extension))
TYPE(agtsvc__dumpAggregator, TEXT(path))
TYPE(agtsvc__dumpAggregatorResponse, OPT16(done))
TYPE(agtsvc__chkremote, TEXT(login), SECRET(passwd))
TYPE(agtsvc__chkconnvers, I32(flags), TEXT(serverspec))
TYPE(agtsvc__getcrossclient, TEXT(serverspec), TEXT(client_pkey), TEXT(srvenc_login), SECRET(srvenc_passwd),
     TEXT(adminname))
TYPE(agtsvc__listcrossclients, TEXT(serverspec), TEXT(client_pkey), TEXT(srvenc_login), SECRET(srvenc_password))

#undef TYPE
#undef TEXT
#undef SECRET
#undef I16
#undef I32
#undef I64
#undef LONG
#undef OPT16
#undef STRUCT
#undef LIST

// ---- the calls ----

// The two answers that are one optional number: the call gives 0 when it
// is absent, so it is always shown.
template <class Response, class Call>
int withDone(struct soap* soap, Response* out, Call call) {
    // The call gives a plain short while the response structure holds a pointer, so the number is
    // moved into memory of the soap context. That memory goes when the context is cleaned up, so
    // the reply has to be written before.
    short done = 0;
    const int rc = call(&done);
    // A failure goes back with its own code, before out->done is touched.
    if (rc) return rc;
    if (!(out->done = static_cast<short*>(soap_malloc(soap, sizeof(short))))) return SOAP_EOM;
    *out->done = done;
    return SOAP_OK;
}

// An operation whose request structure goes under "q".
template <class Q, class R, int (*Call)(struct soap*, const char*, const char*, Q*, R*)>
Operation withQ(const char* name, std::vector<std::string> required) {
    // `Call` is a template argument, not a parameter, so the lambda below captures nothing.
    return {name,
            &typeOf<Q>(),
            true,
            std::move(required),
            &typeOf<R>(),
            [](struct soap* soap, const char* endpoint, void* q, void* r) {
                // The untyped q and r must have been made from this operation's own request and
                // reply types, the ones typeOf<Q> and typeOf<R> describe above.
                return Call(soap, endpoint, nullptr, static_cast<Q*>(q), static_cast<R*>(r));
            }};
}

// W is the wrapper structure generated for the operation. Its members hold the values from the
// command line, and `call` hands them over one by one, since the generated function takes separate
// arguments.
template <class W, class R>
Operation withValues(const char* name, std::vector<std::string> required,
                     int (*call)(struct soap*, const char*, void*, void*)) {
    return {name, &typeOf<W>(), false, std::move(required), &typeOf<R>(), call};
}

// One name gives both the text and the function: for getCategs2 they are "getCategs2" and
// soap_call_agtsvc__getCategs2. A request or reply type that does not fit the function fails to
// compile, as it would not match withQ's `Call`.
#define Q_OPERATION(op, Q, R, required) withQ<agtsvc__##Q, agtsvc__##R, soap_call_agtsvc__##op>(#op, required)
// An operation of single values: the fields of its wrapper `w` are its
// arguments; the call is an expression of the context `s`, the endpoint `e`,
// `w` and the reply `r`.
#define V_OPERATION(op, R, required, ...)                                                                     \
    withValues<struct agtsvc__##op, agtsvc__##R>(#op, required,                                               \
                                                 [](struct soap* s, const char* e, void* wrap, void* reply) { \
                                                     auto& w = *static_cast<struct agtsvc__##op*>(wrap);      \
                                                     auto* r = static_cast<agtsvc__##R*>(reply);              \
                                                     return __VA_ARGS__;                                      \
                                                 })

using Names = std::vector<std::string>;

// The required names are elements of the request, which Request::missing looks for among the given
// ones; with Names{} it asks for nothing. Two names in one list would need parentheses around it,
// because braces do not keep a comma from splitting a macro's arguments.
std::vector<Operation> table() {
    return {
        Q_OPERATION(fastservicecall, fscreq, fscrep, Names{"req"}),
        Q_OPERATION(createRestoreCtxWAuth2, createctxWAuthREQ2, createctxWAuthREP2, Names{}),
        Q_OPERATION(getProtectionStatus2, protectionStatusREQ2, protectionStatusREP2, Names{}),
        Q_OPERATION(getValidRange2, validRangeREQ2, validRangeREP2, Names{"path"}),
        Q_OPERATION(browseAtPit2, browseAtPitREQ2, browseAtPitREP2, Names{"path"}),
        Q_OPERATION(listVersion2, listVersREQ2, listVersREP2, Names{"path"}),
        Q_OPERATION(getCategs2, getCategsREQ2, getCategsREP2, Names{}),
        Q_OPERATION(search2, searchREQ2, searchREP2, Names{}),
        Q_OPERATION(agtbrowse2, agtbrowseREQ2, agtbrowseREP2, Names{"path"}),
        Q_OPERATION(advrestore2, restoreREQ2, restoreREP2, Names{}),
        V_OPERATION(getRestoreStatus2, RestoreStatusREP2, Names{"restjobid"},
                    soap_call_agtsvc__getRestoreStatus2(s, e, nullptr, w.restjobid, w.stpctx, r)),
        V_OPERATION(
            abortRestore, abortRestoreResponse, Names{"restjobid"},
            withDone(s, r,
                     [&](short* done) { return soap_call_agtsvc__abortRestore(s, e, nullptr, w.restjobid, done); })),
        Q_OPERATION(BMRRestore, BMRRestoreREQ, BMRRestoreREP, Names{}),
        V_OPERATION(getRestoreModule, restoreModule, Names{},
                    soap_call_agtsvc__getRestoreModule(s, e, nullptr, w.v, r)),
        Q_OPERATION(fastservicecall2, fscREQ2, fscREP2, Names{"req"}),
        V_OPERATION(getClientStatsEx, clientStatsEx, Names{},
                    soap_call_agtsvc__getClientStatsEx(s, e, nullptr, w.fullstats, r)),
        V_OPERATION(getFileTypes, StdFileTypeList, Names{},
                    soap_call_agtsvc__getFileTypes(s, e, nullptr, w.extension, r)),
        V_OPERATION(
            dumpAggregator, dumpAggregatorResponse, Names{"path"},
            withDone(s, r, [&](short* done) { return soap_call_agtsvc__dumpAggregator(s, e, nullptr, w.path, done); })),
        V_OPERATION(chkremote, remoteinfo, Names{}, soap_call_agtsvc__chkremote(s, e, nullptr, w.login, w.passwd, r)),
        V_OPERATION(chkconnvers, cnxinfo, Names{},
                    soap_call_agtsvc__chkconnvers(s, e, nullptr, w.flags, w.serverspec, r)),
        V_OPERATION(getcrossclient, crossid, Names{},
                    soap_call_agtsvc__getcrossclient(s, e, nullptr, w.serverspec, w.client_pkey, w.srvenc_login,
                                                     w.srvenc_passwd, w.adminname, r)),
        V_OPERATION(listcrossclients, crossclientlist, Names{},
                    soap_call_agtsvc__listcrossclients(s, e, nullptr, w.serverspec, w.client_pkey, w.srvenc_login,
                                                       w.srvenc_password, r)),
    };
}

#undef V_OPERATION
#undef Q_OPERATION

}  // namespace

// Built at the first call and then kept unchanged, so the pointers that find() gives out stay
// valid.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = table();
    return all;
}

// The name must match exactly, case included. An unknown one gives null, which the caller has to
// test.
const Operation* find(const std::string& name) {
    for (const auto& op : operations())
        if (op.name == name) return &op;
    return nullptr;
}

}  // namespace agentctl::ops
