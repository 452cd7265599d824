/*
 * Normalises and compares folder texts by splitting them into an anchor and components, and
 * carries out the disk operations behind FolderAccess. split_absolute is the centre: the tests for
 * absolute, root, equal and inside work on its result, and render turns it back into text, so that
 * different spellings of a folder meet in one form. The text functions take the style as a
 * parameter and leave the disk alone; links are resolved in NativeFolderAccess, which has no state
 * and is shared as one instance. Texts are UTF-8 and become native paths just before a system
 * call.
 */
#include "state/path_rules.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/host_system.h"

namespace tovrin {

namespace fs = std::filesystem;

namespace {

char separator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows style folds A to Z alone, byte by byte, so the sizes can be compared first. The bytes of
// a non-ASCII letter must match exactly: "É" and "é" differ.
bool equal_text(std::string_view a, std::string_view b, PathStyle style) {
  if (a.size() != b.size()) return false;
  if (style == PathStyle::posix) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string unify_separators(std::string_view text, PathStyle style) {
  std::string out(text);
  if (style == PathStyle::windows) {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
  }
  return out;
}

// An absolute path split into its anchor ("/", "//", "C:\", "\\server\share\")
// and its normalised components.
struct SplitPath {
  std::string anchor;
  std::vector<std::string> parts;
};

// Empty components and "." are skipped; ".." takes back the last component and is dropped when
// there is none. "a//b/../c" leaves "a" and "c", "../a" leaves "a".
void push_components(std::string_view rest, PathStyle style, std::vector<std::string>& parts) {
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t end = i;
    while (end < rest.size() && !is_separator(rest[end], style)) ++end;
    std::string_view part = rest.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    i = end + 1;
  }
}

std::optional<SplitPath> split_absolute(std::string_view raw, PathStyle style) {
  SplitPath split;
  if (style == PathStyle::posix) {
    if (raw.empty() || raw[0] != '/') return std::nullopt;
    std::size_t slashes = 0;
    while (slashes < raw.size() && raw[slashes] == '/') ++slashes;
    // POSIX lets exactly two leading slashes have a meaning of their own, so they are kept apart;
    // one slash, or three and more, become "/".
    split.anchor = slashes == 2 ? "//" : "/";
    push_components(raw.substr(slashes), style, split.parts);
    return split;
  }
  const std::string text = unify_separators(raw, style);
  if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
    std::vector<std::string> names;
    push_components(std::string_view(text).substr(2), style, names);
    split.anchor = "\\\\";
    std::size_t used = 0;
    // Server and share belong to the anchor, so "\\server\share\docs" has the one component "docs"
    // and the bare share has none, just like a drive root.
    for (; used < names.size() && used < 2; ++used) split.anchor += names[used] + "\\";
    split.parts.assign(names.begin() + static_cast<std::ptrdiff_t>(used), names.end());
    return split;
  }
  if (text.size() >= 3 && is_letter(text[0]) && text[1] == ':' && text[2] == '\\') {
    split.anchor = text.substr(0, 2) + "\\";
    push_components(std::string_view(text).substr(3), style, split.parts);
    return split;
  }
  return std::nullopt;
}

// The anchor brings its own final separator, so separators are added between components alone:
// "C:\" stays "C:\", and "C:\a\" comes out as "C:\a".
std::string render(const SplitPath& split, PathStyle style) {
  std::string out = split.anchor;
  for (std::size_t i = 0; i < split.parts.size(); ++i) {
    if (i > 0) out += separator(style);
    out += split.parts[i];
  }
  return out;
}

// Compares whole components, so "C:\Database" is not taken to be inside "C:\Data" although its
// text begins with it.
bool same_anchor_and_prefix(const SplitPath& path, const SplitPath& folder, PathStyle style) {
  if (!equal_text(path.anchor, folder.anchor, style)) return false;
  if (folder.parts.size() > path.parts.size()) return false;
  for (std::size_t i = 0; i < folder.parts.size(); ++i) {
    if (!equal_text(path.parts[i], folder.parts[i], style)) return false;
  }
  return true;
}

std::string system_reason(const std::error_code& error) { return error.message(); }

class NativeFolderAccess : public FolderAccess {
 public:
  PathStyle style() const override { return native_path_style(); }

  std::string current_folder() const override {
    std::error_code error;
    fs::path here = fs::current_path(error);
    return error ? std::string(1, separator(style())) : path_text(here);
  }

  PathKind kind(const std::string& path) const override {
    std::error_code error;
    // status follows links: a link to a folder counts as a folder, and a dangling link as missing.
    const fs::file_status status = fs::status(path_from_text(path), error);
    // A path that cannot even be examined is as good as absent: writing
    // to it fails with its own message later.
    if (error || !fs::exists(status)) return PathKind::missing;
    return fs::is_directory(status) ? PathKind::folder : PathKind::other;
  }

  std::string resolve_links(const std::string& path) const override {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path_from_text(path), error);
    // Without a resolved form the given text comes back, so callers then compare the unresolved
    // path. Otherwise absolute_path brings the system's spelling into the form that the
    // comparisons expect.
    if (error) return path;
    return absolute_path(path_text(resolved), path, style());
  }

  // Missing parents are created too, and a folder that already exists is no error.
  void create_folders(const std::string& path) const override { fs::create_directories(path_from_text(path)); }

  void write_text(const std::string& path, std::string_view text) const override {
    const fs::path target = path_from_text(path);
    // A stream reports failure without a cause, so errno is cleared here and read after the
    // failure; EIO stands in when it is still zero.
    errno = 0;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so an error such as a full disk may first show here. The final
    // test has to come after it.
    if (out) out.close();
    if (!out) {
      const int reason = errno != 0 ? errno : EIO;
      throw fs::filesystem_error("cannot write file", target, std::error_code(reason, std::generic_category()));
    }
  }

