#include "state/game_days.h"

namespace tovrin {

std::string normalised_day_sql(std::string_view column) {
  const std::string c(column);
  // month = before the first "/", day = between the first and the second,
  // year = the four characters after the second; each part is read as a
  // number so that "3" and "03" give the same day.
  const std::string rest = "substr(" + c + ", instr(" + c + ", '/') + 1)";
  return "(CASE WHEN " + c + " IS NULL THEN NULL WHEN instr(" + c + ", '/') > 0 THEN printf('%s-%02d-%02d', substr(" +
         rest + ", instr(" + rest + ", '/') + 1, 4), CAST(substr(" + c + ", 1, instr(" + c +
         ", '/') - 1) AS INTEGER), CAST(substr(" + rest + ", 1, instr(" + rest +
         ", '/') - 1) AS INTEGER)) ELSE substr(" + c + ", 1, 10) END)";
}

}  // namespace tovrin
