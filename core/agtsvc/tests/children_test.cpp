// The children of a response as other SOAP stacks write them: unprefixed, with
// the service's prefix, with any prefix, under a default namespace; and with
// an xsi:type on a structure.
#include "client_fixture.h"
#include "raw_server.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Feeds the generated client hand-written replies and checks what it makes of them. Usually a test
// builds the response as text, and readFrom() wraps it in an envelope, serves it from a loopback
// server and gives the address to a reader, which calls one operation and flattens the result, or
// the error code, into a string to compare. cases() supplies most readers, and some tests pick
// them by position, so its order matters. categories() writes multi-reference replies and
// categoriesRead() the text expected of them; the two must change together.
char* C(const char* s) { return const_cast<char*>(s); }

// A null text reads null, while an empty one leaves nothing at all, so the two stay apart in the
// expected strings.
std::string S(const char* s) { return s ? s : "null"; }

// Reads one operation's response on a context of its own and says what
// arrived, or "error N".
using Read = std::function<std::string(struct soap*, const char* url)>;

// Server and context live just for this call, so one reply cannot influence the next. The reader
// must turn the result into a std::string before returning, because the texts it received belong
// to the context.
std::string readFrom(const std::string& inner, const Read& read) {
    RawServer server(httpOk(envelope(inner)));
    Ctx ctx;
    return read(ctx, server.url().c_str());
}

std::string error(int rc) { return "error " + std::to_string(rc); }

// Every structure, repeated and optional child the generated readers look
// for. In each template "{P}" is the prefix of the children and "{D}" the
// declarations on the response element.
struct Case {
    const char* name;
    std::string tmpl;
    // What `read` must return once the template is filled. The prefix makes no difference to it,
    // except for the envelope's own, where an error is expected instead.
    std::string arrived;
    Read read;
};

