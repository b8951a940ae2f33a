#include "server/update-server/PublishedFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "plinth/sign/Hash.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSignatureSuffix = ".minisig";
constexpr size_t kHexDigits = 64;

std::string HostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    std::string text = name.data();
    std::replace(text.begin(), text.end(), '/', '_');
    std::replace(text.begin(), text.end(), '-', '_');
    return text;
}

std::runtime_error Failure(const std::string& what, const fs::path& path) {
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// Flushes a folder's entries (a file linked or renamed into it) to disk.
void SyncFolder(const fs::path& folder) {
    CFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid()) {
        ::fsync(fd.Get());
    }
}

// Now, to the nanosecond, for an index entry's time of last use: the file
// system's own clock for "now" may run in steps of milliseconds, too coarse
// to tell two uses apart.
std::array<timespec, 2> PreciseNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return {now, now};
}

bool IsHex(std::string_view text) {
    return text.size() == kHexDigits &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether the name is a published file's: pkg/<hex>.pkg, rel/<hex>.ini,
// rel/<hex>.zip, or one of these with .minisig.
bool IsPublishedName(std::string_view name) {
    if (name.ends_with(kSignatureSuffix)) {
        name.remove_suffix(kSignatureSuffix.size());
    }
    constexpr size_t kLength = 4 + kHexDigits + 4;
    if (name.size() != kLength) {
        return false;
    }
    const std::string_view folder = name.substr(0, 4);
    const std::string_view ext = name.substr(4 + kHexDigits);
    const bool form = (folder == "pkg/" && ext == ".pkg") ||
                      (folder == "rel/" && (ext == ".ini" || ext == ".zip"));
    return form && IsHex(name.substr(4, kHexDigits));
}

bool IsIndexKey(std::string_view key) {
    return !key.empty() && key.size() <= 200 && key[0] != '.' &&
           key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") ==
               std::string_view::npos;
}

// Copies the rest of in to out, hashing what is written; false on a failure.
bool CopyHashing(int in, int out, zel::sign::CSha256Hasher& hasher) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        hasher.Update(buffer.data(), static_cast<size_t>(got));
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return false;
            }
            done += put;
        }
    }
}

}  // namespace

CPublishedFolder::CPublishedFolder(fs::path folder)
    : m_folder(std::move(folder)),
      m_work(m_folder / ".work" / (HostName() + "-" + std::to_string(::getpid()))) {}

void CPublishedFolder::Open() {
    std::error_code ec;
    for (const char* sub : {"pkg", "rel", "index", ".work"}) {
        fs::create_directories(m_folder / sub, ec);
        if (ec) {
            throw std::runtime_error("cannot make " + (m_folder / sub).string() + ": " +
                                     ec.message());
        }
    }
    // A static web server reads the files as another user.
    for (const char* sub : {"", "pkg", "rel"}) {
        fs::permissions(m_folder / sub,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    }
    // Work folders of processes of this machine that are gone: what they
    // were writing was never published. Our own id here is an earlier
    // process's that had it.
    const std::string host = HostName() + "-";
    for (const auto& entry : fs::directory_iterator(m_folder / ".work", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(host)) {
            continue;  // another machine's
        }
        const std::string pid_text = name.substr(host.size());
        char* end = nullptr;
        const long pid = std::strtol(pid_text.c_str(), &end, 10);
        if (pid_text.empty() || *end != '\0' || pid <= 0) {
            continue;
        }
        const bool gone =
            pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
        if (gone) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
    fs::create_directories(m_work, ec);
    if (ec) {
        throw std::runtime_error("cannot make " + m_work.string() + ": " + ec.message());
    }
}

fs::path CPublishedFolder::WorkPath(std::string_view suffix) {
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    return m_work / ("w" + std::to_string(++counter) + "-" + std::to_string(random() % 1000000) +
                     std::string(suffix));
}

zel::sign::Sha256 CPublishedFolder::CopyToWork(const fs::path& source, const fs::path& work) {
    CFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) {
        throw Failure("cannot read", source);
    }
    CFd out(::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out.Valid()) {
        throw Failure("cannot write", work);
    }
    zel::sign::CSha256Hasher hasher;
    const bool copied = CopyHashing(in.Get(), out.Get(), hasher);
    const bool flushed = copied && ::fchmod(out.Get(), 0644) == 0 && ::fsync(out.Get()) == 0;
    if (!flushed || !out.Close()) {
        const auto failure = Failure("cannot copy", source);
        ::unlink(work.c_str());
        throw failure;
    }
    return hasher.Final();
}

std::string CPublishedFolder::PublishCopy(const fs::path& source, std::string_view sub,
                                          std::string_view ext) {
    const fs::path work = WorkPath(ext);
    const std::string name =
        std::string(sub) + "/" + zel::sign::ToHex(CopyToWork(source, work)) + std::string(ext);
    Place(work, name);
    return name;
}

void CPublishedFolder::ReplaceWithCopy(const fs::path& source, const std::string& name) {
    const fs::path work = WorkPath(".copy");
    CopyToWork(source, work);
    const fs::path target = m_folder / name;
    if (::rename(work.c_str(), target.c_str()) != 0) {
        const auto failure = Failure("cannot publish", target);
        ::unlink(work.c_str());
        throw failure;
    }
    SyncFolder(target.parent_path());
}

std::string CPublishedFolder::NameFor(const fs::path& work_file, std::string_view sub,
                                      std::string_view ext) const {
    CFd fd(::open(work_file.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.Valid() || ::fsync(fd.Get()) != 0) {
        throw Failure("cannot flush", work_file);
    }
    zel::sign::CSha256Hasher hasher;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw Failure("cannot read", work_file);
        }
        if (got == 0) {
            break;
        }
        hasher.Update(buffer.data(), static_cast<size_t>(got));
    }
    return std::string(sub) + "/" + zel::sign::ToHex(hasher.Final()) + std::string(ext);
}

