#pragma once
// What a signature of this system says about the file it signs, in its
// trusted comment (covered by the global signature):
//
//   zhixingxia kind=release file=ZELUpDate.ini version=1.1
//   zhixingxia kind=package file=package-1.pkg since=2024-01-01%2000:00:00 until=...
//
// The first word is the product; then space-separated key=value pairs, each
// key once. "kind" (release or package) and "file" (the signed file's own
// name, without folders) are always there; a release adds "version" (the
// manifest's Version), a package its date range ("since", "until"). In a
// value, a space, "%", "=" and control bytes are written %XX. Unknown keys
// are kept and ignored, so later writers can add some.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plinth/sign/Minisign.h"

namespace zel::sign {

inline constexpr std::string_view kProductName = "zhixingxia";
inline constexpr std::string_view kKindRelease = "release";
inline constexpr std::string_view kKindPackage = "package";

struct CTrustedComment {
    std::string product;
    std::vector<std::pair<std::string, std::string>> fields;

    std::optional<std::string> Get(std::string_view key) const;
    // Replaces the key's value, or adds the key at the end.
    void Set(std::string_view key, std::string value);
};

std::string FormatTrustedComment(const CTrustedComment& comment);
// Nothing when the text does not follow the convention above.
std::optional<CTrustedComment> ParseTrustedComment(std::string_view text);

// The comment of a release manifest and of a material package. `file` is cut
// to its last path component.
CTrustedComment ReleaseComment(std::string_view file, std::string_view version);
CTrustedComment PackageComment(std::string_view file, std::string_view since,
                               std::string_view until);

// Checks that a signature's trusted comment names this product, the kind, and
// (unless `file` is empty) the file's name. Fails with kWrongTrustedComment.
CSignStatus CheckTrustedComment(std::string_view text, std::string_view kind, std::string_view file,
                                CTrustedComment* parsed = nullptr);

}  // namespace zel::sign
