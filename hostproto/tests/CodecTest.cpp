// The host protocol's codec, its byte escape and bounds, and the line framing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hostproto/Codec.h"
#include "hostproto/LineBuffer.h"

namespace {

using namespace hostproto;
using Paths = std::vector<std::string>;

// Sets the two fields the calls share; the test fills in the others through calls.back().
HostCall makeCall(HostCall::Type type, std::optional<long long> id) {
    HostCall c;
    c.type = type;
    c.id = id;
    return c;
}

// Each call is encoded, checked as one line, decoded and compared whole, so a field lost or
// altered on the way shows up as an inequality.
TEST(HostProtocolTest, HostCallsRoundTrip) {
    std::vector<HostCall> calls;
    for (auto type : {HostCall::Type::BeginObserving, HostCall::Type::EndObserving, HostCall::Type::RequestBadge}) {
        calls.push_back(makeCall(type, 1));
        // Holds two-byte characters, a quote, a backslash and a newline; the raw newline would
        // split the line if the encoder did not escape it.
        calls.back().path = "/Volumes/Données/é\"\\\n";
    }
    // Has neither id nor selection, so both must come back as absent and not as zero or an empty
    // list.
    calls.push_back(makeCall(HostCall::Type::Menu, std::nullopt));
    calls.back().kind = 3;
    // The id is -(2^53 + 1), which a double cannot hold; a codec passing ids through floating
    // point would return a neighbouring number.
    calls.push_back(makeCall(HostCall::Type::Menu, -9007199254740993LL));
    calls.back().kind = -1;
    // An empty selection is a value of its own, distinct from the absent one above.
    calls.back().selection = Paths{};
    calls.push_back(makeCall(HostCall::Type::Action, 42));
    calls.back().selector = "checkProtection:";
    calls.back().selection = Paths{"/a", "/b c"};
    calls.back().senderTitle = "Check Protection...";
    calls.push_back(makeCall(HostCall::Type::Action, 43));
    calls.back().selector = "startRestoreWizard:";
    // Id 0 must survive as a real id and not be taken for a missing one.
    calls.push_back(makeCall(HostCall::Type::Toolbar, 0));
    calls.push_back(makeCall(HostCall::Type::Sync, 5));
    for (const auto& c : calls) {
        const std::string line = encodeHostCall(c);
        SCOPED_TRACE(line);
        ASSERT_EQ(line.back(), '\n');
        // The first newline has to be the last byte, because LineBuffer ends a line at the first
        // one it finds.
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        HostCall back;
        DecodeError error;
        // The newline is removed first, as LineBuffer hands lines on without it.
        ASSERT_TRUE(decodeHostCall(line.substr(0, line.size() - 1), back, error)) << error.message;
        EXPECT_EQ(back, c);
    }
}

TEST(HostProtocolTest, ExtensionMessagesRoundTrip) {
    using T = ExtensionMessage::Type;
    // The slots are filled by index, so a new message needs a larger count here as well.
    std::vector<ExtensionMessage> messages(10);
    messages[0].type = T::Hello;
    messages[0].bundlePath = "/opt/VOKFinderSync.appex";
    messages[1].type = T::Done;
    messages[1].id = 7;
    messages[2].type = T::Menu;
    messages[2].id = 8;
    messages[2].menu.title = "Vantrel Oskel";
    MenuItemDescription item{
        "Check Protection...", "checkProtection:", "", ImageDescription{"menuicon", "/r/m.png"}, false, nullptr};
    messages[2].menu.items = {item, item};
    // Just the second item gets a submenu, which covers items with and without one in the same
    // menu.
    messages[2].menu.items[1].submenu = std::make_shared<MenuDescription>(MenuDescription{"sub", {item}});
    messages[3].type = T::Toolbar;
    messages[3].id = 9;
    messages[3].toolbar = {"Vantrel Oskel", "Vantrel Oskel: Click the toolbar item for a menu.", std::nullopt};
    messages[4].type = T::Error;
    messages[4].error = "malformed JSON";
    messages[5].type = T::BadgeImage;
    messages[5].badgeIdentifier = "Parprot";
    messages[5].label = "Folder Protected";
    messages[5].image = ImageDescription{"parprot", "/r/parprot.png"};
    messages[6].type = T::Badge;
    messages[6].path = "/home/ann/a";
    messages[6].badgeIdentifier = "";
    messages[7].type = T::Directories;
    messages[7].paths = Paths{"/", "/media/x"};
    messages[8].type = T::Directories;  // nil
    messages[9].type = T::Alert;
    messages[9].alert = {
        "Vantrel Oskel", "/a is currently NOT PROTECTED", ImageDescription{"menuicon", "/m"}, {"OK"}, 1};
    for (const auto& m : messages) {
        const std::string line = encodeExtensionMessage(m);
        SCOPED_TRACE(line);
        ExtensionMessage back;
        DecodeError error;
        ASSERT_TRUE(decodeExtensionMessage(line, back, error)) << error.message;
        EXPECT_EQ(back.type, m.type);
        EXPECT_EQ(back.id, m.id);
        // Encoding the decoded message again compares what travels on the wire. It also compares
        // submenus by content, where the shared pointers themselves would differ.
        EXPECT_EQ(encodeExtensionMessage(back), line);
    }
    ExtensionMessage nil, empty;
    DecodeError error;
    // Null and an empty array must stay apart: the first decodes to no list, the second to a list
    // without entries.
    ASSERT_TRUE(decodeExtensionMessage(R"({"type":"directories","paths":null})", nil, error));
    ASSERT_TRUE(decodeExtensionMessage(R"({"type":"directories","paths":[]})", empty, error));
    EXPECT_EQ(nil.paths, std::nullopt);
    EXPECT_EQ(empty.paths, Paths{});
}

TEST(HostProtocolTest, BadHostLinesAreRefusedWithAReason) {
    // The id column is the id the error must still carry. It is expected even when the type is
    // unusable, as in type 5 with id 3, but is absent when the text does not parse or the id
    // itself is bad. The value 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit id.
    const struct {
        std::string line;
        std::string error;
        std::optional<long long> id;
    } cases[] = {
        {"", "malformed JSON", std::nullopt},
        {"{\"type\":\"sync\"", "malformed JSON", std::nullopt},
        {"{\"type\":\"sync\"} trailing", "malformed JSON", std::nullopt},
        {"[1,2]", "message must be a JSON object", std::nullopt},
        {"\"sync\"", "message must be a JSON object", std::nullopt},
        {"{}", "missing type", std::nullopt},
        {R"({"type":5,"id":3})", "type must be a string", 3},
        {R"({"type":"reboot","id":4})", "unknown type: reboot", 4},
        {R"({"type":"sync","id":"4"})", "id must be an integer", std::nullopt},
        {R"({"type":"sync","id":4.5})", "id must be an integer", std::nullopt},
        {R"({"type":"sync","id":true})", "id must be an integer", std::nullopt},
        {R"({"type":"sync","id":18446744073709551615})", "id out of range", std::nullopt},
        {R"({"type":"requestBadge","id":1})", "missing path", 1},
        {R"({"type":"requestBadge","id":1,"path":null})", "missing path", 1},
        {R"({"type":"requestBadge","id":1,"path":7})", "path must be a string", 1},
        {R"({"type":"beginObserving","id":1,"path":"relative/dir"})", "path must be an absolute path", 1},
        {R"({"type":"endObserving","id":1,"path":""})", "path must be an absolute path", 1},
        {R"({"type":"requestBadge","id":1,"path":"/a\u0000b"})", "path must not contain NUL", 1},
        {R"({"type":"menu","id":2})", "missing kind", 2},
        {R"({"type":"menu","id":2,"kind":"0"})", "kind must be an integer", 2},
        {R"({"type":"menu","id":2,"kind":1.0})", "kind must be an integer", 2},
        {R"({"type":"menu","id":2,"kind":0,"selection":"/a"})", "selection must be an array of paths or null", 2},
        {R"({"type":"menu","id":2,"kind":0,"selection":[1]})", "selection must be an array of paths or null", 2},
        {R"({"type":"menu","id":2,"kind":0,"selection":["a"]})", "selection must be an absolute path", 2},
        {R"({"type":"action","id":3,"selection":["/a"]})", "missing selector", 3},
        {R"({"type":"action","id":3,"selector":""})", "selector must not be empty", 3},
        {R"({"type":"action","id":3,"selector":"x:","title":false})", "title must be a string", 3},
        {"{\"type\":\"sync\",\"x\":\"\xff\"}", "malformed JSON", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Fresh objects for each row keep an earlier message or id from satisfying a later check.
        HostCall call;
        DecodeError error;
        EXPECT_FALSE(decodeHostCall(c.line, call, error));
        EXPECT_EQ(error.message, c.error);
        EXPECT_EQ(error.id, c.id);
    }
    // Unknown fields are ignored, a trailing CR is tolerated.
    HostCall call;
    DecodeError error;
    EXPECT_TRUE(decodeHostCall("{\"type\":\"toolbar\",\"future\":[1]}\r", call, error));
}

TEST(HostProtocolTest, AnyBytesTravelAndValidUtf8StaysAsItIs) {
    // The last entry passes its length, 11, because a plain literal would end at the embedded NUL.
    const std::string bytes[] = {
        "/data/bad\xFF.txt",    // a byte no UTF-8 has
        "/data/caf\xE9",        // Latin-1
        "/x/\xC3",              // a sequence cut short
        "/x/\xED\xA0\x80",      // an encoded surrogate
        "/x/\xC0\xAF",          // overlong
        "/x/\xF4\x90\x80\x80",  // above U+10FFFF
        std::string("/x/nul\0and\xFF", 11),
    };
    for (const auto& b : bytes) {
        // The bytes may not be printable, so the trace uses gtest's escaped form.
        SCOPED_TRACE(::testing::PrintToString(b));
        ExtensionMessage m;
        m.type = ExtensionMessage::Type::Badge;
        m.path = b;
        m.badgeIdentifier = "Protupd";
        const std::string line = encodeExtensionMessage(m);
        // Still JSON that any parser takes.
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded());
        ExtensionMessage back;
        DecodeError error;
        // A NUL survives the text escape but is refused in a path, so this entry fails as a
        // message and yet passes the bare round trip below.
        if (b.find('\0') != std::string::npos) {
            EXPECT_FALSE(decodeExtensionMessage(line, back, error));
            EXPECT_EQ(error.message, "path must not contain NUL");
        } else {
            ASSERT_TRUE(decodeExtensionMessage(line, back, error)) << error.message;
            EXPECT_EQ(back.path, b);
        }
        std::string again;
        ASSERT_TRUE(fromWireText(toWireText(b), again));
        EXPECT_EQ(again, b);
    }
    // Valid UTF-8 goes on the wire as it is; each other byte as U+0000 and two hex digits.
    const std::string utf8 =
        "/Donn\xC3\xA9"
        "es/\xF0\x9F\x98\x80";
    EXPECT_EQ(toWireText(utf8), utf8);
    // The C3 lacks its second byte, so it is escaped separately from the FF: two plain bytes and
    // two escapes of three bytes make 8.
    EXPECT_EQ(toWireText("/a\xFF\xC3"), std::string("/a\0ff\0c3", 8));
    HostCall c;
    c.type = HostCall::Type::RequestBadge;
    c.path = "/data/bad\xFF.txt";
    EXPECT_EQ(encodeHostCall(c), "{\"path\":\"/data/bad\\u0000ff.txt\",\"type\":\"requestBadge\"}\n");
    // Either case of hex digits reads; a U+0000 that escapes no byte does not.
    std::string out;
    EXPECT_TRUE(fromWireText(std::string("\0Ff", 3), out));
    EXPECT_EQ(out, "\xFF");
    // These are a NUL with nothing after it, one with a single digit, and one followed by letters
    // that are not hex digits.
    for (const std::string& bad : {std::string("\0", 1), std::string("\0f", 2), std::string("a\0zz", 4)})
        EXPECT_FALSE(fromWireText(bad, out)) << ::testing::PrintToString(bad);
    // Selections, titles and alert texts carry bytes the same way.
    c = HostCall();
    c.type = HostCall::Type::Action;
    c.selector = "checkProtection:";
    // One entry needs the escape and the other does not, so both kinds pass through the same
    // array.
    c.selection = std::vector<std::string>{"/a\x80", "/b"};
    c.senderTitle = "V\xE9rifier";
    HostCall cb;
    DecodeError error;
    ASSERT_TRUE(decodeHostCall(encodeHostCall(c), cb, error)) << error.message;
    EXPECT_EQ(cb, c);
}

TEST(HostProtocolTest, LinesBeyondTheBoundsAreRefusedBeforeParsing) {
    // The object itself is the first level, so depth - 1 arrays are put inside it: nested(32) is
    // one object and 31 arrays.
    const auto nested = [](int depth) {
        return std::string("{\"type\":\"error\",\"error\":\"x\",\"deep\":") + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    struct Case {
        std::string line;
        bool ok;
        std::string error;
        // False where the limit holds for extension messages alone; the host decoder must then
        // fail for another reason.
        bool boundForHostCalls = true;
    };
    // Each "{}," adds 3 bytes, giving about 300000 items in 900000 bytes. That stays under the
    // length limit of 1048576, so the count of values is what gets refused.
    std::string wide = "{\"type\":\"menu\",\"id\":1,\"menu\":{\"items\":[";
    while (wide.size() < 900000) wide += "{},";
    wide += "{}]}}";
    // The bracket case also has an escaped quote in mid-string. A scanner that took it for the end
    // of the string would count the 100 braces after it as nesting.
    const Case cases[] = {
        {nested(kMaxNesting), true, ""},
        {nested(kMaxNesting + 1), false, "message nested too deeply (limit 32)"},
        // Half a million levels within the size bound: a scan, no stack.
        {nested(500000), false, "message nested too deeply (limit 32)"},
        // Brackets inside strings are text.
        {"{\"type\":\"error\",\"error\":\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"}", true, ""},
        {"{\"type\":\"done\",\"pad\":\"" + std::string(kMaxMessageBytes, 'x') + "\"}", false,
         "message too long (limit 1048576 bytes)"},
        // A third of a million empty items: refused from the extension; a
        // host's selection may be that large.
        {wide, false, "message holds too many values (limit 8192)", false},
    };
    for (const auto& c : cases) {
        // Lines here reach a megabyte, so the trace shows just their start.
        SCOPED_TRACE(c.line.substr(0, 80));
        ExtensionMessage m;
        DecodeError error;
        EXPECT_EQ(decodeExtensionMessage(c.line, m, error), c.ok);
        EXPECT_EQ(error.message, c.error);
        // The bound flag tells a refusal by size, depth or count from an ordinary decoding error.
        EXPECT_EQ(error.bound, !c.ok);
        HostCall call;
        // No line here is a complete host call, so decoding fails even within the limits; the flag
        // checked next shows whether a limit was the cause.
        EXPECT_EQ(decodeHostCall(c.line, call, error), false);
        EXPECT_EQ(error.bound, !c.ok && c.boundForHostCalls);
    }
    // A menu nests three levels per submenu: the deepest one sent fits.
    ExtensionMessage m;
    m.type = ExtensionMessage::Type::Menu;
    m.id = 1;
    MenuDescription* level = &m.menu;
    // Builds kMaxMenuDepth + 4 nested submenus, four more than may arrive.
    for (int i = 0; i <= kMaxMenuDepth + 3; ++i) {
        level->items.push_back(
            MenuItemDescription{"t", "a:", "", ImageDescription{"menuicon", "/m.png"}, true, nullptr});
        level->items.back().submenu = std::make_shared<MenuDescription>();
        // The parent item owns the new menu, so the raw pointer stays usable while m lives.
        level = level->items.back().submenu.get();
    }
    ExtensionMessage back;
    DecodeError error;
    ASSERT_TRUE(decodeExtensionMessage(encodeExtensionMessage(m), back, error)) << error.message;
    int depth = 0;
    // Follows the first item of each menu and counts submenus; the result must be the limit
    // exactly, with the surplus levels gone.
    for (const MenuDescription* d = &back.menu; !d->items.empty() && d->items[0].submenu; d = d->items[0].submenu.get())
        ++depth;
    EXPECT_EQ(depth, kMaxMenuDepth);
}

// Feeds pieces that do not line up with the lines and compares the whole sequence of results at
// the end, with a limit of 8 bytes.
TEST(LineBufferTest, SplitsChunksAndDropsOversizedLines) {
    LineBuffer lines(8);
    std::vector<std::string> got;
    // One chunk can complete several lines, so next is called until it returns None. An oversized
    // line leaves a marker, which shows where in the order it was reported.
    auto drain = [&] {
        std::string line;
        for (;;) {
            auto r = lines.next(line);
            if (r == LineBuffer::Result::None) return;
            got.push_back(r == LineBuffer::Result::TooLong ? "<too long>" : line);
        }
    };
    auto feed = [&](const std::string& s) {
        lines.append(s.data(), s.size());
        drain();
    };
    // No newline yet, so nothing comes out; the bytes wait for the next chunk, which completes
    // "abc".
    feed("ab");
    feed("c\r\n12345678\n\n");  // CRLF, a line of exactly the limit, an empty line
    feed("123456789\nok\n");    // oversized in one chunk
    // Seven bytes are still within the limit, so nothing is reported; the next nine make 16 and
    // trigger the report.
    feed("0123456");
    feed("789abcdef");  // oversized across chunks: reported at once, not kept
    EXPECT_LE(lines.buffered(), 8u);
    // More of the line already reported: it is dropped without a second marker.
    feed("ghij");
    // The newline ends the skipping, so "klm" is lost with its line while "last" is kept as the
    // start of a new one.
    feed("klm\nlast");
    feed("\n");
    EXPECT_EQ(got, (std::vector<std::string>{"abc", "12345678", "", "<too long>", "ok", "<too long>", "last"}));
}

}  // namespace
