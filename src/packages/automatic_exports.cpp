#include "packages/automatic_exports.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <vector>

#include "carddata/card_lookup.h"
#include "common/archive.h"
#include "common/chunked_zip.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/task_queue.h"
#include "common/worker_pool.h"
#include "packages/card_identities.h"
#include "packages/projections.h"
#include "reconstruction/turn_presentation.h"
#include "state/build_provenance.h"
#include "state/note_store.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

constexpr const char* INSTRUCTIONS_FOR_AI[] = {
    "Use directly observed evidence before inference.",
    "Preserve confidence and uncertainty labels.",
    "Do not claim a missed lethal or mistake when hidden information prevents proof.",
    "Treat card-performance statistics as correlations, especially with small samples.",
    "Consult supplied public card definitions and account for known rules text and combat keywords before "
    "recommending attacks, blocks, removal, or combat tricks.",
    "Use a warm, encouraging voice; light wit is optional and must never weaken evidence, uncertainty, empathy, or "
    "player respect.",
};

constexpr const char* PRIVACY_NOTICE =
    "This package contains Arena opponent display names and detailed gameplay. Review it before uploading to any "
    "external service.";

bool ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A game as it leaves the machine: the allow-listed keys, none of the
// player's Local Only notes, turn presentations from the projected actions.
// Presentations the game already has from the same actions and player are
// those that building them again would give; the projection keeps the
// player's name whenever the game has one.  `owned`, when given, is `game`
// itself, given up: the game is then taken apart instead of copied.
static_assert(std::find(GAME_FIELDS.begin(), GAME_FIELDS.end(), std::string_view("player_name")) != GAME_FIELDS.end());
Json exported_game(const Json& game, Json* owned, bool presentations_from_actions) {
  const bool keep_presentations = presentations_from_actions && json_member(game, "turn_presentations").is_array() &&
                                  json_member(game, "turn_presentation_schema") == TURN_PRESENTATION_SCHEMA &&
                                  projection_keeps_actions(game);
  Json presentations;
  if (keep_presentations && owned) {
    presentations = std::move(owned->at("turn_presentations"));
  } else if (keep_presentations) {
    presentations = game.at("turn_presentations");
  }
  Json projected = owned ? project_owned_game(std::move(*owned)) : project_game(game);
  strip_local_only_notes(projected);
  if (keep_presentations) {
    projected["turn_presentation_schema"] = TURN_PRESENTATION_SCHEMA;
    projected["turn_presentations"] = std::move(presentations);
  } else {
    attach_turn_presentations(projected);
  }
  return projected;
}

// One exported game as the package's text holds it, in its "games" list.
std::string package_game_json(const Json& game) {
  std::string text = report_json_at(game, 2, false);
  // The text waits for the rest of its deck's games; grown by doubling, it
  // would hold up to twice its size meanwhile.
  text.shrink_to_fit();
  return text;
}

// report_json(package, false) for a package whose "games" are given as
// their texts (package_game_json, in order) instead of in the tree, so
// that the games' texts are written on the workers, each on its own.  Each
// game's text goes once it is in the package's.
std::string package_json(const Json& package, std::vector<std::string>&& game_texts) {
  // The pieces first, so that the text is laid out once at its full size;
  // the games alone are megabytes, so their list is laid out in place,
  // from their texts.
  const std::vector<std::string_view> games(game_texts.begin(), game_texts.end());
  std::vector<std::string> pieces;
  pieces.reserve(2 * package.size());
  std::size_t games_at = pieces.max_size();
  std::size_t size = 2;
  for (auto it = package.begin(); it != package.end(); ++it) {
    if (it.key() == "games") games_at = pieces.size();
    pieces.push_back(report_json(Json(it.key()), false));
    pieces.push_back(it.key() != "games" ? report_json_at(it.value(), 1, false) : std::string());
    size += pieces[pieces.size() - 2].size() + pieces.back().size() + 6;
  }
  if (games_at < pieces.size()) size += report_json_list_size(games, 1);
  std::string text;
  text.reserve(size);
  text += "{";
  for (std::size_t i = 0; i < pieces.size(); i += 2) {
    if (i > 0) text += ',';
    text += "\n  ";
    text += pieces[i];
    text += ": ";
    if (i == games_at) {
      append_report_json_list(text, std::move(game_texts), 1);
    } else {
      text += pieces[i + 1];
    }
  }
  text += pieces.empty() ? "}" : "\n}";
  return text;
}

