#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "wirely/QelNetClient.h"
#include "wirely/QelProtocol.h"
#include "wirely/Transport.h"

namespace fs = std::filesystem;

namespace {

struct CCurlDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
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
    std::FILE* file = nullptr;
    fs::path part;
    fs::path meta;
    std::string stored_etag;
    std::string etag;
    uint64_t resume_from = 0;
    bool started = false;
    bool restart_full = false;  // the server offers another file than the part holds
    bool http_error = false;
};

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
            std::fflush(t->file);
            if (::ftruncate(::fileno(t->file), 0) != 0 || std::fseek(t->file, 0, SEEK_SET) != 0) {
                return 0;
            }
            t->resume_from = 0;
        } else {
            t->http_error = true;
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
    return std::fwrite(data, size, count, t->file);
}

}  // namespace

int CQelFileTransmitter::DownloadFile(DWORD value, const std::string& remote_name,
                                      const std::string& local_path, int, int, void*, DWORD) {
    if (!m_session.IsOpen() || local_path.empty()) {
        return 0;
    }
    wirely::detail::EnsureCurlInitialised();
    const fs::path target(local_path);
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || fs::is_directory(target, ec)) {
        return 0;
    }
    CTransfer t;
    t.part = folder / ("." + target.filename().string() + ".qelpart");
    t.meta = folder / ("." + target.filename().string() + ".qelpart.etag");

    std::unique_ptr<CURL, CCurlDeleter> easy(curl_easy_init());
    if (!easy) {
        return 0;
    }
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(easy.get(), remote_name.data(), static_cast<int>(remote_name.size())),
        &curl_free);
    const std::string url = m_session.GetBaseUrl() + std::string(wirely::kFilePathPrefix) +
                            std::to_string(value) + "?name=" + (escaped ? escaped.get() : "");
    const std::string session_header =
        std::string(wirely::kSessionHeader) + ": " + m_session.GetToken();
    std::unique_ptr<curl_slist, CSlistDeleter> headers(
        curl_slist_append(nullptr, session_header.c_str()));

    for (int attempt = 0; attempt < 2; ++attempt) {
        t.resume_from = 0;
        t.started = false;
        t.restart_full = false;
        t.http_error = false;
        t.etag.clear();
        t.stored_etag.clear();
        if (attempt == 0 && fs::exists(t.part, ec) && fs::exists(t.meta, ec)) {
            t.stored_etag = ReadSmallFile(t.meta);
            t.resume_from = fs::file_size(t.part, ec);
            if (ec || t.stored_etag.empty()) {
                t.resume_from = 0;
            }
        }
        std::unique_ptr<std::FILE, CFileCloser> file(
            std::fopen(t.part.c_str(), t.resume_from > 0 ? "ab" : "wb"));
        if (!file) {
            return 0;
        }
        std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
        t.file = file.get();
        t.easy = easy.get();

        curl_easy_reset(easy.get());
        wirely::detail::ApplyCommonOptions(easy.get(), m_session.GetOptions());
        curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy.get(), CURLOPT_BUFFERSIZE, 512L * 1024L);
        const std::string range = std::to_string(t.resume_from) + "-";
        if (t.resume_from > 0) {
            curl_easy_setopt(easy.get(), CURLOPT_RANGE, range.c_str());
        }
        CURLcode code = curl_easy_perform(easy.get());
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        bool flushed = std::fflush(t.file) == 0 && ::fsync(::fileno(t.file)) == 0;
        file.reset();
        t.file = nullptr;

        if (code == CURLE_OK && t.started && flushed && (status == 200 || status == 206)) {
            fs::rename(t.part, target, ec);
            if (ec) {
                return 0;
            }
            fs::remove(t.meta, ec);
            return 1;
        }
        if (code == CURLE_OK && !t.started && (status == 200 || status == 206)) {
            // An empty file: no body callback ran.
            if (status == 200) {
                std::unique_ptr<std::FILE, CFileCloser> empty(std::fopen(t.part.c_str(), "wb"));
                if (empty && std::fflush(empty.get()) == 0) {
                    empty.reset();
                    fs::rename(t.part, target, ec);
                    fs::remove(t.meta, ec);
                    return ec ? 0 : 1;
                }
            }
        }
        if (t.restart_full || status == 416) {
            // The part belongs to another file, or already holds all of it:
            // fetch the whole file again.
            fs::remove(t.part, ec);
            fs::remove(t.meta, ec);
            continue;
        }
        if (t.http_error || !t.started) {
            // Nothing of this file arrived; keep no stale part around.
            if (t.resume_from == 0) {
                fs::remove(t.part, ec);
                fs::remove(t.meta, ec);
            }
        }
        return 0;
    }
    return 0;
}
