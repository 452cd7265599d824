/*
 * Checks one JSON record against the deck-building rules and throws ContractValidationError at the
 * first broken one. The checks form layers: small value checks, sub-record checks that read
 * members through ContractObject, and check_contract_envelope, which ends with the forbidden-key
 * walk. A path string travels down with each value and grows by a member name or an index, so the
 * error names the exact spot. No state is kept between calls, and returned string references point
 * into the record, which must outlive them. The order of the checks matters, since it decides
 * which problem is reported.
 */
#include "state/contract_envelope.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/hashing.h"
#include "common/unicode_text.h"

namespace tovrin {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_text_equal(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool contains(FieldNames names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// YYYY-MM-DDTHH:MM:SS[.f{1,6}]Z naming a date and time that exist.  The
// shared reader also takes a blank for the "T", which records never write.
bool is_utc_time_text(std::string_view text) {
  // Index 10 follows the ten characters of YYYY-MM-DD. The length test has to stay first, because
  // it keeps both the index and back() inside the text.
  constexpr std::size_t DATE_TIME_SEPARATOR = 10;
  if (text.size() <= DATE_TIME_SEPARATOR || text[DATE_TIME_SEPARATOR] != 'T' || text.back() != 'Z') return false;
  return parse_iso_date_time(text).has_value();
}

// major.minor.patch: three runs of ASCII digits and nothing else.
bool is_envelope_version_text(std::string_view text) {
  // `parts` counts the dots that closed a non-empty run, and `run` the digits since the last dot.
  // "1.20.3" ends with parts 2 and run 1 and passes; "1..3" stops at the second dot because run is
  // 0.
  int parts = 0;
  std::size_t run = 0;
  for (const char c : text) {
    if (c == '.') {
      if (run == 0) return false;
      ++parts;
      run = 0;
    } else if (is_ascii_digit(c)) {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0 && parts == 2;
}

bool has_visible_characters(std::string_view text) {
  // Nearly every text opens with a printable ASCII character; the full
  // White_Space scan is for the rest.
  if (!text.empty() && text.front() > ' ' && text.front() < 0x7f) return true;
  return has_visible_text(text);
}

// A fragment anywhere in the key is enough, so "my_password_hint" matches. The fragments are lower
// case, so the caller must fold the key first.
bool contains_forbidden_fragment(std::string_view folded) {
  return std::any_of(FORBIDDEN_KEY_FRAGMENTS.begin(), FORBIDDEN_KEY_FRAGMENTS.end(),
                     [&](std::string_view fragment) { return folded.find(fragment) != std::string_view::npos; });
}

bool is_forbidden_key(std::string_view key) {
  constexpr std::size_t SHORTEST_FRAGMENT = 8;  // "password"
  // The length is in bytes. "token" has 5 and leaves here without being folded. A shorter fragment
  // added to the table would need this constant lowered, or keys of that length would be skipped.
  if (key.size() < SHORTEST_FRAGMENT) return false;
  const bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    // Full case folding also catches look-alikes that fold to ASCII (the
    // Kelvin sign to "k", the long s to "s").
    return contains_forbidden_fragment(case_folded(key));
  }
  // Keys are short; fold them in place without allocating.
  std::array<char, 128> buffer;
  // Holds keys over 128 bytes. It is declared out here because `folded` may point into it until
  // the return.
  std::string long_key;
  char* folded = buffer.data();
  if (key.size() > buffer.size()) {
    long_key.resize(key.size());
    folded = long_key.data();
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    // Changes A to Z only, whatever the locale; digits and underscores stay as they are, so
    // "Auth_Token" becomes "auth_token".
    folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return contains_forbidden_fragment(std::string_view(folded, key.size()));
}

// ---- JSON value equality and hashing without recursion -------------------

double number_as_double(const Json& value) {
  // Callers pass numbers only, so the default case is the float type. Integers beyond 2^53 can be
  // rounded: 9007199254740993 becomes 9007199254740992.
  switch (value.type()) {
    case Json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
    default: return value.get<double>();
  }
}

// Compares as doubles once either side is a float, so 1 equals 1.0. Two integers are compared
// exactly in 64 bits, so large ones that round to the same double still differ.
bool numbers_equal(const Json& a, const Json& b) {
  const bool a_float = a.is_number_float();
  const bool b_float = b.is_number_float();
  if (a_float || b_float) return number_as_double(a) == number_as_double(b);
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned == b_unsigned) {
    return a_unsigned ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                      : a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  const Json& signed_one = a_unsigned ? b : a;
  const Json& unsigned_one = a_unsigned ? a : b;
  const std::int64_t s = signed_one.get<std::int64_t>();
  // The sign test must come before the cast: -1 cast to unsigned would equal 18446744073709551615.
  return s >= 0 && static_cast<std::uint64_t>(s) == unsigned_one.get<std::uint64_t>();
}

// Keeps the pairs still to compare on a heap vector instead of recursing, so deep nesting cannot
// exhaust the call stack. The first unequal pair ends the walk.
bool values_equal(const Json& left, const Json& right) {
  std::vector<std::pair<const Json*, const Json*>> pending{{&left, &right}};
  while (!pending.empty()) {
    // `auto` copies the two pointers, so they stay valid after pop_back.
    const auto [a, b] = pending.back();
    pending.pop_back();
    // Numbers come before the type test, because 1 and 1.0 have different types and would be
    // refused by it.
    if (a->is_number() && b->is_number()) {
      if (!numbers_equal(*a, *b)) return false;
      continue;
    }
    if (a->type() != b->type()) return false;
    switch (a->type()) {
      case Json::value_t::object: {
        if (a->size() != b->size()) return false;
        // Both objects are walked in step, which the equal sizes checked above make possible: `j`
        // cannot run past its end while `i` has members left.
        for (auto i = a->cbegin(), j = b->cbegin(); i != a->cend(); ++i, ++j) {
          if (i.key() != j.key()) return false;
          pending.emplace_back(&i.value(), &j.value());
        }
        break;
      }
      case Json::value_t::array: {
        if (a->size() != b->size()) return false;
        for (std::size_t k = 0; k < a->size(); ++k) pending.emplace_back(&(*a)[k], &(*b)[k]);
        break;
      }
      default:
        // Strings, booleans and nulls have no children, so the library's own comparison is enough
        // here.
        if (*a != *b) return false;
    }
  }
  return true;
}

// The result depends on the order of the calls, so equal values have to be fed in the same order.
// value_hash ensures that by visiting them in the same way.
void mix(std::size_t& hash, std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); }

// Must agree with values_equal: whatever that calls equal has to hash alike, or
// has_duplicate_values would miss a repeat. The reverse is not needed, as a collision is settled
// by values_equal. A change to one function usually needs a matching change to the other.
std::size_t value_hash(const Json& root) {
  std::size_t hash = 0;
  std::vector<const Json*> pending{&root};
  while (!pending.empty()) {
    const Json* value = pending.back();
    pending.pop_back();
    if (value->is_number()) {
      // Equal numbers of different types (1 and 1.0) must hash alike.
      mix(hash, std::hash<double>{}(number_as_double(*value)));
      continue;
    }
    // Numbers have already left the loop by now, so the type can be mixed in without separating 1
    // from 1.0.
    mix(hash, static_cast<std::size_t>(value->type()));
    switch (value->type()) {
      case Json::value_t::object:
        mix(hash, value->size());
        for (auto it = value->cbegin(); it != value->cend(); ++it) {
          mix(hash, std::hash<std::string>{}(it.key()));
          pending.push_back(&it.value());
        }
        break;
      case Json::value_t::array:
        mix(hash, value->size());
        for (const Json& item : *value) pending.push_back(&item);
        break;
      case Json::value_t::string: mix(hash, std::hash<std::string>{}(value->get_ref<const std::string&>())); break;
      case Json::value_t::boolean: mix(hash, value->get<bool>() ? 1 : 2); break;
      default: break;
    }
  }
  return hash;
}

// The set in has_duplicate_values stores pointers. These two functors look through them; the
// default ones would compare addresses and find no two elements equal.
struct ValueHash {
  std::size_t operator()(const Json* value) const { return value_hash(*value); }
};
struct ValueEqual {
  bool operator()(const Json* a, const Json* b) const { return values_equal(*a, *b); }
};

}  // namespace

// ---- Paths and failures ------------------------------------------------------

std::string member_path(std::string_view path, std::string_view key) {
  std::string out;
  out.reserve(path.size() + 1 + key.size());
  out.append(path).append(".").append(key);
  return out;
}

std::string element_path(std::string_view path, std::size_t index) {
  std::string out(path);
  out += '[';
  out += std::to_string(index);
  out += ']';
  return out;
}

// Does not return. For path "$.quantity" and problem "expected integer >= 1" the message is
// "$.quantity: expected integer >= 1".
void fail_contract(std::string_view path, std::string_view problem) {
  std::string message(path);
  message += ": ";
  message += problem;
  throw ContractValidationError(message);
}

std::string quoted_list(FieldNames items) {
  // Sorts a copy of the views, so the caller's table keeps its order and the message does not
  // depend on it.
  std::vector<std::string_view> sorted(items.begin(), items.end());
  // Byte order of UTF-8 is code-point order.
  std::sort(sorted.begin(), sorted.end());
  std::string out = "[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    out += sorted[i];
    out += '\'';
  }
  out += ']';
  return out;
}

// ---- Value checks --------------------------------------------------------------

void check_object(const Json& value, std::string_view path) {
  if (!value.is_object()) fail_contract(path, "expected object");
}

void check_array(const Json& value, std::string_view path) {
  if (!value.is_array()) fail_contract(path, "expected array");
}

const std::string& check_text(const Json& value, std::string_view path) {
  // The type test comes first because get_ref throws a library exception on a value that is not a
  // string.
  if (!value.is_string() || !has_visible_characters(value.get_ref<const std::string&>())) {
    fail_contract(path, "expected non-empty string");
  }
  return value.get_ref<const std::string&>();
}

void check_nullable_text(const Json& value, std::string_view path) {
  if (!value.is_null()) check_text(value, path);
}

void check_whole_number(const Json& value, std::string_view path, std::int64_t minimum) {
  // is_number_integer holds for signed and unsigned 64-bit tokens; larger
  // integers were read as floats and cannot be kept exactly.
  bool ok = value.is_number_integer();
  // Signed values are compared as signed, so a negative one fails against a minimum of 0.
  if (ok && !value.is_number_unsigned()) ok = value.get<std::int64_t>() >= minimum;
  // An unsigned value already meets a minimum of 0 or less. The cast is reached for positive
  // minimums only, since a negative one would turn into a huge number. With minimum 1, the value 0
  // gives 0 >= 1 and fails.
  if (ok && value.is_number_unsigned() && minimum > 0) {
    ok = value.get<std::uint64_t>() >= static_cast<std::uint64_t>(minimum);
  }
  if (!ok) fail_contract(path, "expected integer >= " + std::to_string(minimum));
}

// A value of the wrong type gets the same problem text as an unknown word, so the list of allowed
// words is shown in both cases.
const std::string& check_one_of(const Json& value, std::string_view path, FieldNames allowed) {
  if (!value.is_string() || !contains(allowed, value.get_ref<const std::string&>())) {
    fail_contract(path, "expected one of " + quoted_list(allowed));
  }
  return value.get_ref<const std::string&>();
}

const std::string& check_uuid(const Json& value, std::string_view path) {
  const std::string& text = check_text(value, path);
  if (!is_uuid(text)) fail_contract(path, "expected UUID");
  return text;
}

void check_nullable_uuid(const Json& value, std::string_view path) {
  if (!value.is_null()) check_uuid(value, path);
}

void check_utc_time(const Json& value, std::string_view path) {
  const std::string& text = check_text(value, path);
  // back() needs a non-empty text, which check_text has just ensured. The suffix has its own
  // message, so a time ending in "+02:00" is told about the Z instead of being called invalid.
  if (text.back() != 'Z') fail_contract(path, "timestamp must use UTC Z suffix");
  if (!is_utc_time_text(text)) fail_contract(path, "invalid ISO 8601 timestamp");
}

void check_text_list(const Json& value, std::string_view path, bool unique) {
  check_array(value, path);
  for (std::size_t i = 0; i < value.size(); ++i) check_text(value[i], element_path(path, i));
  // Runs after the elements have passed, so a blank or non-text element is reported at its index
  // before any repeat is reported at the list.
  if (unique && has_duplicate_values(value)) fail_contract(path, "duplicate values");
}

void check_list_of(const Json& value, std::string_view path, void (*check)(const Json&, std::string_view)) {
  check_array(value, path);
  for (std::size_t i = 0; i < value.size(); ++i) check(value[i], element_path(path, i));
}

// Expects an object; callers run check_object first. All missing fields are gathered into one
// message, and unknown fields are looked for only once none is missing.
void check_closed(const Json& object, std::string_view path, FieldNames required, FieldNames optional) {
  std::vector<std::string_view> missing;
  for (const std::string_view key : required) {
    if (!object.contains(key)) missing.push_back(key);
  }
  if (!missing.empty()) fail_contract(path, "missing fields " + quoted_list(missing));
  std::vector<std::string_view> extra;
  for (auto it = object.cbegin(); it != object.cend(); ++it) {
    if (!contains(required, it.key()) && !contains(optional, it.key())) extra.push_back(it.key());
  }
  if (!extra.empty()) fail_contract(path, "unsupported fields " + quoted_list(extra));
}

// A value that is no array, or has fewer than two elements, has no duplicates. Element types may
// be mixed, so this can run before the elements are checked.
bool has_duplicate_values(const Json& list) {
  if (!list.is_array() || list.size() < 2) return false;
  const bool all_texts = std::all_of(list.begin(), list.end(), [](const Json& item) { return item.is_string(); });
  if (all_texts) {
    // Lists made up of texts take this shorter way. The views point into `list`, so no string is
    // copied.
    std::unordered_set<std::string_view> seen;
    seen.reserve(list.size());
    for (const Json& item : list) {
      if (!seen.insert(item.get_ref<const std::string&>()).second) return true;
    }
    return false;
  }
  std::unordered_set<const Json*, ValueHash, ValueEqual> seen;
  seen.reserve(list.size());
  for (const Json& item : list) {
    if (!seen.insert(&item).second) return true;
  }
  return false;
}

// ---- Shared sub-records ----------------------------------------------------------

void check_validation_message(const Json& value, std::string_view path) {
  // ContractObject does not test the type itself, so this comes before any member is read. The
  // other sub-record checks follow the same order.
  check_object(value, path);
  const ContractObject message(value, std::string(path));
  message.closed(VALIDATION_MESSAGE_FIELDS, VALIDATION_MESSAGE_OPTIONAL_FIELDS);
  message.text("code");
  message.one_of("severity", MESSAGE_SEVERITIES);
  message.text("message");
  message.nullable_text("field");
}

void check_validation_messages(const Json& value, std::string_view path) {
  check_list_of(value, path, check_validation_message);
}

void check_card_ref(const Json& value, std::string_view path) {
  check_object(value, path);
  const ContractObject card(value, std::string(path));
  card.closed(CARD_REF_FIELDS);
  // The key must be present, but null is allowed for a card without a known number; otherwise the
  // smallest value is 1.
  if (!card["arena_id"].is_null()) card.whole_number("arena_id", 1);
  card.text("canonical_name");
  for (const std::string_view key : {"logical_card_id", "printing_id", "set_code", "collector_number"}) {
    card.nullable_text(key);
  }
  // The rule spans two fields, so it is reported at the card itself. The other identity states
  // accept a null arena_id as well as a number.
  if (card.one_of("identity_state", IDENTITY_STATES) == "exact" && card["arena_id"].is_null()) {
    fail_contract(path, "exact identity requires arena_id");
  }
}

void check_deck_zones(const Json& value, std::string_view path) {
  check_object(value, path);
  // All four zones have to be present, even when empty, and no other key is allowed.
  check_closed(value, path, DECK_ZONES);
  for (const std::string_view zone : DECK_ZONES) {
    const std::string zone_path = member_path(path, zone);
    const Json& entries = json_member(value, zone);
    check_array(entries, zone_path);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Building the wrapper only stores a reference and the path, so it may precede check_object,
      // which borrows that path, for instance "$.zones.mainboard[2]".
      const ContractObject entry(entries[i], element_path(zone_path, i));
      check_object(entries[i], entry.path());
      entry.closed(ZONE_ENTRY_FIELDS);
      entry.sub_record("card_ref", check_card_ref);
      entry.whole_number("quantity", 1);
      entry.object("entry_provenance");
    }
  }
}

void check_hash_record(const Json& value, std::string_view path) {
  check_object(value, path);
  const ContractObject hash(value, std::string(path));
  hash.closed(HASH_RECORD_FIELDS);
  if (!is_text_equal(hash["algorithm"], "sha256")) hash.fail("algorithm", "only sha256 is supported");
  const std::string& digest = hash.text("value");
  // Sixty-four hexadecimal digits are the 32 bytes of a SHA-256 digest. Upper and lower case both
  // pass, and the text is not normalised.
  if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), is_hex_digit)) {
    hash.fail("value", "expected 64 hexadecimal characters");
  }
}

