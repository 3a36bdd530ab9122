#include "context_edits.hpp"

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "names.hpp"

namespace zal_tool {

void set_context(zal::DataSet& set, const std::vector<std::string>& assignments, const std::string& option) {
  if (assignments.empty()) return;
  // The first variable of each name and the end of the list, found in one
  // walk, so that each assignment takes the same time however long the list.
  ZAT& zat = set.raw();
  std::unordered_map<std::string, ContextVariable*> first;
  ContextVariable** end = &zat.context_list;
  for (ContextVariable* v = zat.context_list; v != nullptr; v = v->next) {
    first.emplace(folded(v->var), v);
    end = &v->next;
  }
  for (const std::string& assignment : assignments) {
    std::string name, value;
    if (!split_assignment(assignment, name, value)) {
      throw zal::Error(option + " " + assignment + ": expected NAME=VALUE");
    }
    try {
      // As DataSet::set_context judges them.
      zal::detail::check_name(name, "context name");
      if (ZALSameName(name.c_str(), "End") != 0)
        throw zal::Error("zal: context name 'End' would close the context section");
      zal::detail::check_name(value, "context value");
    } catch (const zal::Error& error) {
      // The layer's reason, without its "zal: " in front.
      std::string why = error.what();
      if (why.rfind("zal: ", 0) == 0) why.erase(0, 5);
      throw zal::Error(option + " " + assignment + ": " + why, error.kind());
    }
    auto found = first.find(folded(name));
    if (found != first.end()) {
      zal::detail::copy_name(found->second->val, value, "context value");
      continue;
    }
    // A node of the library's making, linked on at the end.
    ZAT node;
    ZALInit(&node);
    if (!ZALAddContext(name.c_str(), value.c_str(), &node)) {
      throw zal::Error(option + " " + assignment + ": out of memory", ZAL_ERROR_MEMORY);
    }
    ContextVariable* added = node.context_list;
    *end = added;
    end = &added->next;
    first.emplace(folded(name), added);
  }
}

void copy_context(const zal::DataSet& from, zal::DataSet& to) {
  if (!ZALCopyContext(&from.raw(), &to.raw())) {
    throw zal::Error("out of memory copying the context variables", ZAL_ERROR_MEMORY);
  }
}

std::vector<bool> remove_context(zal::DataSet& set, const std::vector<std::string>& names) {
  std::unordered_map<std::string, bool> removing;  // whether a variable of that name was found
  for (const std::string& name : names) removing.emplace(folded(name), false);
  ContextVariable** link = &set.raw().context_list;
  while (*link != nullptr) {
    ContextVariable* v = *link;
    auto found = removing.find(folded(v->var));
    if (found == removing.end()) {
      link = &v->next;
      continue;
    }
    found->second = true;
    *link = v->next;
    std::free(v);
  }
  // A name given again finds none left.
  std::vector<bool> removed;
  for (const std::string& name : names) {
    auto found = removing.find(folded(name));
    removed.push_back(found->second);
    found->second = false;
  }
  return removed;
}

}  // namespace zal_tool