Json coaching_voice() {
  Json voice = Json::object();
  voice["tone"] = "warm_intelligent_encouraging";
  voice["light_humor"] = "optional";
  voice["player_respect"] = "required";
  voice["evidence_clarity_priority"] = true;
  return voice;
}

std::string export_stem(const std::string& deck_identifier, const ParseClockTime& started) {
  return bounded_file_name(deck_slug(deck_identifier)) + "_" + started.folder_stamp;
}

// The n-th name an export of `stem` may take: _2, _3, ... when an earlier
// export (of this parse or another) holds the plain one.
fs::path export_zip_name(const fs::path& folder, const std::string& stem, int n) {
  return folder / (n == 1 ? stem + "_AI_Coaching.zip" : stem + "_" + std::to_string(n) + "_AI_Coaching.zip");
}

Json export_entry(const std::string& deck_identifier, std::size_t games, const fs::path& path) {
  Json entry = Json::object();
  entry["package_type"] = "automatic_coaching_export";
  entry["deck_identifier"] = deck_identifier;
  entry["games"] = games;
  entry["path"] = path.string();
  entry["privacy_review_required"] = true;
  return entry;
}

}  // namespace

std::string deck_slug(std::string_view deck_identifier) {
  std::string slug;
  for (const char c : deck_identifier) {
    if (ascii_alphanumeric(c)) {
      slug += c;
    } else if (!slug.empty() && slug.back() != '_') {
      slug += '_';
    }
  }
  while (!slug.empty() && slug.back() == '_') slug.pop_back();
  return slug.empty() ? "Unknown_Deck" : slug;
}

std::string automatic_export_status(const Json& exports) {
  return exports.is_array() && !exports.empty() ? EXPORTS_CREATED : EXPORTS_SKIPPED;
}

std::string coaching_export_readme(std::string_view deck_identifier, std::size_t games) {
  std::string heading(deck_identifier);
  for (char& c : heading)
    if (c == '_') c = ' ';
  std::string text;
  text += "MTGA Coaching Package \u2014 " + heading + "\n";
  text += "\n";
  text += "This ZIP is designed for voluntary sharing with an AI assistant.\n";
  text += "It contains " + std::to_string(games) + " tracked games, reconstructed actions and replay states,\n";
  text += "historical/card statistics, and evidence-labeled coaching notes.\n";
  text += "\n";
  text += "Privacy: opponent display names are included. Review ai_coaching_package.json\n";
  text += "before uploading. The parser never uploads this package automatically.\n";
  return text;
}

Json write_ai_exports(const Json& dashboard_data, const fs::path& deck_logs_root, const ParseClockTime& started,
                      const std::set<std::string>& eligible_game_ids, const fs::path& card_lookup_file,
                      const ExportedGames& exported) {
  ExportSources sources;
  sources.definition_lookup = [&]() -> std::shared_ptr<const CardLookup> {
    std::optional<CardLookup> lookup = load_definition_lookup(card_lookup_file);
    if (!lookup) return nullptr;
    return std::make_shared<const CardLookup>(std::move(*lookup));
  };
  sources.provenance = [] { return package_provenance(); };
  return write_ai_exports(dashboard_data, deck_logs_root, started, eligible_game_ids, sources, exported);
}