// Tests refer to entries by position: 0 is browseAtPit2, 2 getCategs2 and 5 getRestoreStatus2, so
// new cases belong at the end. Each call builds the list afresh. The response element itself has
// the agtsvc prefix in each template; only its children vary.
std::vector<Case> cases() {
    return {
        {"browseAtPit2 list",
         "<agtsvc:browseAtPitREP2{D}><{P}status>1</{P}status><{P}list><{P}name>n0</{P}name><{P}size>5</{P}size>"
         "</{P}list><{P}list><{P}name>n1</{P}name></{P}list></agtsvc:browseAtPitREP2>",
         "1 [n0:5 n1:0]",
         [](struct soap* s, const char* url) {
             struct agtsvc__browseAtPitREP2 r;
             // The request is null because the server sends its canned reply whatever it receives.
             // A nonzero code returns at once, so r is read only after a call that succeeded.
             if (int rc = soap_call_agtsvc__browseAtPit2(s, url, nullptr, nullptr, &r)) return error(rc);
             std::string out = std::to_string(r.status) + " [";
             for (int i = 0; i < r.__sizelist; ++i)
                 out += (i ? " " : "") + S(r.list[i].name) + ":" + std::to_string(r.list[i].size);
             return out + "]";
         }},
        {"listVersion2 list",
         "<agtsvc:listVersREP2{D}><{P}list><{P}storage>v0</{P}storage><{P}mirrAt>7</{P}mirrAt></{P}list>"
         "<{P}list><{P}storage>v1</{P}storage></{P}list></agtsvc:listVersREP2>",
         "[v0:7 v1:0]",
         [](struct soap* s, const char* url) {
             struct agtsvc__listVersREP2 r;
             if (int rc = soap_call_agtsvc__listVersion2(s, url, nullptr, nullptr, &r)) return error(rc);
             std::string out = "[";
             for (int i = 0; i < r.__sizelist; ++i)
                 out += (i ? " " : "") + S(r.list[i].storage) + ":" + std::to_string(r.list[i].mirrAt);
             return out + "]";
         }},
        {"getCategs2 list and nested list",
         "<agtsvc:getCategsREP2{D}><{P}list><{P}name>docs</{P}name><{P}list><{P}pattern>*.doc</{P}pattern></{P}list>"
         "<{P}list><{P}pattern>*.txt</{P}pattern></{P}list></{P}list><{P}list><{P}name>empty</{P}name></{P}list>"
         "</agtsvc:getCategsREP2>",
         "[docs(*.doc *.txt) empty()]",
         [](struct soap* s, const char* url) {
             struct agtsvc__getCategsREP2 r;
             if (int rc = soap_call_agtsvc__getCategs2(s, url, nullptr, nullptr, &r)) return error(rc);
             // The outer and the nested children are both called list, so the levels have to be
             // kept apart: docs takes the two patterns, and empty, which has none, ends as
             // empty().
             std::string out = "[";
             for (int i = 0; i < r.__sizelist; ++i) {
                 out += (i ? " " : "") + S(r.list[i].name) + "(";
                 for (int j = 0; j < r.list[i].__sizelist; ++j) out += (j ? " " : "") + S(r.list[i].list[j].pattern);
                 out += ")";
             }
             return out + "]";
         }},
        {"search2 list",
         "<agtsvc:searchREP2{D}><{P}hasmore>1</{P}hasmore><{P}list><{P}name>f0</{P}name></{P}list>"
         "</agtsvc:searchREP2>",
         "1 [f0]",
         [](struct soap* s, const char* url) {
             struct agtsvc__searchREP2 r;
             if (int rc = soap_call_agtsvc__search2(s, url, nullptr, nullptr, &r)) return error(rc);
             std::string out = std::to_string(r.hasmore) + " [";
             for (int i = 0; i < r.__sizelist; ++i) out += (i ? " " : "") + S(r.list[i].name);
             return out + "]";
         }},
        {"agtbrowse2 list",
         "<agtsvc:agtbrowseREP2{D}><{P}list><{P}isparent>1</{P}isparent><{P}path>/a</{P}path></{P}list>"
         "<{P}list><{P}path>/b</{P}path></{P}list></agtsvc:agtbrowseREP2>",
         "[1:/a 0:/b]",
         [](struct soap* s, const char* url) {
             struct agtsvc__agtbrowseREP2 r;
             if (int rc = soap_call_agtsvc__agtbrowse2(s, url, nullptr, nullptr, &r)) return error(rc);
             std::string out = "[";
             for (int i = 0; i < r.__sizelist; ++i)
                 out += (i ? " " : "") + std::to_string(r.list[i].isparent) + ":" + S(r.list[i].path);
             return out + "]";
         }},
        {"getRestoreStatus2 tabFileRestoreStatus and currentfile",
         "<agtsvc:RestoreStatusREP2{D}><{P}tabFileRestoreStatus><{P}dstpath>a</{P}dstpath></{P}tabFileRestoreStatus>"
         "<{P}fileprgstot>5</{P}fileprgstot><{P}currentfile><{P}dstpath>cur</{P}dstpath></{P}currentfile>"
         "<{P}tabFileRestoreStatus><{P}dstpath>b</{P}dstpath></{P}tabFileRestoreStatus></agtsvc:RestoreStatusREP2>",
         "[a b] cur 5",
         [](struct soap* s, const char* url) {
             // Other children stand between the two tabFileRestoreStatus items, so [a b] expects
             // repeated children to be collected in order even when they are not adjacent.
             struct agtsvc__RestoreStatusREP2 r;
             if (int rc = soap_call_agtsvc__getRestoreStatus2(s, url, nullptr, 1, 2, &r)) return error(rc);
             std::string out = "[";
             for (int i = 0; i < r.__sizetabFileRestoreStatus; ++i)
                 out += (i ? " " : "") + S(r.tabFileRestoreStatus[i].dstpath);
             return out + "] " + S(r.currentfile.dstpath) + " " + std::to_string(r.fileprgstot);
         }},
        {"getFileTypes ft",
         "<agtsvc:StdFileTypeList{D}><{P}ft><{P}extension>.doc</{P}extension><{P}description>Word</{P}description>"
         "</{P}ft><{P}ft><{P}extension>.x</{P}extension></{P}ft></agtsvc:StdFileTypeList>",
         "[.doc=Word .x=null]",
         [](struct soap* s, const char* url) {
             struct agtsvc__StdFileTypeList r;
             if (int rc = soap_call_agtsvc__getFileTypes(s, url, nullptr, nullptr, &r)) return error(rc);
             std::string out = "[";
             for (int i = 0; i < r.__sizeft; ++i)
                 out += (i ? " " : "") + S(r.ft[i].extension) + "=" + S(r.ft[i].description);
             return out + "]";
         }},
        {"listcrossclients cc",
         "<agtsvc:crossclientlist{D}><{P}cc><{P}flags>1</{P}flags><{P}computername>mac1</{P}computername></{P}cc>"
         "<{P}retcod>3</{P}retcod><{P}cc><{P}flags>2</{P}flags></{P}cc></agtsvc:crossclientlist>",
         "3 [1:mac1 2:null]",
         [](struct soap* s, const char* url) {
             struct agtsvc__crossclientlist r;
             if (int rc = soap_call_agtsvc__listcrossclients(s, url, nullptr, nullptr, nullptr, nullptr, nullptr, &r))
                 return error(rc);
             std::string out = std::to_string(r.retcod) + " [";
             for (int i = 0; i < r.__sizecc; ++i)
                 out += (i ? " " : "") + std::to_string(r.cc[i].flags) + ":" + S(r.cc[i].computername);
             return out + "]";
         }},
        {"BMRRestore jobid",
         "<agtsvc:BMRRestoreREP{D}><{P}jobid>4</{P}jobid><{P}status>1</{P}status><{P}jobid>-5</{P}jobid>"
         "<{P}jobid>6</{P}jobid></agtsvc:BMRRestoreREP>",
         "1 [4 -5 6]",
         [](struct soap* s, const char* url) {
             // Here the repeated child is a bare number, not a structure; status stands after the
             // first, and -5 checks the sign.
             struct agtsvc__BMRRestoreREP r;
             if (int rc = soap_call_agtsvc__BMRRestore(s, url, nullptr, nullptr, &r)) return error(rc);
             std::string out = std::to_string(r.status) + " [";
             for (int i = 0; i < r.__sizejobid; ++i) out += (i ? " " : "") + std::to_string(r.jobid[i]);
             return out + "]";
         }},
        {"abortRestore done", "<agtsvc:abortRestoreResponse{D}><{P}done>-12</{P}done></agtsvc:abortRestoreResponse>",
         "-12",
         [](struct soap* s, const char* url) {
             // Starts at a value the template does not send, so a result that was left unwritten
             // would read 99 and fail.
             short done = 99;
             if (int rc = soap_call_agtsvc__abortRestore(s, url, nullptr, 1, &done)) return error(rc);
             return std::to_string(done);
         }},
        {"dumpAggregator done",
         "<agtsvc:dumpAggregatorResponse{D}><{P}done>3</{P}done></agtsvc:dumpAggregatorResponse>", "3",
         [](struct soap* s, const char* url) {
             short done = 99;
             if (int rc = soap_call_agtsvc__dumpAggregator(s, url, nullptr, C("/"), &done)) return error(rc);
             return std::to_string(done);
         }},
    };
}

