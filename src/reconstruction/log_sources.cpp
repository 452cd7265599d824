/*
 * Turns the file a player picked into the list of logs to parse. For a ZIP, the ZipLogImport
 * constructor makes its folder first, checks the entry count and the declared sizes of the whole
 * archive, and only then tests and extracts the .log members one at a time. The resulting sources
 * point into that folder, so they can be read only while the import object lives. For a plain log,
 * discover_live_logs returns paths to the files where they lie and copies nothing.
 */
#include "reconstruction/log_sources.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "common/archive.h"
#include "common/hashing.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower_char(x) == ascii_lower_char(y); });
}

bool has_log_suffix(std::string_view name) {
  constexpr std::string_view suffix = ".log";
  return name.size() >= suffix.size() && iequals(name.substr(name.size() - suffix.size()), suffix);
}

// What follows the last slash or backslash.
std::string last_component(const std::string& name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

fs::path make_temporary_folder(const fs::path& parent) {
  const fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (const unsigned char byte : secure_random_bytes(8)) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", byte);
      suffix += hex;
    }
    const fs::path folder = base / ("tovrin-zip-" + suffix);
    std::error_code error;
    // create_directory returns false for a folder that already exists, so an existing one is never
    // adopted; the loop then tries a new random name.
    if (fs::create_directory(folder, error)) {
      // The extracted logs are the player's own; keep them from other users.
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
      return folder;
    }
    if (error && error != std::errc::file_exists) {
      throw std::filesystem::filesystem_error("Cannot create a temporary folder for the archive.", folder, error);
    }
  }
  throw std::runtime_error("Cannot create a temporary folder for the archive.");
}

// Member 7 stored as "a/Player.log" becomes "0007_Player.log". The number keeps members with the
// same last part from overwriting one another.
std::string entry_file_name(std::uint64_t number, const std::string& name) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(number));
  return std::string(digits) + "_" + last_component(name);
}

}  // namespace

bool is_safe_archive_member(const std::string& name) {
  std::string normal = name;
  std::replace(normal.begin(), normal.end(), '\\', '/');
  if (normal.empty() || normal.front() == '/') return false;
  // Drive letters ("C:", "C:/x", "C:x") come from Windows archives; a colon
  // anywhere else would name an alternate data stream there.
  if (normal.find(':') != std::string::npos) return false;
  std::size_t start = 0;
  // Compares whole parts, so "a..b.log" passes while "logs\..\x.log" is refused at its second
  // part. After the last part, end is the text's size and start goes one past it, which ends the
  // loop.
  while (start <= normal.size()) {
    const std::size_t end = std::min(normal.find('/', start), normal.size());
    if (std::string_view(normal).substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

ZipLogImport::ZipLogImport(const fs::path& archive, const ZipLimits& limits, const fs::path& temporary_parent)
    : folder_(make_temporary_folder(temporary_parent)) {
  // The destructor does not run when the constructor throws, so the catch below has to remove the
  // folder itself before passing the error on.
  try {
    const ZipReader reader(archive);
    const std::vector<ZipMember>& members = reader.members();
    if (members.size() > limits.max_entries) {
      throw ZipLogImportError("The archive contains too many files to import safely.");
    }
    std::uint64_t total = 0;
    for (const ZipMember& member : members) {
      // Declared sizes come from the archive: compare without wrapping round
      // (the running total never exceeds the limit here).
      if (member.declared_size > limits.max_total_size - total) {
        throw ZipLogImportError("The archive is too large to import safely.");
      }
      total += member.declared_size;
    }

    // Folders and other files are passed over before the tests below, so only .log members can
    // fail them. They still use up a number, which therefore matches the entry's place in the
    // archive.
    for (std::uint64_t number = 0; number < members.size(); ++number) {
      const ZipMember& member = members[number];
      if (member.is_directory || !has_log_suffix(member.name)) continue;
      if (!is_safe_archive_member(member.name)) {
        throw ZipLogImportError("Unsafe archive path: " + member.name);
      }
      if (member.encrypted) throw ZipLogImportError("Password-protected archives are not supported.");
      if (member.declared_size > limits.max_log_size) {
        throw ZipLogImportError("Log file is too large: " + member.name);
      }
      const fs::path target = folder_ / entry_file_name(number, member.name);
      // The name part was cut at the last separator; make sure of it.
      if (target.parent_path() != folder_) throw ZipLogImportError("Unsafe archive path: " + member.name);
      reader.extract_to(member, target, member.declared_size);
      std::error_code error;
      // On failure file_size sets error and returns the largest possible value, so a copy that
      // cannot be measured is refused along with one of the wrong length.
      if (fs::file_size(target, error) != member.declared_size || error) {
        throw ArchiveError("The archive member " + member.name + " does not match its recorded size.");
      }
      sources_.push_back({target, archive.string(), member.name, false});
    }
    if (sources_.empty()) throw ZipLogImportError("No Arena .log files were found in the ZIP archive.");
  } catch (...) {
    std::error_code error;
    fs::remove_all(folder_, error);
    throw;
  }
}

ZipLogImport::~ZipLogImport() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(folder_, error);
}

std::vector<ImportSource> discover_live_logs(const fs::path& chosen) {
  std::vector<ImportSource> sources;
  std::error_code error;
  // With both files present the list is Player-prev.log, then the chosen file. Choosing
  // Player-prev.log itself does not match this name and gives that one file, not marked as
  // recovered.
  if (iequals(chosen.filename().string(), "player.log")) {
    const fs::path previous = chosen.parent_path() / "Player-prev.log";
    if (fs::is_regular_file(previous, error)) sources.push_back({previous, previous.string(), std::nullopt, true});
  }
  if (fs::is_regular_file(chosen, error)) sources.push_back({chosen, chosen.string(), std::nullopt, false});
  return sources;
}

}  // namespace tovrin
