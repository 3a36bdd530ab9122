// The context variables: lookups and settings through the record's index
// (ContextIndex), which spares a walk of the list for each.
#include "core.hpp"

#include <cstring>
#include <string>

namespace zal_python {

// ---- The index

ContextVariable* ContextIndex::find(const ZAT& zat, const char* name) {
  build(zat);
  auto found = first_.find(name);
  return found != first_.end() ? found->second : nullptr;
}

void ContextIndex::append(ZAT& zat, ContextVariable* node) {
  build(zat);
  first_.try_emplace(node->var, node);
  node->next = nullptr;
  (last_ != nullptr ? last_->next : zat.context_list) = node;
  last_ = node;
}

bool ContextIndex::put(ZAT& zat, ContextVariable* node) {
  if (ContextVariable* existing = find(zat, node->var)) {
    std::memcpy(existing->val, node->val, sizeof existing->val);
    return false;
  }
  append(zat, node);
  return true;
}

void ContextIndex::forget() noexcept {
  first_.clear();
  last_ = nullptr;
  built_ = false;
}

std::size_t ContextIndex::Hash::operator()(const char* name) const noexcept {
  std::size_t h = 14695981039346656037u;
  for (const char* c = name; *c != '\0'; ++c) h = (h ^ (static_cast<unsigned char>(*c) | 0x20u)) * 1099511628211u;
  return h;
}

bool ContextIndex::Same::operator()(const char* a, const char* b) const noexcept { return ZALSameName(a, b) == 1; }

void ContextIndex::build(const ZAT& zat) {
  if (built_) return;
  for (ContextVariable* v = zat.context_list; v != nullptr; v = v->next) {
    first_.try_emplace(v->var, v);
    last_ = v;
  }
  built_ = true;
}

// ---- The calls

// The value of the first variable of this name in any letter case (ZALSameName), or None.
py::object context_value(const Core& core, const py::handle& name) {
  std::string text = bytes_of(name, "a context name");
  if (text.find('\0') != std::string::npos) return py::none();
  const ContextVariable* found = core.context.find(core.zat(), text.c_str());
  return found != nullptr ? py::object(name_text(found->val)) : py::object(py::none());
}

py::list context_items(const Core& core) {
  py::list items;
  for (auto [name, value] : core.set.context_variables())
    items.append(py::make_tuple(name_text(name), name_text(value)));
  return items;
}

void set_context(Core& core, const py::handle& name, const py::handle& value) {
  std::string n = bytes_of(name, "a context name");
  std::string v = bytes_of(value, "a context value");
  auto lock = core.edit_lock();
  try {
    MadeVariable made(n, v, true);
    if (core.context.put(core.set.raw(), made.get())) made.release();
  } catch (const zal::Error& e) {
    raise_library(failure_of(e), py::none());
  }
}

// Removes every variable of this name (in any letter case); false when none.
bool delete_context(Core& core, const py::handle& name) {
  std::string n = bytes_of(name, "a context name");
  if (n.find('\0') != std::string::npos) return false;
  auto lock = core.edit_lock();
  core.context.forget();
  return ZALRemoveContext(n.c_str(), &core.set.raw()) > 0;
}

}  // namespace zal_python