// Replaces each placeholder until none is left, searching from the start after each replacement; a
// value must therefore not contain its own key, or the loop would not end. With the prefix z: the
// name {P}ft becomes z:ft.
std::string fill(std::string tmpl, const std::string& prefix, const std::string& decls) {
    for (const auto& [key, value] :
         {std::make_pair(std::string("{P}"), prefix), std::make_pair(std::string("{D}"), decls)})
        for (size_t at; (at = tmpl.find(key)) != std::string::npos;) tmpl.replace(at, key.size(), value);
    return tmpl;
}

TEST(Children, MatchedByLocalNameWhateverTheirPrefix) {
    // The third form binds z to a namespace that is not the service's, so a match there rests on
    // the local name alone. The fourth leaves the children unprefixed but puts them in the
    // service's namespace.
    const struct {
        const char* name;
        const char* prefix;
        const char* decls;
    } forms[] = {
        {"unqualified", "", ""},
        {"the service's prefix", "agtsvc:", ""},
        {"another prefix", "z:", " xmlns:z=\"urn:other\""},
        {"a default namespace", "", " xmlns=\"urn:agtsvc\""},
    };
    for (const auto& c : cases())
        for (const auto& f : forms)
            EXPECT_EQ(c.arrived, readFrom(fill(c.tmpl, f.prefix, f.decls), c.read)) << c.name << ", " << f.name;
}

TEST(Children, InTheEnvelopeNamespaceEndTheCall) {
    // Any child the readers look for, written in the envelope namespace: 3,
    // never a success with the child missing.
    for (const auto& c : cases())
        EXPECT_EQ(error(SOAP_TAG_MISMATCH), readFrom(fill(c.tmpl, "SOAP-ENV:", ""), c.read)) << c.name;
}