void check_evidence_fact(const Json& value, std::string_view path) {
  check_object(value, path);
  const ContractObject fact(value, std::string(path));
  fact.closed(EVIDENCE_FACT_FIELDS, EVIDENCE_FACT_OPTIONAL_FIELDS);
  fact.text("fact_id");
  const std::string& label = fact.one_of("label", EVIDENCE_LABELS);
  fact.text("statement");
  fact.text_list("source_refs", true);
  fact.one_of("confidence", CONFIDENCE_WORDS);
  // unknown_reason is a required field, so it is present for every label: text when the label is
  // "unknown", null otherwise.
  if (label == "unknown") {
    fact.text("unknown_reason");
  } else if (!fact["unknown_reason"].is_null()) {
    fact.fail("unknown_reason", "permitted only for unknown evidence");
  }
}

void check_evidence_facts(const Json& value, std::string_view path) { check_list_of(value, path, check_evidence_fact); }

void check_plan_item(const Json& value, std::string_view path) {
  check_object(value, path);
  const ContractObject item(value, std::string(path));
  item.closed(PLAN_ITEM_FIELDS);
  item.text("plan_item_id");
  item.one_of("category", PLAN_ITEM_CATEGORIES);
  item.text("guidance");
  item.text("rationale");
  // False lets a condition appear twice, while definition_refs below must be unique.
  item.text_list("conditions", false);
  item.list_of("related_card_refs", check_card_ref);
  item.one_of("priority", PLAN_ITEM_PRIORITIES);
  item.one_of("evidence_label", EVIDENCE_LABELS);
  item.text_list("definition_refs", true);
  item.one_of("confidence", CONFIDENCE_WORDS);
}

