#include "state/game_days.h"

namespace tovrin {

std::string normalised_day_sql(std::string_view column) {
  const std::string c(column);
  const std::string after_month = "substr(" + c + ", instr(" + c + ", '/') + 1)";
  const std::string after_day = "substr(" + after_month + ", instr(" + after_month + ", '/') + 1)";
  return "(CASE WHEN instr(" + c + ", '/') > 0 THEN substr(" + after_day + ", 1, 4) || '-' || printf('%02d', CAST(substr(" +
         c + ", 1, instr(" + c + ", '/') - 1) AS INTEGER)) || '-' || printf('%02d', CAST(substr(" + after_month +
         ", 1, instr(" + after_month + ", '/') - 1) AS INTEGER)) ELSE substr(" + c + ", 1, 10) END)";
}

}  // namespace tovrin