TEST(Children, XsiTypeOnAStructure) {
    // Named, not a temporary: the references below and those inside `types` point into this
    // vector.
    const auto all = cases();
    const Case& browse = all[0];
    const Case& status = all[5];
    // An xsi:type counts by the namespace its prefix stands for: t is bound to urn:agtsvc and
    // accepted, o to urn:other and refused. Where 0 [n:0] is expected, status and size were not
    // sent and read as 0.
    const struct {
        const char* name;
        const Case& op;
        std::string inner;
        std::string arrived;
    } types[] = {
        {"the structure's type", browse,
         "<agtsvc:browseAtPitREP2><list xsi:type=\"agtsvc:folderListElREP2\"><name>n</name></list>"
         "</agtsvc:browseAtPitREP2>",
         "0 [n:0]"},
        {"its type under another prefix", browse,
         "<agtsvc:browseAtPitREP2 xmlns:t=\"urn:agtsvc\"><list xsi:type=\"t:folderListElREP2\"><name>n</name>"
         "</list></agtsvc:browseAtPitREP2>",
         "0 [n:0]"},
        {"a text type", browse,
         "<agtsvc:browseAtPitREP2><list xsi:type=\"xsd:string\"><name>n</name></list></agtsvc:browseAtPitREP2>",
         error(SOAP_TYPE)},
        {"another structure's type", browse,
         "<agtsvc:browseAtPitREP2><list xsi:type=\"agtsvc:versionElREP2\"><name>n</name></list>"
         "</agtsvc:browseAtPitREP2>",
         error(SOAP_TYPE)},
        {"the right name in another namespace", browse,
         "<agtsvc:browseAtPitREP2 xmlns:o=\"urn:other\"><list xsi:type=\"o:folderListElREP2\"><name>n</name>"
         "</list></agtsvc:browseAtPitREP2>",
         error(SOAP_TYPE)},
        {"a wrong type on a single structure", status,
         "<agtsvc:RestoreStatusREP2><currentfile xsi:type=\"xsd:int\"><dstpath>c</dstpath></currentfile>"
         "</agtsvc:RestoreStatusREP2>",
         error(SOAP_TYPE)},
        {"the response element's own type is not examined", status,
         "<agtsvc:RestoreStatusREP2 xsi:type=\"xsd:int\"><tabFileRestoreStatus><dstpath>a</dstpath>"
         "</tabFileRestoreStatus></agtsvc:RestoreStatusREP2>",
         "[a] null 0"},
    };
    for (const auto& t : types) EXPECT_EQ(t.arrived, readFrom(t.inner, t.op.read)) << t.name;
}

}  // namespace