// ---- The envelope ---------------------------------------------------------------------

void check_contract_envelope(const Json& record, std::optional<std::string_view> expected_schema_id) {
  check_object(record, "$");
  const ContractObject envelope(record, "$");

  // The schema comes first, so a record of the wrong kind is named as such before its other fields
  // are judged.
  const std::string& schema_id = envelope.text("schema_id");
  if (!contains(SCHEMA_IDS, schema_id)) envelope.fail("schema_id", "unsupported deck-building schema");
  // Without an expected id, any entry of SCHEMA_IDS is accepted.
  if (expected_schema_id && schema_id != *expected_schema_id) {
    envelope.fail("schema_id", "expected " + std::string(*expected_schema_id));
  }
  if (!is_text_equal(envelope["schema_version"], SCHEMA_VERSION)) {
    envelope.fail("schema_version", "unsupported version; expected " + std::string(SCHEMA_VERSION));
  }
  envelope.uuid("record_id");
  envelope.utc_time("created_at_utc");
  if (!is_envelope_version_text(envelope.text("tovrin_version"))) {
    envelope.fail("tovrin_version", "expected major.minor.patch");
  }
  envelope.nullable_text("profile_id");

  // Duplicates first: a repeated reference is the fault to name even when
  // the repeated value is no UUID.
  const Json& sources = envelope["source_record_ids"];
  // Has to precede the duplicate test, which answers false for a value that is no array.
  envelope.array("source_record_ids");
  if (has_duplicate_values(sources)) envelope.fail("source_record_ids", "duplicate record reference");
  for (std::size_t i = 0; i < sources.size(); ++i) {
    check_uuid(sources[i], element_path("$.source_record_ids", i));
  }

  envelope.object("provenance");
  envelope.one_of("validation_state", VALIDATION_STATES);
  envelope.sub_record("validation_messages", check_validation_messages);
  // Runs last and starts at the root, so it covers the fields of the particular record kind as
  // well as the envelope.
  check_forbidden_keys(record);
}