namespace {

// One deck's export: its games among those due, in the data's order.
struct DeckExport {
  const Json* deck = nullptr;
  std::string identifier;
  std::vector<const Json*> games;
  std::set<std::string> game_ids;
};

// The decks with games due, in the data's order.  The dashboard data holds
// every game in full once, in `coaching_games`; its `games` may be index
// rows only.
std::vector<DeckExport> decks_to_export(const Json& dashboard_data, const std::set<std::string>& eligible_game_ids) {
  std::vector<const Json*> candidates;
  const bool full_rows = dashboard_data.contains("coaching_games");
  for (const Json& game : json_member(dashboard_data, full_rows ? "coaching_games" : "games"))
    if ((!full_rows || member_text_or_empty(game, "analysis_mode") == "tracked") &&
        eligible_game_ids.contains(id_text(json_member(game, "game_id"))))
      candidates.push_back(&game);
  std::vector<DeckExport> decks;
  for (const Json& deck : json_member(dashboard_data, "decks")) {
    DeckExport piece{&deck, member_text_or_empty(deck, "identifier"), {}, {}};
    for (const Json* game : candidates) {
      if (member_text_or_empty(*game, "deck_identifier") != piece.identifier) continue;
      piece.games.push_back(game);
      piece.game_ids.insert(id_text(json_member(*game, "game_id")));
    }
    if (!piece.games.empty()) decks.push_back(std::move(piece));
  }
  return decks;
}

// The games that go once exported: those of the data the exports own
// (`owned`) that one deck alone exports.
std::map<const Json*, Json*> disposable_games(const std::vector<DeckExport>& decks, Json* owned) {
  std::map<const Json*, Json*> disposable;
  const char* games_key = owned && owned->contains("coaching_games") ? "coaching_games" : "games";
  if (owned == nullptr || !owned->is_object() || !owned->contains(games_key) || !owned->at(games_key).is_array())
    return disposable;
  std::map<const Json*, std::size_t> decks_of_game;
  for (const DeckExport& deck : decks)
    for (const Json* game : deck.games) ++decks_of_game[game];
  for (Json& game : owned->at(games_key))
    if (const auto found = decks_of_game.find(&game); found != decks_of_game.end() && found->second == 1)
      disposable.emplace(&game, &game);
  return disposable;
}

// One deck's package as it is built: each game's text as the package holds
// it, and the cards it names (its tree goes as soon as both are read from
// it), then the members, their deflate chunks and the ZIP.
struct BuiltPackage {
  std::vector<std::string> game_texts;
  std::vector<PublicCardCandidates> game_cards;
  std::vector<std::exception_ptr> game_failures;
  std::atomic<std::size_t> games_left{0};
  std::vector<ZipEntry> members;
  std::vector<std::vector<DeflatedChunk>> deflated;
  std::vector<std::vector<std::exception_ptr>> chunk_failures;
  std::atomic<std::size_t> chunks_left{0};
  fs::path zip;  // the synced temporary beside the export's first name
  std::exception_ptr failure;
};

// Each deck's package is built on the workers in pieces that start as soon
// as what they read exists: its exported games, then its package texts
// once its last game is done, then the deflate chunks of its members, then
// its ZIP once its last chunk is done.  So one deck's chunks are compressed
// while another's games are still being exported, and no step waits for
// the slowest piece of the step before.  The ZIPs take their names and are
// settled in deck order, so the names, the index and what a failure leaves
// exported are those of building them one after another.
class ExportRun {
 public:
  ExportRun(std::vector<DeckExport> decks, std::map<const Json*, Json*> disposable, fs::path folder,
            const ParseClockTime& started, const ExportSources& sources)
      : decks_(std::move(decks)),
        disposable_(std::move(disposable)),
        folder_(std::move(folder)),
        started_(started),
        sources_(sources),
        built_(decks_.size()),
        decks_without_definitions_(decks_.size()),
        compressed_at_(std::time(nullptr)) {}

  // Builds every package, each ZIP as a temporary beside its name.
  void build();
  // Links the ZIPs to their names in deck order, up to the first failure
  // (which is thrown once the games of those linked are reported).
  Json link(const ExportedGames& exported);

