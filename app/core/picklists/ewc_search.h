#pragma once
// The EWC browser's search over the loaded codes: a plain substring test of
// the trimmed, lower-cased search text in each lower-cased code and
// description, every match kept, in the loaded order.
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace tarnwick {

inline constexpr std::string_view kEwcNoCodesText = "No EWC codes loaded — check your Supabase connection.";
inline constexpr std::string_view kEwcNoMatchesText = "No matches.";

// The code, three spaces and the description.
std::string ewc_entry_text(const Record& ewc_code);

class EwcIndex {
 public:
  explicit EwcIndex(const Record& ewc_codes);
  size_t size() const { return codes_.size(); }
  const std::string& code(size_t i) const { return codes_[i]; }
  const std::string& description(size_t i) const { return descriptions_[i]; }
  const std::string& entryText(size_t i) const { return entries_[i]; }
  // Positions of the codes that pass, in the loaded order; all for an empty search.
  std::vector<size_t> search(std::string_view typed) const;
  // The line shown when nothing passes.
  std::string_view emptyText() const { return codes_.empty() ? kEwcNoCodesText : kEwcNoMatchesText; }

 private:
  std::vector<std::string> codes_, descriptions_, entries_;
  std::vector<std::string> lower_codes_, lower_descriptions_;
};

}  // namespace tarnwick