  void rename(const std::string& from, const std::string& to) const override {
    fs::rename(path_from_text(from), path_from_text(to));
  }

  void remove_file(const std::string& path) const override {
    std::error_code error;
    if (!fs::remove(path_from_text(path), error) || error) {
      // remove returns false without an error when nothing was at the path. That is a failure here
      // and needs a code for the exception to carry.
      if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
      throw fs::filesystem_error("cannot remove file: " + system_reason(error), path_from_text(path), error);
    }
  }

  bool remove_empty_folder(const std::string& path) const noexcept override {
    std::error_code error;
    // Unlike remove_all, remove fails on a folder that still holds something, so its contents
    // stay.
    return fs::remove(path_from_text(path), error) && !error;
  }
};

}  // namespace

PathStyle native_path_style() { return platform::WINDOWS_HOST ? PathStyle::windows : PathStyle::posix; }

bool is_absolute_path(std::string_view text, PathStyle style) { return split_absolute(text, style).has_value(); }

std::string expand_user(std::string_view text, std::string_view home, PathStyle style) {
  if (text == "~") return std::string(home);
  if (text.size() >= 2 && text[0] == '~' && is_separator(text[1], style)) {
    return join_path(home, text.substr(2), style);
  }
  return std::string(text);
}

std::string join_path(std::string_view folder, std::string_view name, PathStyle style) {
  if (name.empty()) return std::string(folder);
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  // Avoids a doubled separator after a root: "C:\" and "x" give "C:\x". The name is appended as it
  // stands, even when it is itself absolute.
  if (!is_separator(out.back(), style)) out += separator(style);
  out += name;
  return out;
}

// Makes the text absolute, then normalises it by splitting and rendering. Full paths are tested
// first because "\\server\share" and "C:\x" would also fit the two Windows branches. An empty text
// gives the current folder.
std::string absolute_path(std::string_view text, std::string_view current_folder, PathStyle style) {
  std::string joined;
  if (is_absolute_path(text, style)) {
    joined = std::string(text);
  } else if (style == PathStyle::windows && !text.empty() && is_separator(text[0], style)) {
    // Rooted on the current drive.
    auto here = split_absolute(current_folder, style);
    // The anchor's last separator is cut because the text begins with one: "C:\" and "\x" join as
    // "C:" and "\x".
    joined = (here ? here->anchor.substr(0, here->anchor.size() - 1) : std::string()) + std::string(text);
  } else if (style == PathStyle::windows && text.size() >= 2 && is_letter(text[0]) && text[1] == ':') {
    // "D:x": relative to the current folder of that drive, which is known
    // only for the current drive; elsewhere its root stands in.
    auto here = split_absolute(current_folder, style);
    // With "C:\work" as the current folder, "C:x" becomes "C:\work\x" and "D:x" becomes "D:\x".
    if (here && equal_text(here->anchor.substr(0, 2), text.substr(0, 2), style)) {
      joined = join_path(current_folder, text.substr(2), style);
    } else {
      joined = std::string(text.substr(0, 2)) + "\\" + std::string(text.substr(2));
    }
  } else {
    joined = join_path(current_folder, text, style);
  }
  auto split = split_absolute(joined, style);
  // Reached when the current folder was not absolute either; the text then gets uniform separators
  // but keeps its "." and ".." components.
  if (!split) return unify_separators(joined, style);
  return render(*split, style);
}

std::string parent_path(std::string_view absolute, PathStyle style) {
  auto split = split_absolute(absolute, style);
  if (!split) return std::string(absolute);
  if (!split->parts.empty()) split->parts.pop_back();
  return render(*split, style);
}

bool is_network_path(std::string_view absolute, PathStyle style) {
  if (style == PathStyle::windows) {
    return absolute.size() >= 2 && is_separator(absolute[0], style) && is_separator(absolute[1], style);
  }
  return absolute.size() >= 2 && absolute[0] == '/' && absolute[1] == '/' &&
         (absolute.size() == 2 || absolute[2] != '/');
}

bool is_drive_root(std::string_view absolute, PathStyle style) {
  auto split = split_absolute(absolute, style);
  // Tested after normalising, so "C:\x\.." counts as a root, and so does a bare network share.
  return split && split->parts.empty();
}

bool same_path(std::string_view a, std::string_view b, PathStyle style) {
  auto left = split_absolute(a, style);
  auto right = split_absolute(b, style);
  if (!left || !right) return equal_text(a, b, style);
  // With equal component counts the prefix test becomes a test for equality.
  return left->parts.size() == right->parts.size() && same_anchor_and_prefix(*left, *right, style);
}

bool path_within(std::string_view path, std::string_view folder, PathStyle style) {
  auto inner = split_absolute(path, style);
  auto outer = split_absolute(folder, style);
  // A text that is not absolute is inside nothing, whereas same_path falls back to comparing the
  // plain texts.
  if (!inner || !outer) return false;
  return same_anchor_and_prefix(*inner, *outer, style);
}

fs::path path_from_text(std::string_view utf8) {
  // Through char8_t the bytes are taken as UTF-8. Plain char would be read in the native narrow
  // encoding, which on Windows is often a different one.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool path_present(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  // "Not a directory" means that a parent is a file, so nothing can be at the path. Other errors,
  // such as a denied permission, give true.
  if (error) return error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory;
  return fs::exists(status) || fs::is_symlink(status);
}

const FolderAccess& native_folder_access() {
  // Built at the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const NativeFolderAccess instance;
  return instance;
}

}  // namespace tovrin