 private:
  struct GameSlot {
    std::size_t deck;
    std::size_t game;
    std::size_t weight;
  };
  void export_game(const GameSlot& slot);
  void build_package(std::size_t index);
  Json package_of(const DeckExport& piece, BuiltPackage& deck);
  void queue_chunks(std::size_t index);
  void write_zip(std::size_t index);
  void ask_sources();
  void definitions_done();

  const std::vector<DeckExport> decks_;
  const std::map<const Json*, Json*> disposable_;
  const fs::path folder_;
  const ParseClockTime& started_;
  const ExportSources& sources_;
  std::vector<BuiltPackage> built_;
  TaskQueue queue_;
  // Asked once, by the first package that needs them and only when there
  // is something to export; the games before it leave the lookup time to
  // be read.
  std::once_flag sources_asked_;
  std::shared_ptr<const CardLookup> lookup_;
  Json provenance_;
  std::atomic<std::size_t> decks_without_definitions_;
  std::future<void> lookup_released_;
  // The members are stamped with the time they are compressed, as when
  // the archive library adds them.
  const std::time_t compressed_at_;
  std::optional<std::counting_semaphore<>> exporting_;
};

void ExportRun::ask_sources() {
  std::call_once(sources_asked_, [&] {
    lookup_ = sources_.definition_lookup();
    provenance_ = sources_.provenance();
  });
}

// The card lookup goes as soon as the last deck has its definitions: it is
// the largest thing alive while the packages are compressed.  Taking its
// tree apart is slow, so a thread of its own does it, out of the way of
// the deck that asked last.
void ExportRun::definitions_done() {
  if (decks_without_definitions_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  lookup_released_ = std::async(background_launch(), [gone = std::move(lookup_)]() mutable { gone.reset(); });
}

void ExportRun::write_zip(std::size_t index) {
  BuiltPackage& deck = built_[index];
  // A deck fails with its first chunk that failed.
  for (const std::vector<std::exception_ptr>& member : deck.chunk_failures)
    for (const std::exception_ptr& failure : member)
      if (failure && !deck.failure) deck.failure = failure;
  deck.chunk_failures.clear();
  if (deck.failure) {
    deck.members.clear();
    deck.deflated.clear();
    return;
  }
  try {
    const std::string zip = chunked_zip_bytes(deck.members, deck.deflated, compressed_at_);
    deck.members.clear();
    deck.deflated.clear();
    deck.zip =
        write_free_name_temporary(export_zip_name(folder_, export_stem(decks_[index].identifier, started_), 1), zip);
  } catch (...) {
    deck.failure = std::current_exception();
  }
}

void ExportRun::queue_chunks(std::size_t index) {
  BuiltPackage& deck = built_[index];
  deck.deflated.resize(deck.members.size());
  deck.chunk_failures.resize(deck.members.size());
  std::size_t chunks = 0;
  for (std::size_t member = 0; member < deck.members.size(); ++member) {
    deck.deflated[member].resize(deflate_chunk_count(deck.members[member].content.size()));
    deck.chunk_failures[member].resize(deck.deflated[member].size());
    chunks += deck.deflated[member].size();
  }
  deck.chunks_left = chunks;
  for (std::size_t member = 0; member < deck.members.size(); ++member)
    for (std::size_t chunk = 0; chunk < deck.deflated[member].size(); ++chunk)
      queue_.add([this, index, member, chunk] {
        BuiltPackage& owner = built_[index];
        try {
          owner.deflated[member][chunk] = deflate_chunk(owner.members[member].content, chunk);
        } catch (...) {
          owner.chunk_failures[member][chunk] = std::current_exception();
        }
        if (owner.chunks_left.fetch_sub(1, std::memory_order_acq_rel) == 1) write_zip(index);
      });
}

// The package of one deck without its games, whose text is the games'
// texts; the definitions of the cards they name.
Json ExportRun::package_of(const DeckExport& piece, BuiltPackage& deck) {
  ask_sources();
  PublicCardCandidates cards;
  for (PublicCardCandidates& game : deck.game_cards) cards.merge(std::move(game));
  deck.game_cards.clear();
  Json definitions = lookup_ ? public_card_definitions(cards, *lookup_) : Json::array();
  Json package = Json::object();
  package["schema"] = COACHING_PACKAGE_SCHEMA;
  package["generated_at"] = started_.iso_with_offset;
  package["build_provenance"] = provenance_;
  package["deck"] = project_deck(*piece.deck);
  package["games"] = Json::array();  // its text is the games' texts
  package["public_card_definitions"] = std::move(definitions);
  package["coaching_voice"] = coaching_voice();
  package["instructions_for_ai"] = Json::array();
  for (const char* instruction : INSTRUCTIONS_FOR_AI) package["instructions_for_ai"].push_back(instruction);
  package["privacy_notice"] = PRIVACY_NOTICE;
  return package;
}

void ExportRun::build_package(std::size_t index) {
  const DeckExport& piece = decks_[index];
  BuiltPackage& deck = built_[index];
  // A deck fails with its first game that failed, as when its games are
  // exported one after another.
  for (const std::exception_ptr& failure : deck.game_failures)
    if (failure && !deck.failure) deck.failure = failure;
  if (deck.failure) {
    deck.game_texts.clear();
    deck.game_cards.clear();
    definitions_done();
    return;
  }
  bool counted = false;
  try {
    Json package = package_of(piece, deck);
    counted = true;
    definitions_done();
    Json manifest = Json::object();
    manifest["schema"] = COACHING_PACKAGE_SCHEMA;
    manifest["generated_at"] = started_.iso_with_offset;
    manifest["build_provenance"] = provenance_;
    manifest["deck_identifier"] = piece.identifier;
    manifest["games"] = deck.game_texts.size();
    manifest["public_card_definition_count"] = package["public_card_definitions"].size();
    manifest["files"] = Json::array({"README.txt", "ai_coaching_package.json"});
    // Moved in: a list given in braces would be copied.
    deck.members.reserve(3);
    deck.members.push_back({"README.txt", coaching_export_readme(piece.identifier, piece.games.size())});
    deck.members.push_back({"manifest.json", report_json(manifest, true)});
    deck.members.push_back({"ai_coaching_package.json", package_json(package, std::move(deck.game_texts))});
    deck.game_texts.clear();
    deck.game_texts.shrink_to_fit();
  } catch (...) {
    if (!counted) definitions_done();
    deck.failure = std::current_exception();
    deck.members.clear();
    return;
  }
  queue_chunks(index);
}

void ExportRun::export_game(const GameSlot& slot) {
  BuiltPackage& deck = built_[slot.deck];
  exporting_->acquire();
  try {
    const Json* source = decks_[slot.deck].games[slot.game];
    // A game only this deck exports is taken apart for its projection, and
    // what is left of it let go.
    const auto found = disposable_.find(source);
    Json* owned = found == disposable_.end() ? nullptr : found->second;
    const Json game = exported_game(*source, owned, sources_.presentations_from_actions);
    if (owned) *owned = Json();
    deck.game_texts[slot.game] = package_game_json(game);
    add_public_card_candidates(game, deck.game_cards[slot.game]);
  } catch (...) {
    deck.game_failures[slot.game] = std::current_exception();
  }
  exporting_->release();
  if (deck.games_left.fetch_sub(1, std::memory_order_acq_rel) == 1) build_package(slot.deck);
}

void ExportRun::build() {
  // The largest games first (by their actions), so that the slowest piece
  // never starts last.
  std::vector<GameSlot> game_slots;
  for (std::size_t deck = 0; deck < decks_.size(); ++deck) {
    const std::size_t count = decks_[deck].games.size();
    built_[deck].game_texts.resize(count);
    built_[deck].game_cards.resize(count);
    built_[deck].game_failures.resize(count);
    built_[deck].games_left = count;
    for (std::size_t game = 0; game < count; ++game)
      game_slots.push_back({deck, game, json_member(*decks_[deck].games[game], "actions").size()});
  }
  std::stable_sort(game_slots.begin(), game_slots.end(),
                   [](const GameSlot& a, const GameSlot& b) { return a.weight > b.weight; });
  // Three in eight of the workers, to the nearest, at most export games
  // at once.  Each holds its game's projection and its growing text, and
  // the pages they leave free do not fit the package texts and archives
  // that follow: eight at a time set the parse's peak for almost no time
  // saved, and four on eight cores still set it 1 to 3 MiB higher than
  // three, in the same time.  On four cores, two at once are 3 % faster
  // than one.
  exporting_.emplace(static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, (worker_count() * 3 + 4) / 8)));
  for (const GameSlot& slot : game_slots) queue_.add([this, slot] { export_game(slot); });
  queue_.run();
  if (lookup_released_.valid()) lookup_released_.get();
}