namespace {

// A getCategs2 answer in multi-reference encoding: the response refers to
// its categories and each category to its patterns, all written after the
// response as independent elements. `order` 0: in the order the references
// name them; 1: each element after those it names (patterns first); 2: as 1,
// and the response itself by reference, written last.
// `texts`: each category's name and each pattern by reference too, their
// texts written before everything else in orders 1 and 2.
std::string categories(int order, int count, bool typed, const std::string& prefix = "", bool texts = false) {
    const auto typeOf = [&](const char* t) { return typed ? std::string(" xsi:type=\"agtsvc:") + t + "\"" : ""; };
    const auto el = [&](const std::string& name, const std::string& inner) {
        return "<" + prefix + name + ">" + inner + "</" + prefix + name + ">";
    };
    std::string refs, cats, pats, independentTexts;
    // Gives the element to put in place. With `texts` that is just a reference, and the text goes
    // to independentTexts: name, n1 and cat1 leave a name element pointing at #n1 and add a
    // multiRef n1 holding cat1.
    const auto text = [&](const std::string& name, const std::string& id, const std::string& value) {
        if (!texts) return el(name, value);
        independentTexts +=
            "<multiRef id=\"" + id + "\"" + (typed ? " xsi:type=\"xsd:string\"" : "") + ">" + value + "</multiRef>";
        return "<" + prefix + name + " href=\"#" + id + "\"/>";
    };
    // Category i has i % 3 patterns, so five categories have 0, 1, 2, 0 and 1, and empty, single
    // and longer lists all occur. The first letter of an id tells its kind (c, n, p, t), which
    // keeps ids unique across the reply.
    for (int i = 0; i < count; ++i) {
        const std::string c = std::to_string(i);
        refs += "<" + prefix + "list href=\"#c" + c + "\"/>";
        std::string catInner = text("name", "n" + c, "cat" + c);
        for (int j = 0; j < i % 3; ++j) {
            const std::string id = "p" + c + "_" + std::to_string(j);
            catInner += "<" + prefix + "list href=\"#" + id + "\"/>";
            pats += "<multiRef id=\"" + id + "\"" + typeOf("categElPatt2") + ">" +
                    text("pattern", "t" + id, "*." + id) + "</multiRef>";
        }
        cats += "<multiRef id=\"c" + c + "\"" + typeOf("categEl2") + ">" + catInner + "</multiRef>";
    }
    // In order 0 the texts follow the categories, so a name comes after its reference but a
    // pattern's text before it. In the other orders they go ahead of the patterns and categories
    // alike. Without `texts` the string is empty and neither branch changes anything.
    if (order == 0)
        cats += independentTexts;
    else
        pats = independentTexts + pats;
    // The status is sent but does not appear in categoriesRead(), since the getCategs2 reader does
    // not print it.
    const std::string body = el("status", "1") + refs;
    if (order == 0) return "<agtsvc:getCategsREP2>" + body + "</agtsvc:getCategsREP2>" + cats + pats;
    if (order == 1) return "<agtsvc:getCategsREP2>" + body + "</agtsvc:getCategsREP2>" + pats + cats;
    // The response element is an empty stub in its usual place, at the start of the body; its
    // content follows last, under id r.
    return "<agtsvc:getCategsREP2 href=\"#r\"/>" + pats + cats + "<multiRef id=\"r\"" + typeOf("getCategsREP2") + ">" +
           body + "</multiRef>";
}

// What the reader of cases() says of categories(..., count, ...).
std::string categoriesRead(int count) {
    // Has to follow the naming and the i % 3 rule of categories(): a count of 3 gives [cat0()
    // cat1(*.p1_0) cat2(*.p2_0 *.p2_1)].
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        const std::string c = std::to_string(i);
        out += (i ? " cat" : "cat") + c + "(";
        for (int j = 0; j < i % 3; ++j) out += (j ? " *.p" : "*.p") + c + "_" + std::to_string(j);
        out += ")";
    }
    return out + "]";
}

TEST(Children, MultiReferenceInAnyOrder) {
    const Read read = cases()[2].read;  // getCategs2
    for (int order = 0; order < 3; ++order)
        for (bool typed : {false, true})
            for (const char* prefix : {"", "agtsvc:"})
                EXPECT_EQ(categoriesRead(5), readFrom(categories(order, 5, typed, prefix), read))
                    << "order " << order << (typed ? ", typed" : "") << ", prefix " << prefix;

    // Read again however the reply is framed, also when what follows the
    // response is longer than the runtime's buffer.
    const std::string big = envelope(categories(2, 3000, false));
    // Guards the premise of what follows: the reply must exceed 4 << 16, that is 262144 bytes. If
    // the count is lowered too far, the test stops here instead of passing without the long case.
    ASSERT_GT(big.size(), size_t{4} << 16);
    std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t i = 0; i < big.size(); i += 7777) {
        const std::string part = big.substr(i, 7777);
        char len[16];
        // Chunk sizes are written in hexadecimal: 7777 goes out as 1e61. The size counts the data
        // only, not the line break added after it.
        std::snprintf(len, sizeof len, "%zx\r\n", part.size());
        chunked += len + part + "\r\n";
    }
    chunked += "0\r\n\r\n";
    // Three ways to tell where the body ends: its length, the zero chunk and, in the last reply,
    // which announces neither, the server's closing its side after sending.
    for (const std::string& response :
         {httpOk(big), chunked, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + big}) {
        // readFrom() would frame the reply with httpOk(), so server and context are set up by
        // hand.
        RawServer server(response);
        Ctx ctx;
        const std::string arrived = read(ctx, server.url().c_str());
        // Compared inside EXPECT_TRUE so that a failure prints 80 characters of the reply and of
        // the result, not the whole text of 3000 categories.
        EXPECT_TRUE(arrived == categoriesRead(3000)) << response.substr(0, 80) << ": " << arrived.substr(0, 80);
    }
}

