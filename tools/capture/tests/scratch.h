// SPDX-License-Identifier: MIT
// What every demo-capture test uses around its files: a scratch directory,
// a directory's entries, a file's bytes, and a small disk that fills up.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace scratch {

namespace fs = std::filesystem;

// A fresh directory for one test, removed with everything in it.
struct ScratchDir {
    fs::path path;
    ScratchDir()
    {
        char name[] = "/tmp/capture-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~ScratchDir() { fs::remove_all(path); }
};

inline std::set<std::string> entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

inline std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A tmpfs of size ("size=64k") mounted at path (made here) for as long as
// it lives, so that a write fails with ENOSPC; mounted is false where the
// test may not mount one (no root, a container), and the test skips that case.
struct SmallDisk {
    fs::path path;
    bool mounted;
    SmallDisk(const fs::path& at, const char* size) : path(at)
    {
        fs::create_directory(path);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
};

}  // namespace scratch
