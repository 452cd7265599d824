// The dashboard server's static file handler, without the HTTP: how a
// request path maps to a file or folder of the dashboard folder, the
// redirect of a folder named without its "/", folder listings, content
// types and the HTTP dates of Last-Modified and If-Modified-Since.
//
// Only the dashboard folder is reachable: the decoded path's "." and ".."
// components never climb above its root, a component holding NUL is
// refused, and a path whose real location (links followed) lies outside
// the folder's real location is treated as missing.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// "%xx" sequences decoded to bytes; a "%" without two hex digits stays.
std::string percent_decoded(std::string_view text);

// The decoded components of a request path (no query), "", "." dropped and
// ".." stepping back (never above the root); nullopt when one holds NUL.
std::optional<std::vector<std::string>> static_path_components(std::string_view raw_path);

enum class StaticKind { missing, file, folder };

struct StaticTarget {
  StaticKind kind = StaticKind::missing;
  std::filesystem::path path;  // real location; empty when missing
};

// What the components name under `canonical_root` (a real location).
StaticTarget resolve_static(const std::filesystem::path& canonical_root, const std::vector<std::string>& components);

// "/" + the components, each percent-encoded, joined by "/": a redirect
// target that can never read as another host ("//host").
std::string encoded_path(const std::vector<std::string>& components);

// A content type from the extension ("text/html; charset=utf-8",
// "application/octet-stream" for unknown ones).
std::string content_type_for(const std::filesystem::path& path);

// An HTML listing of the folder's entries, sorted without regard to case,
// names escaped and links percent-encoded; folders end in "/".
std::string folder_listing(const std::vector<std::string>& components, const std::filesystem::path& folder);

// "Tue, 15 Dec 2026 07:24:28 GMT".
std::string http_date(std::time_t time);
// Reads the preferred HTTP date form above; nullopt for anything else.
std::optional<std::time_t> parse_http_date(std::string_view text);

// The file's modification time in whole seconds, or nullopt.
std::optional<std::time_t> modified_time(const std::filesystem::path& path);

}  // namespace tovrin
