#include "wirely/QelFileTransmitter.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "plinth/core/FileSystem.h"
#include "wirely/PartFile.h"
#include "wirely/QelProtocol.h"
#include "wirely/Transport.h"

namespace fs = std::filesystem;

namespace {

struct CCurlDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string ReadSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::getline(in, text);
    return text;
}

bool WriteSmallFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// State of one attempt, shared with libcurl's callbacks.
struct CTransfer {
    CURL* easy = nullptr;
    CPartFile* file = nullptr;
    bool write_failed = false;
    fs::path part;
    fs::path meta;
    std::string stored_etag;
    std::string etag;
    uint64_t resume_from = 0;
    bool started = false;
    bool restart_full = false;  // the server offers another file than the part holds
    bool http_error = false;
    const CQelFileTransmitter::ProgressFn* progress = nullptr;
    const CQelCancelCheck* cancel = nullptr;
    // Bounds of the file: the whole size the server announced (0: none),
    // the size limit, and the free space the disk must keep.
    uint64_t announced = 0;
    uint64_t max_bytes = 0;
    uint64_t reserve = 0;
    uint64_t written = 0;     // bytes of the file in the part so far
    uint64_t free_bytes = 0;  // free space when last looked at
    uint64_t since_look = 0;  // bytes written since then
    bool over_limit = false;  // the transfer broke one of the bounds
};

// libcurl's progress report, passed on; a false answer or a cancel from the
// user breaks the transfer off and keeps the part for a later try. libcurl
// calls it at least once a second, also while nothing arrives.
int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<CTransfer*>(user);
    if (t->cancel != nullptr && t->cancel->IsCancelled()) {
        return 1;
    }
    if (t->progress == nullptr) {
        return 0;
    }
    const uint64_t total = dltotal > 0 ? t->resume_from + static_cast<uint64_t>(dltotal) : 0;
    const uint64_t received = t->resume_from + static_cast<uint64_t>(dlnow);
    return (*t->progress)(received, total) ? 0 : 1;
}

// Free bytes on the disk of the open file, for an unprivileged writer;
// when unknown, the size limit still bounds the file.
uint64_t FreeBytes(const CPartFile& file) {
    return file.FreeBytes();
}

// Whether n more bytes keep the file within its bounds.
bool Admit(CTransfer& t, uint64_t n) {
    const uint64_t after = t.written + n;
    if ((t.announced > 0 && after > t.announced) || after > t.max_bytes) {
        return false;
    }
    constexpr uint64_t kLookEvery = 8u << 20;
    if (t.since_look + n > kLookEvery) {
        t.free_bytes = FreeBytes(*t.file);
        t.since_look = 0;
    }
    const uint64_t free_now = t.free_bytes > t.since_look ? t.free_bytes - t.since_look : 0;
    if (free_now < n || free_now - n < t.reserve) {
        return false;
    }
    t.since_look += n;
    return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CTransfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->etag.clear();  // a new response (after 100 Continue, say)
    }
    constexpr std::string_view kEtag = "etag:";
    if (line.size() > kEtag.size()) {
        std::string lower(line.substr(0, kEtag.size()));
        for (auto& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (lower == kEtag) {
            std::string_view value = line.substr(kEtag.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() &&
                   (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
                value.remove_suffix(1);
            }
            t->etag.assign(value);
        }
    }
    return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CTransfer*>(user);
    if (!t->started) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status == 206 && t->resume_from > 0) {
            if (t->etag.empty() || t->etag != t->stored_etag) {
                t->restart_full = true;
                return 0;
            }
        } else if (status == 200) {
            // The whole file comes: start the part afresh.
            if (!t->file->Truncate()) {
                t->write_failed = true;
                return 0;
            }
            t->resume_from = 0;
        } else {
            t->http_error = true;
            return 0;
        }
        // What the server announced: the length of this answer, after what
        // the part already holds.
        curl_off_t length = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length < 0) {
            // Without a length (chunked, or up to the end of the
            // connection) a file cut short cannot be told from a whole one.
            t->over_limit = true;
            return 0;
        }
        t->written = t->resume_from;
        t->announced = t->resume_from + static_cast<uint64_t>(length);
        t->free_bytes = FreeBytes(*t->file);
        t->since_look = 0;
        if (t->announced > t->max_bytes ||
            (t->announced > t->written &&
             t->free_bytes < t->reserve + (t->announced - t->written))) {
            t->over_limit = true;
            return 0;
        }
        // Remember which file the part holds, so a later call can resume it.
        if (!t->etag.empty()) {
            WriteSmallFile(t->meta, t->etag);
        } else {
            std::error_code ec;
            fs::remove(t->meta, ec);
        }
        t->started = true;
    }
    if (!Admit(*t, size * count)) {
        t->over_limit = true;
        return 0;
    }
    if (!t->file->Write(data, size * count)) {
        t->write_failed = true;
        return 0;
    }
    t->written += size * count;
    return size * count;
}