// Each ZIP was written beside its first name and is linked to the first
// free one, so a parse beside the desktop's never overwrites an export and
// a failure never leaves a torn ZIP under an export name.  The folder is
// synced once for all the links, before any ZIP is reported written.
Json ExportRun::link(const ExportedGames& exported) {
  Json exports = Json::array();
  std::size_t linking = 0;
  const auto report_linked = [&] {
    sync_directory(folder_);
    if (exported)
      for (std::size_t done = 0; done < linking; ++done) exported(decks_[done].game_ids);
  };
  try {
    for (; linking < decks_.size(); ++linking) {
      if (built_[linking].failure) std::rethrow_exception(built_[linking].failure);
      const DeckExport& piece = decks_[linking];
      const std::string stem = export_stem(piece.identifier, started_);
      const fs::path zip = link_to_free_name(
          built_[linking].zip, [&](int n) { return export_zip_name(folder_, stem, n); }, false);
      exports.push_back(export_entry(piece.identifier, piece.games.size(), zip));
    }
  } catch (...) {
    // The packages after the one that failed are never exported.
    std::error_code ignored;
    for (std::size_t later = linking + 1; later < built_.size(); ++later) {
      if (!built_[later].zip.empty()) fs::remove(built_[later].zip, ignored);
    }
    report_linked();
    throw;
  }
  report_linked();
  return exports;
}

