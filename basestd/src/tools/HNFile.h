// The file class of the library's higher code: one open file, and static
// operations on paths (existence, type, removal and renaming with retries,
// empty files, rights, times, copy with backup, path normalisation). Every
// failure throws HNException after a throw report.
#pragma once
#include "hnBase.h"
#include "osal_fs.h"

class HNFile : public hn_no_duplic {
public:
    HNFile() = default;
    ~HNFile() override;

    void open(const unsigned char* path, HNOpenMode mode, unsigned short options);
    void close();
    unsigned int read(void* buffer, unsigned int size);
    void readFix(void* buffer, unsigned int size);
    void writeFix(const void* data, unsigned int size);
    void truncate(unsigned long long size);
    void reset();
    void seekSet(unsigned long long position);
    void sync();
    unsigned long long getSize(unsigned long long* realSize);

    static bool exists(const unsigned char* path);
    static bool remove(const unsigned char* path);
    static bool createEmpty(const unsigned char* path);
    static HNFileType getType(const unsigned char* path);
    static void setAllRights(const unsigned char* path, bool silent);
    static void setTimes(const unsigned char* path, unsigned long long accessTime, unsigned long long modifyTime);
    static void rename(const unsigned char* from, const unsigned char* to);
    static void copy(const unsigned char* from, const unsigned char* to, bool backup);
    static const unsigned char* cleanupPath(const unsigned char* path, unsigned char* out);

    // The one-second pause between two attempts of a retrying remove or
    // rename (files and directories). Tests replace it to stay fast.
    static void (*retryPause)(const char* reason);
    static void defaultRetryPause(const char* reason);

    OSAL_File file;
    bool opened = false;
};
