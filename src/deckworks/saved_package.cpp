/*
 * Writes a package's members to a ZIP, reads a saved ZIP back, checks it and renders it as text.
 * On the way back, read_package_members limits names and sizes but does not look at the content,
 * so check_package_provenance has to follow before the bytes can be taken as matching their
 * hashes. PackageMembers is a sorted map, which gives the ZIP entries and the text blocks their
 * name order. Faults found in a package or in an existing companion leave through fail with their
 * kind.
 */
#include "deckworks/saved_package.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/json.h"
#include "common/text_lines.h"
#include "common/unicode_text.h"

namespace tovrin {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view PROVENANCE = "PROVENANCE.json";
constexpr std::string_view REQUEST = "ANALYSIS_REQUEST.md";

[[noreturn]] void fail(SavedPackageFault fault, const std::string& detail = {}) {
  throw SavedPackageError(fault, detail);
}

// `text` without trailing White_Space.
std::string_view without_trailing_space(std::string_view text) {
  // The end of the last character that is no white space. Text is decoded forwards in whole UTF-8
  // steps, so the cut cannot split a character; text of white space alone gives an empty view.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_step(text, at);
    at += step.length;
    if (!is_white_space(step.code_point)) end = at;
  }
  return text.substr(0, end);
}

}  // namespace

void link_new_package_zip(const fs::path& target, const PackageMembers& members) {
  fs::create_directories(target.parent_path());
  // Placed in the target's own folder, because a hard link cannot cross file systems.
  const fs::path temporary = fs::path(target.string() + "." + std::to_string(::getpid()) + ".tmp");
  std::vector<ZipEntry> entries;
  for (const auto& [name, bytes] : members) entries.push_back({name, bytes});
  std::error_code error;
  try {
    // Clears a leftover from an earlier process with the same id; a missing file is no error here.
    fs::remove(temporary);
    write_zip(temporary, entries);
    // A link fails when the name appeared meanwhile; it never replaces.
    fs::create_hard_link(temporary, target);
  } catch (...) {
    // The overload with an error code does not throw for a failed removal, so the original
    // exception is the one passed on.
    fs::remove(temporary, error);
    throw;
  }
  // The target is now a name of its own for the same data, so it survives this removal.
  fs::remove(temporary, error);
}

PackageMembers read_package_members(const fs::path& zip_path, std::span<const std::string_view> known_names) {
  try {
    const ZipReader zip(zip_path);
    // Counted from the directory before any member is read.
    if (zip.members().size() > known_names.size()) fail(SavedPackageFault::inventory);
    std::set<std::string> names;
    for (const ZipMember& member : zip.members()) {
      const bool known = std::find(known_names.begin(), known_names.end(), member.name) != known_names.end();
      // The insert fails on a name's second appearance. A known name that is absent is not refused
      // here.
      if (!known || member.is_directory || !names.insert(member.name).second) fail(SavedPackageFault::inventory);
    }
    PackageMembers members;
    std::uint64_t budget = MAX_SAVED_PACKAGE_BYTES;
    for (const ZipMember& member : zip.members()) {
      // Compared before the subtraction, so the unsigned budget cannot wrap. After a member of 700
      // MiB, 324 MiB remain and one of 400 MiB is refused unread. The handler below turns this
      // into the unreadable fault.
      if (member.declared_size > budget) throw ArchiveError("The saved package holds more than 1 GiB.");
      members[member.name] = zip.read(member, member.declared_size);
      budget -= member.declared_size;
    }
    return members;
  } catch (const ArchiveError& error) {
    fail(SavedPackageFault::unreadable, error.what());
  }
}

void check_package_provenance(const PackageMembers& members) {
  for (const auto& [name, bytes] : members) {
    if (!is_valid_utf8(bytes)) fail(SavedPackageFault::invalid_text, name + " is not UTF-8 text.");
  }
  const auto provenance = members.find(std::string(PROVENANCE));
  if (provenance == members.end()) fail(SavedPackageFault::invalid_text, "PROVENANCE.json is missing.");
  Json hashes;
  try {
    hashes = json_member(parse_json_untrusted(provenance->second), "content_sha256");
  } catch (const JsonError& error) {
    fail(SavedPackageFault::invalid_text, std::string("PROVENANCE.json: ") + error.what());
  }
  if (!hashes.is_object()) fail(SavedPackageFault::invalid_text, "PROVENANCE.json has no content_sha256 map.");
  // The extra one is PROVENANCE.json, which carries no hash of itself: three members need two
  // hashes. Equal counts also rule out a hash for a member that is not there.
  bool matches = hashes.size() + 1 == members.size();
  for (const auto& [name, bytes] : members) {
    if (name == PROVENANCE) continue;
    matches = matches && json_member(hashes, name) == sha256_hex(bytes);
  }
  if (!matches) fail(SavedPackageFault::hashes_differ);
}

std::string package_text_blocks(const PackageMembers& members) {
  std::vector<std::string> order;
  // These two lead whatever their place in name order, and one that is absent is skipped.
  for (const std::string_view first : {PROVENANCE, REQUEST}) {
    if (members.contains(std::string(first))) order.emplace_back(first);
  }
  for (const auto& [name, bytes] : members) {
    if (name != PROVENANCE && name != REQUEST) order.push_back(name);
  }
  std::string text;
  for (const std::string& name : order) {
    text += "\n===== BEGIN " + name + " =====\n";
    text += without_trailing_space(members.at(name));
    text += "\n===== END " + name + " =====\n";
  }
  return text;
}

void write_text_companion_once(const fs::path& target, const std::string& text) {
  std::error_code error;
  // Looks at the link itself, so a dangling link counts as present. A name that cannot be examined
  // also enters this branch instead of being written.
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
    std::string existing;
    try {
      // The new text's size is limit enough, since a longer file cannot be identical.
      existing = read_regular_file(target, text.size(), /*refuse_links=*/true);
    } catch (const FileReadError&) {
      fail(SavedPackageFault::companion_differs);
    }
    if (existing != text) fail(SavedPackageFault::companion_differs);
    return;
  }
  write_immutable(target, text);
}

}  // namespace tovrin