void CPublishedFolder::Place(const fs::path& work_file, const std::string& name) const {
    const fs::path target = m_folder / name;
    // A link never replaces: a name published first stays. On a file system
    // without hard links, a rename that does not replace does the same.
    bool placed = ::link(work_file.c_str(), target.c_str()) == 0 || errno == EEXIST;
    if (!placed && (errno == EPERM || errno == EOPNOTSUPP)) {
        placed = ::renameat2(AT_FDCWD, work_file.c_str(), AT_FDCWD, target.c_str(),
                             RENAME_NOREPLACE) == 0 ||
                 errno == EEXIST;
    }
    if (!placed) {
        const auto failure = Failure("cannot publish", target);
        ::unlink(work_file.c_str());
        throw failure;
    }
    ::unlink(work_file.c_str());
    SyncFolder(target.parent_path());
}

fs::path CPublishedFolder::Resolve(std::string_view name) const {
    if (!IsPublishedName(name)) {
        return {};
    }
    const fs::path path = m_folder / std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    return path;
}

std::optional<std::string> CPublishedFolder::ReadIndex(std::string_view key) const {
    if (!IsIndexKey(key)) {
        return std::nullopt;
    }
    CFd fd(::open((m_folder / "index" / std::string(key)).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return std::nullopt;
    }
    std::array<char, 256> text{};
    const ssize_t got = ::read(fd.Get(), text.data(), text.size());
    if (got <= 0) {
        return std::nullopt;
    }
    std::string name(text.data(), static_cast<size_t>(got));
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
    }
    if (!name.starts_with("pkg/") || name.ends_with(kSignatureSuffix) || Resolve(name).empty()) {
        return std::nullopt;
    }
    return name;
}

void CPublishedFolder::WriteIndex(std::string_view key, const std::string& name) {
    if (!IsIndexKey(key)) {
        throw std::runtime_error("not an index key: " + std::string(key));
    }
    const fs::path work = WorkPath(".index");
    {
        CFd fd(::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        const std::string line = name + "\n";
        const std::array<timespec, 2> now = PreciseNow();
        if (!fd.Valid() || ::write(fd.Get(), line.data(), line.size()) != ssize_t(line.size()) ||
            ::futimens(fd.Get(), now.data()) != 0 || ::fsync(fd.Get()) != 0 || !fd.Close()) {
            const auto failure = Failure("cannot write", work);
            ::unlink(work.c_str());
            throw failure;
        }
    }
    const fs::path entry = m_folder / "index" / std::string(key);
    if (::rename(work.c_str(), entry.c_str()) != 0) {
        const auto failure = Failure("cannot write", entry);
        ::unlink(work.c_str());
        throw failure;
    }
    SyncFolder(entry.parent_path());
}

void CPublishedFolder::TouchIndex(std::string_view key) const {
    if (IsIndexKey(key)) {
        const std::array<timespec, 2> now = PreciseNow();
        ::utimensat(AT_FDCWD, (m_folder / "index" / std::string(key)).c_str(), now.data(), 0);
    }
}

void CPublishedFolder::TrimPackages(std::string_view current, std::string_view keep,
                                    uint64_t max_bytes, size_t max_count) {
    const CLock lock(*this);
    struct CEntry {
        std::string key;
        std::string name;
        fs::file_time_type used;
    };
    std::vector<CEntry> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_folder / "index", ec)) {
        const std::string key = entry.path().filename().string();
        if (!IsIndexKey(key)) {
            continue;
        }
        std::error_code ignored;
        const std::optional<std::string> name = ReadIndex(key);
        if (!key.ends_with(current) || !name) {
            // Of an earlier state of the material, or naming nothing.
            fs::remove(entry.path(), ignored);
            continue;
        }
        entries.push_back({key, *name, fs::last_write_time(entry.path(), ignored)});
    }
    // The most recently used first; what lies beyond the bounds goes.
    std::sort(entries.begin(), entries.end(),
              [](const CEntry& a, const CEntry& b) { return a.used > b.used; });
    std::stable_partition(entries.begin(), entries.end(),
                          [keep](const CEntry& e) { return e.key == keep; });
    std::set<std::string> named;
    uint64_t total = 0;
    size_t count = 0;
    bool full = false;
    for (const CEntry& e : entries) {
        std::error_code ignored;
        const uint64_t size = named.count(e.name) ? 0 : fs::file_size(m_folder / e.name, ignored);
        full = full || count >= max_count || total + size > max_bytes;
        if (full && e.key != keep) {
            fs::remove(m_folder / "index" / e.key, ignored);
            continue;
        }
        if (named.insert(e.name).second) {
            total += size;
        }
        ++count;
    }
    // Packages no entry names: trimmed now, of an earlier state, or built
    // by an instance that lost a race to another's entry.
    for (const auto& entry : fs::directory_iterator(m_folder / "pkg", ec)) {
        std::string name = "pkg/" + entry.path().filename().string();
        const std::string package = name.ends_with(kSignatureSuffix)
                                        ? name.substr(0, name.size() - kSignatureSuffix.size())
                                        : name;
        if (named.count(package) == 0) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

CPublishedFolder::CLock::CLock(const CPublishedFolder& folder)
    : m_fd(::open((folder.m_folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (!m_fd.Valid()) {
        throw Failure("cannot open", folder.m_folder / ".lock");
    }
    while (::flock(m_fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            throw Failure("cannot lock", folder.m_folder / ".lock");
        }
    }
}
