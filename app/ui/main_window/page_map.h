#pragma once
// The main window's pages by key (`_views`). A page the user has not opened yet may
// be built only when something first asks for it: at(), find() and iteration build
// (iteration builds every page), while built() lists only what exists, for the
// window's own passes over its pages. Each page is still built once.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::ui {

class Page;

class PageMap {
 public:
  using Map = std::map<std::string, Page*>;

  // The keys in sidebar order and how to build the page of one of them.
  void set_pages(std::vector<std::string> order, std::function<Page*(const std::string&)> build);
  // The page of `key`, built now if it was not yet; throws std::out_of_range for a
  // key that names no page.
  Page* at(const std::string& key);
  Map::iterator find(const std::string& key);
  Map::iterator begin();  // builds every page first
  Map::iterator end() { return built_.end(); }
  size_t size() const { return order_.size(); }
  // Every page that exists now, without building any.
  const Map& built() const { return built_; }
  // Where a page of `key` sits among those built, in sidebar order.
  int position_of(const std::string& key) const;

 private:
  std::vector<std::string> order_;
  std::function<Page*(const std::string&)> build_;
  Map built_;
};

}  // namespace tarnwick::ui
