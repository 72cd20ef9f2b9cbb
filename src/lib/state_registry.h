#pragma once
// The shell's store of shared records: one value per type, registered once before the first window and
// never replaced. Commands ask for the records they use by type.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace vistelo {

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    const std::type_index key(typeid(T));
    if (values_.count(key) != 0) {
      std::fprintf(stderr, "state for type '%s' is already being managed\n", typeid(T).name());
      std::abort();
    }
    values_.emplace(key, std::shared_ptr<void>(std::move(value)));
  }

  // Records are always present once startup registered them; asking for a missing one is a bug.
  template <class T>
  std::shared_ptr<T> get() const {
    const auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) {
      std::fprintf(stderr, "state for type '%s' is not managed\n", typeid(T).name());
      std::abort();
    }
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace vistelo