// Resets the transfer's state for one attempt; the first attempt resumes a
// part left by an earlier call when its ETag was kept with it.
void PrepareAttempt(CTransfer& t, bool may_resume, const CQelNetOptions& options) {
    t.resume_from = 0;
    t.started = false;
    t.restart_full = false;
    t.http_error = false;
    t.over_limit = false;
    t.announced = 0;
    t.written = 0;
    t.max_bytes = options.max_download_bytes;
    t.reserve = options.free_space_reserve;
    t.etag.clear();
    t.stored_etag.clear();
    std::error_code ec;
    if (may_resume && fs::exists(t.part, ec) && fs::exists(t.meta, ec)) {
        t.stored_etag = ReadSmallFile(t.meta);
        t.resume_from = fs::file_size(t.part, ec);
        if (ec || t.stored_etag.empty()) {
            t.resume_from = 0;
        }
    }
}

// Sets up the handle for one attempt: the address, the session header, the
// callbacks that write the part, the size limit and, when resuming, the
// range (which must outlive the transfer).
void SetTransferOptions(CURL* easy, CTransfer& t, const CQelNetOptions& options,
                        const std::string& url, curl_slist* headers, const std::string& range,
                        const CQelFileTransmitter::ProgressFn* progress) {
    curl_easy_reset(easy);
    wirely::detail::ApplyCommonOptions(easy, options);
    // A file that drips is abandoned like a broken one. Commands have no
    // floor: a reply may wait on the server's work (a package being built)
    // with no byte flowing, and their whole time is bounded anyway.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options.low_speed_time.count()));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
    t.progress = progress;
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<uint64_t>(t.max_bytes, INT64_MAX)));
    if (t.resume_from > 0) {
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    }
}

// The address of the offered file on the session's server.
std::string FileUrl(CURL* easy, const std::string& base_url, DWORD value,
                    const std::string& remote_name) {
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(easy, remote_name.data(), static_cast<int>(remote_name.size())),
        &curl_free);
    return base_url + std::string(wirely::kFilePathPrefix) + std::to_string(value) +
           "?name=" + (escaped ? escaped.get() : "");
}

enum class EAttemptEnd { Done, Failed, Again };

