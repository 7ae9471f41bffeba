// The commit store's journal: each backup appended as one line and synced
// before it counts, replayed over the store at start-up, emptied once the
// store holds its entries. It is also the lock that keeps a second
// simulator off the same store.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace sim {

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens `path`, creating it, and locks it. Throws LoadError when it is
    // not a regular file, cannot be opened, or is locked by another
    // simulator (the error then names `store`).
    void open(const std::string& path, const std::string& store);
    bool isOpen() const { return _fd >= 0; }
    void close();

    // Reads it from the start: `read` gets each line without its LF and
    // says whether it reads (with the reason when not).
    using LineReader = std::function<bool(const std::string& line, std::string& reason)>;
    void replay(const LineReader& read);
    // Entries not yet in the store file.
    size_t entries() const { return _entries; }
    // Appends one whole line ending in LF and syncs it; false with `error`
    // (and nothing of it left) when it could not be made durable.
    bool append(const std::string& line, std::string& error);
    // Empties it, once the store holds its entries.
    bool clear(std::string& error);

private:
    std::string _path;
    int _fd = -1;
    off_t _size = 0;      // the end of its last whole entry
    size_t _entries = 0;  // entries not yet in the store file
    bool _torn = false;   // bytes past _size still to cut
};

}  // namespace sim
