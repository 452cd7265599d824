/*
 * Turns a stored policy and a cleanup plan into what a window can show, and the window's choices
 * back into a policy. The row table from retention_rows is the link: retention_choice_label finds
 * the label for a stored value, and edited_policy reads the labels back by position, so callers
 * must keep the row order. Rendering works on the plan alone, while the export list and the notes
 * are read from disk at each call and are only a snapshot.
 */
#include "desktop/settings/storage_report.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/text.h"
#include "state/note_store.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

std::vector<RetentionChoice> day_choices() {
  return {{"30 days", 30}, {"90 days", 90}, {"180 days", 180}, {"One year", 365}, {"Keep indefinitely", std::nullopt}};
}

// "diagnostic_logs" -> "Diagnostic Logs"
std::string category_title(const std::string& key) {
  std::string title;
  bool word_start = true;
  for (char c : key) {
    if (c == '_') {
      title.push_back(' ');
      word_start = true;
    } else {
      title.push_back(word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      word_start = false;
    }
  }
  return title;
}

// dump gives the JSON text of a non-string, so 12 becomes "12" and null becomes "null", where
// get<std::string> would throw.
std::string shown_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

long long number_of(const Json& value) { return value.is_number() ? value.get<long long>() : 0; }

}  // namespace

// Built once on the first call and constant afterwards, so callers may keep the reference. The
// last row counts months, the others days.
const std::vector<RetentionRow>& retention_rows() {
  static const std::vector<RetentionRow> rows = {
      {"Archived logs", "archives_days", day_choices()},
      {"Generated reports", "reports_days", day_choices()},
      {"AI and automatic exports", "exports_days", day_choices()},
      {"Diagnostic logs", "diagnostic_days", day_choices()},
      {"Historical database games",
       "database_months",
       {{"3 months", 3}, {"6 months", 6}, {"12 months", 12}, {"24 months", 24}, {"Forever", std::nullopt}}},
  };
  return rows;
}

std::string retention_choice_label(const RetentionRow& row, const Json& policy) {
  const Json& value = json_member(policy, row.key);
  for (const RetentionChoice& choice : row.choices) {
    // Null is the stored form of "keep" and matches the choice without a value. In a day row a
    // stored 90 gives "90 days"; a 45, a text or a 90.0 matches nothing and falls through to the
    // first label.
    if (!choice.value ? value.is_null() : value.is_number_integer() && value.get<int>() == *choice.value) {
      return choice.label;
    }
  }
  return row.choices.front().label;
}

Json edited_policy(const std::vector<std::string>& choice_labels, int diagnostic_max_mb, bool automatic_enabled,
                   bool automatic_confirmed) {
  Json policy = Json::object();
  const std::vector<RetentionRow>& rows = retention_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Json value = nullptr;
    // The first choice is the starting point, so a row with a missing or unknown label gets the
    // shortest period, 30 days or 3 months. The choice without a value leaves `value` null, and
    // the key is still written.
    const RetentionChoice* chosen = &rows[i].choices.front();
    for (const RetentionChoice& choice : rows[i].choices) {
      if (i < choice_labels.size() && choice_labels[i] == choice.label) chosen = &choice;
    }
    if (chosen->value) value = *chosen->value;
    policy[rows[i].key] = value;
  }
  // The same key order as the stored policy.
  Json ordered = Json::object();
  for (const char* key : {"archives_days", "reports_days", "exports_days", "diagnostic_days"}) {
    ordered[key] = policy[key];
  }
  ordered["diagnostic_max_mb"] = diagnostic_max_mb;
  ordered["database_months"] = policy["database_months"];
  ordered["automatic_cleanup_enabled"] = automatic_enabled;
  ordered["automatic_cleanup_confirmed"] = automatic_confirmed;
  return ordered;
}