// What an attempt that has ended leaves: the file in place, a failure (with
// the part kept only where a later call may resume it), or a reason to
// fetch the whole file once more.
EAttemptEnd FinishAttempt(const CTransfer& t, CURLcode code, long status, bool flushed,
                          const fs::path& target) {
    std::error_code ec;
    if (t.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
        // More than the server announced, past the size limit or into
        // the last free space: nothing of it is kept.
        fs::remove(t.part, ec);
        fs::remove(t.meta, ec);
        return EAttemptEnd::Failed;
    }
    if (code == CURLE_OK && t.started && flushed && (status == 200 || status == 206)) {
        if (!MovePartInPlace(t.part, target)) {
            return EAttemptEnd::Failed;
        }
        fs::remove(t.meta, ec);
        return EAttemptEnd::Done;
    }
    if (code == CURLE_OK && !t.started && (status == 200 || status == 206)) {
        // An empty file: no body callback ran.
        if (status == 200) {
            std::unique_ptr<CPartFile> empty = CPartFile::Open(t.part, false);
            if (empty != nullptr && empty->Close()) {
                const bool moved = MovePartInPlace(t.part, target);
                fs::remove(t.meta, ec);
                return moved ? EAttemptEnd::Done : EAttemptEnd::Failed;
            }
        }
    }
    if (t.restart_full || status == 416) {
        // The part belongs to another file, or already holds all of it:
        // fetch the whole file again.
        fs::remove(t.part, ec);
        fs::remove(t.meta, ec);
        return EAttemptEnd::Again;
    }
    if (t.http_error || !t.started) {
        // Nothing of this file arrived; keep no stale part around.
        if (t.resume_from == 0) {
            fs::remove(t.part, ec);
            fs::remove(t.meta, ec);
        }
    }
    return EAttemptEnd::Failed;
}

}  // namespace

// The flags, the window and the mask stay in the signature the callers use;
// unused.
int CQelFileTransmitter::DownloadFile(DWORD value, const std::string& remote_name,
                                      const std::string& local_path, int /*flags1*/, int /*flags2*/,
                                      void* /*window*/, DWORD /*mask*/) {
    m_last_status = 0;
    if (!m_session.IsOpen() || local_path.empty()) {
        return 0;
    }
    wirely::detail::EnsureCurlInitialised();
    const fs::path target = PathFromUtf8(local_path);
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || fs::is_directory(target, ec)) {
        return 0;
    }
    CTransfer t;
    t.cancel = m_session.GetCancelCheck().get();
    t.part = folder / (u8"." + target.filename().u8string() + u8".qelpart");
    t.meta = folder / (u8"." + target.filename().u8string() + u8".qelpart.etag");

    std::unique_ptr<CURL, CCurlDeleter> easy(curl_easy_init());
    if (!easy) {
        return 0;
    }
    const std::string url = FileUrl(easy.get(), m_session.GetBaseUrl(), value, remote_name);
    const std::string session_header =
        std::string(wirely::kSessionHeader) + ": " + m_session.GetToken();
    std::unique_ptr<curl_slist, CSlistDeleter> headers(
        curl_slist_append(nullptr, session_header.c_str()));

    for (int attempt = 0; attempt < 2; ++attempt) {
        PrepareAttempt(t, attempt == 0, m_session.GetOptions());
        std::unique_ptr<CPartFile> file = CPartFile::Open(t.part, t.resume_from > 0);
        if (file == nullptr) {
            return 0;
        }
        t.file = file.get();
        t.write_failed = false;
        t.easy = easy.get();

        const std::string range = std::to_string(t.resume_from) + "-";
        SetTransferOptions(easy.get(), t, m_session.GetOptions(), url, headers.get(), range,
                           m_progress ? &m_progress : nullptr);
        CURLcode code = curl_easy_perform(easy.get());
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        m_last_status = status;
        if (code == CURLE_OK && !t.started && (status == 200 || status == 206)) {
            // An empty body counts as an empty file only when announced so.
            curl_off_t length = -1;
            curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            t.over_limit = t.over_limit || length < 0;
        }
        // The package is checked when it is opened, so the bytes are not
        // forced to disk here; a write or close error fails the download.
        bool flushed = file->Close() && !t.write_failed;
        t.file = nullptr;

        const EAttemptEnd end = FinishAttempt(t, code, status, flushed, target);
        if (end != EAttemptEnd::Again) {
            return end == EAttemptEnd::Done ? 1 : 0;
        }
    }
    return 0;
}
