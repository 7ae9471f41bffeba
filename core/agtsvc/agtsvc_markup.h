// Watches the markup of a reply as it arrives, before the runtime parses it,
// and stops it at the first bound of agtsvc_limits.h it passes. It reads
// tags as XML does and refuses any it would read otherwise, so that what
// it counts is what the runtime's parser meets. The bytes may come in
// pieces split anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace agtsvc {

class MarkupBounds {
public:
    explicit MarkupBounds(unsigned maxLevel) : _maxLevel(maxLevel) {}

    // SOAP_OK, or the code the reply ends with; once it has failed it stays
    // failed.
    int feed(const char* data, std::size_t size);

private:
    enum State {
        Text,
        Open,         // after '<'
        ElementName,  // in a start tag's name
        InTag,        // between attributes
        AttrName,
        AfterName,  // a name and blanks, '=' to come
        AfterEq,
        Value,
        AfterValue,  // a blank, '>' or "/>" to come
        EmptyEnd,    // after '/' in a start tag
        EndTag,
        Bang,         // after "<!"
        Comment,      // up to "-->"
        CData,        // up to "]]>"
        Instruction,  // up to "?>"
    };

    int step(char c);
    int attributeNamed();
    int tagEnded();
    int spend(std::uint64_t steps);

    unsigned _maxLevel;
    State _state = Text;
    int _error = 0;
    char _quote = 0;
    std::size_t _matched = 0;       // of a terminator, or of what follows "<!"
    const char* _expect = nullptr;  // "--" or "[CDATA[" after "<!"
    std::string _name;
    std::size_t _tagAttributes = 0;
    std::size_t _tagPrefixed = 0;  // attributes whose prefix the runtime resolves
    std::size_t _tagNamespaces = 0;
    std::size_t _inScope = 0;
    std::vector<std::size_t> _levels;  // namespace declarations of each open element
    std::uint64_t _fed = 0;
    std::uint64_t _bytes = 0;  // fed up to the byte being read
    std::uint64_t _work = 0;
};

}  // namespace agtsvc
