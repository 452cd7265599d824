// The shared vocabulary of the Player Notes window, its association
// dialog and the AI Analysis Package Builder: note type labels, the
// one-line labels of games and notes used in every list, and the date
// check of the builder's date fields.  Plain functions over game and note
// records (NoteWindowGame or dashboard games, PlayerNote); no state, no
// files, no widgets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/json.h"

namespace tovrin {

// Note type to label; the legacy types "mistake" and "mulligan_reasoning"
// show as the types that replaced them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 14> NOTE_TYPE_LABELS = {{
    {"intention_decision", "Intention/Decision"},
    {"decision", "Decision"},
    {"possible_mistake", "Possible Mistake"},
    {"missed_opportunity", "Missed Opportunity"},
    {"intention", "Intention"},
    {"opponent_threat", "Opponent Threat"},
    {"card_performance", "Card Performance"},
    {"turning_point", "Turning Point"},
    {"mulligan_decision", "Mulligan Decision"},
    {"post_game_reflection", "Post-Game Reflection"},
    {"other", "Other"},
    {"observation", "Observation"},
    {"mistake", "Possible Mistake"},
    {"mulligan_reasoning", "Mulligan Decision"},
}};

// The label of a note type; none for a type outside the table.
std::optional<std::string> note_type_label(std::string_view note_type);

// A note type as the player reads it: its label, else the type with every
// "_" made a blank and its words capitalised, else "Other" when empty.
std::string note_type_text(std::string_view note_type);

// "<m/d/yyyy> · Game <n> — <Result> vs <opponent>[ - <commander>]"; the
// date only when started_at reads as an ISO or Arena stamp, the number is
// `index` when given and not zero, else game_number, else "?".
std::string game_label(const Json& game, std::optional<std::int64_t> index = std::nullopt);

// "[AI Included] | [High association] | Note 3/1/2026 | <game> · Session
// Game 4 · Turn 7 | Possible Mistake | <first 90 characters> ... [preview]".
// `game_labels` maps game ids (as text) to their game_label.
std::string note_label(const Json& note, const std::unordered_map<std::string, std::string>* game_labels = nullptr);

// A whole "YYYY-M-D" (one or two digits for month and day) that names a
// real calendar day.
bool valid_iso_date(std::string_view text);

// The first characters of `text` after collapsing its White_Space, counted
// in code points; " ... [preview]" follows when something was cut.
std::string text_preview(std::string_view text, std::size_t characters = 90);

}  // namespace tovrin
