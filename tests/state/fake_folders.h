// An in-memory disk for the folder checks, in either path style, so that
// the Windows rules run on any host.  Folders, files, links and folders that
// refuse writes are set up by the test.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "state/path_rules.h"

namespace tovrin::testing {

// Keeps two sets of path keys, one for folders and one for files, and answers the FolderAccess
// calls from them without touching the real disk. A path handed to an operation is made absolute
// against current_, has a link in front replaced by its target, and is then looked up by its key,
// which ignores ASCII case in the Windows style. The operations that throw check the refused
// folders before they change a set.
class FakeFolders : public FolderAccess {
 public:
  FakeFolders(PathStyle style, std::string current) : style_(style), current_(std::move(current)) {
    add_folder(current_);
  }

  PathStyle style() const override { return style_; }
  std::string current_folder() const override { return current_; }

  void add_folder(const std::string& path) { insert_folders(path); }
  void add_file(const std::string& path) {
    add_folder(parent_path(normal(path), style_));
    files_.insert(key(path));
  }
  // Writes anywhere inside fail like a read-only or disconnected drive.
  void refuse_writes(const std::string& path) { refused_.push_back(normal(path)); }
  // A link (or junction) at `link` that leads to `target`.
  void add_link(const std::string& link, const std::string& target) {
    links_[normal(link)] = normal(target);
    add_folder(target);
  }

  // Like has_file, looks up the path without following links, so what was written through a link
  // is found under the target's path.
  bool has_folder(const std::string& path) const { return folders_.count(key(path)) > 0; }
  bool has_file(const std::string& path) const { return files_.count(key(path)) > 0; }
  std::size_t file_count() const { return files_.size(); }

  PathKind kind(const std::string& path) const override {
    const std::string k = key(resolve_links(normal(path)));
    if (files_.count(k)) return PathKind::other;
    if (folders_.count(k)) return PathKind::folder;
    return PathKind::missing;
  }

  std::string resolve_links(const std::string& path) const override {
    const std::string at = normal(path);
    for (const auto& [link, target] : links_) {
      // The link's part is cut off and the rest hung on the target: with a link /a to /b, /a/c.txt
      // becomes /b/c.txt. The first match in map order decides, and the result is not searched for
      // further links.
      if (path_within(at, link, style_)) return normal(target + at.substr(link.size()));
    }
    return at;
  }

  void create_folders(const std::string& path) const override {
    const std::string at = resolve_links(normal(path));
    check_writable(at);
    std::string up = at;
    // Climbs to the root, where parent_path returns its own argument. Nothing is inserted before
    // the climb ends, so a file in the way leaves no half-made chain of folders.
    while (true) {
      if (files_.count(key(up))) throw std::runtime_error("A file is in the way");
      const std::string next = parent_path(up, style_);
      if (next == up) break;
      up = next;
    }
    insert_folders(at);
  }

  // The text is dropped, as only the file's existence is kept. The parent folder must already be
  // there.
  void write_text(const std::string& path, std::string_view) const override {
    const std::string at = resolve_links(normal(path));
    check_writable(at);
    if (!folders_.count(key(parent_path(at, style_)))) throw std::runtime_error("No such folder");
    files_.insert(key(at));
  }

  void rename(const std::string& from, const std::string& to) const override {
    const std::string source = resolve_links(normal(from));
    check_writable(source);
    // erase returns how many keys it removed, so 0 means there was no such file.
    if (!files_.erase(key(source))) throw std::runtime_error("No such file");
    files_.insert(key(resolve_links(normal(to))));
  }

  void remove_file(const std::string& path) const override {
    const std::string at = resolve_links(normal(path));
    check_writable(at);
    if (!files_.erase(key(at))) throw std::runtime_error("No such file");
  }

  // A folder that is unknown or has anything below it gives false, not an exception.
  bool remove_empty_folder(const std::string& path) const noexcept override {
    const std::string at = key(resolve_links(normal(path)));
    for (const std::string& other : folders_) {
      if (other != at && path_within(other, at, style_)) return false;
    }
    for (const std::string& file : files_) {
      if (path_within(file, at, style_)) return false;
    }
    return folders_.erase(at) > 0;
  }

 private:
  // Stores the folder and all its parents: /a/b adds /a/b, /a and /.
  void insert_folders(const std::string& path) const {
    std::string at = normal(path);
    while (true) {
      folders_.insert(key(at));
      const std::string up = parent_path(at, style_);
      if (up == at) break;
      at = up;
    }
  }

  std::string normal(const std::string& path) const { return absolute_path(path, current_, style_); }

  std::string key(const std::string& path) const {
    std::string k = normal(path);
    if (style_ == PathStyle::windows) {
      for (char& c : k) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return k;
  }

  // Callers pass a path whose link is resolved, so writing through a link into a refused folder
  // fails too.
  void check_writable(const std::string& path) const {
    for (const std::string& refused : refused_) {
      if (path_within(path, refused, style_)) throw std::runtime_error("Access is denied");
    }
  }

  PathStyle style_;
  std::string current_;
  // Mutable because the interface's changing operations are const.
  mutable std::set<std::string> folders_;
  mutable std::set<std::string> files_;
  std::vector<std::string> refused_;
  std::map<std::string, std::string> links_;
};

}  // namespace tovrin::testing
