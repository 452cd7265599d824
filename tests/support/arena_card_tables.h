// The tables and columns of Arena's own card database that the card readers
// use, with its two version rows, as SQL: the one statement of that schema
// for the tests' fake Arena installations and the capture benchmark, which
// then add the cards their cases need.
#pragma once

namespace tovrin::testing {

inline constexpr const char* ARENA_CARD_TABLES_SQL = R"sql(
CREATE TABLE Cards (GrpId INTEGER, TitleId INTEGER, Power TEXT, Toughness TEXT, ExpansionCode TEXT,
  CollectorNumber TEXT, IsToken INTEGER, LinkedFaceGrpIds TEXT, TypeTextId INTEGER, SubtypeTextId INTEGER,
  AbilityIds TEXT, IsPrimaryCard INTEGER, IsRebalanced INTEGER, DefunctRebalancedCardGrpId INTEGER, Rarity INTEGER);
CREATE TABLE Localizations_enUS (LocId INTEGER, Formatted INTEGER, Loc TEXT);
CREATE TABLE Versions (Type TEXT, Version TEXT);
INSERT INTO Versions VALUES ('Data', '2026.12.01'), ('GRP', '9.8.7');
)sql";

}  // namespace tovrin::testing
