// The host protocol's codec and line splitting.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/HostProtocol.h"

namespace {

using namespace platform;
using Paths = std::vector<std::string>;

// Sets the two fields shared by all calls and leaves the rest at their defaults, so a test adds
// just what its type needs. An absent id is not the same as id 0, which is also tried below.
HostCall makeCall(HostCall::Type type, std::optional<long long> id) {
    HostCall c;
    c.type = type;
    c.id = id;
    return c;
}

// Encodes each call, decodes the line and compares whole objects, so a field that is lost or
// changed on the way shows up.
TEST(HostProtocolTest, HostCallsRoundTrip) {
    std::vector<HostCall> calls;
    for (auto type : {HostCall::Type::BeginObserving, HostCall::Type::EndObserving, HostCall::Type::RequestBadge}) {
        calls.push_back(makeCall(type, 1));
        // Quote, backslash and newline need escaping in JSON; a raw newline would also cut the
        // message in two for the reader.
        calls.back().path = "/Volumes/Données/é\"\\\n";
    }
    calls.push_back(makeCall(HostCall::Type::Menu, std::nullopt));
    calls.back().kind = 3;
    // This is -(2^53 + 1), which a double cannot hold: passed through one, it would come back as
    // -9007199254740992.
    calls.push_back(makeCall(HostCall::Type::Menu, -9007199254740993LL));
    calls.back().kind = -1;
    // An empty selection must stay distinct from an absent one, as in the menu call before.
    calls.back().selection = Paths{};
    calls.push_back(makeCall(HostCall::Type::Action, 42));
    calls.back().selector = "checkProtection:";
    calls.back().selection = Paths{"/a", "/b c"};
    calls.back().senderTitle = "Check Protection...";
    // Selection and title stay unset here, so the decoder must accept an action without them.
    calls.push_back(makeCall(HostCall::Type::Action, 43));
    calls.back().selector = "startRestoreWizard:";
    calls.push_back(makeCall(HostCall::Type::Toolbar, 0));
    calls.push_back(makeCall(HostCall::Type::Sync, 5));
    for (const auto& c : calls) {
        const std::string line = encodeHostCall(c);
        SCOPED_TRACE(line);
        ASSERT_EQ(line.back(), '\n');
        // The first newline must be the last character, as the newline is what separates messages.
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        HostCall back;
        DecodeError error;
        ASSERT_TRUE(decodeHostCall(line.substr(0, line.size() - 1), back, error)) << error.message;
        EXPECT_EQ(back, c);
    }
}

// Type and id are compared directly, the other fields by encoding the decoded message again: a
// field dropped by the decoder makes the second line differ from the first.
TEST(HostProtocolTest, ExtensionMessagesRoundTrip) {
    using T = ExtensionMessage::Type;
    // The messages are filled by index below, so a new one needs a larger size here.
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
    // The second copy of the item gets a nested menu while the first keeps a null submenu, which
    // covers both forms and one level of recursion.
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
        // The line still has its newline here; the decoder takes it as trailing white space.
        ASSERT_TRUE(decodeExtensionMessage(line, back, error)) << error.message;
        EXPECT_EQ(back.type, m.type);
        EXPECT_EQ(back.id, m.id);
        EXPECT_EQ(encodeExtensionMessage(back), line);
    }
    // null and [] mean different things in this message: no list at all, or a list with nothing in
    // it. Reading both as empty would lose that.
    ExtensionMessage nil, empty;
    DecodeError error;
    ASSERT_TRUE(decodeExtensionMessage(R"({"type":"directories","paths":null})", nil, error));
    ASSERT_TRUE(decodeExtensionMessage(R"({"type":"directories","paths":[]})", empty, error));
    EXPECT_EQ(nil.paths, std::nullopt);
    EXPECT_EQ(empty.paths, Paths{});
}

TEST(HostProtocolTest, BadHostLinesAreRefusedWithAReason) {
    const struct {
        std::string line;
        std::string error;
        // What the decoder could recover before refusing, so that an error reply can name its
        // call. {"type":5,"id":3} is refused for its type but still reports 3; an id that is
        // itself bad gives none.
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
        // Fresh objects for each case, so no id or message from the one before can satisfy the
        // checks.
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

TEST(HostProtocolTest, PathsThatAreNotUtf8StillMakeValidLines) {
    ExtensionMessage m;
    m.type = ExtensionMessage::Type::Badge;
    // \xe9 is é in Latin-1 and not valid UTF-8 on its own. File names may hold such bytes but JSON
    // text may not, so the encoder puts U+FFFD in its place; the original byte cannot be recovered
    // from the line.
    m.path = "/data/caf\xe9";
    m.badgeIdentifier = "Protupd";
    const std::string line = encodeExtensionMessage(m);
    // parse throws on invalid UTF-8, so getting past it already shows that the line is well
    // formed.
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["path"], "/data/caf\xEF\xBF\xBD");
}

TEST(LineBufferTest, SplitsChunksAndDropsOversizedLines) {
    // A limit of 8 bytes lets short strings reach the edges.
    LineBuffer lines(8);
    std::vector<std::string> got;
    // One append can complete several lines, so next is called until it has none to give. After
    // TooLong the text in line is not used.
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
    feed("ab");
    feed("c\r\n12345678\n\n");  // CRLF, a line of exactly the limit, an empty line
    feed("123456789\nok\n");    // oversized in one chunk
    // Seven bytes fit and are kept as the start of a line; the nine that follow make 16 without a
    // newline, which is over 8. The line is reported then, and ghij and klm are thrown away up to
    // the newline.
    feed("0123456");
    feed("789abcdef");  // oversized across chunks: reported at once, not kept
    // A sender that does not end its line must not make the buffer grow past the limit.
    EXPECT_LE(lines.buffered(), 8u);
    feed("ghij");
    // The newline ends the discarded line, so "last" starts a new one and waits for the next feed.
    feed("klm\nlast");
    feed("\n");
    // An oversized line appears once, however many chunks it came in.
    EXPECT_EQ(got, (std::vector<std::string>{"abc", "12345678", "", "<too long>", "ok", "<too long>", "last"}));
}

}  // namespace