void check_forbidden_keys(const Json& record) {
  // One level of the walk. `next` stays on the child being visited until that child's frame is
  // popped; fail_here relies on this to rebuild the path. `index` moves with `next` and is read
  // for arrays.
  struct Frame {
    const Json* container;
    Json::const_iterator next;
    std::size_t index;
  };
  if (!record.is_structured()) return;
  std::vector<Frame> stack{{&record, record.cbegin(), 0}};
  // Builds the path from the open frames. For {"a": [{}, {"password": 1}]} the three frames give
  // ".a", "[1]" and ".password", so the error is at "$.a[1].password".
  const auto fail_here = [&stack] {
    std::string path = "$";
    for (const Frame& frame : stack) {
      if (frame.container->is_object()) {
        path += '.';
        path += frame.next.key();
      } else {
        path += '[' + std::to_string(frame.index) + ']';
      }
    }
    fail_contract(path, "forbidden private or credential-bearing field");
  };
  while (!stack.empty()) {
    Frame& top = stack.back();
    // A finished container is popped, and only then does its parent step past it. Advancing the
    // parent when the child is pushed would make the path name the wrong member.
    if (top.next == top.container->cend()) {
      stack.pop_back();
      if (!stack.empty()) {
        ++stack.back().next;
        ++stack.back().index;
      }
      continue;
    }
    // The key is tested before its value is entered, so an outer forbidden key is reported ahead
    // of one nested inside it.
    if (top.container->is_object() && is_forbidden_key(top.next.key())) fail_here();
    const Json& child = *top.next;
    // Empty containers have no keys to test and are stepped over like plain values.
    if (child.is_structured() && !child.empty()) {
      stack.push_back({&child, child.cbegin(), 0});  // `top` is not used past this point
      continue;
    }
    ++top.next;
    ++top.index;
  }
}

}  // namespace tovrin
