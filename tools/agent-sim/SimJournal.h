// The commit store's journal: each backup appended as one line and synced
// before it counts, replayed over the store at start-up, emptied once the
// store holds its entries. It is also the lock that keeps a second
// simulator off the same store, so it must stay the file at its path.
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
    // says whether it reads (with the reason when not). A whole line that
    // does not read is skipped and reported with its number; an unfinished
    // last line (never acknowledged) is dropped.
    using LineReader = std::function<bool(const std::string& line, std::string& reason)>;
    void replay(const LineReader& read);
    // True while the file at its path is the one it holds.
    bool atPath() const;
    // Takes a new file at its path in place of the one it holds (deleted or
    // replaced): creates it and locks it. False with `error`, keeping the
    // old one, when it cannot, when another simulator holds it (the error
    // then names `store`), or when it is not empty: it is nobody's to
    // overwrite. Its entries() are then 0: the store must be saved.
    bool reopen(const std::string& store, std::string& error);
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
