/*
 * CTempFolder owns a fresh folder from MakeTempFolder and removes it recursively on destruction.
 * CScopedEnv records whether a variable existed and what it held, then sets or removes it, and
 * restores exactly that state on destruction.
 */
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "plinth/core/FileSystem.h"
#include "tests/support/Environment.h"

namespace zel_test {

namespace fs = std::filesystem;

CTempFolder::CTempFolder(std::string_view prefix) {
    m_root = MakeTempFolder(prefix);
}

CTempFolder::~CTempFolder() {
    // Read-only folders left by a test must not stop the clean-up.
    std::error_code ec;
    // Every error goes into ec and is ignored, so the destructor never throws. Owner rwx is added
    // to the root and to each real subfolder so that remove_all can list and delete their entries.
    fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(m_root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks to folders are skipped, so permissions outside the tree are left alone.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(m_root, ec);
}

void CTempFolder::PointXdgInside() const {
    for (const char* sub : {"data", "cache", "runtime", "config"}) {
        fs::create_directories(m_root / sub);
    }
    // The mode is set to exactly 0700, replacing the old one, because XDG_RUNTIME_DIR is expected
    // to be private to its user.
    fs::permissions(m_root / "runtime", fs::perms::owner_all);
    SetEnv("XDG_DATA_HOME", Utf8FromPath(m_root / "data").c_str());
    SetEnv("XDG_CACHE_HOME", Utf8FromPath(m_root / "cache").c_str());
    SetEnv("XDG_RUNTIME_DIR", Utf8FromPath(m_root / "runtime").c_str());
    SetEnv("XDG_CONFIG_HOME", Utf8FromPath(m_root / "config").c_str());
}

CScopedEnv::CScopedEnv(const char* name, const char* value) : m_name(name) {
    // A variable that exists but is empty counts as present and is restored as empty.
    if (const char* old = std::getenv(name)) {
        m_old = old;
        m_had = true;
    }
    if (value) {
        SetEnv(name, value);
    } else {
        UnsetEnv(name);
    }
}

CScopedEnv::~CScopedEnv() {
    if (m_had) {
        SetEnv(m_name.c_str(), m_old.c_str());
    } else {
        UnsetEnv(m_name.c_str());
    }
}

}  // namespace zel_test
