// The directory class: reads one directory entry by entry, and offers static
// operations on directory paths: existence, removal with retries, removal of
// an empty directory, creation (with parents, several at once) and a
// recursive walk that hands every entry to a callback. Failures throw
// HNException; an object in soft mode throws the warning kind.
#pragma once
#include "hnBase.h"
#include "osal_fs.h"

// Told of every item of a walk; returns false to stop the whole walk.
class ZQDir_cbArgBrowse : public hn_interface_base_qualifier {
public:
    virtual bool processItem(const unsigned char* path, HNFileType type) = 0;
};

// Removes what the walk gives it: files with retries, directories once.
// What cannot be removed stays; the walk always goes on.
class ZQDirRemoveRecCb : public ZQDir_cbArgBrowse {
public:
    bool processItem(const unsigned char* path, HNFileType type) override;
};

// Told of every directory that a creation made.
class ZQDir_cbArgCreateDirs : public hn_interface_base_qualifier {
public:
    virtual void dirCreated(const unsigned char* path) = 0;
};

class HNDir : public hn_no_duplic {
public:
    explicit HNDir(bool soft = false) : soft(soft) {}
    ~HNDir() override;

    void _open(const unsigned char* path);
    void _close();
    const unsigned char* read(HNFileType* type);

    static bool exists(const unsigned char* path);
    static bool remove(const unsigned char* path);
    static bool removeIfEmpty(const unsigned char* path, bool* isEmpty);
    static bool browse(const unsigned char* path, bool recursive, bool withRoot, bool childrenFirst,
                       ZQDir_cbArgBrowse& callback, bool relative, bool soft);
    static bool _browse(const unsigned char* path, bool recursive, bool withRoot, bool childrenFirst,
                        ZQDir_cbArgBrowse& callback, unsigned int prefixLength, bool soft);
    static bool removeRec(const unsigned char* path);
    static bool create(const unsigned char* path, bool withParents, ZQDir_cbArgCreateDirs* callback);
    static bool creates(const unsigned char* paths, bool withParents, ZQDir_cbArgCreateDirs* callback);
    static void createParentsOfPath(const unsigned char* path, ZQDir_cbArgCreateDirs* callback);
    static void _createParentsOfPathRec(unsigned char* path, unsigned int length, ZQDir_cbArgCreateDirs* callback);

    OSAL_Dir dir;
    unsigned char name[HN_PATH_MAX + 1] = {0};
    bool opened = false;
    const bool soft;
};
