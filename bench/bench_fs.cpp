// The file system layer beside its floors, rounds interleaved:
//   HNFile::copy of a 1 GiB file against a read/write loop with the same
//   32 KiB chunks (the floor), and against cp for reference (a separate
//   process, which may copy inside the kernel: not the same work);
//   a recursive HNDir::browse of a 100,000-entry tree against an in-process
//   readdir walk making the same system calls (the floor), and against find
//   for reference (a separate process printing every path).
// The data lives under /tmp and is removed at the end.
//   bench_fs [--size_mib=N] [--entries=N] [--rounds=N]
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "HNDir.h"
#include "HNFile.h"
#include "rounds.h"
#include "vok/testing/TempDir.h"

extern char** environ;

namespace {

std::string g_src, g_dst, g_tree;
unsigned long long g_sizeMiB = 1024;
unsigned int g_entries = 100000;
int g_rounds = 0;  // 0: 9 for the copies, 15 for the walks

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

// Runs argv (looked up in PATH) with standard output discarded, and waits.
void run(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || status != 0) die(argv[0]);
}

void makeData(const std::string& root) {
    g_src = root + "/src.bin";
    g_dst = root + "/dst.bin";
    g_tree = root + "/tree";

    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    FILE* f = std::fopen(g_src.c_str(), "wbe");
    if (f == nullptr) die(g_src.c_str());
    for (unsigned long long i = 0; i < g_sizeMiB; ++i) {
        block[0] = static_cast<unsigned char>(i);
        if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) die(g_src.c_str());
    }
    std::fclose(f);

    // 100 directories, each with a subdirectory, files in both.
    mkdir(g_tree.c_str(), 0777);
    const unsigned int dirs = 100;
    unsigned int made = 0;
    for (unsigned int d = 0; d < dirs && made < g_entries; ++d) {
        std::string dir = g_tree + "/d" + std::to_string(d);
        mkdir(dir.c_str(), 0777);
        ++made;
        std::string sub = dir + "/sub";
        mkdir(sub.c_str(), 0777);
        ++made;
        unsigned int perDir = (g_entries - made) / (dirs - d);
        for (unsigned int i = 0; i < perDir && made < g_entries; ++i, ++made) {
            std::string p = (i % 2 ? sub : dir) + "/file_" + std::to_string(i);
            int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) die(p.c_str());
            ::close(fd);
        }
    }
}

// ------------------------------------------------------------------- copy

void hnfileCopy() { HNFile::copy(U(g_src), U(g_dst), false); }

// What HNFile::copy does, by the shortest road: both files opened and
// locked, the target created exclusively, 32 KiB read and written at a time.
void readWriteLoop() {
    int in = ::open(g_src.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(in, LOCK_EX | LOCK_NB) != 0) die("source");
    int out = ::open(g_dst.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
    if (out < 0 || ::flock(out, LOCK_EX | LOCK_NB) != 0) die("target");
    static char buf[32768];
    ssize_t n;
    while ((n = ::read(in, buf, sizeof buf)) > 0)
        if (::write(out, buf, static_cast<size_t>(n)) != n) die("write");
    if (n < 0) die("read");
    ::close(out);
    ::close(in);
}

void cp() { run({"cp", "--", g_src.c_str(), g_dst.c_str()}); }

void removeCopy() { ::unlink(g_dst.c_str()); }

// ----------------------------------------------------------------- browse

unsigned long long g_seen = 0;

struct Counter : ZQDir_cbArgBrowse {
    bool processItem(const unsigned char*, HNFileType) override {
        ++g_seen;
        return true;
    }
};

void hndirBrowse() {
    Counter c;
    HNDir::browse(U(g_tree), true, false, false, c, false, false);
}

// The system calls HNDir::browse makes, in process: per directory an
// existence and a type test, then its entries with the type readdir gives
// (a link-free status only where the file system gives none), descending
// into directories.
void walk(char* path, size_t len) {
    struct stat st;
    if (::access(path, F_OK) != 0 || ::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) die(path);
    DIR* d = ::opendir(path);
    if (d == nullptr) die(path);
    path[len++] = '/';
    while (struct dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        const size_t nameLen = std::strlen(n);
        if (len + nameLen > HN_PATH_MAX) die("path too long");
        std::memcpy(path + len, n, nameLen + 1);
        ++g_seen;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN && ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
        if (type == DT_DIR) walk(path, len + nameLen);
    }
    ::closedir(d);
    path[len - 1] = '\0';
}

void readdirWalk() {
    char path[HN_PATH_MAX + 1];
    std::strcpy(path, g_tree.c_str());
    walk(path, g_tree.size());
}

void find() { run({"find", g_tree.c_str()}); }

// Both walks see every entry.
void checkCounts() {
    g_seen = 0;
    hndirBrowse();
    const unsigned long long browsed = g_seen;
    g_seen = 0;
    readdirWalk();
    if (browsed != g_seen || browsed < g_entries - 1) {
        std::fprintf(stderr, "walks disagree: %llu / %llu entries\n", browsed, g_seen);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size_mib=", 11) == 0)
            g_sizeMiB = std::strtoull(argv[i] + 11, nullptr, 10);
        else if (std::strncmp(argv[i], "--entries=", 10) == 0)
            g_entries = static_cast<unsigned int>(std::strtoul(argv[i] + 10, nullptr, 10));
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            g_rounds = std::atoi(argv[i] + 9);
        else {
            std::fprintf(stderr, "usage: bench_fs [--size_mib=N] [--entries=N] [--rounds=N]\n");
            return 2;
        }
    }
    std::optional<vok::testing::TempDir> data(std::in_place, "vok-bench");
    makeData(data->str());
    checkCounts();

    const bench::Rounds copy =
        bench::interleave(g_rounds ? g_rounds : 9, {hnfileCopy, readWriteLoop, cp}, 1, removeCopy);
    const bench::Rounds browse = bench::interleave(g_rounds ? g_rounds : 15, {hndirBrowse, readdirWalk, find});
    data.reset();
    bench::printTimes("copy", copy, {"HNFile::copy", "read/write loop", "cp"});
    bench::printTimes("walk", browse, {"HNDir::browse", "readdir walk", "find"});

    char size[64], entries[64];
    std::snprintf(size, sizeof size, "%llu MiB", g_sizeMiB);
    std::snprintf(entries, sizeof entries, "%u entries", g_entries);
    const double mib = static_cast<double>(g_sizeMiB);
    char rate[64];
    std::snprintf(rate, sizeof rate, " (%.2f GB/s)", mib * 1048576 / copy.medianTime(0) / 1e9);
    const std::string copied = bench::human(copy.medianTime(0)) + rate;
    bench::printRatio(std::string("bench_fs: HNFile::copy of a ") + size + " file", copied,
                      "read/write loop, same 32 KiB chunks: " + bench::human(copy.medianTime(1)), copy.ratio(0, 1));
    bench::printReference(std::string("bench_fs: the same copy, against cp"), copied,
                          "cp, a separate process: " + bench::human(copy.medianTime(2)), copy.ratio(0, 2));
    const std::string walked = bench::human(browse.medianTime(0));
    bench::printRatio(std::string("bench_fs: HNDir::browse, recursive, of ") + entries, walked,
                      "readdir walk in process, same type queries: " + bench::human(browse.medianTime(1)),
                      browse.ratio(0, 1));
    bench::printReference(std::string("bench_fs: the same walk, against find"), walked,
                          "find printing every path, a separate process: " + bench::human(browse.medianTime(2)),
                          browse.ratio(0, 2));
    return 0;
}