// The exports over `dashboard_data`; when `owned` is that same value, each
// game exported for one deck alone is let go as soon as it is exported.
Json write_exports(const Json& dashboard_data, Json* owned, const fs::path& deck_logs_root,
                   const ParseClockTime& started, const std::set<std::string>& eligible_game_ids,
                   const ExportSources& sources, const ExportedGames& exported) {
  const fs::path folder = deck_logs_root / AUTOMATIC_EXPORTS_FOLDER;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw FileWriteError("The folder " + folder.string() + " could not be created: " + error.message() + ".");

  std::vector<DeckExport> decks = decks_to_export(dashboard_data, eligible_game_ids);
  std::map<const Json*, Json*> disposable = disposable_games(decks, owned);
  ExportRun run(std::move(decks), std::move(disposable), folder, started, sources);
  run.build();
  const Json exports = run.link(exported);

  Json index = Json::object();
  index["schema"] = AUTOMATIC_EXPORT_INDEX_SCHEMA;
  index["checked_at"] = started.iso_with_offset;
  index["status"] = automatic_export_status(exports);
  index["exports"] = exports;
  atomic_replace(folder / AUTOMATIC_EXPORT_INDEX_FILE, report_json(index, true));
  return exports;
}

}  // namespace

Json write_ai_exports(const Json& dashboard_data, const fs::path& deck_logs_root, const ParseClockTime& started,
                      const std::set<std::string>& eligible_game_ids, const ExportSources& sources,
                      const ExportedGames& exported) {
  return write_exports(dashboard_data, nullptr, deck_logs_root, started, eligible_game_ids, sources, exported);
}

Json write_ai_exports(Json&& dashboard_data, const fs::path& deck_logs_root, const ParseClockTime& started,
                      const std::set<std::string>& eligible_game_ids, const ExportSources& sources,
                      const ExportedGames& exported) {
  return write_exports(dashboard_data, &dashboard_data, deck_logs_root, started, eligible_game_ids, sources, exported);
}

}  // namespace tovrin
