/*
 * Builds pages on first demand and keeps them by key, so a lookup may construct a page, while
 * position_of() only counts those already built.
 */
#include "ui/main_window/page_map.h"

#include <algorithm>
#include <stdexcept>

namespace tarnwick::ui {

void PageMap::set_pages(std::vector<std::string> order, std::function<Page*(const std::string&)> build) {
  order_ = std::move(order);
  build_ = std::move(build);
}

Page* PageMap::at(const std::string& key) {
  auto it = find(key);
  if (it == built_.end()) throw std::out_of_range("no page " + key);
  return it->second;
}

PageMap::Map::iterator PageMap::find(const std::string& key) {
  auto it = built_.find(key);
  if (it != built_.end() || !build_) return it;
  if (std::find(order_.begin(), order_.end(), key) == order_.end()) return built_.end();
  Page* page = build_(key);
  if (!page) return built_.end();
  return built_.emplace(key, page).first;
}

PageMap::Map::iterator PageMap::begin() {
  for (const auto& key : order_) find(key);
  return built_.begin();
}

// With the order a, b, c and only a and c built, c gives 1; a key outside the order gives the
// count of built pages.
int PageMap::position_of(const std::string& key) const {
  int n = 0;
  for (const auto& k : order_) {
    if (k == key) return n;
    if (built_.count(k)) ++n;
  }
  return n;
}

}  // namespace tarnwick::ui