TEST(Children, TextByReference) {
    // A list of texts (each category's patterns) and a text in each list
    // item (its name), each written apart and named by reference.
    const Read categs = cases()[2].read;
    for (int order = 0; order < 3; ++order)
        for (bool typed : {false, true})
            EXPECT_EQ(categoriesRead(5), readFrom(categories(order, 5, typed, "", true), categs))
                << "order " << order << (typed ? ", typed" : "");

    // A text field beside a number field, as getClientStatsEx answers them.
    const Read stats = [](struct soap* s, const char* url) {
        struct agtsvc__clientStatsEx r;
        if (int rc = soap_call_agtsvc__getClientStatsEx(s, url, nullptr, 1, &r)) return error(rc);
        return S(r.agentVersion) + "|" + S(r.osInformation) + "|" + std::to_string(r.clientState);
    };
    // The entity and the CDATA section in a referenced text must come out as plain characters. An
    // id may also sit on a child of the response, and one text may serve two fields. An empty
    // multiRef gives an empty text, not null, hence the bare | at the front. A reference without a
    // target and a text target holding an element both end the call, with different errors.
    const struct {
        const char* name;
        std::string inner;
        std::string arrived;
    } forms[] = {
        {"after the response",
         "<agtsvc:clientStatsEx><agentVersion href=\"#v\"/><clientState href=\"#n\"/></agtsvc:clientStatsEx>"
         "<multiRef id=\"v\">7.1 &amp; <![CDATA[<b>]]></multiRef><multiRef id=\"n\">3</multiRef>",
         "7.1 & <b>|null|3"},
        {"one text named twice",
         "<agtsvc:clientStatsEx><agentVersion href=\"#v\"/><osInformation href=\"#v\"/></agtsvc:clientStatsEx>"
         "<multiRef id=\"v\">x</multiRef>",
         "x|x|0"},
        {"written in place and named again",
         "<agtsvc:clientStatsEx><agentVersion id=\"v\">7.1</agentVersion><osInformation href=\"#v\"/>"
         "</agtsvc:clientStatsEx>",
         "7.1|7.1|0"},
        {"empty", "<agtsvc:clientStatsEx><agentVersion href=\"#v\"/></agtsvc:clientStatsEx><multiRef id=\"v\"/>",
         "|null|0"},
        {"never there", "<agtsvc:clientStatsEx><agentVersion href=\"#v\"/></agtsvc:clientStatsEx>",
         error(SOAP_MISSING_ID)},
        {"holding an element",
         "<agtsvc:clientStatsEx><agentVersion href=\"#v\"/></agtsvc:clientStatsEx><multiRef id=\"v\">a<b/></multiRef>",
         error(SOAP_TYPE)},
    };
    for (const auto& f : forms) EXPECT_EQ(f.arrived, readFrom(f.inner, stats)) << f.name;
}

TEST(Children, IndependentElementsReadOnlyWhenNamed) {
    const Read read = cases()[2].read;
    // The list item is empty and refers to #a, so the name in the result can only come from an
    // element appended after the response.
    const std::string answer = "<agtsvc:getCategsREP2><list href=\"#a\"/></agtsvc:getCategsREP2>";
    // An element that is not named is not read, so the x in retcod, which is no number, does no
    // harm under id b, while a bad pattern inside a ends the call. A child in the envelope
    // namespace is refused both before and after the name. Of two elements with id a the first
    // counts: n, not m.
    const struct {
        const char* name;
        std::string after;
        std::string arrived;
    } forms[] = {
        {"named", "<multiRef id=\"a\"><name>n</name></multiRef>", "[n()]"},
        {"named, bad", "<multiRef id=\"a\"><name>n</name><list><pattern><x/></pattern></list></multiRef>",
         error(SOAP_TYPE)},
        {"named nowhere, bad",
         "<multiRef id=\"a\"><name>n</name></multiRef><agtsvc:crossid id=\"b\"><retcod>x</retcod>"
         "</agtsvc:crossid>",
         "[n()]"},
        {"named, with a child in the envelope namespace", "<multiRef id=\"a\"><name>n</name><SOAP-ENV:x/></multiRef>",
         error(SOAP_TAG_MISMATCH)},
        {"named, with a child in the envelope namespace first",
         "<multiRef id=\"a\"><SOAP-ENV:x/><name>n</name></multiRef>", error(SOAP_TAG_MISMATCH)},
        {"never there", "<multiRef id=\"b\"><name>n</name></multiRef>", error(SOAP_MISSING_ID)},
        {"twice", "<multiRef id=\"a\"><name>n</name></multiRef><multiRef id=\"a\"><name>m</name></multiRef>", "[n()]"},
    };
    for (const auto& f : forms) EXPECT_EQ(f.arrived, readFrom(answer + f.after, read)) << f.name;
}

}  // namespace