std::string render_storage_plan(const Json& plan, bool preview) {
  std::string summary = cleanup_summary(plan);
  // rfind with position 0 tests only the start of the text. A plain calculation swaps just that
  // heading and keeps the rest of the summary; a summary that starts otherwise is left alone.
  if (!preview && summary.rfind("Cleanup Preview", 0) == 0) {
    summary = "Storage Usage Calculation" + summary.substr(std::string("Cleanup Preview").size());
  }
  std::vector<std::string> lines = {summary, "", "Category totals"};
  for (const auto& [category, total] : json_member(plan, "category_totals").items()) {
    lines.push_back("- " + category_title(category) + ": " + shown_text(json_member(total, "display")) + " (" +
                    std::to_string(number_of(json_member(total, "items"))) + " item(s))");
  }
  lines.push_back("");
  lines.push_back("Cleanup candidates");
  // Counting in a map lists the categories in key order and leaves out those without a candidate:
  // three files of "diagnostic_logs" give one line, "- Diagnostic Logs: 3 file(s)".
  std::map<std::string, long long> candidates;
  for (const Json& file : json_member(plan, "candidate_files")) ++candidates[shown_text(json_member(file, "category"))];
  for (const auto& [category, count] : candidates) {
    lines.push_back("- " + category_title(category) + ": " + std::to_string(count) + " file(s)");
  }
  lines.push_back("- Historical database games: " +
                  std::to_string(json_member(plan, "candidate_database_games").size()));
  lines.push_back("Only the items represented by this preview are eligible for the confirmed cleanup.");
  const Json& protected_files = json_member(plan, "protected_files");
  if (!protected_files.empty()) {
    lines.push_back("");
    lines.push_back("Protected files: " + std::to_string(protected_files.size()));
    // The heading above gives the full number while the list stops at the limit: 35 protected
    // files give "Protected files: 35" and 20 names.
    for (std::size_t i = 0; i < protected_files.size() && i < PROTECTED_FILES_SHOWN; ++i) {
      const Json& file = protected_files[i];
      lines.push_back("- " + fs::path(shown_text(json_member(file, "path"))).filename().string() + ": " +
                      shown_text(json_member(file, "protected_reason")));
    }
  }
  const Json& protected_games = json_member(plan, "protected_database_games");
  if (!protected_games.empty()) {
    lines.push_back("");
    lines.push_back("Protected database games: " + std::to_string(protected_games.size()));
    lines.push_back(
        "Games associated with retained Player Notes must be detached, reassigned, converted to unassigned, or have "
        "their notes deleted before the games can be removed.");
  }
  const Json& errors = json_member(plan, "errors");
  if (!errors.empty()) {
    lines.push_back("");
    lines.push_back("Measurement errors");
    for (const Json& error : errors) lines.push_back("\u2022 " + shown_text(error));
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

std::vector<ExportEntry> export_entries(const StorageLayout& layout) {
  const std::set<std::string> pins = load_pins(layout.pins_path).value_or(std::set<std::string>{});
  std::vector<ExportEntry> entries;
  for (const fs::path& folder : {layout.analysis_exports_root, layout.automatic_exports_root}) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) continue;
    std::vector<fs::path> zips;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
      if (entry.is_regular_file(error) && lower(entry.path().extension().string()) == ".zip") {
        zips.push_back(entry.path());
      }
    }
    // Directory order is unspecified, so the paths are sorted. Sorting inside the folder loop
    // keeps the exports of the two folders from being mixed.
    std::sort(zips.begin(), zips.end());
    for (const fs::path& zip : zips) {
      // Pins are compared as text, so a pin matches only when it is written as the same absolute,
      // normalized path. Normalizing removes "." and ".." without looking at the disk, so symbolic
      // links are not resolved.
      const bool pinned = pins.count(fs::absolute(zip).lexically_normal().string()) > 0;
      entries.push_back({zip, std::string(pinned ? "[Protected] " : "[Cleanup eligible] ") + zip.filename().string()});
    }
  }
  return entries;
}

StorageButtons storage_buttons(bool calculating, bool preview_kept) {
  StorageButtons buttons;
  buttons.calculate = buttons.preview = buttons.save = buttons.protect = buttons.unprotect = !calculating;
  buttons.retention = !calculating;
  buttons.run = !calculating && preview_kept;
  return buttons;
}

CleanupNotes cleanup_notes(const StorageLayout& layout) {
  NoteStore::Listing listing = NoteStore(layout.notes_path).listing();
  // nullopt says the notes are unknown, an empty list says there are none; a caller must not treat
  // the two alike.
  if (listing.status.state == NoteFileState::unavailable) return std::nullopt;
  return std::move(listing.notes);
}

}  // namespace tovrin
